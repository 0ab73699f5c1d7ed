/*
 * Draws diagnostic overlays on an 8-bit picture: a mask, small spots, or the range of a point
 * colour. draw is the entry for a prepared plan; it finds or evaluates the mask alpha and hands
 * over to apply, which picks the painter by overlay kind. The painters overwrite the image in
 * place, and it stays unchanged when their input is absent or doesn't fit.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <color/space.hpp>
#include <numbers>
#include <pipeline/colorops.hpp>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/smoothstep.hpp>
#include <pipeline/visualize.hpp>
#include <raster/par_rows.hpp>

namespace vm::pipeline::visualize {
namespace {

std::uint8_t to8(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}
float luma709(const raster::Rgba8& p) {
    return 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b;
}

}  // namespace

// Gives a copy of the settings with the selected point colour's own shifts set to 0, so its range
// can be shown on unshifted colours. Null means that the settings already fit and no copy is
// needed.
std::shared_ptr<const develop::DevelopSettings> adjust_settings(const Overlay& o,
                                                                const develop::DevelopSettings& s) {
    if (o.kind != Overlay::Kind::PointColor || o.index >= s.point_colors.size()) return nullptr;
    const auto& pc = s.point_colors[o.index];
    if (pc.hue_shift == 0.0 && pc.sat_shift == 0.0 && pc.lum_shift == 0.0 && pc.variance == 0.0)
        return nullptr;
    auto copy = std::make_shared<develop::DevelopSettings>(s);
    auto& q = copy->point_colors[o.index];
    q.hue_shift = q.sat_shift = q.lum_shift = q.variance = 0.0;
    return copy;
}

void mask_view(raster::Image<raster::Rgba8>& image, const Overlay& o,
               const raster::Image<raster::GrayF>& alpha) {
    if (alpha.width != image.width || alpha.height != image.height) return;
    // Opacity affects just the two colour views; values above 100 count as 100.
    const float op = static_cast<float>(std::min<std::uint8_t>(o.opacity, 100)) / 100.0f;
    const float kr = o.red, kg = o.green, kb = o.blue;
    const std::size_t w = image.width;
    raster::par_rows(image, [&](std::size_t y, std::span<raster::Rgba8> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            raster::Rgba8& p = row[x];
            const float a = std::clamp(alpha.pixels[y * w + x], 0.0f, 1.0f);
            float r = p.r, g = p.g, b = p.b;
            switch (o.view) {
                case MaskView::ColorOnBw:
                    // Grey replaces the picture first, then the case below blends the mask colour
                    // over it.
                    r = g = b = luma709(p);
                    [[fallthrough]];
                case MaskView::Color:
                    // With r = 100, kr = 255, a = 0.5 and op = 0.5 the result is 100 + 155 * 0.25
                    // = 138.75, stored as 139.
                    r += (kr - r) * a * op;
                    g += (kg - g) * a * op;
                    b += (kb - b) * a * op;
                    break;
                case MaskView::ImageOnBlack:
                    r *= a, g *= a, b *= a;
                    break;
                case MaskView::ImageOnWhite:
                    r = r * a + 255.0f * (1.0f - a);
                    g = g * a + 255.0f * (1.0f - a);
                    b = b * a + 255.0f * (1.0f - a);
                    break;
                case MaskView::WhiteOnBlack:
                    r = g = b = 255.0f * a;
                    break;
            }
            p = {to8(r), to8(g), to8(b), 255};
        }
    });
}

// Shows white where a pixel differs from its blurred surroundings by more than e, black elsewhere.
// The luma is copied to P first, since the image is overwritten while P and B are still compared.
void spots(raster::Image<raster::Rgba8>& image, std::uint8_t threshold, double long_side) {
    if (image.width == 0 || image.height == 0) return;
    raster::Image<raster::GrayF> P(image.width, image.height);
    for (std::size_t i = 0; i < P.pixels.size(); ++i) P.pixels[i] = luma709(image.pixels[i]) / 255.0f;
    const auto B = local::bounded_gaussian(P, std::max(static_cast<float>(0.006 * long_side), 0.8f));
    const float t = static_cast<float>(std::min<std::uint8_t>(threshold, 100)) / 100.0f;
    // A higher threshold reveals fainter spots: 0 gives e = 0.21, 50 gives 0.06 and 100 gives
    // 0.01.
    const float e = 0.01f + 0.2f * (1.0f - t) * (1.0f - t);
    for (std::size_t i = 0; i < P.pixels.size(); ++i) {
        const std::uint8_t v = std::fabs(P.pixels[i] - B.pixels[i]) > e ? 255 : 0;
        image.pixels[i] = {v, v, v, 255};
    }
}

// Keeps pixels inside the point colour's range in colour and fades others to grey. Hue, chroma and
// lightness weights multiply, so a miss in one is enough for grey.
void point_color_range(raster::Image<raster::Rgba8>& image, const develop::PointColor& point) {
    const auto& k = PointK::make(point).k;
    const float L0 = k[0], C0 = k[1], h0 = k[2], hw = k[7], cw = k[8], lw = k[9];
    std::array<float, 256> lin{};
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        lin[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    const color::Mat3 to2020 = color::RgbSpace::to_space(color::spaces::srgb, color::spaces::rec2020);
    constexpr float kPi = std::numbers::pi_v<float>;
    raster::par_rows(image, [&](std::size_t, std::span<raster::Rgba8> row) {
        for (raster::Rgba8& p : row) {
            const auto rgb = color::Mat3::apply_f32(to2020, {lin[p.r], lin[p.g], lin[p.b]});
            const auto lab = colorops::oklab(rgb);
            const float C = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
            const float h = std::atan2(lab[2], lab[1]);
            float J = 1.0f;
            // A nearly grey centre has no meaningful hue, so hue is left out of the match.
            if (!(C0 < 0.02f)) {
                // Wraps the hue difference around the circle: h = 3.1 and h0 = -3.1 give m = 3.06
                // and a distance of 0.08, not 6.2.
                float m = std::fmod(h - h0 + kPi, 2.0f * kPi);
                if (m < 0.0f) m += 2.0f * kPi;
                // The weight is 1 up to half the width and falls to 0 at the full width. The first
                // factor fades out pixels too grey to have a stable hue.
                J = smoothstep(0.005f, 0.025f, C) * (1.0f - smoothstep(0.5f * hw, hw, std::fabs(m - kPi)));
            }
            float K = 0.0f;
            if (J > 0.0f) {
                K = J * (1.0f - smoothstep(0.5f * cw, cw, std::fabs(C - C0))) *
                    (1.0f - smoothstep(0.5f * lw, lw, std::fabs(lab[0] - L0)));
            }
            const float Y = luma709(p);
            p.r = to8(Y + (p.r - Y) * K);
            p.g = to8(Y + (p.g - Y) * K);
            p.b = to8(Y + (p.b - Y) * K);
        }
    });
}

void apply(raster::Image<raster::Rgba8>& image, const Overlay& o, const develop::DevelopSettings& settings,
           double long_side, const raster::Image<raster::GrayF>* alpha) {
    switch (o.kind) {
        case Overlay::Kind::Mask:
            if (alpha != nullptr) mask_view(image, o, *alpha);
            break;
        case Overlay::Kind::Spots:
            spots(image, o.threshold, long_side);
            break;
        case Overlay::Kind::PointColor:
            if (o.index < settings.point_colors.size())
                point_color_range(image, settings.point_colors[o.index]);
            break;
        case Overlay::Kind::None:
            break;
    }
}

void draw(raster::Image<raster::Rgba8>& image, const Overlay& o, const Plan& plan, const Prepared& prepared) {
    if (o.kind != Overlay::Kind::Mask) {
        apply(image, o, plan.settings(), plan.scale, nullptr);
        return;
    }
    const develop::Mask* m = o.find_mask(plan.settings());
    if (m == nullptr || !prepared.image || !prepared.log_l) return;
    // Reuses the alpha already computed for this mask. If there is none, the mask is evaluated
    // below from the prepared picture.
    for (const auto& e : prepared.masks) {
        if (e.id == m->id && e.alpha) {
            apply(image, o, plan.settings(), plan.scale, e.alpha.get());
            return;
        }
    }
    const masks::Scene sc{plan.frame,
                          prepared.image->width,
                          prepared.image->height,
                          *prepared.image,
                          static_cast<float>(plan.settings().light.exposure),
                          *prepared.log_l,
                          plan.mattes.get()};
    const auto alpha = masks::evaluate_one(*m, sc);
    apply(image, o, plan.settings(), plan.scale, &alpha);
}

}  // namespace vm::pipeline::visualize
