#pragma once
// Drawing the diagnostic overlays into a finished 8-bit render, and the settings change a point-colour
// overlay needs.

#include <develop/settings.hpp>
#include <memory>
#include <pipeline/local.hpp>
#include <pipeline/overlay.hpp>
#include <pipeline/plan.hpp>
#include <raster/image.hpp>

namespace vm::pipeline::visualize {

// For a point-colour overlay whose index is in the list: the settings with that point colour's hue,
// saturation and lightness shifts and variance set to 0, so the render shows the colours before that
// adjustment. Returns null when nothing changes (the caller keeps its settings, uncopied).
std::shared_ptr<const develop::DevelopSettings> adjust_settings(const Overlay& overlay,
                                                                const develop::DevelopSettings& settings);

// The mask's alpha drawn over the image in the overlay's view; nothing is drawn when the plane's size
// differs from the image's.
void mask_view(raster::Image<raster::Rgba8>& image, const Overlay& overlay,
               const raster::Image<raster::GrayF>& alpha);
// Opaque white where the luminance differs from its blur (sigma max(0.006 · long side, 0.8)) by more
// than the threshold's limit, opaque black elsewhere.
void spots(raster::Image<raster::Rgba8>& image, std::uint8_t threshold, double long_side);
// The colours a point colour selects keep their colour and the rest turns grey: each channel becomes
// Y + (c − Y)·K with Y the pixel's Rec.709 luma and K the point's weight of the pixel (sRGB decoded to
// linear Rec.2020, then OkLab). The alpha byte is kept.
void point_color_range(raster::Image<raster::Rgba8>& image, const develop::PointColor& point);
// Draws the overlay: mask, spots and point-colour overlays as above (a point-colour overlay whose index
// is past the settings' list draws nothing).
void apply(raster::Image<raster::Rgba8>& image, const Overlay& overlay,
           const develop::DevelopSettings& settings, double long_side,
           const raster::Image<raster::GrayF>* alpha);

// The render's overlay drawn into its output (before any trim), the shown mask taken from the prepared
// masks or evaluated when it is hidden.
void draw(raster::Image<raster::Rgba8>& image, const Overlay& overlay, const Plan& plan,
          const Prepared& prepared);

}  // namespace vm::pipeline::visualize
