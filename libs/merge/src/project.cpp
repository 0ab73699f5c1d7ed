/*
 * Maps world directions to panorama canvas coordinates and back, and picks the projection that
 * suits a set of registered frames. Frame borders are sampled through their cameras: fov turns the
 * samples into angular extents, and bounds projects them to find the canvas rectangle.
 * choose_projection uses both, trying the flat perspective first and falling back to cylindrical
 * or spherical. Frames without a camera are skipped throughout, and the scale s is in pixels per
 * radian, or the focal length for perspective.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <merge/project.hpp>

namespace vm::merge::pano {

namespace {

constexpr double kTinyLength = 1e-12;
constexpr double kMinPerspectiveDepth = 1e-6;
constexpr double kDegrees = 57.29577951308232;
constexpr int kFovSamples = 16;
constexpr int kBoundsSamples = 24;
constexpr double kMaxPerspectiveFov = 110.0;
constexpr double kMaxCylindricalFov = 90.0;
constexpr double kCanvasPixels = 2.5;

// Calls f with the world direction of every border sample (K per edge) of every registered frame.
template <class F>
void border_directions(std::span<const Frame> frames, const Cameras& cameras, int k_max, F&& f) {
    const std::size_t n = std::min(frames.size(), cameras.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!cameras[i]) continue;
        const double w = static_cast<double>(frames[i].image.width),
                     h = static_cast<double>(frames[i].image.height);
        for (int k = 0; k <= k_max; ++k) {
            const double t = static_cast<double>(k) / k_max;
            for (const geom::Point p : {geom::Point{t * w, 0.0}, geom::Point{t * w, h},
                                        geom::Point{0.0, t * h}, geom::Point{w, t * h}})
                if (!f(cameras[i]->direction(p))) return;
        }
    }
}

// Starts inverted, so the first number sets both ends and a range that got no values fails the lo
// < hi test in bounds.
struct Range {
    double lo = std::numeric_limits<double>::max(), hi = -std::numeric_limits<double>::max();
    void widen(double v) {
        if (std::isnan(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
};

double length(const linalg::Vec3& d) {
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

// Gives nothing where the projection is undefined. The length of d cancels out, so it need not be
// a unit vector. With s = 1000, the direction (1, 0, 1) lands at u = 1000 in perspective but at
// about 785 in cylindrical, which is 1000 times pi/4.
std::optional<std::pair<double, double>> forward(Projection p, const linalg::Vec3& d, double s) {
    const double x = d[0], y = d[1], z = d[2];
    switch (p) {
        case Projection::Cylindrical: {
            const double rho = std::sqrt(x * x + z * z);
            // On the cylinder's axis the longitude is undefined and y / rho would divide by zero.
            if (rho < kTinyLength) return std::nullopt;
            return std::pair{s * std::atan2(x, z), s * y / rho};
        }
        case Projection::Perspective:
            if (z <= kMinPerspectiveDepth) return std::nullopt;
            return std::pair{s * x / z, s * y / z};
        case Projection::Auto:
        case Projection::Spherical: {
            const double r = length(d);
            if (r < kTinyLength) return std::nullopt;
            // Rounding can push y / r just past 1, where asin would return NaN, hence the clamp.
            return std::pair{s * std::atan2(x, z), s * std::asin(std::clamp(y / r, -1.0, 1.0))};
        }
    }
    return std::nullopt;
}

// Undoes forward up to length: only the spherical branch returns a unit vector. s must not be
// zero.
linalg::Vec3 inverse(Projection p, double u, double v, double s) {
    switch (p) {
        case Projection::Cylindrical: {
            const double theta = u / s;
            return {std::sin(theta), v / s, std::cos(theta)};
        }
        case Projection::Perspective:
            return {u / s, v / s, 1.0};
        case Projection::Auto:
        case Projection::Spherical:
            break;
    }
    const double lambda = u / s, phi = v / s;
    return {std::cos(phi) * std::sin(lambda), std::sin(phi), std::cos(phi) * std::cos(lambda)};
}

std::pair<double, double> fov(std::span<const Frame> frames, const Cameras& cameras) {
    Range lon, lat;
    border_directions(frames, cameras, kFovSamples, [&](const linalg::Vec3& d) {
        const double r = length(d);
        if (r < kTinyLength) return true;
        lon.widen(std::atan2(d[0], d[2]));
        lat.widen(std::asin(std::clamp(d[1] / r, -1.0, 1.0)));
        return true;
    });
    return {(lon.hi - lon.lo) * kDegrees, (lat.hi - lat.lo) * kDegrees};
}

std::optional<std::array<double, 4>> bounds(std::span<const Frame> frames, const Cameras& cameras,
                                            Projection p, double s) {
    Range u, v;
    bool failed = false;
    border_directions(frames, cameras, kBoundsSamples, [&](const linalg::Vec3& d) {
        const auto uv = forward(p, d, s);
        // A single border sample that can't be projected, such as one behind the perspective
        // plane, rejects the whole projection and ends the sampling early.
        if (!uv) {
            failed = true;
            return false;
        }
        u.widen(uv->first);
        v.widen(uv->second);
        return true;
    });
    if (failed || !(u.lo < u.hi && v.lo < v.hi)) return std::nullopt;
    return std::array<double, 4>{u.lo, v.lo, u.hi, v.hi};
}

Projection choose_projection(std::span<const Frame> frames, const Cameras& cameras) {
    const auto [h, v] = fov(frames, cameras);
    double pixels = 0.0;
    std::vector<double> focals;
    const std::size_t n = std::min(frames.size(), cameras.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!cameras[i]) continue;
        pixels += static_cast<double>(frames[i].image.width) * static_cast<double>(frames[i].image.height);
        focals.push_back(cameras[i]->focal);
    }
    // The median focal length serves as the canvas scale, so the projected area can be compared
    // with the pixel count of the sources.
    const double s = median(std::move(focals));
    if (h < kMaxPerspectiveFov && v < kMaxPerspectiveFov) {
        const auto b = bounds(frames, cameras, Projection::Perspective, s);
        // Perspective stretches towards the edges, so it is kept only while its canvas stays below
        // 2.5 times the source pixels. Three frames of 24 million pixels allow fewer than 180
        // million.
        if (b && ((*b)[2] - (*b)[0]) * ((*b)[3] - (*b)[1]) < kCanvasPixels * pixels)
            return Projection::Perspective;
    }
    return v < kMaxCylindricalFov ? Projection::Cylindrical : Projection::Spherical;
}

double median(std::vector<double> values) {
    if (values.empty()) return 1.0;
    // strong_order gives NaN a fixed place, while a plain less-than would break the ordering that
    // std::sort requires.
    std::sort(values.begin(), values.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    // An even count takes the upper middle value: {1, 2, 3, 4} gives 3.
    return values[values.size() / 2];
}

}  // namespace vm::merge::pano
