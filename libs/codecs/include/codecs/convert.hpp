// The conversion step that ends every decoder: samples and colour metadata in, a Decoded out.
#pragma once

#include <array>
#include <codecs/decoded.hpp>
#include <codecs/error.hpp>
#include <codecs/space.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vm::codecs::convert {

// Interleaved samples: 8-bit read as v / 255, 16-bit as v / 65535, floats as they are.
using Raw = std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>>;

enum class ColourModel : std::uint8_t { Gray, Rgb, Cmyk };
std::size_t channels(ColourModel m);

// What a decoder delivers.
struct Buf {
    Raw samples;
    std::size_t width = 0;
    std::size_t height = 0;
    bool alpha = false;          // one more sample after the colour samples of each pixel
    bool premultiplied = false;  // colour samples are premultiplied by alpha
    ColourModel model = ColourModel::Rgb;
    std::uint8_t bit_depth = 8;

    std::size_t stride() const { return channels(model) + (alpha ? 1 : 0); }
};

// What a decoder found besides samples.
struct Meta {
    std::optional<std::vector<std::uint8_t>> icc;
    std::optional<std::vector<std::uint8_t>> exif;
    std::optional<std::vector<std::uint8_t>> xmp;
    std::optional<SourceSpace> declared;       // used only without an ICC profile
    std::optional<SourceSpace> linear;         // samples are already linear in this space
    std::optional<std::uint16_t> orientation;  // wins over EXIF
};

// How finish turns a decoder's samples into linear RGB, decided from the colour model and metadata alone.
struct ColourRoad {
    enum class Kind : std::uint8_t {
        Passthrough,  // the samples are linear already (Meta::linear)
        Curves,       // each channel through its curve (`linearize`)
        Cms,          // through the profile's colour-management transform, or the curves when it fails
        Cmyk,         // CMYK: the profile's transform, or the simple conversion
    };
    Kind kind = Kind::Curves;
    // The space of the result; for Cms and Cmyk, the one taken when the transform is not tried or fails.
    SourceSpace space;
    // The curves `linearize` applies on the Curves road, and on the Cms road when the transform fails.
    std::array<Trc, 3> curves;
    // Cms and Cmyk: whether the profile's transform is tried.
    bool transform = false;
};
ColourRoad colour_road(ColourModel model, bool float_samples, const Meta& meta);

// Decides the colour space, linearises, separates and un-premultiplies alpha, settles the orientation,
// applies the fit and builds the Decoded.
Result<Decoded> finish(Format format, Buf buf, Meta meta, std::uint32_t source_width,
                       std::uint32_t source_height, const DecodeOptions& options);

using Image3 = raster::Image<raster::RgbF>;

// Grey data uses the second curve for all three channels.
Image3 linearize(const Buf& buf, std::size_t stride, const std::array<Trc, 3>& curves);
Image3 to_rgb_passthrough(const Buf& buf, std::size_t stride);
// The first n samples of every pixel as floats clamped to 0…1.
std::vector<float> device_samples(const Buf& buf, std::size_t stride, std::size_t n);
// Simple CMYK (0…1) -> linear sRGB.
raster::RgbF cmyk(float c, float m, float y, float k);

// Rows of 8-bit grey or RGB samples without alpha, on the Curves road, to the bytes that
// Decoded::to_srgb8 gives for finish's result of the same rows when no fit resamples them.
class Srgb8Rows {
  public:
    Srgb8Rows(const ColourRoad& road, ColourModel model);
    // One row of `width` pixels, channels(model) samples each, into `out` (`width` pixels).
    void convert(const std::uint8_t* samples, std::size_t width, raster::Rgba8* out) const;

  private:
    bool gray_ = false;
    bool skip_ = false;  // no matrix: each channel's byte depends on its own sample alone
    std::array<float, 9> matrix_{};
    std::array<std::array<float, 256>, 3> linear_{};       // sample -> linear value, per channel
    std::array<std::array<std::uint8_t, 256>, 3> byte_{};  // sample -> output byte, per channel (skip_)
};

// "zero dimension" when a side is 0, TooLarge when the saturating product exceeds the limit.
Result<void> check_size(Format format, std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels);
// check_size, then the memory gate (TooLarge when it refuses): what a decoder checks before allocating.
Result<void> check_decode_size(Format format, std::uint64_t width, std::uint64_t height,
                               std::uint64_t max_pixels);

}  // namespace vm::codecs::convert
