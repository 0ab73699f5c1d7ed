// Catalog develop settings: orientation codes, the crop moved into the oriented frame, the sentinel
// reported, and broken settings left as they were with a warning.
#include <gtest/gtest.h>

#include <cmath>
#include <engine/lightroom/develop.hpp>
#include <json/value.hpp>
#include <numbers>

namespace vm::engine::lightroom_test {
namespace {

namespace lc = lightroom_catalog;
using geom::Orientation;

TEST(LightroomDevelop, OrientationCodes) {
    const std::pair<const char*, Orientation> cases[] = {
        {"AB", Orientation::Normal},     {"BA", Orientation::FlipH},     {"CD", Orientation::Rotate180},
        {"DC", Orientation::FlipV},      {"AD", Orientation::Transpose}, {"BC", Orientation::Rotate90},
        {"CB", Orientation::Transverse}, {"DA", Orientation::Rotate270}, {"ab", Orientation::Normal},
        {"ABC", Orientation::Normal},    {"", Orientation::Normal},
    };
    for (const auto& [code, o] : cases) EXPECT_EQ(lc::orientation_from_code(code), o) << code;
}

json::Value partial_crop(double x0, double y0, double x1, double y1, double angle) {
    json::Value rect = json::Value::object();
    rect.set("x0", x0);
    rect.set("y0", y0);
    rect.set("x1", x1);
    rect.set("y1", y1);
    rect.set("extra", 1);
    json::Value g = json::Value::object();
    g.set("rect", std::move(rect));
    g.set("angle", angle);
    json::Value crop = json::Value::object();
    crop.set("geometry", std::move(g));
    json::Value out = json::Value::object();
    out.set("crop", std::move(crop));
    return out;
}

std::array<double, 5> crop_of(const json::Value& v) {
    const json::Value& g = *v.find("crop")->find("geometry");
    const json::Value& r = *g.find("rect");
    return {r.find("x0")->number_as_f64(), r.find("y0")->number_as_f64(), r.find("x1")->number_as_f64(),
            r.find("y1")->number_as_f64(), g.find("angle")->number_as_f64()};
}

void expect_near(const std::array<double, 5>& got, const std::array<double, 5>& want) {
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "member " << i;
}

TEST(LightroomDevelop, CropMovesIntoTheOrientedFrame) {
    // Rotate90, aspect 1.5: the corners go to (0.8, 0.15) and (0.4, 0.75) in the 1 x 1.5 frame.
    json::Value v = partial_crop(0.1, 0.2, 0.5, 0.6, 0);
    lc::orient_crop(v, Orientation::Rotate90, 3000, 2000);
    expect_near(crop_of(v), {0.4, 0.1, 0.8, 0.5, 0});
    EXPECT_EQ(v.find("crop")->find("geometry")->find("rect")->find("extra"), nullptr);

    // Normal, straightened by 2 degrees: the box of the two corners turned by -2 degrees about the
    // centre of the 1.5 x 1 frame, in the same frame.
    v = partial_crop(0.1, 0.2, 0.5, 0.6, 2);
    lc::orient_crop(v, Orientation::Normal, 3000, 2000);
    const double r = -2 * std::numbers::pi / 180;
    auto turn = [&](double x, double y) {
        const double cx = 0.75, cy = 0.5;
        return std::pair{cx + std::cos(r) * (x - cx) - std::sin(r) * (y - cy),
                         cy + std::sin(r) * (x - cx) + std::cos(r) * (y - cy)};
    };
    const auto [px, py] = turn(0.15, 0.2);
    const auto [qx, qy] = turn(0.75, 0.6);
    expect_near(crop_of(v),
                {std::min(px, qx) / 1.5, std::min(py, qy), std::max(px, qx) / 1.5, std::max(py, qy), -2});

    // A mirrored photo keeps the angle's sign; missing sizes count as aspect 1.
    v = partial_crop(0.1, 0.2, 0.5, 0.6, 0);
    lc::orient_crop(v, Orientation::FlipH, 0, 0);
    expect_near(crop_of(v), {0.5, 0.2, 0.9, 0.6, 0});
    v = partial_crop(0.1, 0.2, 0.5, 0.6, 3);
    lc::orient_crop(v, Orientation::Transverse, 1000, 1000);
    EXPECT_EQ(crop_of(v)[4], 3);

    // Normal and straight: left alone (the extra member survives).
    v = partial_crop(0.1, 0.2, 0.5, 0.6, 0);
    lc::orient_crop(v, Orientation::Normal, 3000, 2000);
    EXPECT_NE(v.find("crop")->find("geometry")->find("rect")->find("extra"), nullptr);
}

lc::CatalogPhoto catalog_photo(std::int64_t id, std::string settings, const char* orientation) {
    lc::CatalogPhoto p;
    p.source_id = id;
    p.settings = std::move(settings);
    auto names = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"fileHeight", "fileWidth", "orientation"});
    p.image.names = names;
    p.image.cells = {lc::Cell(std::int64_t{2000}), lc::Cell(std::int64_t{3000}),
                     lc::Cell(std::string(orientation))};
    return p;
}

TEST(LightroomDevelop, SettingsTranslatedWithCropSentinelAndFailures) {
    const develop::DevelopSettings current;
    // Crop edges without HasCrop count as a crop; the sentinel keeps white balance as it was.
    auto photo =
        catalog_photo(7,
                      "s = { Exposure2012 = 0.5, Temperature = -999999, CropLeft = 0.1, CropTop = 0.2, "
                      "CropRight = 0.5, CropBottom = 0.6, NoSuchSetting = 3 }",
                      "BC");
    auto r = lc::develop_from_catalog(photo, current, formats::crs::PhotoKind::Raw, 2000, 3000);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->settings.light.exposure, 0.5);
    EXPECT_EQ(r->settings.wb, current.wb);
    EXPECT_NEAR(r->settings.crop.geometry.rect.x0, 0.4, 1e-12);
    EXPECT_NEAR(r->settings.crop.geometry.rect.y0, 0.1, 1e-12);
    EXPECT_NEAR(r->settings.crop.geometry.rect.x1, 0.8, 1e-12);
    EXPECT_NEAR(r->settings.crop.geometry.rect.y1, 0.5, 1e-12);
    EXPECT_NE(std::find(r->unmapped.begin(), r->unmapped.end(), "Deferred Lightroom adjustments (-999999)"),
              r->unmapped.end());
    EXPECT_NE(std::find(r->unmapped.begin(), r->unmapped.end(), "NoSuchSetting"), r->unmapped.end());

    // An explicit HasCrop = false is kept: the crop is the whole frame.
    photo.settings = "s = { HasCrop = false, CropLeft = 0.1, CropRight = 0.5 }";
    r = lc::develop_from_catalog(photo, current, formats::crs::PhotoKind::Raw, 2000, 3000);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->settings.crop.geometry.rect.x0, 0.0);
    EXPECT_EQ(r->settings.crop.geometry.rect.x1, 1.0);

    photo.settings = "s = { Exposure2012 = ";
    r = lc::develop_from_catalog(photo, current, formats::crs::PhotoKind::Raw, 2000, 3000);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("image 7 settings: ")) << r.error();
}

}  // namespace
}  // namespace vm::engine::lightroom_test
