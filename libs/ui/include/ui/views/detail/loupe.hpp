#pragma once
// The Detail view: the active photo large, with zoom and pan, the before/after layouts, soft-proof
// paper, clipping frames, the information overlays, the navigator and the canvas menu. What it keeps
// from frame to frame lives in `Loupe`, owned by the application object.

#include <catalog/ids.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/shell/render/region.hpp>
#include <ui/shell/state.hpp>
#include <ui/views/detail/photo_tools.hpp>
#include <ui/views/detail/point_tools.hpp>
#include <utility>
#include <vector>

namespace vm::catalog {
struct Photo;
}
namespace vm::develop {
struct DevelopSettings;
}
namespace vm::raster {
struct Histogram;
}
namespace vm::pipeline {
struct Overlay;
}
namespace vm::preview {
struct RenderJob;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::detail {

// One region window requested: the virtual full-size image it is cut from and the window in it.
struct RegionView {
    catalog::PhotoId photo;
    std::uint64_t key = 0;
    std::uint64_t full_width = 0;
    std::uint64_t full_height = 0;
    shell::region::Window window;
    std::uint64_t settings_hash = 0;
    bool before = false;
    bool operator==(const RegionView&) const = default;
};

// The region plan in use for a photo, and until when (frame input time, seconds) it is kept while the
// user zooms or pans.
struct PlanMemo {
    catalog::PhotoId photo;
    shell::region::Plan plan;
    double deadline = -1.0 / 0.0;
};

// A photo, settings hash and full size whose region job came back empty: a full render is enough.
struct FullRenderMemo {
    catalog::PhotoId photo;
    std::uint64_t settings_hash = 0;
    std::uint64_t full = 0;
};

// The animated main image rectangle: from `from` at `start` (frame input time) towards the target.
struct Animation {
    kit::Rect from;
    kit::Rect shown;
    kit::Rect target;
    double start = 0.0;
    bool running = false;
};

// The photo the loupe shows and when it came (frame input time, seconds, and the frame's number); `in_run`
// when it came soon after the photo before it, or in the frame after it, one of a quick run of steps.
struct Arrival {
    std::optional<catalog::PhotoId> photo;
    double at = -1.0 / 0.0;
    std::int64_t frame = -1;
    bool in_run = false;
};

struct Loupe {
    std::optional<kit::Rect> canvas;
    // The active photo and the word for where the main image's texture came from.
    std::optional<std::pair<catalog::PhotoId, std::string>> source;
    std::optional<PlanMemo> plan;
    std::optional<FullRenderMemo> full_render_memo;
    Arrival arrival;
    bool passing = false;  // this frame asked for the quick picture alone, the full render owed
    std::optional<std::uint64_t> main_key;  // the key of this frame's Main render request
    std::optional<RegionView> last_region;
    std::optional<RegionView> last_region_before;
    std::map<std::pair<bool, std::uint64_t>, RegionView> region_views;
    Animation animation;
    bool gesture_acted = false;        // a zoom or pan gesture acted this frame
    bool settling = false;             // region windows keep their geometry
    std::optional<float> film_scroll;  // the filmstrip's horizontal scroll, when it was laid out
    PointTools tools;                  // the point tools' drag
    // The drag of the crop, straighten, upright-guide or spot tool under way.
    std::optional<ToolGesture> tool_gesture;
};

// Draws the Detail view in `panel` (the central view's rectangle) for the active photo.
void show(shell::VelmoraApp& app, const kit::Rect& panel);

// This frame's pinch (or Ctrl+wheel) and scroll over `pane` while the pointer hovers it: runs
// "view.navigate" and consumes the scroll; true when it did.
bool navigate_gesture(shell::VelmoraApp& app, bool hovered, const kit::Rect& pane, const kit::Rect& image,
                      std::uint64_t out_w);
// Pans the shared view by a pointer movement of (dx, dy) points over `image` in `pane`.
void pan_image(shell::VelmoraApp& app, const kit::Rect& pane, const kit::Rect& image, float dx, float dy);
// The device pixels per point of the current frame (1 when the toolkit reports none).
float pixels_per_point();

// The diagnostic overlay the main render carries (none in full-screen mode).
pipeline::Overlay view_overlay(shell::VelmoraApp& app, const develop::DevelopSettings& settings);

// A render asked for during a drag: kept off the preview disk cache and given its own key.
void drag_variant(preview::RenderJob& job);

// (shadows, highlights): whether each clipping frame is drawn, for a share of clipped pixels above 0.3 %.
std::pair<bool, bool> clipping_frames(const raster::Histogram& histogram);

// The information overlay's lines for `mode` (none when off).
std::vector<std::string> info_lines(const catalog::Photo& photo, shell::InfoOverlay mode);

// The "loupe" object of the inspection: photo, source word, pending, region, regionBefore.
json::Value inspect(shell::VelmoraApp& app);

// The application's Detail view state, made on first use.
Loupe& loupe_of(shell::VelmoraApp& app);

}  // namespace vm::ui::views::detail
