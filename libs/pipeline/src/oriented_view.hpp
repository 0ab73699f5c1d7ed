/*
 * Maps coordinates of the picture as shown back to stored pixels, so no turned copy is built. The
 * constructor reduces the orientation to three flags and the shown size; bilinear blends four
 * clamped reads, and clamped forces coordinates into range before at does the mapping.
 */
#pragma once
// Reading an image as its orientation shows it, through an index map instead of an oriented copy.

#include <base/cast.hpp>
#include <cmath>
#include <cstdint>
#include <geom/orientation.hpp>
#include <raster/image.hpp>

namespace vm::pipeline {

// Keeps a reference, so the image must outlive the view.
class OrientedView {
  public:
    OrientedView(const raster::Image<raster::RgbF>& image, geom::Orientation o) : im_(image) {
        // The steps of Image::oriented, read through an index map.
        const auto [mirror, reverse, turn] = geom::pixel_steps(o);
        turn_ = turn;
        // reverse flips both axes, so together with mirror the two x flips cancel.
        flip_x_ = mirror != reverse;
        flip_y_ = reverse;
        w_ = turn_ ? image.height : image.width;
        h_ = turn_ ? image.width : image.height;
    }
    std::uint64_t width() const { return w_; }
    std::uint64_t height() const { return h_; }

    // Pixel (x, y) of the oriented image.
    raster::RgbF at(std::uint64_t x, std::uint64_t y) const {
        std::uint64_t mx = x, my = y;
        // The turn is undone before the flips. A stored 4 by 3 image is shown as 3 by 4, and (0,
        // 0) reads stored (0, 2).
        if (turn_) {
            mx = y;
            my = im_.height - 1 - x;
        }
        if (flip_x_) mx = im_.width - 1 - mx;
        if (flip_y_) my = im_.height - 1 - my;
        return im_.pixels[my * im_.width + mx];
    }
    raster::RgbF clamped(std::int64_t x, std::int64_t y) const {
        // Negatives are caught before the cast, which would turn -1 into a huge value and pick the
        // far edge.
        const auto cx = x < 0 ? std::uint64_t{0} : std::min(static_cast<std::uint64_t>(x), w_ - 1);
        const auto cy = y < 0 ? std::uint64_t{0} : std::min(static_cast<std::uint64_t>(y), h_ - 1);
        return at(cx, cy);
    }
    // The same arithmetic as Image::sample_bilinear on the oriented copy.
    raster::RgbF bilinear(float x, float y) const {
        // Pixel centres lie at half units: x = 2.5 reads column 2 alone.
        const float u = x - 0.5f;
        const float v = y - 0.5f;
        const float fu0 = std::floor(u);
        const float fv0 = std::floor(v);
        const auto i = base::saturating_cast<std::int64_t>(fu0);
        const auto j = base::saturating_cast<std::int64_t>(fv0);
        const float fu = u - fu0;
        const float fv = v - fv0;
        // A saturated index stays put, as adding 1 would overflow.
        const std::int64_t i1 = i == INT64_MAX ? i : i + 1;
        const std::int64_t j1 = j == INT64_MAX ? j : j + 1;
        const raster::RgbF p00 = clamped(i, j), p10 = clamped(i1, j);
        const raster::RgbF p01 = clamped(i, j1), p11 = clamped(i1, j1);
        const raster::RgbF top = p00 + (p10 - p00) * fu;
        const raster::RgbF bottom = p01 + (p11 - p01) * fu;
        return top + (bottom - top) * fv;
    }

  private:
    const raster::Image<raster::RgbF>& im_;
    bool turn_ = false, flip_x_ = false, flip_y_ = false;
    std::uint64_t w_ = 0, h_ = 0;
};

}  // namespace vm::pipeline
