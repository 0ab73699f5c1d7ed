/*
 * Draws the group headers and stack pills of the grid and the label that follows dragged photos,
 * and turns clicks on them into commands. Headers and pills follow one pattern: claim a rectangle
 * for the pointer under a hashed id, paint with the hover state that comes back, and act on a
 * click last. A header selects its run's photos directly through the engine, while a pill sends a
 * toggle command with a JSON id list. The drag label instead reads the sidebar's shared drag
 * state, and also ends the drag.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <catalog/date_groups.hpp>
#include <catalog/stacks.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/grid/groups.hpp>
#include <ui/views/left/sidebar_state.hpp>

#include "../../kit/widget_paint.hpp"
#include "ids_json.hpp"

namespace vm::ui::views::grid {
namespace {

namespace paint = kit::widgets::paint;

constexpr float kLabelLeft = 8.0f;
constexpr float kLabelSize = 15.0f;
constexpr float kCountSize = 12.5f;
constexpr float kCountGap = 10.0f;
constexpr float kPillText = 11.0f;
constexpr float kPillHeight = 20.0f;
constexpr float kPillPad = 20.0f;
constexpr float kPillRadius = 10.0f;
const ImVec2 kPillOffset{5.0f, 5.0f};
const ImVec2 kPillOffsetSquare{10.0f, 26.0f};
// Opacity of the black pill out of 255: about 65% at rest and 86% under the pointer.
constexpr std::uint8_t kGroupPillShade = 165;
constexpr std::uint8_t kPillShadeHover = 220;
constexpr float kLayersIcon = 14.0f;
constexpr float kDragLabel = 12.0f;
const ImVec2 kDragOffset{14.0f, 10.0f};

// The hash of the text seeds the hash of the two numbers, so equal numbers under different texts
// give different ids. The toolkit's id stack plays no part, so an id stays the same whichever
// window or scope asks for it.
ImGuiID id_of(std::string_view text, std::uint64_t a, std::uint64_t b = 0) {
    const std::uint64_t parts[2] = {a, b};
    return ImHashData(parts, sizeof parts, ImHashStr(text.data(), text.size()));
}

}  // namespace

std::string group_count_text(std::uint64_t count) {
    return fmt::format("· {} photo{}", count, count == 1 ? "" : "s");
}

// `position` counts from zero and is shown from one: the second photo of an open stack of three
// reads "2/3", and the same stack collapsed reads "3".
std::string stack_text(bool collapsed, std::size_t position, std::size_t size) {
    return collapsed ? fmt::format("{}", size) : fmt::format("{}/{}", position + 1, size);
}

// The part of the visible list a run covers, as a view into that list, so it must not outlive it.
// A run reaching past the end is cut: start 8 and count 5 over 10 photos gives the last 2, and a
// start beyond the end gives none.
std::span<const catalog::PhotoId> run_photos(const catalog::DateRun& run,
                                             std::span<const catalog::PhotoId> visible) {
    const std::size_t first = std::min<std::uint64_t>(run.start, visible.size());
    // Comparing the count with what is left, rather than adding first, keeps a huge count from
    // overflowing.
    const std::size_t last = run.count > visible.size() - first ? visible.size() : first + run.count;
    return visible.subspan(first, last - first);
}

// `visible` must be the list the run was made from, since the run holds only positions in it. The
// grid calls this with `pinned` before it draws the cells, so that the pinned header claims the
// pointer ahead of the photos scrolling beneath it.
void group_header(shell::VelmoraApp& app, const catalog::DateRun& run,
                  std::span<const catalog::PhotoId> visible, const kit::Rect& rect, bool pinned) {
    const kit::Tokens tokens = kit::Tokens::get();
    // The pinned copy and the header in the flow can both be drawn in one frame for the same run,
    // so the flag goes into the id to keep their hover and click states apart.
    const kit::Response r =
        kit::interact(id_of("group-header", run.start, pinned ? 1 : 0), rect, kit::Sense::Click, false);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // Cells scroll under the pinned copy, so it needs an opaque-looking ground and a dividing
    // line. Only the header in the flow is registered by name, which leaves one entry per group
    // key.
    if (pinned) {
        dl.AddRectFilled(ImVec2(rect.min_x, rect.min_y), ImVec2(rect.max_x, rect.max_y),
                         tokens.surface_fill.packed());
        dl.AddLine(ImVec2(rect.min_x, rect.max_y - 0.5f), ImVec2(rect.max_x, rect.max_y - 0.5f),
                   tokens.divider.packed());
    } else {
        kit::widgets::add(fmt::format("group:{}", run.key.empty() ? "unknown" : run.key), rect);
    }
    const float mid = (rect.min_y + rect.max_y) / 2.0f;
    const std::string label = kit::i18n::date_group_label(run.key, false);
    paint::text_at(dl, paint::semibold(), kLabelSize, rect.min_x + kLabelLeft, mid, label,
                   r.hovered ? tokens.text_strong : tokens.text);
    // The count starts where the measured label ends, so it moves with the length of the date
    // text.
    const float after =
        rect.min_x + kLabelLeft + paint::text_size(paint::semibold(), kLabelSize, label).x + kCountGap;
    paint::text_at(dl, paint::regular(), kCountSize, after, mid, group_count_text(run.count),
                   tokens.text_muted);
    if (!r.clicked) return;
    using engine::cmd::library::SelectMode;
    const ImGuiIO& io = ImGui::GetIO();
    // The selection covers the whole run, including photos scrolled off screen. Shift, Ctrl and
    // Super all add the run to the selection, and a plain click replaces it.
    const auto photos = run_photos(run, visible);
    const engine::cmd::library::Select call{
        {photos.begin(), photos.end()},
        std::nullopt,
        io.KeyShift || io.KeyCtrl || io.KeySuper ? SelectMode::Add : SelectMode::Replace};
    (void)app.answer("library.select", engine::cmd::library::select(app.session(), call));
}

void stack_badge(shell::VelmoraApp& app, catalog::PhotoId photo, catalog::StackId stack, std::size_t position,
                 const kit::Rect& cell, bool square) {
    const catalog::Stack* s = catalog::stack(app.session().catalog(), stack);
    // A stack the catalog doesn't find draws nothing and claims no pointer area.
    if (s == nullptr) return;
    const kit::Tokens tokens = kit::Tokens::get();
    const std::string text = stack_text(s->collapsed, position, s->photos.size());
    const ImVec2 ts = paint::text_size(paint::semibold(), kPillText, text);
    // The square grid places the pill lower in the cell, 26 units down instead of 5.
    const ImVec2 off = square ? kPillOffsetSquare : kPillOffset;
    const kit::Rect pill{cell.min_x + off.x, cell.min_y + off.y, cell.min_x + off.x + ts.x + kPillPad,
                         cell.min_y + off.y + kPillHeight};
    // The id comes from the photo, not the stack, because each photo of an open stack carries its
    // own pill.
    const kit::Response r = kit::interact(id_of("stack-badge", photo.value), pill, kit::Sense::Click, false);
    if (r.hovered)
        ImGui::SetTooltip("%s", std::string(kit::i18n::tr(s->collapsed ? "Stack — click to expand (S)"
                                                                       : "Stack — click to collapse (S)"))
                                    .c_str());
    kit::widgets::add(fmt::format("stack:{}", photo.value), pill);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(ImVec2(pill.min_x, pill.min_y), ImVec2(pill.max_x, pill.max_y),
                     kit::Rgba{0, 0, 0, r.hovered ? kPillShadeHover : kGroupPillShade}.packed(), kPillRadius);
    // An outline marks the first photo of an open stack; collapsed stacks go without it.
    if (position == 0 && !s->collapsed)
        dl.AddRect(ImVec2(pill.min_x + 0.5f, pill.min_y + 0.5f), ImVec2(pill.max_x - 0.5f, pill.max_y - 0.5f),
                   tokens.drop_highlight.packed(), kPillRadius, 0, 1.0f);
    kit::icons::paint(dl,
                      kit::Rect{pill.min_x + 6.0f, pill.min_y + 3.0f, pill.min_x + 6.0f + kLayersIcon,
                                pill.min_y + 3.0f + kLayersIcon},
                      kit::Icon::Layers, kit::Rgba{255, 255, 255});
    paint::text_at(dl, paint::semibold(), kPillText, pill.min_x + 24.0f, (pill.min_y + pill.max_y) / 2.0f,
                   text, kit::Rgba{255, 255, 255});
    if (!r.clicked) return;
    // One photo's id is enough to name the stack to toggle. The command runs after the last use of
    // `s`, which was looked up in the catalog before the change.
    json::Value p = json::Value::object();
    p.set("ids", ids_json(std::span<const catalog::PhotoId>(&photo, 1)));
    (void)app.run("stack.toggle", std::move(p));
}

// Nothing happens unless the sidebar state holds dragged photos.
void drag_feedback(shell::VelmoraApp& app) {
    if (!left::sidebar_state(app).dragged_photos) return;
    const ImGuiIO& io = ImGui::GetIO();
    bool released = false;
    bool down = false;
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) {
        released = released || io.MouseReleased[b];
        down = down || io.MouseDown[b];
    }
    // Any button's release ends the drag. Testing that no button is held also ends it when the
    // release fell in a frame where this function didn't run. Code that takes the drop must read
    // the dragged photos before this call clears them.
    if (released || !down) {
        left::sidebar_state(app).dragged_photos.reset();
        return;
    }
    // Without a valid pointer position the label is skipped, but the drag goes on.
    if (!ImGui::IsMousePosValid()) return;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const std::size_t n = left::sidebar_state(app).dragged_photos->size();
    const std::string text = fmt::format("{} photo{}", n, n == 1 ? "" : "s");
    ImGui::SetNextWindowPos(ImVec2(io.MousePos.x + kDragOffset.x, io.MousePos.y + kDragOffset.y));
    // The window takes no input, so it can't steal hover from the drop targets under the pointer.
    ImGui::Begin("drag-photos", nullptr,
                 ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoDecoration |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    const ImVec2 ts = paint::text_size(paint::semibold(), kDragLabel, text);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Text added straight to the draw list takes up no layout space, so this gives the auto-sized
    // window its size.
    ImGui::Dummy(ts);
    ImGui::GetWindowDrawList()->AddText(paint::semibold(), kDragLabel, at,
                                        kit::Tokens::get().text_strong.packed(), text.c_str());
    ImGui::End();
}

}  // namespace vm::ui::views::grid
