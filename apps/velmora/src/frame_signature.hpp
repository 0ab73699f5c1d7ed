#pragma once
// What a window shows: the draw lists of the frame presented last (vertices, indices, and each command's
// clip rectangle, texture and ranges), the framebuffer's size and the texture layer's count of changes. A
// frame whose lists equal it would paint the same pixels again, so the window keeps what it shows.

#include <cstddef>
#include <cstdint>
#include <vector>

struct ImDrawData;

namespace vm::app {

class FrameSignature {
  public:
    // True when the frame equals the one kept; otherwise keeps it and returns false. A frame with a draw
    // callback equals no other: what the callback paints is not in the lists.
    bool same_as_kept(const ImDrawData& data, int framebuffer_width, int framebuffer_height,
                      std::uint64_t texture_changes);
    // Forgets the kept frame, so that the next one is drawn (the window lost what it showed).
    void forget() noexcept { kept_valid_ = false; }

  private:
    std::vector<std::byte> kept_;
    std::vector<std::byte> next_;
    bool kept_valid_ = false;
};

}  // namespace vm::app
