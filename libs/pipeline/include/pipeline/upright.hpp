#pragma once
// Upright perspective correction: straight segments of the photo, the vanishing points of its near-
// vertical and near-horizontal lines, and the homography of centred coordinates each upright mode makes
// of them; guided corrections from the user's lines; the per-photo analysis cache.

#include <array>
#include <develop/settings.hpp>
#include <geom/homography.hpp>
#include <memory>
#include <optional>
#include <pipeline/plan.hpp>
#include <raster/image.hpp>
#include <utility>
#include <vector>

namespace vm::pipeline::upright {

// Analyses kept for the most recently measured photos.
inline constexpr std::size_t kCacheEntries = 8;

// A line segment in centred coordinates (image centre at 0, long side from −1 to 1, y down).
struct Segment {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    double length() const;
    // Degrees from vertical, 0..90.
    double angle_from_vertical() const;
};

using Vp = std::array<double, 3>;  // homogeneous, unit length

struct Analysis {
    std::optional<Vp> vertical;
    std::optional<Vp> horizontal;
    std::vector<Segment> vertical_segments;
    std::vector<Segment> horizontal_segments;
};

struct Rotation {
    std::array<double, 9> r{1, 0, 0, 0, 1, 0, 0, 0, 1};
    double f = 1.5;
};

geom::Homography homography(const develop::DevelopSettings& settings, double ow, double oh);
// The settings with a measured "upright_transform" for an automatic mode that lacks one; null when
// nothing changes.
std::shared_ptr<const develop::DevelopSettings> resolve(const raster::Image<raster::RgbF>& source,
                                                        const SourceInfo& info,
                                                        const develop::DevelopSettings& settings);
geom::Homography auto_transform(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                                const develop::DevelopSettings& settings, develop::Upright mode);
std::optional<double> level_degrees(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                                    const develop::DevelopSettings& settings);
Analysis analyze_source(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                        const develop::DevelopSettings& settings);
// The cache key of a photo under the settings (content fingerprint and orientation and optics).
std::uint64_t analysis_key(const raster::Image<raster::RgbF>& source,
                           const develop::DevelopSettings& settings);
bool analysis_cached(std::uint64_t key);

std::vector<Segment> detect_segments(const raster::Image<raster::GrayF>& plane);
Analysis analyze(const std::vector<Segment>& segments);
std::optional<std::pair<Vp, double>> vanishing_point(const std::vector<Segment>& segments);
Vp refine_vp(const std::vector<Segment>& segments);
bool reliable(const std::vector<Segment>& segments, const Vp& vp, bool vertical);
std::optional<double> level_angle(const std::vector<Segment>& vertical,
                                  const std::vector<Segment>& horizontal);
geom::Homography solve(develop::Upright mode, const Analysis& analysis);
Rotation solve_vertical(const Vp& vp);
geom::Homography solve_guided(const std::vector<Segment>& guides);

}  // namespace vm::pipeline::upright
