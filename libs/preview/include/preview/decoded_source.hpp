#pragma once
// A decoded photo source: the working-space picture (scene-linear Rec.2020, upright), the facts the
// decoder found, a camera tone carried by the source itself (smart previews), and the denoised twin of
// the picture when the photo has an AI-denoised picture. Copies share the picture and the twin.
#include <cstddef>
#include <memory>
#include <optional>
#include <pipeline/plan.hpp>
#include <pipeline/tone.hpp>
#include <raster/image.hpp>

namespace vm::preview {

using SharedRgbF = std::shared_ptr<const raster::Image<raster::RgbF>>;

// The denoised picture of a source with its blend cache (preview/twin.hpp).
class Twin;

struct DecodedSource {
    std::optional<pipeline::SourceInfo> info;  // none for smart previews
    SharedRgbF image;
    std::optional<pipeline::CameraTone> tone;  // used in place of the fallback's when `info` is none
    std::shared_ptr<Twin> twin = nullptr;
    bool finite = false;  // every sample of `image` is known finite (the twin's are not vouched for)

    // Bytes charged by the caches: 640 + what the pixel arrays hold (their capacity, not only the pixels a
    // picture cut down in place still shows): the mattes', the picture's (12 a pixel) and twice the twin's
    // denoised picture's (it and the blend kept beside it).
    std::size_t bytes() const;
    // The picture to render at a denoise amount: the picture without a twin (or one of another size) or at
    // an amount not above 0, the denoised picture from 1, else their blend at the amount in thousandths
    // (1 … 999, rounded half away from zero).
    SharedRgbF image_for(float denoise_amount) const;
    // The decoder's facts, else the fallback with this source's own tone in place of the fallback's.
    pipeline::SourceInfo info_or(pipeline::SourceInfo fallback) const;
};

}  // namespace vm::preview
