#pragma once
// Spot removal: discs or brushed trails of discs filled from a source at an offset, with a soft edge,
// an opacity and, for "remove" and "heal", a colour correction that matches the surroundings; the
// automatic choice of a source by ring comparison; and the read window a partial render needs.

#include <array>
#include <develop/retouch.hpp>
#include <develop/settings.hpp>
#include <optional>
#include <pipeline/frame.hpp>
#include <pipeline/plan.hpp>
#include <raster/image.hpp>
#include <utility>
#include <vector>

namespace vm::pipeline::spots {

// The read window is refused beyond this many pixels per side.
inline constexpr double kMaxReadSide = 8192.0;
// Strokes with more dabs than this are not expanded into read squares.
inline constexpr std::size_t kMaxStrokeDabs = 200000;

using Ring = std::vector<raster::RgbF>;  // 72 samples: 24 angles × 3 radii, angle-major

// Applies the spots in list order to the working image (the frame's output grid), in place.
void apply(raster::Image<raster::RgbF>& image, const std::vector<develop::Spot>& spots,
           const geometry::Frame& frame, double scale);
// Candidate offsets in pixels, best first, at most 48.
std::vector<std::pair<float, float>> ranked_sources(const raster::Image<raster::RgbF>& image, float x,
                                                    float y, float radius);
// The ring samples around (cx, cy) at r_in, the middle and r_out; none when one point leaves the image.
std::optional<Ring> ring_stats(const raster::Image<raster::RgbF>& image, float cx, float cy, float r_in,
                               float r_out);
// A source offset for the spot in normalised coordinates, searched on a 512-pixel preview; with
// `avoid`, candidates within the radius of it are passed over.
std::optional<geom::Point> pick_source(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                                       const develop::DevelopSettings& settings, const develop::Spot& spot,
                                       std::optional<geom::Point> avoid);
// The window grown to cover every pixel spot removal and edge-aware strokes read for it; none when a side
// would exceed kMaxReadSide.
std::optional<PixelWindow> window_for_reads_checked(const develop::DevelopSettings& settings,
                                                    const geometry::Frame& frame, std::uint64_t width,
                                                    std::uint64_t height, const PixelWindow& window,
                                                    double scale);

}  // namespace vm::pipeline::spots
