/*
 * Turns a merged linear RGB image into the bytes of a DNG. write_linear_dng finds the brightest
 * finite sample, derives one scale that brings it down to at most 0.95, and writes the samples as
 * 16-bit integers or floats under that scale. The scale is then given back as baseline exposure,
 * so a reader can restore the original brightness. color_data supplies the colour tags, either
 * copied from existing raw colour data or built from a camera-to-XYZ matrix, and must run before
 * the exposure is set on its result.
 */
#include <algorithm>
#include <cmath>
#include <color/space.hpp>
#include <limits>
#include <merge/output.hpp>
#include <raster/par_rows.hpp>
#include <raw/dngwrite.hpp>

namespace vm::merge::output {

namespace {

constexpr float kPeak = 0.95f;
constexpr float kU16Max = 65535.0f;
constexpr std::uint16_t kIlluminantD65 = 21;
constexpr double kD50x = 0.3457, kD50y = 0.3585;
constexpr double kD65x = 0.3127, kD65y = 0.3290;
constexpr double kTinyDet = 1e-300;
constexpr std::uint8_t kDeflate = 2;
constexpr std::uint32_t kTile = 256;

raw::Matrix3 flat(const color::Mat3& m) {
    raw::Matrix3 out{};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) out[r * 3 + c] = m.m[r][c];
    return out;
}

}  // namespace

raw::ColorData color_data(const FrameColor& color) {
    if (const auto* raw_color = std::get_if<std::shared_ptr<const raw::ColorData>>(&color)) {
        raw::ColorData out = **raw_color;
        // The dereference above made a copy, so dropping the gain table map leaves the shared
        // colour data as it was for its other holders.
        out.profile.gain_table_map.reset();
        return out;
    }
    const color::Mat3& m = std::get<color::Mat3>(color);
    // m leads to XYZ under D50, as a DNG forward matrix does, while the colour matrix is tagged
    // D65, so the white point is adapted before inverting.
    const color::Mat3 p = color::Mat3::mul(color::bradford(kD50x, kD50y, kD65x, kD65y), m);
    raw::ColorData out;
    // A DNG colour matrix runs from XYZ to camera, hence the inverse. A nearly singular product
    // falls back to identity instead of dividing by almost zero.
    out.color_matrix1 = flat(std::fabs(p.det()) < kTinyDet ? color::Mat3::identity() : p.inverse());
    out.calibration_illuminant1 = kIlluminantD65;
    out.forward_matrix1 = flat(m);
    out.as_shot_neutral = std::array<double, 3>{1.0, 1.0, 1.0};
    return out;
}

Result<std::vector<std::uint8_t>> write_linear_dng(const raster::Image<raster::RgbF>& image,
                                                   const FrameColor& color, geom::Orientation orientation,
                                                   const meta::Metadata& metadata, DngSampleFormat samples,
                                                   double baseline_exposure) {
    if (image.width == 0 || image.height == 0) return base::unexpected(MergeError::write("empty image"));
    // Starting at zero means an image with no positive finite sample keeps a scale of 1.
    float peak = 0.0f;
    for (const raster::RgbF& p : image.pixels.span())
        for (const float v : {p.r, p.g, p.b})
            if (std::isfinite(v) && v > peak) peak = v;
    const float scale = peak > kPeak ? kPeak / peak : 1.0f;

    raw::RawImage out;
    const std::size_t w = image.width, h = image.height;
    const std::size_t values = w * h * 3;
    const raster::RgbF* src = image.pixels.data();
    if (samples == DngSampleFormat::Uint16) {
        // The buffer starts uninitialized, so the row loop has to write every value, including
        // those of non-finite pixels.
        auto data = raster::PixelBuffer<std::uint16_t>::uninitialized(values);
        raster::par_rows(data.span(), w * 3, [&](std::size_t y, std::span<std::uint16_t> row) {
            for (std::size_t x = 0; x < w; ++x) {
                const raster::RgbF p = src[y * w + x];
                const float c[3] = {p.r, p.g, p.b};
                for (std::size_t k = 0; k < 3; ++k) {
                    const float v = c[k];
                    // Non-finite samples become 0 before the integer cast, which has no defined
                    // result for them. With a peak of 3.8 the scale is 0.25, so that sample gives
                    // 0.95 * 65535, rounded to 62258.
                    const float q = std::isfinite(v) ? std::round(std::max(v * scale, 0.0f) * kU16Max) : 0.0f;
                    row[x * 3 + k] = static_cast<std::uint16_t>(std::clamp(q, 0.0f, kU16Max));
                }
            }
        });
        out.data = std::move(data);
        out.bits_per_sample = 16;
        out.white_levels = {kU16Max};
    } else {
        auto data = raster::PixelBuffer<float>::uninitialized(values);
        raster::par_rows(data.span(), w * 3, [&](std::size_t y, std::span<float> row) {
            for (std::size_t x = 0; x < w; ++x) {
                const raster::RgbF p = src[y * w + x];
                const float c[3] = {p.r, p.g, p.b};
                for (std::size_t k = 0; k < 3; ++k)
                    row[x * 3 + k] = std::isfinite(c[k]) ? std::max(c[k] * scale, 0.0f) : 0.0f;
            }
        });
        out.data = std::move(data);
        // Half-float output still holds 32-bit floats here; half_float in the options below tells
        // the writer about the narrower format.
        out.bits_per_sample = samples == DngSampleFormat::Float16 ? 16 : 32;
        out.white_levels = {1.0f};
    }
    out.width = w;
    out.height = h;
    out.channels = 3;
    out.black_level = raw::BlackLevel::uniform(0.0f);
    out.color = color_data(color);
    // Darkening by the scale is undone in stops: a scale of 0.25 adds log2(4) = 2 to the baseline.
    // This follows the assignment of out.color, which would overwrite it.
    out.color.baseline_exposure = baseline_exposure + std::log2(1.0 / static_cast<double>(scale));
    out.metadata = metadata;
    out.metadata.width = static_cast<std::uint32_t>(w);
    out.metadata.height = static_cast<std::uint32_t>(h);
    out.metadata.orientation = orientation;
    out.orientation = static_cast<std::uint8_t>(orientation);
    out.active_area = {0, 0, w, h};
    out.default_crop = {0, 0, w, h};

    raw::dngwrite::DngOptions options;
    options.compression = kDeflate;
    options.half_float = samples == DngSampleFormat::Float16;
    options.tile_size = kTile;
    auto bytes = raw::dngwrite::write_dng(out, options);
    if (!bytes) return base::unexpected(MergeError::write(bytes.error().message()));
    return std::move(*bytes);
}

}  // namespace vm::merge::output
