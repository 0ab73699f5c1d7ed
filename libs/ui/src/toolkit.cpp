#include <imgui.h>

#include <ui/toolkit.hpp>

namespace vm::ui::toolkit {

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

}  // namespace vm::ui::toolkit
