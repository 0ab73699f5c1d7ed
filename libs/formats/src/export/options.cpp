/*
 * Reads export options from JSON, writes them back, and computes the scale factor of a resize.
 * `from_json` is lenient: it passes over values of the wrong type and pulls numbers into range.
 * `from_params` therefore runs `validate` before it, and `checked_params` validates what `to_json`
 * produced. A size may arrive as a nested `resize` object or as flat keys, and is written back in
 * the nested form.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <formats/export/options.hpp>
#include <json/schema.hpp>
#include <json/writer.hpp>
#include <limits>
#include <string>

#include "options_json.hpp"

namespace vm::formats::exports {

namespace {

constexpr std::uint8_t kMinQuality = 1;
constexpr std::uint8_t kMaxQuality = 100;
// Used when the parameters give a ppi of 0.
constexpr std::uint16_t kDefaultPpi = 240;
constexpr std::uint32_t kMaxStartNumber = 999'999;
// Caps the flat size keys, whichever resize mode they select.
constexpr double kMaxFlatSize = 65'535.0;
constexpr double kPercent = 100.0;
constexpr double kMegapixel = 1'000'000.0;

struct FormatRow {
    ExportFormat format;
    std::string_view word, name, extension;
};
// Rows must follow the order of the enumeration, because `format_word`, `format_name` and
// `format_extension` index the table by the enum value. `Original` has an empty extension since it
// keeps the source file's.
constexpr std::array<FormatRow, 7> kFormats{{
    {ExportFormat::Jpeg, "jpeg", "Jpeg", "jpg"},
    {ExportFormat::Png, "png", "Png", "png"},
    {ExportFormat::Tiff, "tiff", "Tiff", "tif"},
    {ExportFormat::Webp, "webp", "Webp", "webp"},
    {ExportFormat::Avif, "avif", "Avif", "avif"},
    {ExportFormat::Original, "original", "Original", ""},
    {ExportFormat::Dng, "dng", "Dng", "dng"},
}};
// Stops the build when a row is out of place, which would otherwise give a format another one's
// word or extension.
static_assert([] {
    for (std::size_t i = 0; i < kFormats.size(); ++i)
        if (static_cast<std::size_t>(kFormats[i].format) != i) return false;
    return true;
}());

// Changes only A to Z, so the result does not depend on the locale and the bytes of UTF-8
// characters stay intact.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An unsigned integer: a JSON integer that is not negative.
std::optional<std::uint64_t> unsigned_int(const json::Value* v) {
    // Negative numbers and numbers held as floating point are treated as if the key were missing.
    if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

std::optional<double> number(const json::Value* v) {
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->number_as_f64();
}

std::optional<bool> boolean(const json::Value* v) {
    if (v == nullptr || !v->is_bool()) return std::nullopt;
    return v->as_bool();
}

// The exact word of an enumeration (or {"word": null}), else `fallback`.
template <class E>
E word_or(const json::Value* v, E fallback) {
    // A null counts as missing, and an unknown word gives the fallback as well, so callers pass
    // the option's current default.
    if (v == nullptr || v->is_null()) return fallback;
    auto read = json::from_value<E>(*v, json::Road::Tree);
    return read ? *read : fallback;
}

std::string trim(std::string_view s) {
    return std::string(base::trim(s));
}

// An empty result means no resizing. A `resize` object takes precedence over the flat keys, and
// they are not tried even when that object cannot be read or its value is not positive.
std::optional<Resize> read_size(const json::Value& params) {
    const std::optional<bool> top_dont_enlarge = boolean(params.find("dontEnlarge"));
    if (const json::Value* r = params.find("resize"); r != nullptr && r->is_object()) {
        auto read = read_resize(*r);
        if (!read) return std::nullopt;
        // The top-level `dontEnlarge` wins over the one inside `resize`.
        if (top_dont_enlarge) read->dont_enlarge = *top_dont_enlarge;
        // The negated comparison turns away NaN along with zero and negative values.
        if (!(read->value > 0.0f)) return std::nullopt;
        return *read;
    }
    // A flat size of zero or less counts as absent, which is how the `longEdge` of 0 written by
    // `to_json` reads back as no resizing.
    const auto flat = [&](std::string_view key) -> std::optional<double> {
        const std::optional<double> n = number(params.find(key));
        if (!n || !(*n > 0.0)) return std::nullopt;
        return n;
    };
    Resize out;
    out.height = 0;
    out.dont_enlarge = top_dont_enlarge.value_or(true);
    const std::optional<double> width = flat("width");
    const std::optional<double> height = flat("height");
    std::optional<double> value;
    // The order of these branches settles which key wins: width with height, then either alone,
    // then the table below. With width 1200 and longEdge 2000 the width is used.
    if (width && height) {
        out.mode = ResizeMode::Dimensions;
        value = width;
        // The box height is stored as a whole number, so 800.9 becomes 800, while the width keeps
        // its fraction in `value`.
        out.height = static_cast<std::uint32_t>(std::min(*height, kMaxFlatSize));
    } else if (width) {
        out.mode = ResizeMode::Width;
        value = width;
    } else if (height) {
        out.mode = ResizeMode::Height;
        value = height;
    } else {
        constexpr std::array<std::pair<std::string_view, ResizeMode>, 4> kRest{{
            {"longEdge", ResizeMode::LongEdge},
            {"shortEdge", ResizeMode::ShortEdge},
            {"megapixels", ResizeMode::Megapixels},
            {"percent", ResizeMode::Percent},
        }};
        for (const auto& [key, mode] : kRest) {
            // The assignment inside the condition is intended: it stores the first positive size
            // found and stops the search.
            if ((value = flat(key))) {
                out.mode = mode;
                break;
            }
        }
    }
    if (!value) return std::nullopt;
    out.value = static_cast<float>(std::min(*value, kMaxFlatSize));
    return out;
}

// A plain string is shorthand for a watermark with that text and default settings. An object that
// cannot be read, or a mark with neither text nor image, counts as no watermark.
std::optional<Watermark> read_watermark_param(const json::Value* v) {
    if (v == nullptr) return std::nullopt;
    std::optional<Watermark> out;
    if (v->is_string()) {
        out.emplace();
        out->text = v->as_string();
    } else if (v->is_object()) {
        auto read = read_watermark(*v);
        if (read) out = std::move(*read);
    }
    if (out && out->blank()) out.reset();
    return out;
}

// A 32-bit float as the JSON number of its shortest decimal digits.
json::Value f32_value(float v) {
    // Widening the float directly would bring out its binary error: 0.1f would be written as
    // 0.10000000149011612. Going through its shortest digits yields the double 0.1 instead.
    char buf[64];
    char* end = json::format_f32(v, buf);
    return json::Value(std::stod(std::string(buf, end)));
}

}  // namespace

// Ignores letter case and takes "jpg" and "tif" as aliases, since the table's words are "jpeg" and
// "tiff". An unknown word gives no value, and the caller picks the default.
std::optional<ExportFormat> parse_format(std::string_view word) {
    const std::string w = ascii_lower(word);
    if (w == "jpg") return ExportFormat::Jpeg;
    if (w == "tif") return ExportFormat::Tiff;
    for (const FormatRow& row : kFormats)
        if (row.word == w) return row.format;
    return std::nullopt;
}

std::string_view format_word(ExportFormat format) {
    return kFormats[static_cast<std::size_t>(format)].word;
}
std::string_view format_name(ExportFormat format) {
    return kFormats[static_cast<std::size_t>(format)].name;
}
std::string_view format_extension(ExportFormat format) {
    return kFormats[static_cast<std::size_t>(format)].extension;
}

// Returns one factor for both sides, so proportions are kept. The result is held between the
// factor that leaves the short side one pixel and the one that brings the long side to
// `kMaxOutputSide`.
double Resize::scale(const Resize& resize, double width, double height) {
    // Sides below 1 are raised to 1, which keeps the divisions below from dividing by zero.
    const double w = std::max(width, 1.0);
    const double h = std::max(height, 1.0);
    const double long_side = std::max(w, h);
    const double short_side = std::min(w, h);
    const double v = std::max(static_cast<double>(resize.value), 0.0);
    const double box = static_cast<double>(resize.height);
    double s = 1.0;
    switch (resize.mode) {
        case ResizeMode::LongEdge:
            s = v / long_side;
            break;
        case ResizeMode::ShortEdge:
            s = v / short_side;
            break;
        case ResizeMode::Width:
            s = v / w;
            break;
        case ResizeMode::Height:
            s = v / h;
            break;
        case ResizeMode::Dimensions:
            // The box turns with the picture: its longer side is matched to the picture's longer
            // side. A 3000 × 2000 box and a 4000 × 6000 portrait give min(3000 / 6000, 2000 /
            // 4000) = 0.5, hence 2000 × 3000.
            s = std::min(std::max(v, box) / long_side, std::min(v, box) / short_side);
            break;
        case ResizeMode::Megapixels:
            // The square root turns a ratio of areas into a ratio of sides: 6 megapixels from 6000
            // × 4000 is sqrt(6 / 24) = 0.5, hence 3000 × 2000.
            s = std::sqrt(v * kMegapixel / (w * h));
            break;
        case ResizeMode::Percent:
            s = v / kPercent;
            break;
    }
    // Covers every mode, percent included: 150 percent with this flag set gives a scale of 1.
    if (resize.dont_enlarge) s = std::min(s, 1.0);
    // The upper bound is applied last, so it wins over the one-pixel floor on extreme strips.
    return std::min(std::max(s, 1.0 / short_side), static_cast<double>(kMaxOutputSide) / long_side);
}

bool Watermark::blank() const {
    return trim(text).empty() && trim(image).empty();
}

base::expected<Resize, std::string> read_resize(const json::Value& value) {
    auto read = json::from_value<Resize>(value, json::Road::Tree);
    if (!read) return base::unexpected(read.error().message);
    return *read;
}

base::expected<Watermark, std::string> read_watermark(const json::Value& value) {
    auto read = json::from_value<Watermark>(value, json::Road::Tree);
    if (!read) return base::unexpected(read.error().message);
    // The colour space is not the JSON's to choose. It is reset here and filled in at encoding
    // time, when the picture's space is known.
    read->space = Watermark::kSpaceUnset;
    return std::move(*read);
}

// Starts from the defaults and overwrites what it can read, so it cannot fail; parameters that are
// not an object give plain defaults.
ExportOptions ExportOptions::from_json(const json::Value& params) {
    ExportOptions o;
    if (!params.is_object()) return o;
    // An unknown word gives JPEG, whereas a value that is not a string leaves the default format
    // in place.
    if (const json::Value* v = params.find("format"); v != nullptr && v->is_string())
        o.format = parse_format(v->as_string()).value_or(ExportFormat::Jpeg);
    // Clamped before narrowing to 8 bits: 0 becomes 1 and 300 becomes 100, where a bare cast would
    // make 44 of it.
    if (auto q = unsigned_int(params.find("quality")))
        o.quality = static_cast<std::uint8_t>(std::clamp<std::uint64_t>(*q, kMinQuality, kMaxQuality));
    o.resize = read_size(params);
    if (auto p = unsigned_int(params.find("ppi")))
        o.ppi =
            *p == 0 ? kDefaultPpi : static_cast<std::uint16_t>(std::min<std::uint64_t>(*p, kMaxOutputSide));
    // A limit of 0 means no limit, so `limit_kb` stays unset.
    if (auto l = unsigned_int(params.find("limitKb")); l && *l != 0)
        o.limit_kb = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(*l, std::numeric_limits<std::uint32_t>::max()));
    o.sharpen = word_or(params.find("sharpen"), o.sharpen);
    o.sharpen_amount = word_or(params.find("sharpenAmount"), o.sharpen_amount);
    o.conflict = word_or(params.find("conflict"), o.conflict);
    o.dng_compression = word_or(params.find("dngCompression"), o.dng_compression);
    o.metadata = word_or(params.find("metadata"), o.metadata);
    if (const json::Value* v = params.find("naming"); v != nullptr && v->is_string())
        o.naming = v->as_string();
    // A 0 is kept as it is; `file_name_for` counts it as 1.
    if (auto n = unsigned_int(params.find("startNumber")))
        o.start_number = static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, kMaxStartNumber));
    if (const json::Value* v = params.find("subfolder"); v != nullptr && v->is_string()) {
        // "/" is left alone because `subfolder_levels` splits the path there. The characters
        // replaced here could otherwise act as drive or path separators or cut the text short.
        o.subfolder = trim(v->as_string());
        for (char& c : o.subfolder)
            if (c == '\0' || c == ':' || c == '\\') c = '_';
    }
    if (const json::Value* v = params.find("tiffCompression"); v != nullptr && v->is_string()) {
        const std::string w = ascii_lower(v->as_string());
        // Unlike the words read through `word_or`, this one ignores letter case, and an unknown
        // word selects Deflate.
        o.tiff_compression = w == "none"  ? TiffCompression::None
                             : w == "lzw" ? TiffCompression::Lzw
                                          : TiffCompression::Deflate;
    }
    if (auto b = boolean(params.find("removeLocation"))) o.remove_location = *b;
    o.watermark = read_watermark_param(params.find("watermark"));
    if (const json::Value* v = params.find("colorSpace"); v != nullptr && v->is_string())
        o.color_space = pipeline::parse_output_space(v->as_string()).value_or(OutputSpace::Srgb);
    // Other depths are ignored and leave the option unset, so `render_depth` applies the format's
    // own default.
    if (auto d = unsigned_int(params.find("bitDepth")); d && (*d == 8 || *d == 10 || *d == 16 || *d == 32))
        o.bit_depth = static_cast<std::uint8_t>(*d);
    return o;
}

// Gives an empty object when there is no resize. `dontEnlarge` is written at both levels with the
// same value, because `read_size` prefers the top-level one.
json::Value ExportOptions::resize_json(const std::optional<Resize>& resize) {
    json::Value out{json::Object{}};
    if (!resize) return out;
    json::Value r{json::Object{}};
    r.set("mode", json::to_value(resize->mode));
    r.set("value", f32_value(resize->value));
    r.set("height", json::Value(resize->height));
    r.set("dontEnlarge", json::Value(resize->dont_enlarge));
    out.set("resize", std::move(r));
    out.set("dontEnlarge", json::Value(resize->dont_enlarge));
    return out;
}

// Uses the keys that `from_json` reads. The size limit, watermark and bit depth are left out when
// unset, which reads back as unset.
json::Value ExportOptions::to_json(const ExportOptions& o) {
    json::Value out{json::Object{}};
    out.set("format", json::Value(std::string(format_word(o.format))));
    out.set("quality", json::Value(o.quality));
    out.set("ppi", json::Value(o.ppi));
    if (o.limit_kb) out.set("limitKb", json::Value(*o.limit_kb));
    out.set("sharpen", json::to_value(o.sharpen));
    out.set("sharpenAmount", json::to_value(o.sharpen_amount));
    out.set("naming", json::Value(o.naming));
    out.set("startNumber", json::Value(o.start_number));
    out.set("subfolder", json::Value(o.subfolder));
    out.set("conflict", json::to_value(o.conflict));
    out.set("tiffCompression", json::to_value(o.tiff_compression));
    out.set("dngCompression", json::to_value(o.dng_compression));
    out.set("metadata", json::to_value(o.metadata));
    out.set("removeLocation", json::Value(o.remove_location));
    if (o.watermark) {
        const Watermark& w = *o.watermark;
        // The mark's `space` is not written, as it is set anew for each encoding.
        json::Value m{json::Object{}};
        m.set("text", json::Value(w.text));
        m.set("vertical", json::Value(w.vertical));
        m.set("size", f32_value(w.size));
        m.set("opacity", f32_value(w.opacity));
        m.set("anchor", json::to_value(w.anchor));
        m.set("inset", f32_value(w.inset));
        m.set("color", json::Value(json::Array{json::Value(w.color[0]), json::Value(w.color[1]),
                                               json::Value(w.color[2])}));
        m.set("shadow", json::Value(w.shadow));
        m.set("image", json::Value(w.image));
        m.set("imageWidth", f32_value(w.image_width));
        out.set("watermark", std::move(m));
    }
    out.set("colorSpace", json::Value(std::string(pipeline::output_space_name(o.color_space))));
    if (o.bit_depth) out.set("bitDepth", json::Value(*o.bit_depth));
    if (o.resize) {
        const json::Value size = resize_json(o.resize);
        // Copies the keys to the top level, so the size ends up beside the other options instead
        // of one level deeper.
        for (const auto& [key, value] : size.as_object()) out.set(key, value);
    } else {
        // States "full size" outright. `has_size_param` finds a size key here, while `read_size`
        // takes the 0 as no resizing.
        out.set("longEdge", json::Value(0));
    }
    return out;
}

// Tests for presence, not value, so callers can tell a size left out from one set to 0.
// `dontEnlarge` alone does not count as a size.
bool ExportOptions::has_size_param(const json::Value& params) {
    if (!params.is_object()) return false;
    constexpr std::array<std::string_view, 7> kSizeKeys{"resize", "longEdge",   "shortEdge", "width",
                                                        "height", "megapixels", "percent"};
    return std::ranges::any_of(kSizeKeys, [&](std::string_view k) { return params.find(k) != nullptr; });
}

// Filters keys without checking values, and returns anything but an object unchanged. A watermark
// object is filtered by its own key list; a watermark given as a string and the inside of `resize`
// are copied whole.
json::Value ExportOptions::known_keys_only(const json::Value& params) {
    if (!params.is_object()) return params;
    json::Value out{json::Object{}};
    for (const auto& [key, value] : params.as_object()) {
        if (std::ranges::find(kParamKeys, key) == kParamKeys.end()) continue;
        if (key == "watermark" && value.is_object()) {
            json::Value mark{json::Object{}};
            for (const auto& [k, v] : value.as_object())
                if (std::ranges::find(kWatermarkKeys, k) != kWatermarkKeys.end()) mark.set(k, v);
            out.set(key, std::move(mark));
        } else {
            out.set(key, value);
        }
    }
    return out;
}

// Validation has to come first, since `from_json` would quietly replace or clamp the values that
// should be reported.
base::expected<ExportOptions, std::string> ExportOptions::from_params(const json::Value& params) {
    if (auto checked = validate(params); !checked) return base::unexpected(std::move(checked.error()));
    return from_json(params);
}

// Checks the options in their JSON form, so they meet the same rules as parameters coming in
// through `from_params`.
base::expected<json::Value, std::string> ExportOptions::checked_params(const ExportOptions& options) {
    json::Value params = to_json(options);
    if (auto valid = validate(params); !valid) return base::unexpected(std::move(valid.error()));
    return params;
}

}  // namespace vm::formats::exports
