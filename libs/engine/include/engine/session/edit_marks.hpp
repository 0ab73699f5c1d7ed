#pragma once
// What the masking and healing tools work on in the active photo, memory only: the mask chosen and the
// selected healing spot, each by its index in the photo's settings. Both go when another photo becomes
// active.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vm::engine {

class EditMarks {
  public:
    std::optional<std::uint32_t> mask() const { return mask_; }
    std::optional<std::uint32_t> spot() const { return spot_; }

    void set_mask(std::optional<std::uint32_t> mask) { mask_ = mask; }
    void set_spot(std::optional<std::uint32_t> spot) { spot_ = spot; }
    // The spot at `index` was deleted: it is no longer selected, and a selected spot after it moves one
    // place down.
    void spot_deleted(std::size_t index) {
        if (!spot_) return;
        if (*spot_ == index)
            spot_.reset();
        else if (*spot_ > index)
            --*spot_;
    }
    // Another photo became active.
    void clear() {
        mask_.reset();
        spot_.reset();
    }

  private:
    std::optional<std::uint32_t> mask_;
    std::optional<std::uint32_t> spot_;
};

}  // namespace vm::engine
