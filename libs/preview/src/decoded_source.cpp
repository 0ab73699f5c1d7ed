#include <algorithm>
#include <cmath>
#include <denoise_core/product.hpp>
#include <preview/decoded_source.hpp>
#include <preview/source_facts.hpp>

namespace vm::preview {

namespace {
constexpr std::size_t kSourceOverhead = 640;
constexpr std::size_t kBytesPerPixel = 12;
constexpr std::size_t kTwinBytesPerPixel = 24;
constexpr float kPerMille = 1000.0f;
constexpr long kFewestPerMille = 1;
constexpr long kMostPerMille = 999;

std::size_t pixels(const raster::Image<raster::RgbF>& picture) {
    return static_cast<std::size_t>(picture.width * picture.height);
}
}  // namespace

SharedRgbF Twin::blend(const SharedRgbF& plain, std::uint32_t per_mille) {
    std::lock_guard lock(mutex_);
    if (last_ && last_->first == per_mille) return last_->second;
    auto mixed = std::make_shared<raster::Image<raster::RgbF>>(*plain);
    if (!denoise_core::product::blend(*mixed, *denoised, static_cast<float>(per_mille) / kPerMille))
        return nullptr;
    SharedRgbF shared = std::move(mixed);
    last_ = std::pair{per_mille, shared};
    return shared;
}

std::size_t DecodedSource::bytes() const {
    std::size_t total = kSourceOverhead;
    if (info && info->mattes)
        for (const auto& [kind, picture] : info->mattes->items) total += picture.pixels.size();
    if (image) total += kBytesPerPixel * pixels(*image);
    if (twin && twin->denoised) total += kTwinBytesPerPixel * pixels(*twin->denoised);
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
