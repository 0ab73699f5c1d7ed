/*
 * Builds the font atlas on a worker thread while no GUI context is current on the calling one;
 * wait, which the destructor also calls, joins the thread and restores the parked context.
 */
#include "font_build.hpp"

#include <imgui.h>

#include <base/spawn.hpp>
#include <system_error>

namespace vm::app {
namespace {
constexpr std::string_view kThreadName = "vm-fonts";
}  // namespace

FontBuild::FontBuild(ImFontAtlas& atlas) : parked_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(nullptr);
    try {
        thread_ = base::spawn_guarded(kThreadName, [&atlas] { (void)atlas.Build(); });
    } catch (const std::system_error&) {
        (void)atlas.Build();
    }
}

FontBuild::~FontBuild() {
    wait();
}

void FontBuild::wait() {
    if (waited_) return;
    // Later calls return early, so they can't replace a context made current since.
    waited_ = true;
    if (thread_.joinable()) thread_.join();
    ImGui::SetCurrentContext(parked_);
}

}  // namespace vm::app
