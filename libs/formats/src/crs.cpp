/*
 * Turns a map of camera-raw properties into a partial settings object: a JSON tree holding members
 * only for the properties that were present and readable. `to_partial` drives the work, mostly by
 * walking constant tables that pair a property name with a dotted path. Values are read through
 * `num`, `boolean` and `curve` and stored through `put`, which builds the nested objects on the
 * way. Each of those readers also passes the name it was asked for to `note`, which records it in
 * a per-thread set when one is in place. The order of steps matters for the basic tone and
 * clarity, where older-process rows fill only paths that the 2012 rows left unset.
 */
#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <cmath>
#include <formats/crs.hpp>
#include <span>
#include <string>

#include "foreign/numbers.hpp"
#include "foreign/read_keys.hpp"

namespace vm::formats::crs {

namespace detail {

// One cell per thread, so translations running on different threads do not mix their names. While
// the optional is empty nothing is collected and `note` does nothing.
std::optional<ReadKeys>& read_keys() {
    thread_local std::optional<ReadKeys> cell;
    return cell;
}

}  // namespace detail

namespace {

using meta::XmpProps;

// Curve coordinates are written on a 0 to 255 scale and stored as 0 to 1, so 51 becomes 0.2.
constexpr double kCurveScale = 255.0;
// Bounds the converted older-process values and the incremental temperature; values taken by
// `copy_rows` are not clamped.
constexpr double kSliderLimit = 100.0;
constexpr double kCropAngleLimit = 45.0;
// 1,000,000 / 6500: the mired value of 6500 K, where an incremental temperature of 0 lands.
constexpr double kMiredAt6500 = 153.84615384615384;
// Mired change for one step of incremental temperature. At +100 the mired value is 153.85 - 80 =
// 73.85, about 13,542 K; at -100 it is 233.85, about 4,276 K.
constexpr double kMiredPerStep = 0.8;
constexpr double kMired = 1'000'000.0;

// The first text of a property, or null when the name is absent or its list is empty. The pointer
// refers into `props`, so it must not outlive the map or a change to it. It does not call `note`;
// callers do that themselves.
const std::string* first_text(const XmpProps& props, std::string_view name) {
    const auto it = props.find(name);
    if (it == props.end() || it->second.empty()) return nullptr;
    return &it->second.front();
}

// Reads a decimal number or a fraction: " +0.50 " gives 0.5 and "1/4" gives 0.25. One leading plus
// sign is dropped before parsing. Blank text, a zero denominator and a quotient that is not finite
// all give nothing.
std::optional<double> number_text_value(std::string_view t) {
    t = base::trim(t);
    if (t.empty()) return std::nullopt;
    if (t.front() == '+') t.remove_prefix(1);
    if (const auto slash = t.find('/'); slash != std::string_view::npos) {
        const auto n = foreign::parse_f64(base::trim(t.substr(0, slash)));
        const auto d = foreign::parse_f64(base::trim(t.substr(slash + 1)));
        if (!n || !d || *d == 0) return std::nullopt;
        const double q = *n / *d;
        if (!std::isfinite(q)) return std::nullopt;
        return q;
    }
    return foreign::parse_finite(t);
}

// One property copied unchanged to one place. Both members are views, so the texts must outlive
// the row: they are literals in the constant tables and static strings in `mixer_rows`.
struct Copy {
    std::string_view name;  // qualified: "crs:Exposure2012"
    std::string_view path;
};

// Copies each readable number without scaling or clamping. A missing or malformed property leaves
// its path untouched rather than writing a zero.
void copy_rows(json::Value& out, const XmpProps& props, std::span<const Copy> rows) {
    for (const auto& row : rows) {
        if (const auto v = num(props, row.name)) put(out, row.path, *v);
    }
}

constexpr std::array<Copy, 6> kBasic2012{{
    {"crs:Exposure2012", "light.exposure"},
    {"crs:Contrast2012", "light.contrast"},
    {"crs:Highlights2012", "light.highlights"},
    {"crs:Shadows2012", "light.shadows"},
    {"crs:Whites2012", "light.whites"},
    {"crs:Blacks2012", "light.blacks"},
}};

// The older process's basic tone: read always, written only for an older-process map.
struct Older {
    std::string_view name;
    std::string_view path;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    double (*convert)(double);
};

// The conversions move the older sliders to a zero-centred scale: Contrast 25 becomes 0,
// Brightness 100 becomes (100 - 50) * 0.6 = 30, and HighlightRecovery 40 becomes -40.
// "crs:Shadows" feeds the blacks, not the shadows, with its sign turned: 10 becomes (10 - 5) * -4
// = -20. FillLight is the one that feeds the shadows.
constexpr std::array<Older, 6> kBasicOlder{{
    {"crs:Exposure", "light.exposure", [](double v) { return v; }},
    {"crs:Contrast", "light.contrast", [](double v) { return v - 25; }},
    {"crs:HighlightRecovery", "light.highlights", [](double v) { return -v; }},
    {"crs:FillLight", "light.shadows", [](double v) { return v; }},
    {"crs:Shadows", "light.blacks", [](double v) { return (v - 5) * -4; }},
    {"crs:Brightness", "light.whites", [](double v) { return (v - 50) * 0.6; }},
}};

// Whether a member exists at the dotted path, whatever its value. Unlike `put`, the walk creates
// nothing, so asking leaves the object as it was.
bool path_set(const json::Value& out, std::string_view path) {
    const json::Value* at = &out;
    while (true) {
        const auto dot = path.find('.');
        at = at->find(path.substr(0, dot));
        if (at == nullptr) return false;
        if (dot == std::string_view::npos) return true;
        path.remove_prefix(dot + 1);
    }
}

// Fills a path from an older-process property unless a newer one has already set it, so it must
// run after the 2012 row for the same path. The property is read before `older` is tested, which
// records its name even when the value is then not used.
void older_row(json::Value& out, const XmpProps& props, bool older, const Older& row) {
    const auto v = num(props, row.name);
    if (!older || !v || path_set(out, row.path)) return;
    put(out, row.path, std::clamp(row.convert(*v), -kSliderLimit, kSliderLimit));
}

constexpr std::array<Copy, 3> kColourCopies{{
    {"crs:Dehaze", "effects.dehaze"},
    {"crs:Vibrance", "color.vibrance"},
    {"crs:Saturation", "color.saturation"},
}};

struct Band {
    std::string_view suffix;
    std::string_view band;
};
constexpr std::array<Band, 8> kBands{{
    {"Red", "red"},
    {"Orange", "orange"},
    {"Yellow", "yellow"},
    {"Green", "green"},
    {"Aqua", "aqua"},
    {"Blue", "blue"},
    {"Purple", "purple"},
    {"Magenta", "magenta"},
}};

// The colour mixer and black-and-white rows of each band, in band order: hue, saturation and
// luminance shifts, then the grey mix. Built once; the texts live as long as the program.
const std::vector<std::array<Copy, 4>>& mixer_rows() {
    static const auto rows = [] {
        static std::vector<std::string> texts;  // names and paths; reserved, so views stay valid
        // Each of the 8 bands adds four names and four paths, 64 texts in all, which is exactly
        // what is reserved. A further row per band needs a larger factor: growing past the reserve
        // would move the strings and leave the views already handed out dangling.
        texts.reserve(kBands.size() * 8);
        const auto text = [&](std::string s) -> std::string_view { return texts.emplace_back(std::move(s)); };
        std::vector<std::array<Copy, 4>> out;
        for (const auto& [suffix, band] : kBands) {
            const std::string b(band), sfx(suffix);
            out.push_back({{
                {text("crs:HueAdjustment" + sfx), text("mixer." + b + ".hue")},
                {text("crs:SaturationAdjustment" + sfx), text("mixer." + b + ".sat")},
                {text("crs:LuminanceAdjustment" + sfx), text("mixer." + b + ".lum")},
                {text("crs:GrayMixer" + sfx), text("bw_mix." + b)},
            }});
        }
        return out;
    }();
    return rows;
}

constexpr std::array<Copy, 8> kParametric{{
    {"crs:ParametricShadows", "curve.shadows"},
    {"crs:ParametricDarks", "curve.darks"},
    {"crs:ParametricLights", "curve.lights"},
    {"crs:ParametricHighlights", "curve.highlights"},
    {"crs:ParametricShadowSplit", "curve.split_shadows"},
    {"crs:ParametricMidtoneSplit", "curve.split_mid"},
    {"crs:ParametricHighlightSplit", "curve.split_highlights"},
    {"crs:CurveRefineSaturation", "curve.refine_saturation"},
}};

// Hue and saturation of shadows and highlights come from the SplitToning names, as does the
// balance; their luminance and everything for midtones and global come from the ColorGrade names.
constexpr std::array<Copy, 14> kGrading{{
    {"crs:SplitToningShadowHue", "grading.shadows.hue"},
    {"crs:SplitToningShadowSaturation", "grading.shadows.sat"},
    {"crs:ColorGradeShadowLum", "grading.shadows.lum"},
    {"crs:SplitToningHighlightHue", "grading.highlights.hue"},
    {"crs:SplitToningHighlightSaturation", "grading.highlights.sat"},
    {"crs:ColorGradeHighlightLum", "grading.highlights.lum"},
    {"crs:ColorGradeMidtoneHue", "grading.midtones.hue"},
    {"crs:ColorGradeMidtoneSat", "grading.midtones.sat"},
    {"crs:ColorGradeMidtoneLum", "grading.midtones.lum"},
    {"crs:ColorGradeGlobalHue", "grading.global.hue"},
    {"crs:ColorGradeGlobalSat", "grading.global.sat"},
    {"crs:ColorGradeGlobalLum", "grading.global.lum"},
    {"crs:ColorGradeBlending", "grading.blending"},
    {"crs:SplitToningBalance", "grading.balance"},
}};

constexpr std::array<Copy, 10> kDetail{{
    {"crs:Sharpness", "detail.sharpen_amount"},
    {"crs:SharpenRadius", "detail.sharpen_radius"},
    {"crs:SharpenDetail", "detail.sharpen_detail"},
    {"crs:SharpenEdgeMasking", "detail.sharpen_masking"},
    {"crs:LuminanceSmoothing", "detail.nr_luminance"},
    {"crs:LuminanceNoiseReductionDetail", "detail.nr_detail"},
    {"crs:LuminanceNoiseReductionContrast", "detail.nr_contrast"},
    {"crs:ColorNoiseReduction", "detail.nr_color"},
    {"crs:ColorNoiseReductionDetail", "detail.nr_color_detail"},
    {"crs:ColorNoiseReductionSmoothness", "detail.nr_color_smoothness"},
}};

constexpr std::array<Copy, 5> kVignette{{
    {"crs:PostCropVignetteAmount", "vignette.amount"},
    {"crs:PostCropVignetteMidpoint", "vignette.midpoint"},
    {"crs:PostCropVignetteRoundness", "vignette.roundness"},
    {"crs:PostCropVignetteFeather", "vignette.feather"},
    {"crs:PostCropVignetteHighlightContrast", "vignette.highlights"},
}};

constexpr std::array<Copy, 3> kGrain{{
    {"crs:GrainAmount", "grain.amount"},
    {"crs:GrainSize", "grain.size"},
    {"crs:GrainFrequency", "grain.roughness"},
}};

// "crs:VignetteAmount" belongs to the lens corrections here; the creative vignette is read from
// the PostCropVignette names in `kVignette`.
constexpr std::array<Copy, 9> kOptics{{
    {"crs:LensManualDistortionAmount", "optics.distortion"},
    {"crs:VignetteAmount", "optics.vignetting"},
    {"crs:VignetteMidpoint", "optics.vignetting_midpoint"},
    {"crs:DefringePurpleAmount", "optics.defringe_purple_amount"},
    {"crs:DefringePurpleHueLo", "optics.defringe_purple_hue_lo"},
    {"crs:DefringePurpleHueHi", "optics.defringe_purple_hue_hi"},
    {"crs:DefringeGreenAmount", "optics.defringe_green_amount"},
    {"crs:DefringeGreenHueLo", "optics.defringe_green_hue_lo"},
    {"crs:DefringeGreenHueHi", "optics.defringe_green_hue_hi"},
}};

constexpr std::array<Copy, 7> kCalibration{{
    {"crs:ShadowTint", "calibration.shadows_tint"},
    {"crs:RedHue", "calibration.red_hue"},
    {"crs:RedSaturation", "calibration.red_sat"},
    {"crs:GreenHue", "calibration.green_hue"},
    {"crs:GreenSaturation", "calibration.green_sat"},
    {"crs:BlueHue", "calibration.blue_hue"},
    {"crs:BlueSaturation", "calibration.blue_sat"},
}};

constexpr std::array<Copy, 7> kGeometry{{
    {"crs:PerspectiveVertical", "geometry.vertical"},
    {"crs:PerspectiveHorizontal", "geometry.horizontal"},
    {"crs:PerspectiveRotate", "geometry.rotate"},
    {"crs:PerspectiveScale", "geometry.scale"},
    {"crs:PerspectiveAspect", "geometry.aspect"},
    {"crs:PerspectiveX", "geometry.offset_x"},
    {"crs:PerspectiveY", "geometry.offset_y"},
}};

// Upright modes by Camera Raw's number; every other number is "off".
constexpr std::array<std::string_view, 6> kUpright{"off", "auto", "level", "vertical", "full", "guided"};

// The white balance mode, matched without regard to spaces or letter case: "As Shot" becomes
// "asshot" and gives "asShot". Text that matches no row gives "custom", while a missing or blank
// property gives nothing, a difference `white_balance` relies on.
std::optional<std::string_view> wb_mode(const XmpProps& props) {
    note("crs:WhiteBalance");
    const auto* t = first_text(props, "crs:WhiteBalance");
    if (t == nullptr) return std::nullopt;
    std::string key;
    for (const char c : base::trim(*t)) {
        if (c != ' ') key.push_back(base::ascii_lower(c));
    }
    if (key.empty()) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kModes{{
        {"auto", "auto"},
        {"asshot", "asShot"},
        {"cloudy", "cloudy"},
        {"shade", "shade"},
        {"flash", "flash"},
        {"daylight", "daylight"},
        {"tungsten", "tungsten"},
        {"fluorescent", "fluorescent"},
    }};
    for (const auto& [k, mode] : kModes) {
        if (key == k) return mode;
    }
    return "custom";
}

// Picks one source of temperature and tint, absolute or incremental, and writes the result under
// "wb". When nothing usable is found no "wb" member is written.
void white_balance(json::Value& out, const XmpProps& props, PhotoKind kind) {
    const auto mode = wb_mode(props);
    const auto abs_temp = num(props, "crs:Temperature");
    // The absolute tint counts only beside an absolute temperature. Without one it is not even
    // read, so its name is not recorded here.
    const std::optional<double> abs_tint = abs_temp ? num(props, "crs:Tint") : std::nullopt;
    const auto inc_t = num(props, "crs:IncrementalTemperature");
    const auto inc_tint = num(props, "crs:IncrementalTint");
    const bool incremental = inc_t || inc_tint;
    std::optional<double> inc_temp;
    // Either incremental value is enough to yield a temperature: a tint alone counts as step 0,
    // which lands at 6500 K. The clamp also keeps the divisor positive, as its smallest value is
    // about 73.85.
    if (incremental) {
        const double t = std::clamp(inc_t.value_or(0.0), -kSliderLimit, kSliderLimit);
        inc_temp = kMired / (kMiredAt6500 - kMiredPerStep * t);
    }
    std::optional<double> temp;
    std::optional<double> tint;
    // For a photo that is not raw, incremental values win over absolute ones when there are any.
    // For an undecided kind, an absolute temperature wins and the incremental values are the
    // fallback. In every other case the absolute values are used, and incremental ones are
    // ignored.
    const bool use_incremental =
        (kind == PhotoKind::NotRaw && incremental) || (kind == PhotoKind::Undecided && !abs_temp);
    if (use_incremental) {
        temp = inc_temp;
        tint = inc_tint;
    } else {
        temp = abs_temp;
        tint = abs_tint;
    }
    // A named mode stands alone: numbers stored beside "daylight", for example, are dropped.
    if (mode && *mode != "custom") {
        put(out, "wb.mode", *mode);
        return;
    }
    // A temperature without any stated mode still means "custom". A custom mode without a
    // temperature is written by itself, with no numbers and no tint.
    if (temp) {
        put(out, "wb.mode", "custom");
        put(out, "wb.temp", *temp);
        if (tint) put(out, "wb.tint", *tint);
    } else if (mode) {
        put(out, "wb.mode", "custom");
    }
}

void point_curves(json::Value& out, const XmpProps& props) {
    // The older curve is used only when the map has no "crs:ToneCurvePV2012" at all; if that name
    // is present but unreadable, the master curve stays unset. An older identity curve, which
    // `curve` returns as an empty array, is left out, whereas a 2012 identity curve is written as
    // an empty array.
    if (auto master = curve(props, "crs:ToneCurve");
        master && !master->as_array().empty() && !props.contains("crs:ToneCurvePV2012")) {
        put(out, "curve.master", std::move(*master));
    }
    if (auto pv = curve(props, "crs:ToneCurvePV2012")) put(out, "curve.master", std::move(*pv));
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kChannels{{
        {"crs:ToneCurvePV2012Red", "curve.red"},
        {"crs:ToneCurvePV2012Green", "curve.green"},
        {"crs:ToneCurvePV2012Blue", "curve.blue"},
    }};
    for (const auto& [name, path] : kChannels) {
        if (auto c = curve(props, name)) put(out, path, std::move(*c));
    }
}

json::Value crop_geometry(double x0, double y0, double x1, double y1, double angle) {
    json::Value rect = json::Value::object();
    rect.set("x0", x0);
    rect.set("y0", y0);
    rect.set("x1", x1);
    rect.set("y1", y1);
    json::Value geometry = json::Value::object();
    geometry.set("rect", std::move(rect));
    geometry.set("angle", angle);
    return geometry;
}

// Writes the crop as one complete geometry or not at all. Without "crs:HasCrop" the edges and the
// angle are ignored, and their names are not recorded.
void crop(json::Value& out, const XmpProps& props) {
    const auto has = boolean(props, "crs:HasCrop");
    if (!has) return;
    // An explicit "no crop" is stored as the full frame at angle 0, which keeps it distinct from a
    // map that says nothing about cropping.
    if (!*has) {
        put(out, "crop.geometry", crop_geometry(0, 0, 1, 1, 0));
        return;
    }
    // Missing or unreadable edges fall back to the frame's own, and all are held to 0 to 1.
    const auto edge = [&](std::string_view name, double fallback) {
        return std::clamp(num(props, name).value_or(fallback), 0.0, 1.0);
    };
    const double left = edge("crs:CropLeft", 0);
    const double top = edge("crs:CropTop", 0);
    const double right = edge("crs:CropRight", 1);
    const double bottom = edge("crs:CropBottom", 1);
    // Checked after clamping, so a rectangle lying outside the frame is caught too: left 1.2 and
    // right 1.5 both become 1, the width is zero and no crop is written.
    if (!(right > left && bottom > top)) return;
    const double angle =
        std::clamp(num(props, "crs:CropAngle").value_or(0.0), -kCropAngleLimit, kCropAngleLimit);
    put(out, "crop.geometry", crop_geometry(left, top, right, bottom, angle));
}

// A map is of the older process when no property name ends in "2012". One such name, even a
// curve's, turns off every older row. An empty map counts as older, without effect, since there is
// nothing to convert.
bool older_process(const XmpProps& props) {
    return std::none_of(props.begin(), props.end(), [](const auto& p) { return p.first.ends_with("2012"); });
}

}  // namespace

// Records a name that was asked for, whether or not the map holds it. A name already in the set is
// passed over.
void note(std::string_view name) {
    auto& cell = detail::read_keys();
    if (cell && !cell->contains(name)) cell->emplace(name);
}

// The first text of a property as a number. Absent, blank and malformed all give nothing, so a
// caller cannot tell them apart.
std::optional<double> num(const XmpProps& props, std::string_view name) {
    note(name);
    const auto* t = first_text(props, name);
    if (t == nullptr) return std::nullopt;
    return number_text_value(*t);
}

// Nothing is returned only for a missing or blank property. A single character is true only when
// it is "1"; longer text is true only when it reads "true" in any letter case. All else, such as
// "0" or "yes", is false.
std::optional<bool> boolean(const XmpProps& props, std::string_view name) {
    note(name);
    const auto* t = first_text(props, name);
    if (t == nullptr) return std::nullopt;
    const auto s = base::trim(*t);
    if (s.empty()) return std::nullopt;
    if (s.size() == 1) return s == "1";
    return base::eq_ignore_ascii_case(s, "true");
}

// Reads a list of "x, y" texts into points. The two empty-looking results differ: nothing means
// the curve is absent, unreadable or shorter than two points, while an empty array means an
// identity curve. One bad point rejects the whole curve.
std::optional<json::Value> curve(const XmpProps& props, std::string_view name) {
    note(name);
    const auto it = props.find(name);
    if (it == props.end()) return std::nullopt;
    json::Array points;
    points.reserve(it->second.size());
    bool identity = it->second.size() == 2;
    for (const auto& text : it->second) {
        const auto comma = text.find(',');
        if (comma == std::string::npos) return std::nullopt;
        const auto xs = base::trim(std::string_view(text).substr(0, comma));
        const auto ys = base::trim(std::string_view(text).substr(comma + 1));
        // A not-a-number coordinate makes the curve unreadable: kept, it would be stored as null and
        // the settings could not be read back. Infinities are clamped like any other value.
        const auto x = foreign::parse_f64(xs);
        const auto y = foreign::parse_f64(ys);
        if (!x || !y || std::isnan(*x) || std::isnan(*y)) return std::nullopt;
        // Compared as text, not as numbers: "0, 0" and "255, 255" make an identity, but "255,
        // 255.0" does not. Curves of three or more points are kept as points even when they all
        // lie on the diagonal.
        identity = identity && xs == ys;
        json::Value p = json::Value::object();
        p.set("x", std::clamp(*x / kCurveScale, 0.0, 1.0));
        p.set("y", std::clamp(*y / kCurveScale, 0.0, 1.0));
        points.push_back(std::move(p));
    }
    if (points.size() < 2) return std::nullopt;
    if (identity) return json::Value::array();
    return json::Value(std::move(points));
}

// Stores a value at a dotted path, creating the objects in between: "grading.shadows.hue" on an
// empty object makes "grading", then "shadows" inside it, then sets "hue". If a step on the way
// holds something other than an object, the value is dropped and that member is kept.
void put(json::Value& object, std::string_view path, json::Value value) {
    json::Value* at = &object;
    while (true) {
        if (!at->is_object()) return;
        const auto dot = path.find('.');
        if (dot == std::string_view::npos) {
            at->set(std::string(path), std::move(value));
            return;
        }
        const auto piece = path.substr(0, dot);
        json::Value* next = at->find(piece);
        // `at` moves on to the child held inside the tree, so later steps change the tree itself
        // and not a copy.
        if (next == nullptr) next = &at->set(std::string(piece), json::Value::object());
        at = next;
        path.remove_prefix(dot + 1);
    }
}

json::Value to_partial(const XmpProps& props, PhotoKind kind) {
    json::Value out = json::Value::object();
    copy_rows(out, props, kBasic2012);
    // Decided once over the whole map, so all older rows follow the same answer.
    const bool older = older_process(props);
    for (const auto& row : kBasicOlder) older_row(out, props, older, row);

    if (const auto v = num(props, "crs:Texture")) put(out, "effects.texture", *v);
    if (const auto v = num(props, "crs:Clarity2012")) put(out, "effects.clarity", *v);
    // Has to follow the 2012 clarity line, because it writes only while "effects.clarity" is
    // unset.
    older_row(out, props, older, {"crs:Clarity", "effects.clarity", [](double v) { return v; }});
    copy_rows(out, props, kColourCopies);

    white_balance(out, props, kind);

    // Both answers are written, so an explicit false gives "color"; a missing property leaves the
    // treatment out.
    if (const auto bw = boolean(props, "crs:ConvertToGrayscale")) put(out, "treatment", *bw ? "bw" : "color");

    for (const auto& row : mixer_rows()) copy_rows(out, props, row);
    copy_rows(out, props, kParametric);
    point_curves(out, props);
    copy_rows(out, props, kGrading);
    copy_rows(out, props, kDetail);

    copy_rows(out, props, kVignette);
    if (const auto v = num(props, "crs:PostCropVignetteStyle")) {
        // The fraction is cut off first, so 2.9 selects "colorPriority". Any number other than 2
        // or 3 gives "highlightPriority".
        const double style = std::trunc(*v);
        put(out, "vignette.style",
            style == 3   ? "paintOverlay"
            : style == 2 ? "colorPriority"
                         : "highlightPriority");
    }

    copy_rows(out, props, kGrain);

    // Only an enabled profile is written; false and missing look the same in the result. Chromatic
    // aberration removal on the next line keeps an explicit false.
    if (boolean(props, "crs:LensProfileEnable").value_or(false)) put(out, "optics.lens_profile", true);
    if (const auto ca = boolean(props, "crs:AutoLateralCA")) put(out, "optics.remove_ca", *ca);
    copy_rows(out, props, kOptics);

    copy_rows(out, props, kCalibration);

    copy_rows(out, props, kGeometry);
    if (const auto v = num(props, "crs:PerspectiveUpright")) {
        const double n = std::trunc(*v);
        // The range is tested on the double before the cast, since converting a negative or too
        // large double to an index is undefined. 3.7 becomes 3, "vertical"; -1, 0 and 6 all give
        // "off".
        const bool known = n >= 1 && n < static_cast<double>(kUpright.size());
        put(out, "geometry.upright", known ? kUpright[static_cast<std::size_t>(n)] : kUpright[0]);
    }

    crop(out, props);
    return out;
}

}  // namespace vm::formats::crs
