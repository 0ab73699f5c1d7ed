#pragma once
// The painters of the ten scene kinds. Each returns the linear sRGB colour of one sample (u, v) of
// the scene (see strokes.hpp for the coordinates), unclamped; none keeps state between samples, so
// any number of threads may call them at once.

#include <cstdint>
#include <scenes/rgb.hpp>
#include <scenes/strokes.hpp>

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

}  // namespace vm::scenes::paint
