#pragma once
// Panorama registration: features of every frame, homographies of every overlapping pair, the largest
// linked group of frames, a starting focal length, cameras placed by chaining the pairs, then refined
// together and levelled.
#include <array>
#include <cstdint>
#include <geom/homography.hpp>
#include <merge/camera.hpp>
#include <merge/features.hpp>
#include <merge/frame.hpp>
#include <merge/progress.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vm::merge::pano {

struct Registration {
    Cameras cameras;
    double rms_before = 0.0;  // pixels
    double rms_after = 0.0;
};

// One camera per linked frame. "Matching" 0.2, "Aligning" 0.3 and 0.35 are cancellation points; a
// largest group of fewer than two frames is "the photos don't overlap enough to be stitched".
Result<Registration> register_frames(std::span<const Frame> frames, const Progress& progress);

namespace camera {

// The accepted pairs i < j, sorted by (i, j). `scales` are working width / full width per frame.
std::vector<PairMatch> match_pairs(std::span<const features::Features> features,
                                   std::span<const double> scales);

// The members, ascending, of the largest group linked by the pairs (the larger root index on a tie).
std::vector<std::size_t> largest_component(std::size_t frames, std::span<const PairMatch> pairs);

// The two focal estimates of a homography between centred coordinates of two rotated views.
std::array<std::optional<double>, 2> focals_from_homography(const geom::Homography& h);

// The cameras of the group placed by chaining the pairs (most correspondences first) from the anchor,
// all at focal f0; the other slots empty.
Cameras initial_cameras(std::span<const std::size_t> group,
                        std::span<const std::pair<std::uint64_t, std::uint64_t>> sizes,
                        std::span<const PairMatch> pairs, double f0);

}  // namespace camera
}  // namespace vm::merge::pano
