#pragma once
// The sections of the Masking panel and the small drawing pieces they share.

#include <imgui.h>

#include <cstdint>
#include <develop/masks.hpp>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/response.hpp>

namespace vm::develop {
struct DevelopSettings;
}  // namespace vm::develop

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::masking {

inline constexpr float kInsetLeft = 24.0f;
inline constexpr float kInsetRight = 22.0f;
inline constexpr float kSmallLabel = 11.5f;

void tiles(shell::VelmoraApp& app);
void mask_list(shell::VelmoraApp& app, const develop::DevelopSettings& settings);
void overlay_options(shell::VelmoraApp& app);
void components(shell::VelmoraApp& app, const develop::Mask& mask);
void range_controls(shell::VelmoraApp& app, std::size_t index, const develop::MaskShape& shape);
void brush_settings(shell::VelmoraApp& app);
void adjustments(shell::VelmoraApp& app, const develop::Mask& mask);

// Takes `w` × `h` at the cursor: its rectangle in screen points.
kit::Rect take(float w, float h);
// The toolkit's identifier of a name.
std::uint32_t id_of(std::string_view name);
// A secondary click on `r` in this frame.
bool secondary_click(const kit::Response& r);
// `text` at `size` points in `colour`, as one laid-out item wrapped at the width left on its line (a
// word wider than that stands alone on its line), registered as `name` unless that is empty.
void label(std::string_view text, float size, std::uint32_t colour, std::string_view name = {});
// A one-line text editor over `text` `width` points wide that takes the keyboard focus when shown,
// registered as `name`. Answers whether it lost the focus in this frame.
bool edit_field(std::string_view name, std::string& text, float width, const char* hint = nullptr);
// Escape was pressed in this frame.
bool escape_pressed();
// A menu entry registered as `name` (when not empty); true when clicked.
bool menu_entry(std::string_view text, bool enabled, std::string_view name = {});
// A submenu row under `name` for the control channel; true while the submenu is open (then EndMenu).
bool submenu_entry(std::string_view text, std::string_view name);

}  // namespace vm::ui::panels::masking
