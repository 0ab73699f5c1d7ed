#pragma once
// Shared fixtures of the pipeline tests: synthetic working images and a one-call finish.

#include <cmath>
#include <cstdint>
#include <pipeline/finish.hpp>
#include <pipeline/local.hpp>
#include <pipeline/plan.hpp>
#include <raster/image.hpp>

namespace vm::pipeline::testing {

inline float srgb_dec(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Linear sRGB → linear Rec.2020.
inline raster::RgbF srgb_to_2020(float r, float g, float b) {
    static const auto m =
        color::Mat3::to_f32(color::RgbSpace::to_space(color::spaces::srgb, color::spaces::rec2020));
    return {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b, m[6] * r + m[7] * g + m[8] * b};
}

// A smooth, textured test picture in scene-linear Rec.2020.
inline raster::Image<raster::RgbF> pattern(std::uint64_t w, std::uint64_t h) {
    return raster::Image<raster::RgbF>::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        const float u = static_cast<float>(x) / static_cast<float>(w),
                    v = static_cast<float>(y) / static_cast<float>(h);
        const float t = 0.5f + 0.5f * std::sin(static_cast<float>(x * 7 + y * 3) * 0.37f);
        return raster::RgbF{0.02f + 0.6f * u * u + 0.1f * t, 0.03f + 0.5f * v + 0.05f * t,
                            0.05f + 0.3f * u * v + 0.08f * t};
    });
}

struct Finished {
    Plan plan;
    Prepared prepared;
};

// Plan at the image's own size and prepare without cache.
inline Finished prepare_for(const raster::Image<raster::RgbF>& im, const develop::DevelopSettings& s) {
    RenderOptions o;
    o.max_width = im.width;
    o.max_height = im.height;
    Finished f{plan(im, SourceInfo{}, s, o), {}};
    Planes planes;
    f.prepared = local::prepare(f.plan.scale, std::make_shared<const RgbImage>(im), s, f.plan.frame, false,
                                planes, nullptr);
    return f;
}

}  // namespace vm::pipeline::testing
