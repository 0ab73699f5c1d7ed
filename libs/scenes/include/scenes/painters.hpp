#pragma once
// The painters of the ten scene kinds. Each returns the linear sRGB colour of one sample (u, v) of
// the scene (see strokes.hpp for the coordinates), unclamped; none keeps state between samples, so
// any number of threads may call them at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <scenes/rgb.hpp>
#include <scenes/strokes.hpp>
#include <span>

namespace vm::scenes::paint {

// Mountain lake at sunrise (kind 0) or, with blue_hour, after sunset (kind 9).
Rgb alpine(const SceneCtx& ctx, bool blue_hour, float u, float v) noexcept;
// The land of the mountain lake above the water (trees, mountain layers, sky): what `alpine` paints
// at v <= 0.655 and mirrors below it.
Rgb alpine_land(const SceneCtx& ctx, bool blue_hour, float u, float v) noexcept;
Rgb dunes(const SceneCtx& ctx, float u, float v) noexcept;
Rgb sea(const SceneCtx& ctx, float u, float v) noexcept;
Rgb aurora(const SceneCtx& ctx, float u, float v) noexcept;
Rgb forest(const SceneCtx& ctx, float u, float v) noexcept;
Rgb lavender(const SceneCtx& ctx, float u, float v) noexcept;
Rgb bloom(const SceneCtx& ctx, float u, float v) noexcept;
Rgb canyon(const SceneCtx& ctx, float u, float v) noexcept;
Rgb lagoon(const SceneCtx& ctx, float u, float v) noexcept;

// The painter of a kind (0 … 9) at one sample. A kind outside that range is a programming fault.
Rgb sample(std::uint8_t kind, const SceneCtx& ctx, float u, float v);

// A kind's painter made ready for one picture whose samples lie in fixed columns: what every sample
// shares is worked out once, and what depends on u alone (ridge lines, dune crests, the aurora's
// curtain, the headland, the canyon rim, the shore) once per column. `at` gives exactly the colour the
// kind's painter gives at (u, v).
class Canvas {
  public:
    virtual ~Canvas() = default;
    // The colour at (u, v), where u is columns_u[column] of the canvas's making.
    virtual Rgb at(std::size_t column, float u, float v) const noexcept = 0;
};

// The canvas of a kind (0 … 9) for samples at the u values columns_u. A kind outside that range is a
// programming fault.
std::unique_ptr<const Canvas> canvas(std::uint8_t kind, const SceneCtx& ctx,
                                     std::span<const float> columns_u);

// The canvases of the kinds that keep values per column; the others paint through `sample`.
std::unique_ptr<const Canvas> alpine_canvas(const SceneCtx& ctx, bool blue_hour,
                                            std::span<const float> columns_u);
std::unique_ptr<const Canvas> dunes_canvas(const SceneCtx& ctx, std::span<const float> columns_u);
std::unique_ptr<const Canvas> aurora_canvas(const SceneCtx& ctx, std::span<const float> columns_u);
std::unique_ptr<const Canvas> sea_canvas(const SceneCtx& ctx, std::span<const float> columns_u);
std::unique_ptr<const Canvas> canyon_canvas(const SceneCtx& ctx, std::span<const float> columns_u);
std::unique_ptr<const Canvas> lagoon_canvas(const SceneCtx& ctx, std::span<const float> columns_u);

}  // namespace vm::scenes::paint
