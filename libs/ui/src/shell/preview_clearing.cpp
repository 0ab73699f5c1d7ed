/*
 * Draws a small progress window near the lower right corner while the preview disk cache reports a
 * clearing under way, and draws nothing otherwise. Each call reads the counts afresh and asks for
 * the next repaint, so the window goes away on the first call after the clearing ends.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <engine/session/session.hpp>
#include <preview/disk_cache.hpp>
#include <preview/media_cache.hpp>
#include <preview/preview_cache.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/progress_window.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/preview_clearing.hpp>

namespace vm::ui::shell::preview_clearing {
namespace {

constexpr std::chrono::milliseconds kRepaint{100};
constexpr float kWindowWidth = 300.0f;
constexpr float kWindowHeight = 64.0f;
constexpr float kRightOffset = 16.0f;
constexpr float kBottomOffset = 56.0f;
constexpr float kBarWidth = 280.0f;
constexpr float kBarHeight = 6.0f;

}  // namespace

void progress(VelmoraApp& app) {
    const auto& previews = app.session().media().previews();
    const preview::DiskCache* disk = previews ? previews->disk() : nullptr;
    // No cache, no disk tier and no clearing all end as an empty value here.
    const std::optional<preview::ClearProgress> now = disk ? disk->clearing() : std::nullopt;
    if (!now) return;
    const kit::Tokens t = kit::Tokens::get();
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    // The pivot of 1, 1 places the window by its lower right corner: on a 1000 by 800 display that
    // corner lies at 984, 744.
    ImGui::SetNextWindowPos(ImVec2(screen.x - kRightOffset, screen.y - kBottomOffset), ImGuiCond_Always,
                            ImVec2(1.0f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight));
    // ImGui takes a window's identity from ### onwards, so a change of language keeps the same
    // window.
    const std::string title = fmt::format("{}###vm-clearing-previews", kit::i18n::tr("Clear Preview Cache"));
    kit::widgets::begin_progress_window(title);
    const std::string label =
        fmt::format("{} · {} / {}", kit::i18n::tr("Clear Preview Cache"), now->done, now->total);
    ImGui::PushStyleColor(ImGuiCol_Text, t.text.packed());
    ImGui::TextUnformatted(label.c_str());
    ImGui::PopStyleColor();
    const ImVec2 min = ImGui::GetItemRectMin();
    // The divisor is at least 1, so a total of zero does not divide by zero; 30 of 120 gives 0.25.
    const float shown =
        static_cast<float>(now->done) / static_cast<float>(std::max<std::uint64_t>(now->total, 1));
    ImGui::ProgressBar(std::min(shown, 1.0f), ImVec2(kBarWidth, kBarHeight), "");
    const ImVec2 max = ImGui::GetItemRectMax();
    kit::widgets::add(std::string_view("progress:clearPreviews"), kit::Rect{min.x, min.y, max.x, max.y});
    ImGui::End();
    app.request_repaint_after(kRepaint);
}

}  // namespace vm::ui::shell::preview_clearing
