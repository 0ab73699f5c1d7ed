// GPX 1.x track logs: the timed track points of a file, and positions at given times.
//
// parse_gpx reads trk/trkseg/trkpt in one pass over the XML events (namespace prefixes ignored),
// keeps points with a valid position and a time, and sorts them by time. Routes and waypoints are
// not read. Nesting is limited to kGpxMaxDepth open elements and the log to kGpxMaxPoints points.
#pragma once

#include <base/expected.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::meta {

inline constexpr std::size_t kGpxMaxDepth = 64;
inline constexpr std::size_t kGpxMaxPoints = 5'000'000;

struct TrackPoint {
    std::optional<double> ele;  // metres
    double time = 0.0;          // Unix seconds with the fraction of the time stamp
    double lat = 0.0;           // degrees, |lat| <= 90
    double lon = 0.0;           // degrees, |lon| <= 180
    std::uint32_t segment = 0;  // points of one track segment share a number
    friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

struct TrackFix {
    std::optional<double> ele;
    double lat = 0.0;
    double lon = 0.0;
    bool nearest = false;  // a recorded point taken as the nearest, not an exact match or interpolation
    friend bool operator==(const TrackFix&, const TrackFix&) = default;
};

struct Tracklog {
    std::vector<TrackPoint> points;  // by time; equal times keep document order
    std::uint64_t tracks = 0;        // trk elements directly inside gpx
    std::uint64_t untimed = 0;       // points with a valid position but no usable time

    // The position at Unix time t: an exact point, an interpolation between the two neighbouring
    // points of one segment at most max_gap seconds apart, or the nearer point within max_gap
    // seconds of t. Nothing when none applies.
    std::optional<TrackFix> locate(double t, double max_gap) const;
};

struct GpxError {
    enum class Kind { NotGpx, TooLarge, Malformed };
    Kind kind = Kind::NotGpx;
    std::string detail;  // the XML reader's message, for Malformed

    // "not a GPX file (no <gpx> element)", "GPX file too large or too deeply nested",
    // "malformed GPX: {detail}".
    std::string message() const;
    friend bool operator==(const GpxError&, const GpxError&) = default;
};

base::expected<Tracklog, GpxError> parse_gpx(std::span<const std::uint8_t> bytes);
base::expected<Tracklog, GpxError> parse_gpx(std::string_view text);

}  // namespace vm::meta
