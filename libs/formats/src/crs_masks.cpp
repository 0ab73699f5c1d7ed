/*
 * Turns the correction groups of an XMP tree into JSON masks with components, shapes and
 * adjustments. `masks` walks the groups, hands each mask entry to `component`, which picks a shape
 * builder by "crs:What", then joins brushes and adds the sliders of the correction. Builders that
 * can't handle an entry return a short text, which is collected as a failure while the other
 * entries carry on. `from_lua` builds the same kind of tree from Lua values, so both sources can
 * go through the same reading code. `refit_radials` later corrects ellipses that were built for an
 * assumed aspect ratio.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <cmath>
#include <formats/crs_masks.hpp>
#include <span>
#include <utility>

#include "foreign/numbers.hpp"

namespace vm::formats::crs_masks {

namespace {

using meta::XmpValue;

// The order here is the order in which masks are numbered: a mask group correction gets its id
// before a gradient one, and paint corrections come last.
constexpr std::array<std::string_view, 4> kGroupOrder{
    "crs:MaskGroupBasedCorrections",
    "crs:GradientBasedCorrections",
    "crs:CircularGradientBasedCorrections",
    "crs:PaintBasedCorrections",
};

// One slider: the stored number times `scale` gives the value under `key`. A stored
// LocalExposure2012 of 0.25 becomes an exposure of 1, a stored LocalContrast2012 of 0.25 a
// contrast of 25.
struct AdjustRow {
    std::string_view field;  // without "crs:"
    std::string_view key;
    double scale;
};

// Later rows with a key already set are fallbacks (the older process's names).
constexpr std::array<AdjustRow, 22> kAdjust{{
    {"LocalExposure2012", "exposure", 4},
    {"LocalContrast2012", "contrast", 100},
    {"LocalHighlights2012", "highlights", 100},
    {"LocalShadows2012", "shadows", 100},
    {"LocalWhites2012", "whites", 100},
    {"LocalBlacks2012", "blacks", 100},
    {"LocalClarity2012", "clarity", 100},
    {"LocalTexture", "texture", 100},
    {"LocalDehaze", "dehaze", 100},
    {"LocalTemperature", "temp", 100},
    {"LocalTint", "tint", 100},
    {"LocalSaturation", "saturation", 100},
    {"LocalHue", "hue", 100},
    {"LocalSharpness", "sharpness", 100},
    {"LocalLuminanceNoise", "noise", 100},
    {"LocalMoire", "moire", 100},
    {"LocalDefringe", "defringe", 100},
    {"LocalToningSaturation", "color_sat", 100},
    {"LocalToningHue", "color_hue", 1},
    {"LocalExposure", "exposure", 4},
    {"LocalContrast", "contrast", 100},
    {"LocalClarity", "clarity", 100},
}};

constexpr double kExposureLimit = 4;
constexpr double kHueMax = 360;
constexpr double kSliderLimit = 100;
constexpr double kPercent = 100;
// The amount may go to twice its neutral value of 100, unlike the sliders, which stop at 100.
constexpr double kAmountMax = 200;
// Sizes and radii are raised to these floors so that a stroke or an ellipse never has zero extent.
constexpr double kBrushSizeMin = 0.001;
constexpr double kRadiusMin = 0.001;
// The luminance map of range masks: t = (log2(c^2.2) + 8) / 12 with c at least 1e-4.
constexpr double kLumGamma = 2.2;
constexpr double kLumOffset = 8;
constexpr double kLumSpan = 12;
constexpr double kLumFloor = 0.0001;

std::string crs(std::string_view bare) {
    std::string out("crs:");
    out.append(bare);
    return out;
}

// A field read as a number: one leading "+" dropped; nothing when absent, unreadable or not finite.
std::optional<double> field_number(const XmpValue& v, std::string_view name) {
    // `text` gives nothing for an empty field, so `s.front()` below always has a character to look
    // at. `s` is a view into `t`, which has to live until the parse is done.
    const auto t = text(v, name);
    if (!t) return std::nullopt;
    std::string_view s = *t;
    if (s.front() == '+') s.remove_prefix(1);
    return foreign::parse_finite(s);
}

// Takes the bare name and adds the prefix itself, whereas `field_number` and `field_flag` want the
// full "crs:" name.
double field_or(const XmpValue& v, std::string_view bare, double fallback) {
    return field_number(v, crs(bare)).value_or(fallback);
}

// An absent or empty field is false, the reverse of `active`. A single character counts only when
// it is "1"; longer texts count only when they spell "true" in any letter case.
bool field_flag(const XmpValue& v, std::string_view name) {
    const auto t = text(v, name);
    if (!t) return false;
    if (t->size() == 1) return *t == "1";
    return base::eq_ignore_ascii_case(*t, "true");
}

// A group or a list field: an array is its elements, anything else one element.
std::span<const XmpValue> as_list(const XmpValue& v) {
    if (v.kind == XmpValue::Kind::Array) return v.items;
    return {&v, 1};
}

// The doubles among the words of a text, split at ASCII white space. Words that read as an infinity
// or not-a-number are passed over like other words that are no number: kept, they would reach the
// settings as null and make them unreadable.
std::vector<double> numbers_of(std::string_view t) {
    std::vector<double> out;
    std::size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && foreign::is_blank(t[i])) ++i;
        const auto start = i;
        while (i < t.size() && !foreign::is_blank(t[i])) ++i;
        if (i > start) {
            if (const auto v = foreign::parse_finite(t.substr(start, i - start))) out.push_back(*v);
        }
    }
    return out;
}

json::Value shape_of(std::string_view kind) {
    json::Value shape = json::Value::object();
    shape.set("kind", kind);
    return shape;
}

// Builds one stroke from the dabs of the mask; several strokes in a shape arise later in
// `merge_brushes`. A dab of "d 0.5 0.25" gives the point (0.5, 0.25), while "r 0.1" has one number
// only and is skipped. Without a single usable dab the result is an error.
base::expected<json::Value, std::string> brush(const XmpValue& mask) {
    json::Array points;
    if (const auto* dabs = mask.field("crs:Dabs")) {
        for (const auto& dab : as_list(*dabs)) {
            // The text of a dab without a copy when it is a plain text (the usual case).
            std::optional<std::string> copied;
            std::string_view t;
            if (dab.kind == XmpValue::Kind::Text) {
                t = base::trim(dab.str);
            } else {
                copied = dab.text();
                if (!copied) continue;
                t = *copied;
            }
            // The first word is the dab's kind; the first two words after it that read as
            // finite numbers are its position (as in numbers_of).
            std::size_t i = 0;
            while (i < t.size() && foreign::is_blank(t[i])) ++i;
            while (i < t.size() && !foreign::is_blank(t[i])) ++i;
            double xy[2];
            std::size_t found = 0;
            while (i < t.size() && found < 2) {
                while (i < t.size() && foreign::is_blank(t[i])) ++i;
                const auto start = i;
                while (i < t.size() && !foreign::is_blank(t[i])) ++i;
                // Reached at the end of the text when only blanks were left, so no empty word goes
                // to the parser.
                if (i == start) break;
                if (const auto v = foreign::parse_finite(t.substr(start, i - start))) xy[found++] = *v;
            }
            if (found < 2) continue;
            points.push_back(pt(xy[0], xy[1]));
        }
    }
    if (points.empty()) return base::unexpected(std::string("empty brush"));
    const auto mask_value = field_number(mask, "crs:MaskValue");
    json::Value stroke = json::Value::object();
    stroke.set("points", json::Value(std::move(points)));
    // The size stays a fraction from 0.001 to 1, whereas feather, flow and density are turned into
    // percent.
    stroke.set("size", std::clamp(field_or(mask, "Radius", 0.03), kBrushSizeMin, 1.0));
    stroke.set("feather", std::clamp(field_or(mask, "CenterWeight", 0.5) * kPercent, 0.0, kPercent));
    stroke.set("flow", std::clamp(field_or(mask, "Flow", 1.0) * kPercent, 0.0, kPercent));
    // The sign of the mask value selects painting or erasing and its magnitude gives the density:
    // 0.4 paints at 40, -1 erases at 100. A missing value means painting at 100, which is why
    // `erase` asks for `has_value` first.
    stroke.set("density", std::min(std::abs(mask_value.value_or(1.0) * kPercent), kPercent));
    stroke.set("erase", mask_value.has_value() && *mask_value <= 0);
    json::Value shape = shape_of("brush");
    json::Array strokes;
    strokes.push_back(std::move(stroke));
    shape.set("strokes", json::Value(std::move(strokes)));
    return shape;
}

// Two subtypes have a shape of their own. Others fail with the subtype in the message, or "?" when
// the field is missing, so the user-visible list tells them apart.
base::expected<json::Value, std::string> ai_selection(const XmpValue& mask) {
    const auto sub = text(mask, "crs:MaskSubType");
    if (sub == "1") return shape_of("subject");
    if (sub == "2") return shape_of("sky");
    return base::unexpected(fmt::format("AI mask ({})", sub.value_or("?")));
}

// The Full point becomes the start and the Zero point the end. With no fields present the line
// runs down the middle, from (0.5, 0) to (0.5, 1).
json::Value linear(const XmpValue& mask) {
    json::Value shape = shape_of("linear");
    shape.set("start", pt(field_or(mask, "FullX", 0.5), field_or(mask, "FullY", 0)));
    shape.set("end", pt(field_or(mask, "ZeroX", 0.5), field_or(mask, "ZeroY", 1)));
    return shape;
}

// The input is clamped before the logarithm because log2(0) is minus infinity. An input of 1 gives
// 8 / 12 = 0.667, an input of 0.5 gives (8 - 2.2) / 12 = 0.483, and inputs below about 0.08 end at
// 0.
double lum_map(double v) {
    const double c = std::clamp(v, kLumFloor, 1.0);
    return std::clamp((std::log2(std::pow(c, kLumGamma)) + kLumOffset) / kLumSpan, 0.0, 1.0);
}

// The range fields may sit in a nested structure or directly on the mask; the nested one wins when
// it exists. Type "2" is luminance and "3" is depth; other types, and a missing one, are reported
// as a colour range.
base::expected<json::Value, std::string> range(const XmpValue& mask) {
    const auto* inner = mask.field("crs:CorrectionRangeMask");
    const XmpValue& src = inner != nullptr ? *inner : mask;
    const auto type = text(src, "crs:Type");
    if (type == "2") {
        // The four numbers are outer low, inner low, inner high and outer high. "0 0.5 1 1" gives
        // lo 0.483, hi 0.667, a low feather of 0.483 and a high feather of 0. Feathers are
        // differences taken after mapping, and numbers out of order give a feather of 0 instead of
        // a negative one.
        const auto n = numbers_of(text(src, "crs:LumRange").value_or("0 0 1 1"));
        if (n.size() != 4) return base::unexpected(std::string("luminance range"));
        const double t0 = lum_map(n[0]), t1 = lum_map(n[1]), t2 = lum_map(n[2]), t3 = lum_map(n[3]);
        json::Value shape = shape_of("luminanceRange");
        shape.set("lo", t1);
        shape.set("hi", t2);
        shape.set("lo_feather", std::max(t1 - t0, 0.0));
        shape.set("hi_feather", std::max(t3 - t2, 0.0));
        return shape;
    }
    if (type == "3") {
        // Depth numbers are used as they stand, without `lum_map`, and the single feather comes
        // from the first pair: "0.1 0.3 0.8 1" gives lo 0.3, hi 0.8 and feather 0.2.
        const auto d = numbers_of(text(src, "crs:DepthRange").value_or("0 0 1 1"));
        if (d.size() != 4) return base::unexpected(std::string("depth range"));
        json::Value shape = shape_of("depthRange");
        shape.set("lo", d[1]);
        shape.set("hi", d[2]);
        shape.set("feather", std::max(d[1] - d[0], 0.0));
        return shape;
    }
    return base::unexpected(std::string("colour range"));
}

// s(x) of the radial refit: 1/x for x at least 1, else 1.
double vertical_scale(double a) {
    return a >= 1 ? 1 / a : 1;
}

// Turns the bounding box into a centre and two radii. The half width is scaled by min(1, aspect)
// and the half height by `vertical_scale`, so a box of 0.5 by 0.5 gives rx 0.25 and ry 0.167 at
// aspect 1.5, but rx 0.1875 and ry 0.25 at 0.75. `refit_radials` undoes exactly these factors, so
// the two must change together.
json::Value radial(const XmpValue& mask, double aspect) {
    const double left = field_or(mask, "Left", 0.25);
    const double right = field_or(mask, "Right", 0.75);
    const double top = field_or(mask, "Top", 0.25);
    const double bottom = field_or(mask, "Bottom", 0.75);
    json::Value shape = shape_of("radial");
    shape.set("center", pt((left + right) / 2, (top + bottom) / 2));
    // `abs` accepts a box whose sides are swapped; the centre is the same either way.
    shape.set("rx", std::max(std::abs(right - left) / 2 * std::min(1.0, aspect), kRadiusMin));
    shape.set("ry", std::max(std::abs(bottom - top) / 2 * vertical_scale(aspect), kRadiusMin));
    shape.set("angle", field_or(mask, "Angle", 0));
    shape.set("feather", std::clamp(field_or(mask, "Feather", 50), 0.0, kPercent));
    shape.set("invert", field_flag(mask, "crs:Flipped"));
    return shape;
}

// Gives an empty view when the shape or its kind is missing or not a string. The view points into
// the component, so it must not be used after the component is changed or moved from.
std::string_view kind_of(const json::Value& component) {
    const auto* shape = component.find("shape");
    const auto* kind = shape != nullptr ? shape->find("kind") : nullptr;
    return kind != nullptr && kind->is_string() ? std::string_view(kind->as_string()) : std::string_view();
}

// Brush components are merged into the first earlier brush component with the same "op".
std::vector<json::Value> merge_brushes(std::vector<json::Value> components) {
    std::vector<json::Value> out;
    for (auto& c : components) {
        if (kind_of(c) == "brush") {
            const auto* op = c.find("op");
            auto partner = std::find_if(out.begin(), out.end(), [&](const json::Value& o) {
                const auto* oop = o.find("op");
                return kind_of(o) == "brush" && oop != nullptr && op != nullptr && *oop == *op;
            });
            // A match proves that both sides have a brush shape, and `brush` always sets
            // "strokes", so the chained lookups below need no null checks. For brush add, linear
            // add, brush add the result is one brush with two strokes, then the linear: the merged
            // brush keeps the first one's place.
            if (partner != out.end()) {
                auto& into = partner->find("shape")->find("strokes")->as_array();
                for (auto& s : c.find("shape")->find("strokes")->as_array()) into.push_back(std::move(s));
                continue;
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

json::Value adjustments(const XmpValue& correction) {
    json::Value adjust = json::Value::object();
    for (const auto& row : kAdjust) {
        // The first row that yields a number wins, so the old LocalExposure is used only when
        // LocalExposure2012 is absent or unreadable. A stored 0 is a number and blocks the
        // fallback.
        if (adjust.find(row.key) != nullptr) continue;
        const auto v = field_number(correction, crs(row.field));
        if (!v) continue;
        const double scaled = *v * row.scale;
        double value = 0;
        if (row.key == "exposure")
            value = std::clamp(scaled, -kExposureLimit, kExposureLimit);
        else if (row.key == "color_hue")
            value = std::clamp(scaled, 0.0, kHueMax);
        else
            value = std::clamp(scaled, -kSliderLimit, kSliderLimit);
        adjust.set(std::string(row.key), value);
    }
    const auto amount = field_number(correction, "crs:CorrectionAmount");
    // Unlike the sliders, the amount is always written: a missing one gives 100, 0.5 gives 50, and
    // 3 is cut to 200.
    adjust.set("amount", std::clamp(amount ? *amount * kPercent : kPercent, 0.0, kAmountMax));
    return adjust;
}

// A correction without the field counts as active, so only an explicit value that is neither "1"
// nor "true" switches it off.
bool active(const XmpValue& correction) {
    const auto t = text(correction, "crs:CorrectionActive");
    if (!t) return true;
    if (t->size() == 1) return *t == "1";
    return base::eq_ignore_ascii_case(*t, "true");
}

}  // namespace

json::Value pt(double x, double y) {
    json::Value p = json::Value::object();
    p.set("x", x);  // a value that is not finite is stored as null
    p.set("y", y);
    return p;
}

// Folds a missing field, one without a text form and an empty text into one case, so callers need
// a single check and may rely on a returned text having at least one character.
std::optional<std::string> text(const XmpValue& value, std::string_view field) {
    const auto* f = value.field(field);
    if (f == nullptr) return std::nullopt;
    auto t = f->text();
    if (!t || t->empty()) return std::nullopt;
    return t;
}

base::expected<json::Value, std::string> component(const XmpValue& mask, double aspect) {
    // The blend mode is cut to a whole number, so "1.0" and "1.9" both mean subtract. Modes other
    // than 1 and 2, and a missing mode, mean add.
    const auto blend = field_number(mask, "crs:MaskBlendMode");
    const double mode = blend ? std::trunc(*blend) : 0;
    const std::string_view op = mode == 1 ? "subtract" : mode == 2 ? "intersect" : "add";
    const auto what = text(mask, "crs:What");
    if (!what) return base::unexpected(std::string("unknown mask"));

    // The placeholder error is replaced in each branch that goes on; the last branch returns on
    // its own with the kind, stripped of "Mask/", as the message.
    base::expected<json::Value, std::string> shape = base::unexpected(std::string());
    if (*what == "Mask/Paint") {
        shape = brush(mask);
    } else if (*what == "Mask/Image") {
        shape = ai_selection(mask);
    } else if (*what == "Mask/Gradient") {
        shape = linear(mask);
    } else if (*what == "Mask/RangeMask") {
        shape = range(mask);
    } else if (*what == "Mask/CircularGradient") {
        shape = radial(mask, aspect);
    } else {
        std::string_view kind = *what;
        while (kind.starts_with("Mask/")) kind.remove_prefix(5);
        return base::unexpected(std::string(kind));
    }
    if (!shape) return base::unexpected(std::move(shape.error()));
    json::Value out = json::Value::object();
    out.set("op", op);
    out.set("invert", field_flag(mask, "crs:MaskInverted"));
    out.set("shape", std::move(*shape));
    return out;
}

Masks masks(const meta::XmpValues& values, double aspect) {
    Masks out;
    for (const auto group_name : kGroupOrder) {
        const auto it = values.find(std::string(group_name));
        if (it == values.end()) continue;
        for (const auto& correction : as_list(it->second)) {
            // Inactive corrections are dropped before their masks are read, so they leave no
            // failures either.
            if (!active(correction)) continue;
            const auto* list = correction.field("crs:CorrectionMasks");
            if (list == nullptr) continue;
            std::vector<json::Value> components;
            for (const auto& m : as_list(*list)) {
                auto c = component(m, aspect);
                if (c)
                    components.push_back(std::move(*c));
                else
                    out.failures.push_back(std::move(c.error()));
            }
            // A correction is kept with whatever components could be built, and dropped only when
            // none could.
            if (components.empty()) continue;
            components = merge_brushes(std::move(components));
            // Counted from the masks kept so far, so skipped corrections leave no gap in the ids
            // or in the default names such as "Mask 2".
            const std::uint64_t id = out.masks.size() + 1;
            json::Value mask = json::Value::object();
            mask.set("id", id);
            mask.set("name", text(correction, "crs:CorrectionName").value_or(fmt::format("Mask {}", id)));
            mask.set("visible", true);
            mask.set("invert", false);
            mask.set("components", json::Value(json::Array(std::make_move_iterator(components.begin()),
                                                           std::make_move_iterator(components.end()))));
            mask.set("adjust", adjustments(correction));
            out.masks.push_back(std::move(mask));
        }
    }
    // `unique` removes only neighbouring repeats, so the sort must come first. Each message then
    // appears once, however many masks caused it.
    std::sort(out.failures.begin(), out.failures.end());
    out.failures.erase(std::unique(out.failures.begin(), out.failures.end()), out.failures.end());
    return out;
}

// Call this when the real aspect ratio becomes known after `masks` ran with an assumed one.
// Dividing by the old factor and multiplying by the new turns rx 0.25 and ry 0.167, built at 1.5,
// into 0.1875 and 0.25 at 0.75. The patch records no aspect, so a second call with the same
// arguments would scale again. The assumed aspect must be above zero, as its factor is a divisor.
void refit_radials(json::Value& patch, double assumed_aspect, double photo_aspect) {
    auto* list = patch.find("masks");
    if (list == nullptr || !list->is_array()) return;
    const double x_from = std::min(1.0, assumed_aspect), x_to = std::min(1.0, photo_aspect);
    const double y_from = vertical_scale(assumed_aspect), y_to = vertical_scale(photo_aspect);
    for (auto& mask : list->as_array()) {
        auto* components = mask.find("components");
        if (components == nullptr || !components->is_array()) continue;
        for (auto& c : components->as_array()) {
            auto* shape = c.find("shape");
            if (shape == nullptr) continue;
            const auto* kind = shape->find("kind");
            if (kind == nullptr || !kind->is_string() || kind->as_string() != "radial") continue;
            if (auto* rx = shape->find("rx"); rx != nullptr && rx->is_number())
                *rx = rx->number_as_f64() / x_from * x_to;
            if (auto* ry = shape->find("ry"); ry != nullptr && ry->is_number())
                *ry = ry->number_as_f64() / y_from * y_to;
        }
    }
}

meta::XmpValue from_lua(const preset_import::Lua& value) {
    using Kind = preset_import::Lua::Kind;
    switch (value.kind) {
        case Kind::Nil:
            // An empty text reads as absent in `text`, so nil behaves like a missing field; so
            // does a number that has no text form.
            return XmpValue::make_text({});
        case Kind::Bool:
            return XmpValue::make_text(value.boolean ? "true" : "false");
        case Kind::Number:
            return XmpValue::make_text(foreign::number_text(value.number).value_or(std::string()));
        case Kind::String:
            return XmpValue::make_text(value.text);
        case Kind::Table:
            break;
    }
    // Any named field makes the table a structure, with "crs:" added to its names so the lookups
    // above find them. Otherwise it becomes an array, and an empty table an empty array.
    if (!value.fields.empty()) {
        XmpValue out = XmpValue::make_struct();
        for (const auto& f : value.fields) out.fields[crs(f.name)] = from_lua(f.value);
        return out;
    }
    std::vector<XmpValue> items;
    items.reserve(value.items.size());
    for (const auto& item : value.items) items.push_back(from_lua(item));
    return XmpValue::make_array(std::move(items));
}

}  // namespace vm::formats::crs_masks
