#pragma once
// The on-image tools of the cards that take the loupe's pointer (crop, straighten, guided upright,
// spot removal): one frame's pointer input over the photo, the drag each tool keeps from frame to
// frame, and the entry point the loupe calls after drawing the photo.

#include <cstdint>
#include <geom/types.hpp>
#include <optional>
#include <ui/kit/geometry.hpp>
#include <ui/views/detail/screen_point.hpp>
#include <variant>
#include <vector>

namespace vm::develop {
struct DevelopSettings;
}
namespace vm::pipeline::geometry {
struct Frame;
}
namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::detail {

struct ImagePlacement;

// What the pointer did over the photo in one frame. `clicked` is a press and release without a drag;
// `double_clicked` the second press of a double click; `pointer` the pointer when known; `press` the
// press origin of the primary button when known; `delta` the pointer movement since the last frame.
struct ToolInput {
    bool hovered = false;
    bool clicked = false;
    bool double_clicked = false;
    bool drag_started = false;
    bool dragged = false;
    bool drag_stopped = false;
    std::optional<ScreenPoint> pointer;
    std::optional<ScreenPoint> press;
    ScreenPoint delta;
    bool command = false;  // the command key (Cmd, or Ctrl here) is held
};

// A handle or move drag of the crop: the crop and angle at the press, and the handle (0 … 8).
struct CropHandleDrag {
    geom::Rect start;
    double angle = 0.0;
    std::uint8_t handle = 0;
};
// A rotation drag outside the crop: the angle at the press and the pointer's angle about the image
// centre at the press (radians).
struct CropRotate {
    double angle = 0.0;
    float pointer_angle = 0.0f;
};
// A straighten line from its start on the screen.
struct Straighten {
    ScreenPoint start;
};
// A guided-upright guide from its start in normalised transformed coordinates.
struct UprightGuide {
    geom::Point start;
};
// A spot stroke being painted (normalised points).
struct SpotPath {
    std::vector<geom::Point> points;
};
// A drag of a spot's pin or of its source.
struct SpotMove {
    std::uint64_t index = 0;
    bool source = false;
};

using ToolGesture = std::variant<CropHandleDrag, CropRotate, Straighten, UprightGuide, SpotPath, SpotMove>;

// The input of the rectangle `image` under the toolkit identifier `id`, taken from the toolkit.
ToolInput tool_input(std::uint32_t id, const kit::Rect& image);

// Runs the on-image tool of the card the inspector shows (crop, remove), for the photo placed at
// `image` with the loupe's frame, taking the pointer over the loupe's canvas; nothing for the other
// cards.
void photo_tools(shell::VelmoraApp& app, const kit::Rect& image, const pipeline::geometry::Frame& frame,
                 const develop::DevelopSettings& settings);

}  // namespace vm::ui::views::detail
