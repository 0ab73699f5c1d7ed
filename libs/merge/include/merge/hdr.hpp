#pragma once
// The merge of an exposure bracket into one scene-linear image at the exposure of its middle frame.

#include <cstddef>
#include <merge/align.hpp>
#include <merge/deghost.hpp>
#include <merge/frame.hpp>
#include <merge/progress.hpp>
#include <optional>
#include <vector>

namespace vm::merge::hdr {

struct HdrResult {
    raster::Image<raster::RgbF> image;     // radiance at the reference frame's exposure
    raster::Image<raster::GrayF> overlay;  // largest ghost weight per pixel; 0 × 0 without deghosting
    std::vector<double> exposures;         // per input frame, stops relative to the reference
    std::optional<std::vector<double>> metadata_exposures;
    std::vector<align::Alignment> alignments;
    FrameColor color;
    meta::Metadata metadata;
    std::size_t reference = 0;
    double baseline_exposure = 0.0;
    bool raw = false;
    geom::Orientation orientation = geom::Orientation::Normal;
};

// A bracket ordered by exposure, brought onto its reference frame's pixel grid and with its exposure
// ratios measured: what the weighted merge reads, whatever its deghosting.
struct Aligned {
    std::vector<Frame> frames;  // input order, resampled where aligned
    std::vector<align::Mask> masks;
    std::vector<align::Alignment> alignments;
    std::vector<std::size_t> order;  // darkest first
    std::size_t reference = 0;
    std::vector<float> gains;       // how much brighter each frame is than the reference
    std::vector<double> exposures;  // the same in stops
    std::optional<std::vector<double>> metadata_exposures;
};

// Orders the frames by exposure, aligns them onto the middle one when `align` is set, measures their
// exposure ratios, weighs out ghosts and clipped pixels and merges: `align_bracket`, then `combine`.
// Reports its stages through `progress`; a false answer ends the merge with Cancelled.
Result<HdrResult> merge_hdr(std::vector<Frame> frames, bool align, Deghost deghost, const Progress& progress);

// The first half of `merge_hdr`: checks, ordering, alignment and exposure ratios (reports 0.02 … 0.45).
Result<Aligned> align_bracket(std::vector<Frame> frames, bool align, const Progress& progress);

// The second half of `merge_hdr`: ghost maps and the weighted merge (reports 0.55 … 0.92). The same aligned
// bracket gives the same result as the whole merge of its frames.
Result<HdrResult> combine(const Aligned& bracket, Deghost deghost, const Progress& progress);

// The median natural-log ratio of b's green to a's over about 400,000 pixels usable in both; nothing
// with fewer than 500 such pixels. A mask may be empty (every pixel valid).
std::optional<double> log_ratio(const Frame& a, const Frame& b, const align::Mask& mask_a,
                                const align::Mask& mask_b);

// Bilinear sample of a plane at continuous coordinates, edge values repeated; 0 for an empty plane.
float sample_plane(const raster::Image<raster::GrayF>& plane, float x, float y);

}  // namespace vm::merge::hdr
