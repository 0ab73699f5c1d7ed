#pragma once
// Red-eye correction: the pupil located inside each marked ellipse on the source image, resolved into
// output pixels, and the per-pixel darkening of red pupils and animal eyeshine with an optional
// catchlight.

#include <develop/retouch.hpp>
#include <geom/orientation.hpp>
#include <pipeline/frame.hpp>
#include <pipeline/plan.hpp>
#include <raster/image.hpp>
#include <vector>

namespace vm::pipeline::redeye {

struct Detection {
    geom::Point centre;   // normalised, oriented
    double radius = 0.0;  // in long-side units, like the ellipse's half-axes
    bool found = false;
};

// The pupil inside the eye's ellipse, sampled on the stored image through the orientation; `width` and
// `height` are the frame's oriented size.
Detection detect(const raster::Image<raster::RgbF>& image, geom::Orientation orientation,
                 const develop::RedEye& eye, double width, double height);
// One EyeK per eye in list order; `map` takes normalised coordinates to output pixels and `scale` is the
// output pixels per unit of the half-axes.
std::vector<EyeK> resolve(const std::vector<develop::RedEye>& eyes, const raster::Image<raster::RgbF>& image,
                          geom::Orientation orientation, const geometry::Frame& frame,
                          const geom::Affine& map, double scale);
// Corrects the working image on the output grid in place, eye by eye.
void apply(raster::Image<raster::RgbF>& image, const std::vector<EyeK>& eyes);

}  // namespace vm::pipeline::redeye
