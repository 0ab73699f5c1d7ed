// The raw image model: the record every raw decoder produces, its value types and its validation.
//
// Samples are row-major with a pixel's channels interleaved (index (row × width + column) × channels
// + channel); colour indices are 0 red, 1 green, 2 blue. Black and white levels are in raw sample
// units. Black patterns, black deltas and the default crop count from the active area's top-left
// corner; the colour filter pattern counts from the image's top-left corner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <meta/metadata.hpp>
#include <optional>
#include <raster/buffer.hpp>
#include <raw/error.hpp>
#include <raw/records.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::raw {

// The colour filter array: `pattern` holds width × height colour indices, row-major, repeating over
// the image from its top-left corner.
struct Cfa {
    std::vector<std::uint8_t> pattern;
    std::size_t width = 0;
    std::size_t height = 0;

    // A 2×2 pattern from four upper-case letters R, G, B read row by row; anything else gives RGGB.
    static Cfa bayer_static(std::string_view letters);
    static Cfa xtrans();
    // The same pattern seen from column dx and row dy.
    Cfa shifted(std::size_t dx, std::size_t dy) const;
    // One letter per cell: R, G, B, or ? for any other index.
    std::string name() const;
    // 2×2 with indices 0..2 only: one red, two greens, one blue.
    bool is_bayer() const;
    // The colour at image row r, column c.
    std::uint8_t color(std::size_t r, std::size_t c) const {
        return pattern[(r % height) * width + c % width];
    }
    friend bool operator==(const Cfa&, const Cfa&) = default;
};

struct BlackLevel {
    std::vector<float> values;   // repeat_rows × repeat_cols × channels, channel fastest
    std::vector<float> delta_h;  // per column of the active area
    std::vector<float> delta_v;  // per row of the active area
    std::size_t repeat_rows = 1;
    std::size_t repeat_cols = 1;

    static BlackLevel uniform(float v) { return BlackLevel{{v}, {}, {}, 1, 1}; }
    // The black level at active-area row r, column c, channel k of an image with `channels` samples per
    // pixel: pattern value (first value when out of range, 0 when empty) plus column and row deltas.
    float at(std::size_t r, std::size_t c, std::size_t k, std::size_t channels) const;
    friend bool operator==(const BlackLevel&, const BlackLevel&) = default;
};

// A pixel rectangle: (x, y) is the top-left corner.
struct Rect {
    std::size_t x = 0, y = 0, width = 0, height = 0;
    // Clipped to a w × h image; the result may be empty.
    Rect clipped(std::size_t w, std::size_t h) const;
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class RawFormat : std::uint8_t {
    Dng = 0,
    Cr2 = 1,
    Cr3 = 2,
    Nef = 3,
    Nrw = 4,
    Arw = 5,
    Raf = 6,
    Orf = 7,
    Rw2 = 8,
    Pef = 9,
    Srw = 10,
    Crw = 11,
    Mrw = 12,
    X3f = 13,
    OtherTiff = 14,
};
// "Dng", "Cr2", ... "OtherTiff".
std::string_view format_name(RawFormat f);

// The samples: 16-bit integers or 32-bit floats (floating-point DNG). Empty after a header-only
// decode.
using RawData = std::variant<raster::PixelBuffer<std::uint16_t>, raster::PixelBuffer<float>>;
std::size_t sample_count(const RawData& d);
bool is_float(const RawData& d);

using Matrix3 = std::array<double, 9>;  // row-major

// A file that ends before its picture data: the rows of the picture whose stored data is in the file, of
// all its rows. The decoders still give the whole picture, the missing rows as zeros.
struct Shortfall {
    std::size_t rows_read = 0;
    std::size_t rows = 0;
    friend bool operator==(const Shortfall&, const Shortfall&) = default;
};
// The shortfall's text: the rows read, then the rows the picture has.
inline constexpr std::string_view kShortfallFormat = "the file ends before its picture data: {} of {} rows";
std::string shortfall_text(const Shortfall& s);
// The shortfall of a picture of `rows` rows stored one after the other, `row_bytes` each, of which the file
// holds `held` bytes: none when every row is there.
std::optional<Shortfall> shortfall_of(std::uint64_t held, std::uint64_t row_bytes, std::uint64_t rows);

struct ColorData {
    std::optional<Matrix3> color_matrix1, color_matrix2;
    std::optional<Matrix3> forward_matrix1, forward_matrix2;
    std::optional<Matrix3> camera_calibration1, camera_calibration2;
    std::optional<std::array<double, 3>> analog_balance;
    std::optional<std::array<double, 3>> as_shot_neutral;
    std::optional<std::array<double, 2>> as_shot_white_xy;
    std::optional<double> baseline_sharpness;
    ProfileLook profile;
    double baseline_exposure = 0.0;
    std::uint16_t calibration_illuminant1 = 0;
    std::uint16_t calibration_illuminant2 = 0;
    friend bool operator==(const ColorData&, const ColorData&) = default;
};

// The description of a raw image without its samples and levels.
struct RawInfo {
    ColorData color;
    meta::Metadata metadata;
    OpcodeLists opcodes;
    std::optional<Cfa> cfa;
    std::optional<std::array<float, 3>> as_shot_multipliers;
    std::size_t width = 0, height = 0, channels = 0;
    Rect active_area, default_crop;
    std::uint32_t bits_per_sample = 0;
    std::uint8_t orientation = 0;
    RawFormat format = RawFormat::Dng;
    std::optional<Shortfall> shortfall;
};

struct RawImage {
    RawData data;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 1;
    std::uint32_t bits_per_sample = 0;
    std::optional<Cfa> cfa;
    BlackLevel black_level = BlackLevel::uniform(0.0f);
    std::vector<float> white_levels;
    Rect active_area;   // in image coordinates
    Rect default_crop;  // relative to the active area's corner
    OpcodeLists opcodes;
    ColorData color;
    std::optional<std::array<float, 3>> as_shot_multipliers;
    meta::Metadata metadata;
    std::uint8_t orientation = 0;  // EXIF orientation minus one
    bool linearized = false;
    RawFormat format = RawFormat::Dng;
    std::optional<Shortfall> shortfall;  // the file ends before its picture data

    // White level of channel k: entry k, else the first entry, else 65535.
    float white(std::size_t k) const;
    // The validation every decoder runs on the record it returns.
    Result<void> check(bool check_samples) const;
    RawInfo info() const;
    RawInfo into_info() &&;
};

// The result of raw::normalized: the active area scaled so that black reads 0 and white 1.
struct Normalized {
    std::vector<float> data;
    std::optional<Cfa> cfa;  // seen from the active area's corner
    std::size_t width = 0, height = 0, channels = 0;
};

// Limits shared by the decoders: samples per image and per strip or tile (lowered in fuzzing builds).
#ifdef VM_RAW_FUZZ_LIMITS
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 24;
#else
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 30;
#endif

}  // namespace vm::raw
