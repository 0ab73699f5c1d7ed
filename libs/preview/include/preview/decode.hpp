#pragma once
// Photo file bytes to what the render pipeline works on: a scene-linear Rec.2020 picture, upright, its
// long edge at most `max`, and the facts of the source.
//
// Ordinary images are decoded by the codecs; camera raw files are developed here (binning instead of
// demosaicing for small requests, highlight reconstruction, white balance, camera matrix, DNG profile
// tables, box fit, orientation); a raw file the raw component cannot decode is shown from its embedded
// preview. Given a `DenoiseSpec`, a raw file's denoised picture is read beside it (only the default-crop
// window, shrunk like the picture) and finished the same way; a denoised picture that is missing, stale,
// of another size or unreadable is simply left out. A working picture larger than the memory budget is
// refused before it is allocated, and every sample of a result is finite. Errors are texts for the caller.
#include <base/expected.hpp>
#include <cstdint>
#include <limits>
#include <pipeline/plan.hpp>
#include <preview/camera_look.hpp>
#include <preview/denoised_picture.hpp>
#include <raster/image.hpp>
#include <raw/color.hpp>
#include <raw/raw_image.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vm::preview::files {

// The long edge of tier 2: no limit.
inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
// Requests up to this long edge demosaic bilinearly; larger ones use AHD.
inline constexpr std::uint64_t kBilinearMaxEdge = 600;

struct Loaded {
    raster::Image<raster::RgbF> picture;
    pipeline::SourceInfo info;  // `raw` is the raw-like flag, `fixed_wb` the relative white balance
    // Given a `DenoiseSpec`: the denoised picture, of the picture's size.
    std::optional<raster::Image<raster::RgbF>> denoised = std::nullopt;
    // Set by the decoders here, whose pictures hold finite samples only.
    bool finite = false;
};

using LoadResult = base::expected<Loaded, std::string>;

// `owned`, when given, holds the bytes and is emptied as soon as the decode no longer needs them;
// `denoise`, when given, names the denoised picture to read beside a raw file's.
LoadResult load_bytes_now(std::span<const std::uint8_t> bytes, std::uint64_t max,
                          std::vector<std::uint8_t>* owned, const DenoiseSpec* denoise = nullptr);
// Borrowed bytes.
LoadResult load_bytes(std::span<const std::uint8_t> bytes, std::uint64_t max);
// Owned bytes, freed early.
LoadResult load_vec(std::vector<std::uint8_t> bytes, std::uint64_t max);
// The pictures of one file at each long-edge limit of `maxes`, in that order, each as `load_vec` makes
// it: a raw file is decoded once for all of them (its sensor samples freed after the last).
std::vector<LoadResult> load_vec_sizes(std::vector<std::uint8_t> bytes, std::span<const std::uint64_t> maxes);
// Owned bytes, freed early, with the denoised picture the `DenoiseSpec` names.
LoadResult load_vec_pair(std::vector<std::uint8_t> bytes, std::uint64_t max, const DenoiseSpec& denoise);

struct BinChoice {
    bool bin = false;
    std::size_t factor = 2;
    friend bool operator==(const BinChoice&, const BinChoice&) = default;
};
// The largest block factor (8, 6, 4, 3, 2) whose binned picture keeps at least 90 % of `max` on the long
// edge (75 % for factor 3 on a mosaic that cannot bin by 2).
BinChoice bin_factor(const raw::RawImage& raw, std::uint64_t max);

// The facts of a developed raw source: lens, as-shot white balance (6500 K, tint 0 and `fixed_wb` for a
// maker raw without a camera matrix), camera colour (none with a look or a relative white balance) and
// the camera tone (the look's, else the file profile's tone curve).
pipeline::SourceInfo raw_source_info(const raw::RawImage& raw, const raw::color::CameraTransform& transform,
                                     const std::array<double, 2>& as_shot_xy,
                                     const std::optional<look::CameraLook>& look,
                                     const std::optional<develop::EmbeddedLens>& lens);

// Bytes of working picture (three floats a pixel) that a width × height decode needs, saturating.
std::uint64_t working_bytes(std::uint64_t width, std::uint64_t height);

// Nothing when the working picture of a width × height decode fits the memory budget, else "limit
// exceeded: a {w}×{h} picture needs {n} MiB, over the memory budget of {m} MiB": the refusal of every
// decode of a picture that size, and of the probe of a file whose header gives it.
base::expected<void, std::string> picture_fits_budget(std::uint64_t width, std::uint64_t height);

}  // namespace vm::preview::files
