// The detail view's picture: the active photo rendered for the Main slot at the view's size in
// pixels and drawn fitted into the view, centred.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <engine/session.hpp>
#include <preview/job.hpp>
#include <ui/app.hpp>
#include <ui/render.hpp>

namespace vm::ui {
namespace {

constexpr std::uint32_t kMainPriority = 100;
constexpr bool kCrop = true;

std::uint64_t pixels(float points, float scale) {
    const float px = std::round(points * scale);
    return px >= 1.0f ? static_cast<std::uint64_t>(px) : 1;
}

}  // namespace

void VelmoraApp::draw_detail_picture(const Rect& area) {
    image_rect_.reset();
    const auto active = session_->active();
    if (!active || !(area.width() > 0.0f) || !(area.height() > 0.0f)) return;
    float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    if (!std::isfinite(scale) || !(scale > 0.0f)) scale = 1.0f;
    const render::Slot slot = render::Slot::of(render::Kind::Main);
    if (auto job =
            session_->loupe_job(*active, pixels(area.width(), scale), pixels(area.height(), scale), kCrop))
        renderer_->request(slot, std::move(*job), kMainPriority);
    const render::Tex* tex = renderer_->texture(slot);
    if (tex == nullptr || tex->photo != *active || tex->width == 0 || tex->height == 0) return;
    const float fit = std::min(area.width() / static_cast<float>(tex->width),
                               area.height() / static_cast<float>(tex->height));
    const float w = static_cast<float>(tex->width) * fit;
    const float h = static_cast<float>(tex->height) * fit;
    // Edges on whole pixels, so that every painter covers the same pixels.
    const auto snap = [scale](float points) { return std::round(points * scale) / scale; };
    const float x = snap(area.min_x + (area.width() - w) / 2.0f);
    const float y = snap(area.min_y + (area.height() - h) / 2.0f);
    const Rect shown{x, y, x + snap(w), y + snap(h)};
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id)),
                                         ImVec2(shown.min_x, shown.min_y), ImVec2(shown.max_x, shown.max_y));
    image_rect_ = shown;
}

}  // namespace vm::ui
