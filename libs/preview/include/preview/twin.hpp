#pragma once
// The denoised twin of a decoded source: the denoised picture and the last blend of it with the plain
// picture, kept for the next render at the same amount.
#include <cstdint>
#include <mutex>
#include <optional>
#include <preview/decoded_source.hpp>
#include <utility>

namespace vm::preview {

// Blend amounts are counted in thousandths.
inline constexpr float kPerMille = 1000.0f;

// The denoised picture of a source and the last blend of it with the plain picture, kept for the next
// render at the same amount. The blend is made under the lock, so two renders of one amount make it once.
class Twin {
  public:
    explicit Twin(SharedRgbF picture) : denoised(std::move(picture)) {}

    const SharedRgbF denoised;

    // The blend of `plain` and the denoised picture at `per_mille` (1 … 999), or none when the blend
    // cannot be made (the sizes differ).
    SharedRgbF blend(const SharedRgbF& plain, std::uint32_t per_mille);

  private:
    std::mutex mutex_;
    std::optional<std::pair<std::uint32_t, SharedRgbF>> last_;
};

}  // namespace vm::preview
