/*
 * Mixes a plain picture with its denoised twin at a strength in thousandths, keeping the last mix
 * under a lock so that a repeated strength returns the same shared picture.
 */
#include <denoise_core/product.hpp>
#include <preview/twin.hpp>

namespace vm::preview {

SharedRgbF Twin::blend(const SharedRgbF& plain, std::uint32_t per_mille) {
    std::lock_guard lock(mutex_);
    // Only the strength is compared, so callers must keep passing the same plain picture.
    if (last_ && last_->first == per_mille) return last_->second;
    auto mixed = std::make_shared<raster::Image<raster::RgbF>>(*plain);
    if (!denoise_core::product::blend(*mixed, *denoised, static_cast<float>(per_mille) / kPerMille))
        return nullptr;
    SharedRgbF shared = std::move(mixed);
    last_ = std::pair{per_mille, shared};
    return shared;
}

}  // namespace vm::preview
