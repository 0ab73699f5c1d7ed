#pragma once
// Gaussian blur approximated by three successive box blurs per direction with running sums, so that
// the cost per pixel does not grow with the radius.

#include <array>
#include <cstdint>
#include <raster/image.hpp>

namespace vm::raster::blur {

// Radii of the three box passes, in the order they run; a radius of 0 skips its pass and a box of
// radius r averages 2r + 1 samples.
using BoxRadii = std::array<std::uint64_t, 3>;

// The three box radii whose successive blurs approximate a Gaussian of standard deviation sigma.
BoxRadii box_radii(float sigma);

// A blurred copy of the image; sigma ≤ 0.3 (or not a number) and images without pixels give a copy.
template <class P>
requires std::same_as<P, GrayF> || std::same_as<P, RgbF> Image<P> gaussian(const Image<P>& image,
                                                                           float sigma);

// The same blur written into `out`, which must have the image's size (every pixel is written, so it
// may hold anything before); `out` may be the image itself, which is then blurred in place.
template <class P>
requires std::same_as<P, GrayF> || std::same_as<P, RgbF>
void gaussian_into(const Image<P>& image, float sigma, Image<P>& out);

// The vertical box pass of radius r from source into destination, which must have the source's size:
// every destination pixel becomes the mean of the 2r + 1 source pixels around it in its column, the
// edge rows repeated beyond the image, computed by a running sum over strips of 32 rows.
template <class P>
requires std::same_as<P, GrayF> || std::same_as<P, RgbF>
void box_v(const Image<P>& source, Image<P>& destination, std::uint64_t radius);

extern template Image<GrayF> gaussian(const Image<GrayF>&, float);
extern template Image<RgbF> gaussian(const Image<RgbF>&, float);
extern template void gaussian_into(const Image<GrayF>&, float, Image<GrayF>&);
extern template void gaussian_into(const Image<RgbF>&, float, Image<RgbF>&);
extern template void box_v(const Image<GrayF>&, Image<GrayF>&, std::uint64_t);
extern template void box_v(const Image<RgbF>&, Image<RgbF>&, std::uint64_t);

}  // namespace vm::raster::blur
