// Records as value trees and the value-tree readers of enumerations and lists.
#include <gtest/gtest.h>

#include <catalog/json.hpp>
#include <cmath>
#include <limits>
#include <string>

namespace vm::catalog {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace tree_test {
namespace {

Photo new_photo() {
    return Photo::make(PhotoId{1}, Source::file("/p/a.jpg"), "a.jpg", "jpg", 4000, 3000,
                       "2024-05-17T09:05:03");
}

std::string keys(const json::Value& v) {
    std::string out;
    for (const auto& [k, e] : v.as_object()) out += k + ",";
    return out;
}

TEST(CatalogTree, PhotoKeysAndOmissions) {
    Photo p = new_photo();
    json::Value v = to_value(p);
    EXPECT_EQ(keys(v),
              "as_shot_wb,captured,deleted,develop,duration,edited,file_name,file_size,flag,format,height,"
              "history,id,"
              "imported,kind,label,meta,rating,source,versions,width,");
    for (const char* k : {"label", "captured", "edited", "duration", "as_shot_wb"})
        EXPECT_TRUE(v.find(k)->is_null()) << k;
    EXPECT_EQ(*v.find("versions"), json::Value::array());
    EXPECT_TRUE(v.find("develop")->is_object());

    p.local = true;
    p.analysis = Analysis{0.1F, 1.0F, std::nullopt, false};
    p.local_baseline = 5;
    v = to_value(p);
    EXPECT_EQ(keys(v).substr(0, 9), "analysis,");
    EXPECT_TRUE(keys(v).ends_with("width,"));
    EXPECT_EQ(*v.find("local"), json::Value(true));
    EXPECT_EQ(json::to_string(*v.find("analysis")),
              R"({"best":false,"clipped":1.0,"group":null,"sharpness":0.10000000149011612})");
}

TEST(CatalogTree, MetaRegionsSource) {
    Meta m;
    m.focal_mm = 50.0F;
    m.aperture = 2.8F;
    m.iso = std::nullopt;
    m.regions.push_back(
        Region{geom::Rect{0, 0, 1, 1}, RegionKind::make_other("tree"), std::nullopt, std::nullopt});
    m.regions.push_back(
        Region{geom::Rect{0, 0, 1, 1}, RegionKind::named(RegionKind::Tag::BarCode), "n", "d"});
    const json::Value v = to_value(m);
    EXPECT_EQ(json::to_string(*v.find("focal_mm")), "50.0");
    EXPECT_EQ(json::to_string(*v.find("aperture")), "2.799999952316284");
    EXPECT_TRUE(v.find("iso")->is_null());
    EXPECT_FALSE(v.find("copyright_status"));
    EXPECT_FALSE(v.find("usage_terms"));
    EXPECT_EQ(*v.find("keywords"), json::Value::array());
    EXPECT_EQ(json::to_string(*v.find("regions")->as_array()[0].find("kind")), R"({"Other":"tree"})");
    EXPECT_EQ(*v.find("regions")->as_array()[1].find("kind"), json::Value("BarCode"));
    EXPECT_EQ(json::to_string(to_value(Source::demo(3))), R"({"scene":3,"type":"demo"})");
    EXPECT_EQ(json::to_string(to_value(Source::file("/a"))), R"({"path":"/a","type":"file"})");

    Meta inf;
    inf.focal_mm = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(to_value(inf).find("focal_mm")->is_null());
}

TEST(CatalogTree, EnumerationAndListReaders) {
    const struct {
        const char* json;
        const char* outcome;
    } flags[] = {
        {R"("pick")", "ok"},
        {R"({"pick":null})", "ok"},
        {R"("Pick")", "unknown variant `Pick`, expected one of `none`, `pick`, `reject`"},
        {R"({"pick":1})", "invalid type: integer `1`, expected unit"},
        {R"({"pick":{}})", "invalid type: map, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"pick":null,"none":null})", "invalid value: map, expected map with a single key"},
        {"3", "invalid type: integer `3`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
    };
    for (const auto& f : flags) {
        auto v = json::parse(f.json);
        ASSERT_TRUE(v);
        auto r = flag_from_value(*v);
        EXPECT_EQ(r ? std::string("ok") : r.error().message, f.outcome) << f.json;
    }
    const struct {
        const char* json;
        const char* outcome;
    } lists[] = {
        {"[1,2,2]", "ok"},
        {"null", "invalid type: null, expected a sequence"},
        {"[-1]", "invalid value: integer `-1`, expected u64"},
        {"[1.5]", "invalid type: floating point `1.5`, expected u64"},
        {R"(["1"])", R"(invalid type: string "1", expected u64)"},
    };
    for (const auto& l : lists) {
        auto v = json::parse(l.json);
        ASSERT_TRUE(v);
        auto r = photo_ids_from_value(*v);
        EXPECT_EQ(r ? std::string("ok") : r.error().message, l.outcome) << l.json;
    }
    auto texts = texts_from_value(*json::parse(R"(["a",1])"));
    ASSERT_FALSE(texts);
    EXPECT_EQ(texts.error().message, "invalid type: integer `1`, expected a string");
    auto labels = labels_from_value(*json::parse(R"(["red","red",{"blue":null}])"));
    ASSERT_TRUE(labels);
    EXPECT_EQ(*labels, (std::vector<ColorLabel>{ColorLabel::Red, ColorLabel::Red, ColorLabel::Blue}));
}

TEST(CatalogTree, UnstorableRecordsAreNamed) {
    Photo p = new_photo();
    EXPECT_EQ(find_unstorable(p), std::nullopt);
    p.source = Source::file("/photos/caf\xE9.jpg");  // Latin-1 byte from a Linux file name
    EXPECT_EQ(find_unstorable(p), "source.path is not valid UTF-8");
    p = new_photo();
    p.meta.gps = std::pair{std::numeric_limits<double>::quiet_NaN(), 1.0};
    EXPECT_EQ(find_unstorable(p), "meta.gps is not a finite number");
    p = new_photo();
    DevelopSettings s;
    s.light.exposure = std::numeric_limits<double>::infinity();
    p.history.push_back(HistoryStep{"x", make_settings(s)});
    EXPECT_EQ(find_unstorable(p), "history.settings.light.exposure is not a finite number");
    p = new_photo();
    p.meta.regions.push_back(
        Region{geom::Rect{}, RegionKind::make_other("\xC0\xAF"), std::nullopt, std::nullopt});
    EXPECT_EQ(find_unstorable(p.meta), "meta.regions.kind is not valid UTF-8");

    Album a{AlbumId{1}, "Trip", std::nullopt, false, {}, std::nullopt, nullptr, false, std::nullopt};
    EXPECT_EQ(find_unstorable(a), std::nullopt);
    Filter rules;
    rules.keyword = "caf\xE9";
    a.smart = std::make_shared<const SmartFilter>(rules);
    EXPECT_EQ(find_unstorable(a), "smart.keyword is not valid UTF-8");
    rules.keyword.reset();
    RuleSet nested{Match::All, {Rule::field_test("title", "is", json::Value(std::string("\xFF")))}};
    rules.rule_set = RuleSet{Match::Any, {Rule::group_of(nested)}};
    a.smart = std::make_shared<const SmartFilter>(rules);
    EXPECT_EQ(find_unstorable(a), "smart.ruleSet.rules.rules is not valid UTF-8");
    a.name = "\xFF";
    EXPECT_EQ(find_unstorable(a), "name is not valid UTF-8");
}

// Texts inside develop settings are refused wherever the photo holds settings.
TEST(CatalogTree, UnstorableTextsInHeldSettingsAreNamed) {
    DevelopSettings masked;
    masked.masks.resize(1);
    masked.masks[0].name = "bad \xff name";
    DevelopSettings latin1;
    latin1.profile.id = "vm.caf\xE9";

    Photo p = new_photo();
    p.develop = make_settings(masked);
    EXPECT_EQ(find_unstorable(p), "develop.masks[0].name is not valid UTF-8");
    p = new_photo();
    p.develop = make_settings(latin1);
    EXPECT_EQ(find_unstorable(p), "develop.profile.id is not valid UTF-8");
    p = new_photo();
    p.versions.push_back(Version{"v", "2024-05-17T09:05:03", make_settings(latin1), false});
    EXPECT_EQ(find_unstorable(p), "versions.settings.profile.id is not valid UTF-8");
    p = new_photo();
    p.import_look = make_settings(masked);
    EXPECT_EQ(find_unstorable(p), "import_look.masks[0].name is not valid UTF-8");
}

// A 32-bit number beyond its range read from buffered content becomes an infinity without error;
// the storability check then refuses the record before it is stored.
TEST(CatalogTree, F32OverflowFromBufferedContentIsRefusedBeforeStorage) {
    std::string text = to_compact(new_photo());
    text.replace(text.find(R"("focal_mm":null)"), 15, R"("focal_mm":1e39)");
    auto buffered = json::parse(text, json::ParseMode::Buffered);
    ASSERT_TRUE(buffered);
    auto p = read_photo(*buffered);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_TRUE(std::isinf(*p->meta.focal_mm));
    EXPECT_EQ(find_unstorable(*p), "meta.focal_mm is not a finite number");

    auto a = read_analysis(*json::parse(R"({"sharpness":-1e300,"clipped":0,"best":true})"));
    ASSERT_TRUE(a) << a.error().message;
    Photo q = new_photo();
    q.analysis = *a;
    EXPECT_EQ(find_unstorable(q), "analysis.sharpness is not a finite number");
}

TEST(CatalogTree, DebugTexts) {
    EXPECT_EQ(debug_name(Flag::None), "None");
    EXPECT_EQ(debug_name(ColorLabel::Purple), "Purple");
    EXPECT_EQ(debug_name(MediaKind::Video), "Video");
    EXPECT_EQ(debug_text(PhotoId{7}), "PhotoId(7)");
    // Region lists: an absent description differs from an empty one.
    const Region a{geom::Rect{}, RegionKind::named(RegionKind::Tag::Face), "n", std::nullopt};
    Region b = a;
    b.description = "";
    EXPECT_FALSE(std::vector<Region>{a} == std::vector<Region>{b});
    // A copied photo shares its settings handles.
    const Photo p = new_photo();
    const Photo copy = p;
    EXPECT_EQ(copy.develop.get(), p.develop.get());
}

}  // namespace
}  // namespace tree_test
}  // namespace vm::catalog
