/*
 * Maps pixels to ray directions and back; each function undoes the other, up to ray length, as
 * long as the transpose of rotation is its inverse.
 */
#include <merge/camera.hpp>

namespace vm::merge::pano {

namespace {
constexpr double kMinDepth = 1e-9;
}  // namespace

linalg::Vec3 Camera::direction(geom::Point p) const {
    return linalg::apply3(linalg::transpose3(rotation),
                          linalg::Vec3{(p.x - center.x) / focal, (p.y - center.y) / focal, 1.0});
}

std::optional<geom::Point> Camera::pixel(const linalg::Vec3& d) const {
    const linalg::Vec3 v = linalg::apply3(rotation, d);
    // Written as a negation so that a NaN depth is rejected too.
    if (!(v[2] > kMinDepth)) return std::nullopt;
    return geom::Point{center.x + focal * v[0] / v[2], center.y + focal * v[1] / v[2]};
}

}  // namespace vm::merge::pano
