/*
 * Divides the window into the shell's areas by cutting strips off one shrinking free rectangle,
 * with the central area taking what remains. The order of the cuts is the layout: the top bar and
 * banner span the full width, the side panels stand below them, and the bottom bar, cut last, runs
 * only between the panels.
 */
#include <algorithm>
#include <ui/shell/layout.hpp>
#include <ui/shell/registry.hpp>
#include <ui/shell/state.hpp>

namespace vm::ui::shell {
namespace {

// Limits the strip to the space left, so free never turns inside out and later cuts in a tiny
// window get zero size. With free from 0 to 600 and h of 40, the strip is 0 to 40 and free starts
// at 40.
kit::Rect take_top(kit::Rect& free, float h) {
    h = std::clamp(h, 0.0f, free.height());
    const kit::Rect r{free.min_x, free.min_y, free.max_x, free.min_y + h};
    free.min_y += h;
    return r;
}
kit::Rect take_bottom(kit::Rect& free, float h) {
    h = std::clamp(h, 0.0f, free.height());
    const kit::Rect r{free.min_x, free.max_y - h, free.max_x, free.max_y};
    free.max_y -= h;
    return r;
}
kit::Rect take_left(kit::Rect& free, float w) {
    w = std::clamp(w, 0.0f, free.width());
    const kit::Rect r{free.min_x, free.min_y, free.min_x + w, free.max_y};
    free.min_x += w;
    return r;
}
kit::Rect take_right(kit::Rect& free, float w) {
    w = std::clamp(w, 0.0f, free.width());
    const kit::Rect r{free.max_x - w, free.min_y, free.max_x, free.max_y};
    free.max_x -= w;
    return r;
}

bool photo_view(ViewMode v) {
    return v == ViewMode::detail || v == ViewMode::compare || v == ViewMode::survey ||
           v == ViewMode::reference;
}

}  // namespace

Layout compute_layout(const UiState& state, const kit::Tokens& tokens, float width, float height,
                      bool library_problem) {
    Layout l;
    // Negative sizes become zero, because std::clamp in the helpers needs an upper limit of at
    // least zero.
    kit::Rect free{0.0f, 0.0f, std::max(width, 0.0f), std::max(height, 0.0f)};
    // Fullscreen leaves the other areas at their Layout defaults.
    if (state.fullscreen) {
        l.central = free;
        l.central_fill = kit::Rgba{0, 0, 0};
        return l;
    }
    l.top_bar = take_top(free, tokens.top_bar_height);
    if (library_problem) l.banner = take_top(free, kBannerHeight);
    l.strip = take_right(free, tokens.strip_width);
    if (state.right != RightPanel::none)
        l.right = take_right(free, registry().inspector_width(state, tokens, free.width()));
    if (state.presets) l.presets = take_right(free, tokens.right_panel_width);
    if (state.leftPanel) {
        const kit::side::WidthRange& widths = registry().sidebar_widths;
        // Measured after the right-hand panels are cut, so the sidebar's limit depends on what
        // they left.
        const float maxw = kit::side::usable_max(widths, free.width(), 0.0f);
        l.left = take_left(free, kit::side::shown_width(widths, state.leftWidth, maxw));
    }
    l.bottom_bar = take_bottom(free, tokens.bottom_bar_height);
    l.central = free;
    l.central_fill = photo_view(state.view) ? tokens.photo_canvas() : tokens.list_canvas();
    return l;
}

}  // namespace vm::ui::shell
