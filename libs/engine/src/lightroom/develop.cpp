// Develop settings from a catalog row: Lua text, sentinel removal, camera-raw translation, crop in
// the oriented frame, and the result applied to the photo's settings.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <develop/presets.hpp>
#include <engine/lightroom/develop.hpp>
#include <formats/crs_report.hpp>
#include <formats/lua.hpp>
#include <formats/lua_settings.hpp>
#include <geom/orientation.hpp>
#include <geom/types.hpp>
#include <json/value.hpp>
#include <numbers>

namespace vm::engine::lightroom_catalog {
namespace {

using base::unexpected;
using geom::Orientation;

struct OrientationCode {
    Orientation orientation;
    std::string_view code;
};

constexpr std::array<OrientationCode, 8> kCodes{{
    {Orientation::Normal, "AB"},
    {Orientation::FlipH, "BA"},
    {Orientation::Rotate180, "CD"},
    {Orientation::FlipV, "DC"},
    {Orientation::Transpose, "AD"},
    {Orientation::Rotate90, "BC"},
    {Orientation::Transverse, "CB"},
    {Orientation::Rotate270, "DA"},
}};

// Any one of these properties is enough for `develop_from_catalog` to treat the settings as
// cropped.
constexpr std::array<std::string_view, 5> kCropEdges{"crs:CropLeft", "crs:CropTop", "crs:CropRight",
                                                     "crs:CropBottom", "crs:CropAngle"};

// A corner of the unrotated frame (x already scaled by the aspect a) in the oriented frame, before
// the straightening.
geom::Point orient(geom::Point p, Orientation o, double a) {
    switch (o) {
        case Orientation::Normal:
            return p;
        case Orientation::FlipH:
            return {a - p.x, p.y};
        case Orientation::Rotate180:
            return {a - p.x, 1 - p.y};
        case Orientation::FlipV:
            return {p.x, 1 - p.y};
        case Orientation::Transpose:
            return {p.y, p.x};
        case Orientation::Rotate90:
            // With a = 1.5, the top-left corner (0, 0) goes to (1, 0), the top right of a frame 1
            // wide and 1.5 high.
            return {1 - p.y, p.x};
        case Orientation::Transverse:
            return {1 - p.y, a - p.x};
        case Orientation::Rotate270:
            return {p.y, a - p.x};
    }
    return p;
}

// The smaller (or larger) of two values, passing over one that is not a number.
double pick(double a, double b, bool smaller) {
    // std::min and std::max give a result that depends on argument order when one side is NaN,
    // hence the explicit tests. Two NaNs still give NaN.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return smaller ? std::min(a, b) : std::max(a, b);
}

}  // namespace

// An empty or unlisted code falls back to Normal, so the crop is then not turned or mirrored.
Orientation orientation_from_code(std::string_view code) {
    for (const auto& c : kCodes) {
        if (c.code == code) return c.orientation;
    }
    return Orientation::Normal;
}

// Rewrites the crop rectangle and angle in place, from fractions of the unrotated frame to
// fractions of the oriented one. Without a geometry object or with any of the four corners
// missing, the patch is left unchanged; a missing angle counts as 0.
void orient_crop(json::Value& partial, Orientation o, double width, double height) {
    json::Value* crop = partial.find("crop");
    json::Value* g = crop ? crop->find("geometry") : nullptr;
    if (!g || !g->is_object() || g->as_object().empty()) return;
    json::Value* rect = g->find("rect");
    auto corner = [&](const char* key) -> std::optional<double> {
        const json::Value* v = rect ? rect->find(key) : nullptr;
        return v && v->is_number() ? std::optional(v->number_as_f64()) : std::nullopt;
    };
    const auto x0 = corner("x0"), y0 = corner("y0"), x1 = corner("x1"), y1 = corner("y1");
    if (!x0 || !y0 || !x1 || !y1) return;
    const json::Value* angle_value = g->find("angle");
    const double angle = angle_value && angle_value->is_number() ? angle_value->number_as_f64() : 0.0;
    // An upright frame with an angle still goes on, because the angle's sign and the corners
    // change below.
    if (o == Orientation::Normal && angle == 0) return;

    // Scaling x by the aspect makes both axes use the same unit, which the rotation needs to keep
    // right angles. A zero height gives infinity or NaN here and falls back to a square frame.
    double a = width / height;
    if (!std::isfinite(a) || a <= 0) a = 1;
    const double fw = geom::swaps_axes(o) ? 1 : a;
    const double fh = geom::swaps_axes(o) ? a : 1;
    // The straightening turns the other way in a mirrored frame.
    const double theta = geom::mirrors(o) ? angle : -angle;
    const auto t = geom::Affine::rotate_about(theta * std::numbers::pi / 180.0, {fw / 2, fh / 2});
    // Rotate90 at 3000 by 2000 with corners (0.1, 0.2) and (0.6, 0.8), angle 0: they scale to
    // (0.15, 0.2) and (0.9, 0.8), then turn to (0.8, 0.15) and (0.2, 0.9). Sorted and divided by
    // fw = 1 and fh = 1.5, the result is (0.2, 0.1) to (0.8, 0.6).
    const geom::Point p = t.apply(orient({*x0 * a, *y0}, o, a));
    const geom::Point q = t.apply(orient({*x1 * a, *y1}, o, a));
    json::Value out = json::Value::object();
    // Turning or mirroring can swap which corner is left or top, so the edges are picked again by
    // size.
    out.set("x0", pick(p.x, q.x, true) / fw);
    out.set("y0", pick(p.y, q.y, true) / fh);
    out.set("x1", pick(p.x, q.x, false) / fw);
    out.set("y1", pick(p.y, q.y, false) / fh);
    g->set("rect", std::move(out));
    g->set("angle", theta);
}

// Any parse or translation error ends the call with a message naming the image, and `current` is
// not modified; the new settings are returned.
Result<CatalogDevelop> develop_from_catalog(const CatalogPhoto& photo,
                                            const develop::DevelopSettings& current,
                                            formats::crs::PhotoKind kind, double width, double height) {
    const Orientation o = orientation_from_code(text(photo.image, "orientation"));
    const auto catalog_width = static_cast<double>(number_for_job(photo.image, "fileWidth"));
    const auto catalog_height = static_cast<double>(number_for_job(photo.image, "fileHeight"));
    auto fail = [&](const std::string& message) {
        return unexpected(fmt::format("image {} settings: {}", photo.source_id, message));
    };
    auto lua = formats::preset_import::parse_lua(photo.settings);
    if (!lua) return fail(lua.error());
    // Must precede `lua_settings_props`, or the placeholders would be translated as real slider
    // values.
    const std::uint64_t sentinels = strip_lua_sentinels(*lua);
    auto props = formats::preset_import::lua_settings_props(*lua);
    if (!props) return fail(props.error());
    // Crop edges can be present without the flag, so it is added. An existing `crs:HasCrop` is
    // kept, whatever it says.
    if (!props->props.contains("crs:HasCrop") &&
        std::any_of(kCropEdges.begin(), kCropEdges.end(), [&](auto e) { return props->props.contains(e); })) {
        props->props.emplace("crs:HasCrop", std::vector<std::string>{"True"});
    }
    // Both sides are raised to at least 1, which rules out division by zero when a size is
    // unknown. This uses the caller's dimensions, while `orient_crop` takes the file size recorded
    // in the catalog.
    const double aspect = std::max(width, 1.0) / std::max(height, 1.0);
    formats::crs::Report report = formats::crs::to_partial_report(props->props, &props->values, kind, aspect);
    // Runs on the translated patch, since the `crop.geometry` it edits exists only after
    // translation.
    orient_crop(report.patch, o, catalog_width, catalog_height);
    // One entry stands for all removed placeholders, however many there were.
    if (sentinels > 0) report.unmapped.emplace_back("Deferred Lightroom adjustments (-999999)");
    return CatalogDevelop{develop::presets::apply_partial(current, report.patch, 1.0),
                          std::move(report.unmapped)};
}

}  // namespace vm::engine::lightroom_catalog
