/*
 * Paints a face crop by asking the session for a job and the renderer for its texture; until both
 * exist it returns false and draws nothing, so callers retry in a later frame.
 */
#include "crop.hpp"

#include <imgui.h>

#include <cmath>
#include <engine/session/session.hpp>
#include <preview/job.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>

namespace vm::ui::views::people {

bool paint_crop(shell::VelmoraApp& app, ImDrawList& dl, const kit::Rect& tile, std::uint64_t photo,
                const geom::Rect& face, float ppp) {
    // Rounds up to whole pixels, at least one: 48.5 points at scale 1.5 give 73.
    const auto size = static_cast<std::uint64_t>(std::ceil(std::max(ppp * tile.width(), 1.0f)));
    auto job = app.session().face_job(catalog::PhotoId{photo}, face, size);
    if (!job) return false;
    const shell::render::Tex* tex = app.renderer().variant(std::move(*job));
    if (tex == nullptr) return false;
    dl.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id)),
                ImVec2(tile.min_x, tile.min_y), ImVec2(tile.max_x, tile.max_y));
    return true;
}

float pixels_per_point() {
    const float s = ImGui::GetIO().DisplayFramebufferScale.x;
    // An unset scale of zero would shrink crops to one pixel.
    return s > 0.0f ? s : 1.0f;
}

}  // namespace vm::ui::views::people
