#pragma once
// Camera look fitting: a colour matrix, an optional hue/saturation table (in linear ProPhoto RGB) and a
// camera tone with chroma gains, fitted so that raw data rendered through them reproduces the camera's
// own preview. The fit works on two proxies of equal size: the raw data through the fallback camera
// transform, and the preview in linear Rec.2020. Every third sample pair (index mod 3 = 0) is held out to
// judge the result; no look is returned unless it clearly beats the plain rendering. Failures are none,
// never errors.
#include <array>
#include <color/mat3.hpp>
#include <cstdint>
#include <optional>
#include <pipeline/tone.hpp>
#include <raster/image.hpp>
#include <raw/color.hpp>
#include <raw/raw_image.hpp>
#include <raw/records.hpp>
#include <span>
#include <vector>

namespace vm::preview::look {

using Rgb = std::array<double, 3>;

struct CameraLook {
    std::optional<raw::HsvTable> hue_sat;
    color::Mat3 matrix;
    pipeline::CameraTone tone;
};

// A stored matrix with its optional table (from a camera profile).
struct Candidate {
    color::Mat3 matrix;
    std::optional<raw::HsvTable> hue_sat;
};

struct Pair {
    Rgb camera;
    Rgb preview;
};
struct Pairs {
    std::vector<Pair> core;  // away from clipping and deep shadow
    std::vector<Pair> wide;  // every usable pixel in a luminance range
};

inline bool held_out(std::size_t index) {
    return index % 3 == 0;
}
double luminance(const Rgb& c);

// A hue/saturation table applied in linear ProPhoto RGB, keeping the input's luminance.
class HueSat {
  public:
    static std::optional<HueSat> make(const raw::HsvTable& table);
    std::array<float, 3> apply(const std::array<float, 3>& rgb) const;

  private:
    const raw::HsvTable* table_ = nullptr;
    std::array<float, 9> to_prophoto_{}, from_prophoto_{};
};

// The working-to-ProPhoto matrix (Rec.2020 D65 to ProPhoto D50 through Bradford).
color::Mat3 working_to_prophoto();

std::optional<Pairs> collect_pairs(const raster::Image<raster::RgbF>& camera,
                                   const raster::Image<raster::RgbF>& preview, bool edge_exclusion,
                                   double chroma_threshold);
std::optional<color::Mat3> fit_matrix(const std::vector<Pair>& core);
std::optional<raw::HsvTable> fit_hue_sat(const std::vector<Pair>& core, const color::Mat3& m);
std::optional<pipeline::CameraTone> fit_tone(const std::vector<Pair>& core, const color::Mat3& m,
                                             const HueSat* hue_sat);
pipeline::CameraTone fit_chroma(const std::vector<Pair>& wide, const color::Mat3& m, const HueSat* hue_sat,
                                const pipeline::CameraTone& tone);
// The display rendering of a working-space triple through a tone map.
Rgb displayed(const Rgb& c, const pipeline::ToneMap& tm);

std::optional<CameraLook> fit_pairs_on(const raster::Image<raster::RgbF>& camera,
                                       const raster::Image<raster::RgbF>& preview,
                                       const std::optional<Candidate>& candidate, bool edge_exclusion);
// Without edge exclusion first, then with it.
std::optional<CameraLook> fit_candidate(const raster::Image<raster::RgbF>& camera,
                                        const raster::Image<raster::RgbF>& preview,
                                        const std::optional<Candidate>& candidate);

// The look of a maker raw file (CR2, CR3, NEF, NRW, ARW, RAF, RW2, PEF) whose colour data holds no camera
// matrix, fitted to its embedded preview; a stored camera profile of the model supplies the matrix and
// table when it can. None for every other file and on every failure.
std::optional<CameraLook> fit_preview(const raw::RawImage& raw, std::span<const std::uint8_t> bytes,
                                      const raw::color::CameraTransform& transform);

}  // namespace vm::preview::look
