/*
 * Finds the pupil inside a marked ellipse and recolours it. detect() samples the image around a
 * mark and weighs how red, or for pets how bright, the samples are; resolve() runs it for a list
 * of marks and turns the results into pixel circles; apply() then blends those circles into an
 * image. Detection works in normalised positions and radii relative to the long side, so the image
 * searched and the image painted may differ in size.
 */
#include <algorithm>
#include <cmath>
#include <pipeline/redeye.hpp>
#include <raster/par_rows.hpp>

namespace vm::pipeline::redeye {
namespace {

using raster::RgbF;

constexpr int kGrid = 40;
// Soft edge widths in pupil radii: the pet mask fades from 0.95 to 1.2, the person mask from 1 to
// 1.35.
constexpr float kPetEdge = 1.2f - 0.95f;     // 0.25000006 in single precision
constexpr float kPersonEdge = 1.35f - 1.0f;  // 0.35000002
constexpr float kRedWidth = 0.19999999f;     // the single-precision value just below 0.2

// Smooth step from 0 to 1, flat at both ends: 0.25 gives about 0.156 and 0.5 gives 0.5.
float ss(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
float luma(const RgbF& p) {
    return 0.2627f * p.r + 0.678f * p.g + 0.0593f * p.b;
}

// Oriented normalised position → stored normalised position.
geom::Point to_stored(geom::Orientation o, double x, double y) {
    using geom::Orientation;
    // The last four cases swap the axes. For Rotate90, the oriented point (0.25, 0) is read at (0,
    // 0.75).
    switch (o) {
        case Orientation::Normal:
            return {x, y};
        case Orientation::FlipH:
            return {1 - x, y};
        case Orientation::Rotate180:
            return {1 - x, 1 - y};
        case Orientation::FlipV:
            return {x, 1 - y};
        case Orientation::Transpose:
            return {y, x};
        case Orientation::Rotate90:
            return {y, 1 - x};
        case Orientation::Transverse:
            return {1 - y, 1 - x};
        case Orientation::Rotate270:
            return {1 - y, x};
    }
    return {x, y};
}

}  // namespace

// `width` and `height` are the oriented frame size, and eye radii are fractions of its longer
// side. The result is the weighted centre and a radius in the same units, or the mark's own centre
// with half its smaller radius when no pupil stands out.
Detection detect(const raster::Image<RgbF>& image, geom::Orientation orientation, const develop::RedEye& eye,
                 double width, double height) {
    const double rx = std::max(eye.rx, 0.0001), ry = std::max(eye.ry, 0.0001);
    Detection def{eye.center, 0.5 * std::min(rx, ry), false};
    if (image.width == 0 || image.height == 0) return def;
    const double L = std::max(width, height);
    const double W = static_cast<double>(image.width), H = static_cast<double>(image.height);
    struct Sample {
        double x, y;
        RgbF c;
    };
    std::vector<Sample> samples;
    samples.reserve(kGrid * kGrid);
    for (int j = 0; j < kGrid; ++j) {
        const double v = ((j + 0.5) / kGrid) * 2 - 1;
        // Converts a long-side fraction to a fraction of the height. With L 6000 and height 4000,
        // ry 0.01 spans 0.015 each way.
        const double y = eye.center.y + v * ry * L / height;
        if (!(y >= 0.0 && y < 1.0)) continue;
        for (int i = 0; i < kGrid; ++i) {
            const double u = ((i + 0.5) / kGrid) * 2 - 1;
            // Keeps only grid points inside the ellipse, so the sample count stands for its area.
            if (u * u + v * v > 1) continue;
            const double x = eye.center.x + u * rx * L / width;
            if (!(x >= 0.0 && x < 1.0)) continue;
            const geom::Point s = to_stored(orientation, x, y);
            // A flipped axis turns 0 into exactly 1, which would index one past the last pixel
            // without the limit.
            const auto px = static_cast<std::uint64_t>(std::min(std::floor(s.x * W), W - 1));
            const auto py = static_cast<std::uint64_t>(std::min(std::floor(s.y * H), H - 1));
            samples.push_back({x, y, image.pixels[py * image.width + px]});
        }
    }
    if (samples.empty()) return def;
    const float k = static_cast<float>(samples.size());
    std::vector<float> w(samples.size());
    if (eye.pet) {
        float ymax = 0.0f, sum = 0.0f;
        for (const auto& s : samples) {
            ymax = std::max(ymax, luma(s.c));
            sum += luma(s.c);
        }
        // A pet's eye shine must peak at 1.5 times the mean or more; an evenly lit or black patch
        // gives the default.
        if (ymax <= 0.000001f || ymax < 1.5f * (sum / k)) return def;
        // Weight starts at half the peak luma and is full at 0.8 of it.
        for (std::size_t i = 0; i < samples.size(); ++i) w[i] = ss((luma(samples[i].c) / ymax - 0.5f) / 0.3f);
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const RgbF c = samples[i].c;
            // Pixels with almost no red keep weight zero, as their ratio would be mostly noise.
            if (c.r > 0.001f) {
                const float q = (c.r - std::max(c.g, c.b)) / (c.r + c.g + c.b + 0.000001f);
                // Weight runs from redness 0.22 to 0.42. For (0.6, 0.2, 0.2) q is 0.4 and the
                // weight about 0.97.
                w[i] = ss((q - 0.22f) / kRedWidth);
            }
        }
    }
    double S = 0.0, sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        S += w[i];
        sx += w[i] * samples[i].x;
        sy += w[i] * samples[i].y;
    }
    // Less than three full samples' worth of weight is too little to place a centre.
    if (S < 3.0) return def;
    // The radius of a circle with the weighted share of the ellipse's area: radii of 0.02 with a
    // quarter of the weight give 0.01.
    return {{sx / S, sy / S}, std::sqrt(rx * ry * S / static_cast<double>(k)), true};
}

