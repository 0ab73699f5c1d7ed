#pragma once
// The Compare, Survey and Reference views and the photo tile they draw their photos with.

#include <catalog/ids.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/state.hpp>
#include <utility>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::compare {

// What a tile's interaction saw this frame.
struct TileResponse {
    bool hovered = false;
    bool clicked = false;
    bool double_clicked = false;
    bool secondary_clicked = false;
    bool dragged = false;
};

// Draws `photo` in `tile` with its full render in `slot` (a Compare slot) under `zoom` and the shared
// pan, a row under the image with the label, the name, the rating and the flag. Returns the image
// rectangle (the tile itself for a photo the catalog does not hold) and the interaction.
std::pair<kit::Rect, TileResponse> photo_tile(shell::VelmoraApp& app, catalog::PhotoId photo,
                                              const shell::render::Slot& slot, const kit::Rect& tile,
                                              const shell::Zoom& zoom, std::string_view label);

// The columns of a survey of `n` photos in a W × H box: the count whose cells are largest, a cell
// counted as min(W / c, 1.5 × H / rows); ties keep the smaller count; 1 when none scores above 0.
std::size_t survey_columns(std::size_t n, float width, float height);

// The size a tile asks its full render at: the displayed long side, at most four times the area's
// long side, in device pixels, capped by `max_texture` (2048 when 0) and 2560; by the aspect, each
// side at least 8.
std::pair<std::uint64_t, std::uint64_t> tile_request(float shown_w, float shown_h, float area_w, float area_h,
                                                     float pixels_per_point, std::uint64_t max_texture,
                                                     double aspect);

// One frame of each view in the central view's rectangle.
void show_compare(shell::VelmoraApp& app, const kit::Rect& area);
void show_survey(shell::VelmoraApp& app, const kit::Rect& area);
void show_reference(shell::VelmoraApp& app, const kit::Rect& area);

}  // namespace vm::ui::views::compare
