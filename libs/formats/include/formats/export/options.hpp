#pragma once
// ExportOptions: the parameters of one export batch (format, size, naming, conflicts, metadata,
// watermark, colour space, depth) and their JSON parameter object.
//
// Reading a parameter object (from_json) never fails: an absent, null, mistyped or out-of-range value
// takes its default or is clamped. The strict check with its messages is validate(); from_params()
// checks first and reads second, for parameters from outside.

#include <array>
#include <base/expected.hpp>
#include <codecs/encode.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <pipeline/output.hpp>
#include <span>
#include <string>
#include <string_view>

namespace vm::formats::exports {

enum class ExportFormat : std::uint8_t { Jpeg, Png, Tiff, Webp, Avif, Original, Dng };
enum class ResizeMode : std::uint8_t { LongEdge, ShortEdge, Width, Height, Dimensions, Megapixels, Percent };
enum class Anchor : std::uint8_t {
    TopLeft,
    Top,
    TopRight,
    Left,
    Center,
    Right,
    BottomLeft,
    Bottom,
    BottomRight
};
enum class Conflict : std::uint8_t { Unique, Overwrite, Skip };
enum class SharpenFor : std::uint8_t { None, Screen, Matte, Glossy };
enum class SharpenAmount : std::uint8_t { Low, Standard, High };
enum class MetadataPolicy : std::uint8_t { All, AllExceptCamera, Copyright, None };
enum class DngCompression : std::uint8_t { Lossless, Deflate, Uncompressed };
using codecs::TiffCompression;
using pipeline::OutputSpace;

// "jpg"/"jpeg", "png", "tif"/"tiff", "webp", "avif", "original", "dng", ASCII case ignored, no trimming.
std::optional<ExportFormat> parse_format(std::string_view word);
// The JSON word ("jpeg"), the name messages print ("Jpeg") and the extension ("jpg"; empty for
// Original, which keeps the original's own).
std::string_view format_word(ExportFormat format);
std::string_view format_name(ExportFormat format);
std::string_view format_extension(ExportFormat format);

inline constexpr std::uint32_t kMaxOutputSide = 65'535;

struct Resize {
    ResizeMode mode = ResizeMode::LongEdge;
    float value = 2048.0f;
    std::uint32_t height = 2048;  // the box's second side (Dimensions only)
    bool dont_enlarge = true;

    // The factor scaling a developed picture of width × height: the short side keeps at least one
    // pixel and the long side stays at most kMaxOutputSide pixels, the latter winning when both
    // cannot hold.
    static double scale(const Resize& resize, double width, double height);

    friend bool operator==(const Resize&, const Resize&) = default;
};

struct Watermark {
    static constexpr std::uint8_t kSpaceUnset = 255;

    std::string text;
    bool vertical = false;
    float size = 0.035f;  // fraction of the short edge
    float opacity = 0.7f;
    Anchor anchor = Anchor::BottomRight;
    float inset = 0.025f;  // fraction of the short edge
    std::array<std::uint8_t, 3> color{255, 255, 255};
    bool shadow = true;
    std::string image;         // path of a logo image
    float image_width = 0.2f;  // fraction of the picture's width
    // The output space of the picture the mark is drawn on (an OutputSpace value, or kSpaceUnset).
    // No JSON form holds it; the encoder sets it on its own copy before drawing.
    std::uint8_t space = kSpaceUnset;

    // True when text and image are both blank: no watermark.
    bool blank() const;

    friend bool operator==(const Watermark&, const Watermark&) = default;
};

struct ExportOptions {
    ExportFormat format = ExportFormat::Jpeg;
    std::uint8_t quality = 90;
    std::optional<Resize> resize;  // none: full size
    std::uint16_t ppi = 240;
    std::optional<std::uint32_t> limit_kb;
    SharpenFor sharpen = SharpenFor::None;
    SharpenAmount sharpen_amount = SharpenAmount::Standard;
    std::string naming = "{name}";
    std::uint32_t start_number = 1;
    std::string subfolder;
    Conflict conflict = Conflict::Unique;
    TiffCompression tiff_compression = TiffCompression::Deflate;
    DngCompression dng_compression = DngCompression::Lossless;
    MetadataPolicy metadata = MetadataPolicy::All;
    bool remove_location = false;
    std::optional<Watermark> watermark;
    OutputSpace color_space = OutputSpace::Srgb;
    std::optional<std::uint8_t> bit_depth;  // 8, 10, 16 or 32; none: the format's own depth

    // The lenient reader: anything but an object gives the defaults.
    static ExportOptions from_json(const json::Value& params);
    // The parameter object that reads back to the same options.
    static json::Value to_json(const ExportOptions& options);
    // {} without a resize, else {"resize": the Resize object, "dontEnlarge": its flag}.
    static json::Value resize_json(const std::optional<Resize>& resize);
    // A copy of `params` keeping only the accepted keys (and, inside a watermark object, its ten keys).
    static json::Value known_keys_only(const json::Value& params);
    // Whether `params` is an object holding any size key, whatever its value.
    static bool has_size_param(const json::Value& params);

    // The strict check: the text of the first problem in byte order of keys (the command that was
    // given the parameters makes it its "invalid parameters" error).
    static base::expected<void, std::string> validate(const json::Value& params);
    // validate(), then from_json().
    static base::expected<ExportOptions, std::string> from_params(const json::Value& params);
    // The parameter object of options made in code (to_json()), held to the strict check (validate()).
    static base::expected<json::Value, std::string> checked_params(const ExportOptions& options);

    friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

// The message for a key that is not one of `known`, with a did-you-mean hint within edit distance 2.
std::string unknown_key(std::string_view what, std::string_view key, std::span<const std::string_view> known);
// Levenshtein distance over Unicode characters (UTF-8 decoded; a bad byte counts as one character).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The JSON readers of the two records (unknown keys ignored, missing keys at their defaults); the
// error text describes the first problem.
base::expected<Resize, std::string> read_resize(const json::Value& value);
base::expected<Watermark, std::string> read_watermark(const json::Value& value);

}  // namespace vm::formats::exports