std::vector<EyeK> resolve(const std::vector<develop::RedEye>& eyes, const raster::Image<RgbF>& image,
                          geom::Orientation orientation, const geometry::Frame& frame,
                          const geom::Affine& map, double scale) {
    std::vector<EyeK> out;
    for (const auto& e : eyes) {
        const Detection d = detect(image, orientation, e, frame.ow, frame.oh);
        const double p = std::clamp(e.pupil_size, 0.0, 100.0);
        const double cap = 1.1 * std::max(e.rx, e.ry);
        // Pupil size 50 keeps the detected radius, 0 halves it and 100 makes it 1.5 times as
        // large.
        const double grown = (p / 100 + 0.5) * d.radius;
        // std::min would return a NaN cap, so that case uses the uncapped radius.
        const double g = std::isnan(cap) ? grown : std::min(cap, grown);
        const auto t = static_cast<float>(g * scale);
        const geom::Point c = map.apply(d.centre);
        EyeK k;
        k.cx = static_cast<float>(c.x);
        k.cy = static_cast<float>(c.y);
        // apply() divides by this radius, so it is held to at least half a pixel.
        k.r = std::max(t, 0.5f);
        k.darken = static_cast<float>(std::clamp(e.darken, 0.0, 100.0) / 100.0);
        k.pet = e.pet;
        if (e.pet && e.catchlight) {
            const double f = g * scale;
            // The catchlight offset is in pupil radii, so the highlight moves and scales with the
            // pupil.
            k.catchlight = std::array<float, 3>{static_cast<float>(c.x + f * e.catchlight->x),
                                                static_cast<float>(c.y + f * e.catchlight->y),
                                                std::max(0.22f * t, 0.5f)};
        }
        out.push_back(k);
    }
    return out;
}

void apply(raster::Image<RgbF>& image, const std::vector<EyeK>& eyes) {
    if (eyes.empty()) return;
    raster::par_rows(image, [&](std::size_t y, std::span<RgbF> row) {
        const float py = static_cast<float>(y) + 0.5f;
        for (std::size_t x = 0; x < row.size(); ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            RgbF c = row[x];
            // Eyes are applied in turn to the same colour, so where circles overlap a later one
            // works on the earlier result.
            for (const EyeK& e : eyes) {
                const float d = std::hypot(px - e.cx, py - e.cy) / e.r;
                if (e.pet) {
                    const float m = 1.0f - ss((d - 0.95f) / kPetEdge);
                    if (m > 0.0f) {
                        // Pets get a neutral grey of at most 0.04. Luma 0.5 with darken 0.5 gives
                        // 0.04 * 0.575 = 0.023.
                        const float k = std::min(luma(c), 0.04f) * (1.0f - 0.85f * e.darken);
                        c = {c.r + m * (k - c.r), c.g + m * (k - c.g), c.b + m * (k - c.b)};
                    }
                } else {
                    const float m = 1.0f - ss((d - 1.0f) / kPersonEdge);
                    if (m > 0.0f) {
                        const float q = (c.r - std::max(c.g, c.b)) / std::max(c.r, 0.000001f);
                        // Only red pixels change, fully from q 0.5 and not at all below 0.25,
                        // which spares skin and iris inside the circle.
                        const float a = m * ss((q - 0.25f) / 0.25f);
                        // Red is replaced by the mean of green and blue, darkened by up to 90
                        // percent.
                        const float n = 0.5f * (c.g + c.b) * (1.0f - 0.9f * e.darken);
                        c = {c.r + a * (n - c.r), c.g + a * (n - c.g), c.b + a * (n - c.b)};
                    }
                }
                // Drawn after the darkening so that this eye's mask does not dim it. It is solid
                // to half its radius, then fades out.
                if (e.catchlight) {
                    const auto& cl = *e.catchlight;
                    const float ec = std::hypot(px - cl[0], py - cl[1]) / cl[2];
                    const float mc = 1.0f - ss((ec - 0.5f) / 0.5f);
                    if (mc > 0.0f)
                        c = {c.r + mc * (0.9f - c.r), c.g + mc * (0.9f - c.g), c.b + mc * (0.9f - c.b)};
                }
            }
            row[x] = c;
        }
    });
}

}  // namespace vm::pipeline::redeye
