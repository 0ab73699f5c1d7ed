#pragma once
// What every scene painter receives, and the strokes several painters share: the sky and the noise
// mountain range. Normalised sample coordinates: u from 0 at the left edge to the aspect ratio at the
// right edge, v from 0 at the top edge to 1 at the bottom edge (heights are v values: higher on the
// picture is a smaller v).

#include <cstdint>
#include <scenes/rgb.hpp>

namespace vm::scenes::paint {

struct SceneCtx {
    std::uint32_t seed = 0;
    float aspect = 1;  // width / height of the image being painted
};

struct Sky {
    float sun_u = 0, sun_v = 0;
    Rgb zenith;
    Rgb horizon;
    float horizon_y = 0;
    Rgb sun_color;     // glow, disc and cloud lighting
    float disc = 0;    // intensity of the sun's disc; 0: no disc
    float glow = 0;    // strength of the glow around the sun
    float clouds = 0;  // cover 0 … 1; 0: no clouds
    Rgb cloud_color;
    float stars = 0;  // brightness; 0: no stars
};

// One mountain layer.
struct Terrain {
    float base = 0;   // ridge height above the horizon at profile value 0 (v units)
    float amp = 0;    // height added at profile value 1
    float scale = 1;  // horizontal frequency of the profile, per unit of u
    Rgb rock;
    float haze = 0;  // 0 … 1: fading into the haze colour and flattening of the shading
    float snow = 0;  // 0: no snow
    std::uint32_t seed = 0;
    bool ridged = false;  // sharp crests or rolling hills
};

// The sky at (u, v): gradient, sun glow, disc, clouds and stars, in that order.
Rgb sky(std::uint32_t seed, const Sky& sky, float u, float v) noexcept;

// The v of the layer's ridge at u; a sample with v >= that lies on the layer.
float ridge_line(const Terrain& layer, float horizon_y, float u) noexcept;

// A v that no ridge line of the layer lies above: horizon_y − (base + amp), as the profile never
// exceeds 1. A sample with a smaller v is not on the layer, whatever its u.
float ridge_floor(const Terrain& layer, float horizon_y) noexcept;

// The colour of a layer at a sample at or below its ridge (ridge_y from ridge_line), lit from the
// side of the sun's u.
Rgb terrain(const Terrain& layer, Rgb light, Rgb haze_color, float u, float v, float ridge_y,
            float sun_x) noexcept;

}  // namespace vm::scenes::paint
