#include <base/cast.hpp>
#include <base/fault.hpp>
#include <color/mat3.hpp>
#include <color/space.hpp>
#include <scenes/paint.hpp>
#include <scenes/painters.hpp>
#include <vector>

namespace vm::scenes::paint {

namespace {

float clamp_channel(float c) noexcept {
    return c > 0.0f ? c : 0.0f;
}  // NaN fails the test: 0

// A kind without values per column: every sample goes through its painter.
class SampleCanvas final : public Canvas {
  public:
    SampleCanvas(std::uint8_t kind, const SceneCtx& ctx) : kind_(kind), ctx_(ctx) {}
    Rgb at(std::size_t, float u, float v) const noexcept override { return sample(kind_, ctx_, u, v); }

  private:
    std::uint8_t kind_;
    SceneCtx ctx_;
};

}  // namespace

int samples_per_axis(std::size_t width, std::size_t height) noexcept {
    return base::saturating_mul(width, height) < kSupersampleLimit ? 2 : 1;
}

Rgb sample(std::uint8_t kind, const SceneCtx& ctx, float u, float v) {
    switch (kind) {
        case 0:
            return alpine(ctx, false, u, v);
        case 1:
            return dunes(ctx, u, v);
        case 2:
            return sea(ctx, u, v);
        case 3:
            return aurora(ctx, u, v);
        case 4:
            return forest(ctx, u, v);
        case 5:
            return lavender(ctx, u, v);
        case 6:
            return bloom(ctx, u, v);
        case 7:
            return canyon(ctx, u, v);
        case 8:
            return lagoon(ctx, u, v);
        case 9:
            return alpine(ctx, true, u, v);
        default:
            base::fault("scene kind out of range");
    }
}

std::unique_ptr<const Canvas> canvas(std::uint8_t kind, const SceneCtx& ctx,
                                     std::span<const float> columns_u) {
    VM_CHECK(kind <= 9, "scene kind out of range");
    switch (kind) {
        case 0:
            return alpine_canvas(ctx, false, columns_u);
        case 1:
            return dunes_canvas(ctx, columns_u);
        case 2:
            return sea_canvas(ctx, columns_u);
        case 3:
            return aurora_canvas(ctx, columns_u);
        case 7:
            return canyon_canvas(ctx, columns_u);
        case 8:
            return lagoon_canvas(ctx, columns_u);
        case 9:
            return alpine_canvas(ctx, true, columns_u);
        default:
            return std::make_unique<const SampleCanvas>(kind, ctx);
    }
}

raster::Image<raster::RgbF> render(std::uint8_t kind, std::uint32_t seed, std::size_t width,
                                   std::size_t height) {
    VM_CHECK(kind <= 9, "scene kind out of range");
    VM_CHECK(width > 0 && height > 0, "a scene is painted at one pixel or more");
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const SceneCtx ctx{seed, aspect};
    const int n = samples_per_axis(width, height);
    const float fn = static_cast<float>(n);
    const float scale = 1.0f / static_cast<float>(n * n);
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    const auto m =
        color::Mat3::to_f32(color::RgbSpace::to_space(color::spaces::srgb, color::spaces::rec2020));

    // The u of every sample column, x × n + sx, the same on every row.
    const auto per_axis = static_cast<std::size_t>(n);
    std::vector<float> columns_u(width * per_axis);
    for (std::size_t x = 0; x < width; ++x) {
        const float fx = static_cast<float>(x);
        for (std::size_t sx = 0; sx < per_axis; ++sx)
            columns_u[x * per_axis + sx] = (fx + (static_cast<float>(sx) + 0.5f) / fn) / fw * aspect;
    }
    const std::unique_ptr<const Canvas> painter = canvas(kind, ctx, columns_u);

    raster::Image<raster::RgbF> image(width, height);
    raster::par_rows(image.pixels.span(), width, [&](std::size_t y, std::span<raster::RgbF> row) {
        const float fy = static_cast<float>(y);
        for (std::size_t x = 0; x < row.size(); ++x) {
            Rgb sum;
            for (int sy = 0; sy < n; ++sy) {
                const float v = (fy + (static_cast<float>(sy) + 0.5f) / fn) / fh;
                for (std::size_t sx = 0; sx < per_axis; ++sx) {
                    const std::size_t column = x * per_axis + sx;
                    sum += painter->at(column, columns_u[column], v);
                }
            }
            const Rgb avg = sum * scale;
            row[x] = {clamp_channel(m[0] * avg.r + m[1] * avg.g + m[2] * avg.b),
                      clamp_channel(m[3] * avg.r + m[4] * avg.g + m[5] * avg.b),
                      clamp_channel(m[6] * avg.r + m[7] * avg.g + m[8] * avg.b)};
        }
    });
    return image;
}

}  // namespace vm::scenes::paint
