#pragma once
// One frame of the Detail view: what the layout step worked out, shared by its drawing, its render
// requests and its overlays.

#include <catalog/model.hpp>
#include <memory>
#include <optional>
#include <pipeline/frame.hpp>
#include <ui/kit/geometry.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/state.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/placement.hpp>
#include <vector>

namespace vm::ui::views::detail {

struct View {
    View(shell::VelmoraApp& a, Loupe& l, const shell::UiState& s, std::shared_ptr<const catalog::Photo> p,
         std::shared_ptr<const develop::DevelopSettings> d, pipeline::geometry::Frame f)
        : app(a), loupe(l), state(s), photo(std::move(p)), settings(std::move(d)), frame(std::move(f)) {}

    shell::VelmoraApp& app;
    Loupe& loupe;
    const shell::UiState& state;
    std::shared_ptr<const catalog::Photo> photo;
    std::shared_ptr<const develop::DevelopSettings> settings;
    std::uint64_t settings_hash = 0;  // of `settings`, taken once a frame
    pipeline::geometry::Frame frame;
    OutputSize out;
    double aspect = 1.0;        // the photo's
    double place_aspect = 1.0;  // the one it is placed by
    float pixels_per_point = 1.0f;
    std::uint64_t max_texture = 0;
    bool crop_mode = false;
    bool fullscreen = false;
    bool backslash = false;  // the Backslash key is held
    // "This photo can't be opened" stands for the picture: nothing tied to the picture is drawn over it.
    bool plate = false;
    kit::Rect canvas;
    kit::Rect area;
    Panes panes;
    kit::Rect image;                        // the main image
    std::optional<kit::Rect> before_image;  // the first pane's image of a two-pane layout

    catalog::PhotoId id() const noexcept { return photo->id; }
    // The before image replaces the current one in the main pane.
    bool before_shown() const noexcept;
};

// One planned region window: its slot, the image rectangle it is drawn into and the pane it is seen in.
struct WindowView {
    shell::render::Kind kind = shell::render::Kind::Region;
    kit::Rect image;
    kit::Rect measured;
    kit::Rect pane;
    bool before = false;
};

// The frame's render requests; the region windows to draw after the base image.
std::vector<std::pair<WindowView, RegionView>> request_renders(View& v);
// Draws the planned region windows over the base image.
void draw_regions(View& v, const std::vector<std::pair<WindowView, RegionView>>& windows);

// The information overlay, the filter pill and the preview-only pill.
void draw_info_overlay(View& v);
void draw_filter_pill(View& v);
void draw_preview_pill(View& v);
// "Damaged file — {why}" at the top of the canvas (below the preview pill) while the photo's file is
// known to end before its picture data.
void draw_damage_pill(View& v);

}  // namespace vm::ui::views::detail
