/*
 * Turns the manual geometry settings into one homography about the origin. manual() multiplies
 * each step onto the left of the matrix, so the steps act in the order perspective, rotation,
 * aspect, scale, offset, and changing that order changes the result.
 */
#include <cmath>
#include <pipeline/transform.hpp>

namespace vm::pipeline::transform {
namespace {

using geom::Homography;

Homography translate(double tx, double ty) {
    return {{1.0, 0.0, tx, 0.0, 1.0, ty, 0.0, 0.0, 1.0}};
}
Homography diag(double a, double b) {
    return {{a, 0.0, 0.0, 0.0, b, 0.0, 0.0, 0.0, 1.0}};
}
std::array<double, 9> mul3(const std::array<double, 9>& a, const std::array<double, 9>& b) {
    std::array<double, 9> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    return r;
}

}  // namespace

// The product K R K^-1 with K = diag(f, f, 1): a 3D rotation r seen with focal length f.
Homography rotation_homography(const std::array<double, 9>& r, double f) {
    return {{r[0], r[1], f * r[2], r[3], r[4], f * r[5], r[6] / f, r[7] / f, r[8]}};
}

Homography manual(const develop::DevelopSettings& settings) {
    const auto& g = settings.geometry;
    Homography m = Homography::identity();
    if (g.vertical != 0.0 || g.horizontal != 0.0) {
        const double a = -g.vertical / 200.0;
        const double b = g.horizontal / 200.0;
        const std::array<double, 9> rx{1.0,          0.0, 0.0,         0.0,        std::cos(a),
                                       -std::sin(a), 0.0, std::sin(a), std::cos(a)};
        const std::array<double, 9> ry{std::cos(b), 0.0,          std::sin(b), 0.0,        1.0,
                                       0.0,         -std::sin(b), 0.0,         std::cos(b)};
        // The vertical tilt acts first, then the horizontal one. A setting of 100 means 0.5
        // radians.
        const Homography h0 = rotation_homography(mul3(ry, rx), 1.5);
        const geom::Point c = h0.apply({0.0, 0.0});
        // Moves the image of the origin back to the origin, so tilting does not shift the centre.
        const Homography h1 = translate(-c.x, -c.y).mul(h0);
        const geom::Point d = h1.apply({1e-4, 0.0});
        const geom::Point e = h1.apply({0.0, 1e-4});
        // Area magnification at the centre, from finite differences with steps of 1e-4, hence the
        // division by 1e-8. Scaling by 1 / sqrt(F) restores the local size there; a degenerate F
        // leaves it alone.
        const double F = std::fabs((e.y * d.x - e.x * d.y) / 1e-8);
        const double s = F > 1e-12 ? 1.0 / std::sqrt(F) : 1.0;
        m = diag(s, s).mul(h1);
    }
    if (g.rotate != 0.0) {
        const double t = g.rotate * 0.017453292519943295;
        const Homography r{{std::cos(t), -std::sin(t), 0.0, std::sin(t), std::cos(t), 0.0, 0.0, 0.0, 1.0}};
        m = r.mul(m);
    }
    if (g.aspect != 0.0) {
        // Stretches one axis and shrinks the other by the same factor, so area is kept: 100 gives
        // e of about 1.414.
        const double e = std::exp2(g.aspect / 200.0);
        m = diag(1.0 / e, e).mul(m);
    }
    // The clamp keeps the matrix invertible for a scale of 0.
    const double s = std::clamp(g.scale / 100.0, 0.1, 10.0);
    if (s != 1.0) m = diag(s, s).mul(m);
    if (g.offset_x != 0.0 || g.offset_y != 0.0)
        m = translate(g.offset_x / 100.0 * 0.5, g.offset_y / -100.0 * 0.5).mul(m);
    return m;
}

}  // namespace vm::pipeline::transform
