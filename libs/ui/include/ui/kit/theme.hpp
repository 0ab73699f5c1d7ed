#pragma once
// The interface's look: the style tokens every view reads while drawing, the toolkit's own colours and
// spacing set to match (apply), and the seven-bar colour strip (paint_mire). The toolkit of this build
// draws no shadows, so the window and pop-up shadows of the look are left out.

#include <array>
#include <cstdint>
#include <ui/kit/geometry.hpp>

struct ImDrawList;

namespace vm::ui::kit {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;  // premultiplied alpha
    bool operator==(const Rgba&) const = default;
    // The toolkit's packed colour (straight alpha).
    std::uint32_t packed() const noexcept;
};

struct Tokens {
    Rgba panel_fill{6, 11, 38};
    Rgba surface_fill{3, 6, 24};
    Rgba deep_fill{1, 2, 11};
    Rgba cell_fill{5, 9, 32};
    Rgba cell_hover_fill{14, 22, 69};
    Rgba divider{1, 2, 11};
    Rgba field_fill{4, 8, 29};
    Rgba outline{1, 2, 11};
    Rgba raised_fill{20, 27, 66};
    Rgba button_fill{4, 8, 29};
    Rgba button_stroke{28, 36, 82};
    Rgba button_hover_fill{14, 22, 69};
    Rgba button_pressed_fill{18, 27, 85};
    Rgba accent{0, 15, 145};
    Rgba text_strong{233, 231, 224};
    Rgba text{205, 204, 197};
    Rgba text_muted{147, 152, 176};
    Rgba text_faint{74, 80, 110};
    Rgba text_soft{164, 169, 192};
    Rgba slider_track{34, 43, 92};
    Rgba slider_knob{196, 198, 191};
    Rgba slider_knob_active{233, 231, 224};
    Rgba drop_highlight{233, 231, 224};
    Rgba accent_alt{0, 15, 145};
    Rgba rating_star{224, 222, 214};
    Rgba flag_pick{240, 240, 240};
    Rgba flag_reject{224, 74, 74};
    Rgba warning{227, 168, 60};
    Rgba red_tint{97, 14, 21, 110};
    // The photo cells of the grid and the filmstrip: the frame drawn round a selected picture and round
    // the current one, the fill where a picture is still missing, the format pill and the filmstrip's
    // top band; how much of a colour label's colour a cell's fill takes, unselected and selected.
    Rgba cell_selected_outline{170, 170, 170};
    Rgba cell_current_outline{255, 255, 255};
    Rgba cell_placeholder{38, 38, 38};
    Rgba cell_format_fill{26, 26, 26};
    Rgba filmstrip_band{32, 32, 32};
    float label_tint = 0.22f;
    float label_tint_selected = 0.32f;
    float top_bar_height = 42.0f;
    float bottom_bar_height = 48.0f;
    float right_panel_width = 270.0f;
    float strip_width = 48.0f;
    float slider_height = 45.0f;
    float layout_size = 57.0f;
    float filmstrip_height = 142.0f;

    // The canvas behind photos (detail, compare, survey, reference) and behind lists.
    Rgba photo_canvas() const noexcept { return surface_fill; }
    Rgba list_canvas() const noexcept { return deep_fill; }

    // The tokens stored in the current GUI context, or these defaults before `theme::apply` ran.
    static Tokens get();

    bool operator==(const Tokens&) const = default;
};

namespace theme {

// Stores the tokens in the current context and sets the toolkit's colours and spacing to match.
void apply();

// The eight boundaries of the strip's seven bars, left to right, each rounded half away from zero.
std::array<float, 8> mire_bounds(float left, float width) noexcept;
// The strip: seven bars over the rectangle's full height.
void paint_mire(ImDrawList& painter, const Rect& rect);

}  // namespace theme
}  // namespace vm::ui::kit
