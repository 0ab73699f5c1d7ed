#pragma once
// Defringe: purple and green fringes along high-contrast edges lose their chroma in OkLab; and the
// separable local minimum and maximum filter it measures the edges with.

#include <develop/settings.hpp>
#include <raster/image.hpp>

namespace vm::pipeline::optics {

// Removes the fringes in place on the output grid; `scale` is the plan's scale divided by 4000.
void defringe(raster::Image<raster::RgbF>& image, const develop::DevelopSettings& settings, double scale);
// The radius of the window defringe measures edges over, before it is bounded by the image; `scale` as
// for defringe.
double defringe_radius(const develop::Optics& optics, double scale);
// The minimum (or maximum with take_max) over the square window of side 2·radius + 1, clipped at the
// borders; NaN never replaces the running value.
raster::Image<raster::GrayF> min_filter(const raster::Image<raster::GrayF>& plane, std::uint64_t radius,
                                        bool take_max);

}  // namespace vm::pipeline::optics
