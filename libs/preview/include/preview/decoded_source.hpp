#pragma once
// A decoded photo source: the working-space picture (scene-linear Rec.2020, upright), the facts the
// decoder found, and a camera tone carried by the source itself (smart previews). Copies share the picture.
#include <cstddef>
#include <memory>
#include <optional>
#include <pipeline/plan.hpp>
#include <pipeline/tone.hpp>
#include <raster/image.hpp>

namespace vm::preview {

using SharedRgbF = std::shared_ptr<const raster::Image<raster::RgbF>>;

struct DecodedSource {
    std::optional<pipeline::SourceInfo> info;  // none for smart previews
    SharedRgbF image;
    std::optional<pipeline::CameraTone> tone;  // used in place of the fallback's when `info` is none

    // Bytes charged by the caches: 640 + the mattes' pixels + 12 per picture pixel.
    std::size_t bytes() const;
    // The picture to render at a denoise amount. Sources carry no denoised twin, so it is the picture.
    SharedRgbF image_for(float denoise_amount) const;
    // The decoder's facts, else the fallback with this source's own tone in place of the fallback's.
    pipeline::SourceInfo info_or(pipeline::SourceInfo fallback) const;
};

}  // namespace vm::preview
