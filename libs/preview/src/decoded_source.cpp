#include <algorithm>
#include <cmath>
#include <preview/decoded_source.hpp>
#include <preview/source_facts.hpp>
#include <preview/twin.hpp>

namespace vm::preview {

namespace {
constexpr std::size_t kSourceOverhead = 640;
// The denoised picture and the one blend the twin keeps beside it.
constexpr std::size_t kTwinPictures = 2;
constexpr long kFewestPerMille = 1;
constexpr long kMostPerMille = 999;

// The bytes a picture's pixel array holds: its capacity, which a picture cut down in place keeps.
template <class P>
std::size_t held_bytes(const raster::Image<P>& picture) {
    return picture.pixels.capacity() * sizeof(P);
}
}  // namespace

std::size_t DecodedSource::bytes() const {
    std::size_t total = kSourceOverhead;
    if (info && info->mattes)
        for (const auto& [kind, picture] : info->mattes->items) total += held_bytes(picture);
    if (image) total += held_bytes(*image);
    if (twin && twin->denoised) total += kTwinPictures * held_bytes(*twin->denoised);
    return total;
}

SharedRgbF DecodedSource::image_for(float amount) const {
    if (!twin || !twin->denoised || !image || !(amount > 0.0f) || twin->denoised->width != image->width ||
        twin->denoised->height != image->height)
        return image;
    if (amount >= 1.0f) return twin->denoised;
    const long per_mille = std::clamp(std::lround(amount * kPerMille), kFewestPerMille, kMostPerMille);
    SharedRgbF mixed = twin->blend(image, static_cast<std::uint32_t>(per_mille));
    return mixed ? mixed : image;
}

pipeline::SourceInfo DecodedSource::info_or(pipeline::SourceInfo fallback) const {
    if (info) return *info;
    if (tone) fallback.camera_tone = tone;
    return fallback;
}

}  // namespace vm::preview
