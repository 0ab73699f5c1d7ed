#include <imgui.h>

#include <pipeline/frame.hpp>
#include <ui/kit/response.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/detail/crop.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/photo_tools.hpp>
#include <ui/views/detail/placement.hpp>
#include <ui/views/detail/spots.hpp>

namespace vm::ui::views::detail {

ToolInput tool_input(std::uint32_t id, const kit::Rect& image) {
    const kit::Response r = kit::interact(id, image, kit::Sense::ClickAndDrag, false);
    // A press on the photo takes the keyboard focus from the card's buttons, so that Enter and Space
    // reach the key map instead of the last button clicked.
    if (ImGui::IsItemActivated()) kit::keyboard::focus(0);
    ToolInput in;
    in.hovered = r.hovered;
    in.clicked = r.clicked;
    in.double_clicked = r.double_clicked;
    in.drag_started = r.drag_started;
    in.dragged = r.dragged;
    in.drag_stopped = r.drag_stopped;
    if (r.pointer_x && r.pointer_y) in.pointer = ScreenPoint{*r.pointer_x, *r.pointer_y};
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 press = io.MouseClickedPos[ImGuiMouseButton_Left];
    if ((r.drag_started || r.dragged || r.drag_stopped || r.clicked) && ImGui::IsMousePosValid(&press))
        in.press = ScreenPoint{press.x, press.y};
    if (ImGui::IsMousePosValid(&io.MousePos) && ImGui::IsMousePosValid(&io.MousePosPrev))
        in.delta = ScreenPoint{io.MouseDelta.x, io.MouseDelta.y};
    in.command = io.KeyCtrl || io.KeySuper;
    return in;
}

void photo_tools(shell::VelmoraApp& app, const kit::Rect& image, const pipeline::geometry::Frame& frame,
                 const develop::DevelopSettings& settings) {
    const shell::RightPanel panel = app.state().right;
    if (panel != shell::RightPanel::crop && panel != shell::RightPanel::remove) return;
    // The pointer is taken over the whole canvas: a rotation starts outside the crop, often outside
    // the photo itself.
    const ToolInput in =
        tool_input(ImGui::GetID("photo-tools"), detail::loupe_of(app).canvas.value_or(image));
    const ImagePlacement placement = ImagePlacement::of(image, frame);
    if (panel == shell::RightPanel::crop)
        crop_overlay_frame(app, in, placement, frame, settings);
    else
        spot_overlay(app, in, placement, settings);
}

}  // namespace vm::ui::views::detail
