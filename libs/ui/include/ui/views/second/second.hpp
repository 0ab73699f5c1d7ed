#pragma once
// The second window's content: the active photo large on black, following the selection, without
// controls.

#include <cstdint>
#include <ui/kit/geometry.hpp>
#include <utility>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::second {

// The render size for a `width` × `height` point window: each side in device pixels within 64 and the
// texture cap (the largest texture side within 64 … 4096, 2048 when unknown).
std::pair<std::uint64_t, std::uint64_t> render_size(float width, float height, float pixels_per_point,
                                                    std::uint64_t max_texture);

// The window's content in `rect`.
void body(shell::VelmoraApp& app, const kit::Rect& rect);

}  // namespace vm::ui::views::second
