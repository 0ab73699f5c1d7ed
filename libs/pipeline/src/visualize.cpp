#include <algorithm>
#include <cmath>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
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
                    r = g = b = luma709(p);
                    [[fallthrough]];
                case MaskView::Color:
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

void spots(raster::Image<raster::Rgba8>& image, std::uint8_t threshold, double long_side) {
    if (image.width == 0 || image.height == 0) return;
    raster::Image<raster::GrayF> P(image.width, image.height);
    for (std::size_t i = 0; i < P.pixels.size(); ++i) P.pixels[i] = luma709(image.pixels[i]) / 255.0f;
    const auto B = local::bounded_gaussian(P, std::max(static_cast<float>(0.006 * long_side), 0.8f));
    const float t = static_cast<float>(std::min<std::uint8_t>(threshold, 100)) / 100.0f;
    const float e = 0.01f + 0.2f * (1.0f - t) * (1.0f - t);
    for (std::size_t i = 0; i < P.pixels.size(); ++i) {
        const std::uint8_t v = std::fabs(P.pixels[i] - B.pixels[i]) > e ? 255 : 0;
        image.pixels[i] = {v, v, v, 255};
    }
}

void apply(raster::Image<raster::Rgba8>& image, const Overlay& o, double long_side,
           const raster::Image<raster::GrayF>* alpha) {
    switch (o.kind) {
        case Overlay::Kind::Mask:
            if (alpha != nullptr) mask_view(image, o, *alpha);
            break;
        case Overlay::Kind::Spots:
            spots(image, o.threshold, long_side);
            break;
        case Overlay::Kind::PointColor:
        case Overlay::Kind::None:
            break;
    }
}

void draw(raster::Image<raster::Rgba8>& image, const Overlay& o, const Plan& plan, const Prepared& prepared) {
    if (o.kind != Overlay::Kind::Mask) {
        apply(image, o, plan.scale, nullptr);
        return;
    }
    const develop::Mask* m = o.find_mask(plan.settings());
    if (m == nullptr || !prepared.image || !prepared.log_l) return;
    for (const auto& e : prepared.masks) {
        if (e.id == m->id && e.alpha) {
            apply(image, o, plan.scale, e.alpha.get());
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
    apply(image, o, plan.scale, &alpha);
}

}  // namespace vm::pipeline::visualize
