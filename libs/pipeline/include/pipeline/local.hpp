#pragma once
// Local planes (log-luminance, tone base, clarity, texture, dark channel with airlight, chromaticity),
// the self-guided filters that make them, white balance and noise reduction.

#include <array>
#include <cstdint>
#include <develop/masks.hpp>
#include <develop/settings.hpp>
#include <memory>
#include <optional>
#include <pipeline/frame.hpp>
#include <pipeline/plan.hpp>
#include <raster/image.hpp>
#include <vector>

namespace vm::pipeline {

using Plane = raster::Image<raster::GrayF>;
using RgbImage = raster::Image<raster::RgbF>;
using PlanePtr = std::shared_ptr<const Plane>;
using RgbPtr = std::shared_ptr<const RgbImage>;

// One evaluated mask: its alpha plane (amount applied) and its adjustments.
struct Evaluated {
    PlanePtr alpha;
    develop::LocalAdjustments adjust;
    std::uint32_t id = 0;
};

// The input of the finish.
struct Prepared {
    std::vector<Evaluated> masks;
    RgbPtr image;
    PlanePtr log_l;  // none when only the finish reads it: it then takes local::log_lum of each pixel
    PlanePtr base;   // the log-luminance plane itself when no base plane was computed
    PlanePtr clarity;
    PlanePtr texture;
    PlanePtr dark;
    RgbPtr chroma;
    double long_side = 0.0;
    float airlight = 1.0f;
};

// A mask's alpha plane kept with the key of what made it (masks::plane_key).
struct MaskPlane {
    std::uint64_t key = 0;
    PlanePtr alpha;
    // The mattes the key names by address, held so that no others are made at that address meanwhile.
    std::shared_ptr<const void> mattes;
};

// The plane cache of one working image; a slot is valid for its radius (exact bits) only.
struct Planes {
    struct Slot {
        float radius = 0.0f;
        PlanePtr plane;
    };
    Slot base, clarity, texture;
    Slot dark;
    float dark_airlight = 1.0f;
    float chroma_radius = 0.0f;
    RgbPtr chroma;
    std::uint64_t key = 0;
    PlanePtr log_l;
    // The planes of the masks the last render evaluated on this image.
    std::vector<MaskPlane> masks;
};

struct PlaneSigmas {
    std::optional<float> base, clarity, texture, dark, chroma;
};

struct NrParams {
    struct Luminance {
        float radius = 0.0f, eps = 0.0f, k = 0.0f;
    };
    struct Colour {
        float sigma = 0.0f, t = 0.0f;
    };
    std::optional<Luminance> luminance;
    std::optional<Colour> colour;
};

namespace local {

float log_lum(const raster::RgbF& p);
float dark_of(const raster::RgbF& p);
raster::RgbF chromaticity(const raster::RgbF& p);

PlaneSigmas plane_sigmas(const develop::DevelopSettings& settings, bool uncapped, double long_side);

// The self-guided filter with Gaussian windows of sigma `radius`.
Plane guided(const Plane& p, float radius, float eps);
std::pair<Plane, Plane> guided_coeffs(const Plane& p, float radius, float eps);
Plane guided_apply(const Plane& p, const Plane& a, const Plane& b);
// floor(radius / 3) limited to 1..16.
int guided_fast_step(float radius);
// The guided filter computed on an image reduced to cells of guided_fast_step × guided_fast_step
// pixels laid from the top left corner.
Plane guided_fast(const Plane& p, float radius, float eps);

// The 99.5 % quantile of the samples, at least 0.05; 1 for none.
float airlight_of(std::vector<float> samples);
float frame_airlight(const RgbImage& source, const SourceInfo& info, const develop::DevelopSettings& settings,
                     const geometry::Frame& frame, std::uint64_t width, std::uint64_t height);

NrParams nr_params(const develop::DevelopSettings& settings, std::uint64_t source_long,
                   std::uint64_t output_long);
void denoise(RgbImage& image, const develop::DevelopSettings& settings, std::uint64_t source_long,
             std::uint64_t output_long);

std::optional<std::array<float, 9>> wb_matrix_for(const SourceInfo& info,
                                                  const develop::DevelopSettings& settings);
void wb_gain(RgbImage& image, const std::optional<std::array<float, 9>>& m, float gain);
// wb_gain of `source` written to `out` (of the same size), without changing `source`.
void wb_gain_from(const RgbImage& source, RgbImage& out, const std::optional<std::array<float, 9>>& m,
                  float gain);

// Fills the planes the settings need (reusing those of `planes` with the same radius) and returns the
// input of the finish. With `finish_only` (the caller keeps neither the planes nor draws an overlay), a
// log-luminance plane that only the finish would read is not made (no masks, no base, clarity or texture
// plane): the finish computes each pixel's value itself, the same bits.
Prepared prepare(double long_side, RgbPtr image, const develop::DevelopSettings& settings,
                 const geometry::Frame& frame, bool uncapped, Planes& planes,
                 std::shared_ptr<const Mattes> mattes, bool finish_only = false);

// Gaussian blur whose box passes cost at most a few times the image: sigma is limited to twice the
// image's long side, where the blur is already nearly flat.
template <class P>
raster::Image<P> bounded_gaussian(const raster::Image<P>& image, float sigma);

}  // namespace local
}  // namespace vm::pipeline
