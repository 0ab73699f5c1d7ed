// The second window's content: the loupe job of the active photo at the window's size in the Second
// slot, one render in flight at a time, and meanwhile the best picture already there.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <engine/session/session.hpp>
#include <preview/job.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/second/second.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::second {
namespace {

// Pixel limits for each side of a render; the default cap stands in when the texture limit is
// given as 0.
constexpr std::uint64_t kMinSide = 64;
constexpr std::uint64_t kMaxCap = 4096;
constexpr std::uint64_t kDefaultCap = 2048;
constexpr std::uint32_t kPriority = 95;
constexpr float kTextSize = 14.0f;
constexpr kit::Rgba kGrey{160, 160, 160};
constexpr bool kCrop = true;

// A slot may still hold the picture of another photo, so a texture counts only if its photo is
// `id`. The render key is not compared, so an older render of the same photo passes.
const shell::render::Tex* of_photo(const shell::render::Renderer& r, const shell::render::Slot& slot,
                                   catalog::PhotoId id) {
    const shell::render::Tex* t = r.texture(slot);
    return t != nullptr && t->photo == id ? t : nullptr;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> render_size(float width, float height, float pixels_per_point,
                                                    std::uint64_t max_texture) {
    const std::uint64_t cap = max_texture == 0 ? kDefaultCap : std::clamp(max_texture, kMinSide, kMaxCap);
    const auto side = [&](float points) {
        const float px = points * pixels_per_point;
        // The minimum is taken before the conversion, because converting a float too large for the
        // integer is undefined. NaN, infinity, zero and negative sizes become 0 and then 64. With
        // a cap of 2048, 800 points at 2 pixels per point give 1600, and 1500 points give 2048.
        const std::uint64_t whole = std::isfinite(px) && px > 0.0f
                                        ? static_cast<std::uint64_t>(std::min(px, static_cast<float>(cap)))
                                        : 0;
        return std::clamp(whole, kMinSide, cap);
    };
    return {side(width), side(height)};
}

void body(shell::VelmoraApp& app, const kit::Rect& rect) {
    kit::widgets::add(std::string_view("view:secondWindow"), rect);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto& session = app.session();
    const auto active = session.active();
    if (!active) {
        kit::widgets::paint::text_centred(*dl, kit::widgets::paint::regular(), kTextSize, rect,
                                          kit::i18n::tr("No photo selected"), kGrey);
        return;
    }
    auto& renderer = app.renderer();
    const shell::render::Slot slot = shell::render::Slot::of(shell::render::Kind::Second);
    const auto [w, h] = render_size(rect.width(), rect.height(), detail::pixels_per_point(), 0);
    if (auto job = session.loupe_job(*active, w, h, kCrop)) {
        const shell::render::Tex* shown = renderer.texture(slot);
        const bool current = shown != nullptr && shown->key == job->key;
        // While the slot is in `wanted()` nothing is sent, so a job whose key changes meanwhile
        // goes out in a later frame. The key is compared above, before the job is moved from.
        if (!current && !renderer.wanted().contains(slot)) renderer.request(slot, std::move(*job), kPriority);
    }
    const shell::render::Tex* tex = of_photo(renderer, slot, *active);
    if (tex == nullptr) tex = of_photo(renderer, shell::render::Slot::of(shell::render::Kind::Main), *active);
    if (tex == nullptr) tex = of_photo(renderer, shell::render::Slot::thumb(*active), *active);
    if (tex == nullptr) tex = of_photo(renderer, shell::render::Slot::thumb_quick(*active), *active);
    // The size check also guards the divisions below.
    if (tex == nullptr || tex->width == 0 || tex->height == 0) return;
    // The smaller ratio fits the whole picture without distortion: 2000x1000 in a 1000x800 area
    // gives min(0.5, 0.8) = 0.5, so 1000x500 with 150 points free above and below.
    const float scale = std::min(rect.width() / static_cast<float>(tex->width),
                                 rect.height() / static_cast<float>(tex->height));
    const float iw = static_cast<float>(tex->width) * scale;
    const float ih = static_cast<float>(tex->height) * scale;
    const float x = (rect.min_x + rect.max_x - iw) / 2;
    const float y = (rect.min_y + rect.max_y - ih) / 2;
    dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id)), ImVec2(x, y),
                 ImVec2(x + iw, y + ih));
}

}  // namespace vm::ui::views::second
