#pragma once
// A DNG decoded and developed as the photo-source layer does it, for tests: AHD demosaic, highlight
// reconstruction, the camera transform for the as-shot white, the baseline exposure gain, negatives and
// NaN to 0, upright; the source facts carry the rounded as-shot temperature and tint and the camera's
// colour data.

#include <cmath>
#include <color/cct.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <pipeline/camera_color.hpp>
#include <pipeline/plan.hpp>
#include <raster/image.hpp>
#include <raw/color.hpp>
#include <raw/develop.hpp>
#include <raw/dng.hpp>
#include <raw/highlight.hpp>
#include <vector>

namespace vm::pipeline::testing {

struct RawSource {
    raster::Image<raster::RgbF> image;  // scene-linear Rec.2020
    SourceInfo info;
    raw::color::CameraTransform transform;
};

inline double round_half_away(double v) {
    return v < 0.0 ? -std::round(-v) : std::round(v);
}

// None when the file cannot be read, decoded or developed.
inline std::optional<RawSource> load_raw_source(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                          std::istreambuf_iterator<char>());
    const auto raw = raw::dng::decode(bytes, false);
    if (!raw) return std::nullopt;
    const raw::color::Xy xy = raw::color::as_shot_white_xy(*raw);
    const raw::color::CameraTransform T = raw::color::camera_transform(*raw, xy[0], xy[1]);
    auto developed = raw::develop(*raw, 2);
    if (!developed) return std::nullopt;
    raster::Image<raster::RgbF> im = std::move(*developed);
    raw::highlight::reconstruct(im, T.multipliers, 0.99f);
    const auto M = color::Mat3::to_f32(T.matrix);
    const float gain = std::exp2(static_cast<float>(T.baseline_exposure));
    const auto& wb = T.multipliers;
    for (auto& p : im.pixels) {
        const float r = wb[0] * p.r, g = wb[1] * p.g, b = wb[2] * p.b;
        const float q[3] = {gain * (M[0] * r + M[1] * g + M[2] * b), gain * (M[3] * r + M[4] * g + M[5] * b),
                            gain * (M[6] * r + M[7] * g + M[8] * b)};
        const auto clean = [](float v) { return v > 0.0f ? v : 0.0f; };  // NaN fails the test: 0
        p = raster::RgbF{clean(q[0]), clean(q[1]), clean(q[2])};
    }
    if (raw->orientation != 0 && raw->orientation < geom::kOrientationCount)
        im = im.oriented(static_cast<geom::Orientation>(raw->orientation));
    RawSource out{std::move(im), {}, T};
    const auto tt = color::cct::xy_to_temp_tint(xy[0], xy[1]);
    out.info.as_shot_temp = round_half_away(tt.temp);
    out.info.as_shot_tint = round_half_away(tt.tint);
    out.info.raw = true;
    out.info.camera_color = std::make_shared<const CameraColor>(CameraColor{raw->color, xy});
    return out;
}

}  // namespace vm::pipeline::testing
