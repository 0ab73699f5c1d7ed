#pragma once
// A piece of a panel laid out with inner margins (left, right, top, bottom) and no fill or stroke.

#include <imgui.h>
#include <imgui_internal.h>

namespace vm::ui::panels::edit {

struct Margins {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
};

// The margins hold from construction to destruction: the top space is taken, the left edge moves
// in and the width the content may use ends `right` points before the area's right edge.
class Inset {
  public:
    explicit Inset(Margins m) : m_(m), window_(ImGui::GetCurrentWindow()) {
        ImGui::Dummy(ImVec2(0.0f, m_.top));
        ImGui::Indent(m_.left);
        work_x_ = window_->WorkRect.Max.x;
        content_x_ = window_->ContentRegionRect.Max.x;
        window_->WorkRect.Max.x -= m_.right;
        window_->ContentRegionRect.Max.x -= m_.right;
    }
    ~Inset() {
        window_->WorkRect.Max.x = work_x_;
        window_->ContentRegionRect.Max.x = content_x_;
        ImGui::Unindent(m_.left);
        ImGui::Dummy(ImVec2(0.0f, m_.bottom));
    }
    Inset(const Inset&) = delete;
    Inset& operator=(const Inset&) = delete;

  private:
    Margins m_;
    ImGuiWindow* window_;
    float work_x_ = 0.0f;
    float content_x_ = 0.0f;
};

// Vertical space of `height` points.
inline void space(float height) {
    ImGui::Dummy(ImVec2(0.0f, height));
}

}  // namespace vm::ui::panels::edit
