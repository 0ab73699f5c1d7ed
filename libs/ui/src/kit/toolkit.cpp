#include <imgui.h>

#include <ui/kit/toolkit.hpp>

namespace vm::ui::kit::toolkit {

Context::Context(ImFontAtlas* atlas, Memory memory) : memory_(std::move(memory)) {
    IMGUI_CHECKVERSION();
    ctx_ = ImGui::CreateContext(atlas);
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.UserData = this;
    io.DisplaySize = ImVec2(kDefaultWidth, kDefaultHeight);
    io.DeltaTime = 1.0f / 60.0f;
    // Every painter of this program's draw lists honours a command's vertex offset (the OpenGL 3.3
    // renderer of the window and the software painter of headless views), so a window holding more than
    // 65,536 vertices, such as a sidebar with thousands of keywords, is split instead of refused. Without
    // a window nothing else would set it.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

Context::~Context() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::DestroyContext(ctx_);
    if (previous != ctx_) ImGui::SetCurrentContext(previous);
}

void Context::make_current() const {
    ImGui::SetCurrentContext(ctx_);
}

Memory& memory() {
    return static_cast<Context*>(ImGui::GetIO().UserData)->memory();
}

CurrentScope::CurrentScope(ImGuiContext* ctx) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(ctx);
}
CurrentScope::~CurrentScope() {
    ImGui::SetCurrentContext(previous_);
}

}  // namespace vm::ui::kit::toolkit
