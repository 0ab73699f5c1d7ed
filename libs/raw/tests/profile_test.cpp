#include <gtest/gtest.h>

#include <raw/gaintable.hpp>
#include <raw/hsv_json.hpp>
#include <raw/profile.hpp>

using namespace vm::raw;

TEST(Profile, HsvTablesLookupApplyAndBlend) {
    // A 6 × 2 × 1 table with a +30° hue shift and saturation halved everywhere.
    std::vector<double> data;
    for (int i = 0; i < 12; ++i) data.insert(data.end(), {30.0, 0.5, 1.0});
    auto t = hsv_from_tags(std::vector<std::uint64_t>{6, 2, 1}, data, 1);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->srgb_value);  // one value division: the encoding has no effect
    EXPECT_FALSE(hsv_from_tags(std::vector<std::uint64_t>{6, 1, 1}, std::vector<double>(18, 1.0), 0));
    EXPECT_FALSE(hsv_from_tags(std::vector<std::uint64_t>{6, 2, 1}, std::vector<double>(35, 1.0), 0));
    const auto out = hsv_apply(*t, {1.0f, 0.0f, 0.0f});  // pure red becomes a paler orange
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.75f);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
    EXPECT_EQ(hsv_apply(*t, {0.0f, 0.0f, 0.0f}), (std::array<float, 3>{0, 0, 0}));
    HsvTable other = *t;
    other.data.assign(12, {0.0f, 1.0f, 1.0f});
    auto mid = hsv_blend(*t, other, 0.5);
    ASSERT_TRUE(mid);
    EXPECT_FLOAT_EQ(mid->data[0][0], 15.0f);
    other.hue_divisions = 4;
    EXPECT_FALSE(hsv_blend(*t, other, 0.5));
    ProfileLook look;
    look.hue_sat_map1 = *t;
    look.hue_sat_map2 = other;  // different divisions: map 1 alone
    EXPECT_EQ(hue_sat_for(look, 0.3), *t);
    auto tables = ProfileTables::make(look, 0.3);
    ASSERT_TRUE(tables);
    EXPECT_FALSE(ProfileTables::make(ProfileLook{}, 0.3));
}

TEST(Profile, ToneCurvesAndGainTableMaps) {
    EXPECT_FALSE(profile::from_tag(std::vector<double>{0, 0, 1}));
    EXPECT_FALSE(profile::from_tag(std::vector<double>{0, 0, 0, 1}));  // x not increasing
    auto c = profile::from_tag(std::vector<double>{0, 0, 0.5, 0.7, 1, 1});
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(profile::eval(*c, 0.5f), 0.7f);
    EXPECT_FLOAT_EQ(profile::eval(*c, 2.0f), 1.0f);

    GainTableMap m;
    m.points_v = 2;
    m.points_h = 1;
    m.points_n = 3;
    m.spacing_v = 0.5;
    m.gains = {1, 2, 3, 0.5f, 0.25f, 0};
    for (bool big : {false, true}) {
        auto [bytes, extended] = gaintable::to_bytes(m, big);
        EXPECT_FALSE(extended);
        EXPECT_EQ(bytes.size(), 64u + 4 * 6);
        EXPECT_EQ(gaintable::parse(bytes, big, false), m);
        bytes.push_back(0);
        EXPECT_FALSE(gaintable::parse(bytes, big, false));
    }
    m.gamma = 2.0f;
    auto [ext, is_ext] = gaintable::to_bytes(m, true);
    EXPECT_TRUE(is_ext);
    EXPECT_EQ(gaintable::parse(ext, false, true), m);  // a little-endian reading fails, big-endian holds
    m.spacing_v = 0;
    EXPECT_FALSE(gaintable::parse(gaintable::to_bytes(m, false).first, false, true));
}

TEST(Profile, HsvTableJson) {
    HsvTable t;
    t.hue_divisions = 2;
    t.sat_divisions = 2;
    t.val_divisions = 1;
    t.data = {{1.5f, 1, 1}, {0, 0.5f, 1}, {0, 1, 2}, {-3, 1, 1}};
    const std::string text = vm::json::to_compact(t);
    EXPECT_EQ(text,
              R"({"hue_divisions":2,"sat_divisions":2,"val_divisions":1,"data":[[1.5,1.0,1.0],[0.0,0.5,1.0],)"
              R"([0.0,1.0,2.0],[-3.0,1.0,1.0]],"srgb_value":false})");
    auto back = hsv_from_json(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, t);
    EXPECT_FALSE(hsv_from_json(R"({"hue_divisions":2,"sat_divisions":2,"val_divisions":1,"data":[]})"));
    auto zero = hsv_from_json(
        R"({"hue_divisions":0,"sat_divisions":2,"val_divisions":1,"data":[],"srgb_value":true})");
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message, "HsvTable without hue or saturation divisions");
}
