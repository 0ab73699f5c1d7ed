/*
 * Draws the sidebar: show sizes the panel and hands its inside to content, which paints the title
 * and opens a scrolling child window for list. In each frame list resets the width slot, draws the
 * sections from top to bottom while their rows note their widths, then settles the widest one,
 * which sizes the child window a frame later. Clicks change nothing directly but go as named
 * commands through run, and the rows pick up the new state when they are next drawn.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <engine/session/session.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/left/album_counts.hpp>
#include <ui/views/left/album_drag.hpp>
#include <ui/views/left/missing_count.hpp>
#include <ui/views/left/rows.hpp>
#include <ui/views/left/sidebar.hpp>
#include <ui/views/left/sidebar_state.hpp>

#include "../../kit/widget_paint.hpp"
#include "sections.hpp"

namespace vm::ui::views::left {
namespace {

using Kind = engine::LibrarySource::Kind;

constexpr float kTitleHeight = 44.0f;
constexpr float kSidebarTitleLeft = 18.0f;
constexpr float kSidebarTitleSize = 15.0f;
constexpr float kNewButtonArea = 50.0f;
constexpr float kNewButtonSide = 26.0f;
// Width changes of up to half a point are ignored, so rounding noise does not keep asking for
// repaints.
constexpr float kSettleTolerance = 0.5f;
constexpr float kScrollZone = 36.0f;
constexpr float kScrollSpeed = 700.0f;
// Caps the time step in seconds, so one slow frame scrolls at most 700 * 0.1 = 70 points.
constexpr float kLongestStep = 0.1f;
constexpr const char* kNewAlbumMenu = "albumNewMenu";

}  // namespace

// The array order is the menu order. Labels stay in English here because menu_entry translates
// them and registers them by their English text.
const std::pair<std::string_view, std::string_view> kCreateEntries[4] = {
    {"Create Album…", "dialog.newAlbum"},
    {"Create Smart Album…", "dialog.smartAlbum"},
    {"Create Smart Album from Filter…", "dialog.newSmartAlbum"},
    {"Create Folder…", "dialog.newFolder"},
};

namespace {

// Takes exactly `h`, because content sets the item spacing to zero.
void gap(float h) {
    ImGui::Dummy(ImVec2(0.0f, h));
}

// `selected` comes from the session's source as list read it at the start of the frame, so after a
// click the highlight moves when the list is next drawn.
void source_row(shell::VelmoraApp& app, std::string_view key, std::string_view label, kit::Icon icon,
                std::optional<std::uint64_t> count, bool selected) {
    const RowSpec spec{key, icon, 0.0f, label, std::nullopt, count, selected};
    // Must come first: a skipped row has already taken its space, and drawing it as well would
    // take it twice.
    if (row_left_out(app.state().showCounts, spec)) return;
    const kit::Response r = row_sensed(app.state().showCounts, spec);
    if (r.clicked) {
        json::Value p = json::Value::object();
        p.set("kind", key);
        run(app, "library.source", std::move(p));
    }
}

// BeginPopup has to run in the same window and ID scope as the OpenPopup call in albums_section,
// and EndPopup belongs only to a BeginPopup that returned true.
void new_album_menu(shell::VelmoraApp& app) {
    if (!ImGui::BeginPopup(kNewAlbumMenu)) return;
    // The dialog commands open each dialog for a new top-level item, with an empty name.
    for (const auto& [label, command] : kCreateEntries)
        if (menu_entry(label)) run(app, command, json::Value::object());
    // Offered only while the top level has an order of its own; albums already listed by name have
    // nothing to go back from.
    if (app.session().catalog().album_children_are_ordered(std::nullopt)) {
        ImGui::Separator();
        if (menu_entry("Sort Albums A–Z", true, "Go back to listing them by name"))
            run(app, "album.sort", json::Value::object());
    }
    ImGui::EndPopup();
}

void albums_section(shell::VelmoraApp& app) {
    // The "albumNew" button at the header's right end, over the header row. It comes before the row,
    // which would otherwise take the pointer over it: the first of two items under the pointer has it.
    const ImVec2 row_at = ImGui::GetCursorScreenPos();
    const float row_right = row_at.x + ImGui::GetContentRegionAvail().x;
    const float* visible_right = kit::toolkit::memory().find<float>(kVisibleRightKey);
    // Keeps the button in view when the list is wider than its window.
    const float right = std::min(row_right, visible_right ? *visible_right : row_right);
    // Centres the button in a 50-point area at the right: its left edge lies (50 + 26) / 2 = 38
    // points in, its right edge 12.
    ImGui::SetCursorScreenPos(ImVec2(right - (kNewButtonArea + kNewButtonSide) / 2.0f,
                                     row_at.y + (kHeaderHeight - kNewButtonSide) / 2.0f));
    const bool create = kit::widgets::icon_button("albumNew", kNewButtonSide, kNewButtonSide, kit::Icon::Plus,
                                                  false, true, "Create Album")
                            .clicked;
    // Puts the cursor back so that the header takes the same row as the button instead of the
    // space after it.
    ImGui::SetCursorScreenPos(row_at);
    const SectionHeader header = sidebar_section_header(app, "albums", "Albums");
    top_level_drop_target(app, header.rect);
    if (create) ImGui::OpenPopup(kNewAlbumMenu);
    new_album_menu(app);

    // Taken before the early return below, so a request made while the section is collapsed is
    // used up and does not scroll the list when it is opened later.
    const std::optional<catalog::AlbumId> reveal_request =
        std::exchange(left::sidebar_state(app).album_to_reveal, std::nullopt);
    if (!header.open) return;
    const auto& catalog = app.session().catalog();
    const AlbumChildren children = catalog.album_children_by_parent();
    std::vector<catalog::AlbumId> reveal;
    if (reveal_request) reveal = reveal_chain(catalog, *reveal_request);
    // The local variable holds the counts while albums_tree works with the raw pointer, which may
    // be null.
    const auto counts = album_counts(kit::toolkit::memory(), catalog, app.session().now(), app.repainter());
    albums_tree(app, children, counts.get(), std::nullopt, reveal, 0.0f);
}

void list(shell::VelmoraApp& app) {
    kit::Memory& memory = kit::toolkit::memory();
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Starting from zero each frame lets the list shrink again once its widest row is gone. Both
    // slots must be set before the first row, which reads one and raises the other.
    memory.insert<float>(kContentWidthNextKey, 0.0f);
    memory.insert<float>(kVisibleRightKey, window->InnerClipRect.Max.x);

    engine::Session& session = app.session();
    const shell::LibraryCounts counts = app.caches().counts(session.catalog());
    const Kind kind = session.source().kind;
    source_row(app, "all", "All Photos", kit::Icon::Landscape, counts.total, kind == Kind::All);
    source_row(app, "recentlyAdded", "Recently Added", kit::Icon::Clock, std::nullopt,
               kind == Kind::RecentlyAdded);
    source_row(app, "picks", "Picks", kit::Icon::Pick, counts.picked, kind == Kind::Picks);
    const std::uint64_t missing = missing_count(memory, session.catalog(), app.frame_time(), app.repainter());
    // With nothing missing the row goes away, unless it is the current source; then it stays so
    // that the selection remains visible.
    if (missing != 0 || kind == Kind::Missing)
        source_row(app, "missing", "Missing Photos", kit::Icon::Folder, missing, kind == Kind::Missing);
    gap(kSectionGap);
    albums_section(app);
    gap(kSectionGap);
    local_section(app);
    const SectionHeader dates = sidebar_section_header(app, "byDate", "By Date");
    if (dates.open) dates_section(app);
    folders_section(app);
    keywords_section(app);
    gap(kSectionGap);
    source_row(app, "recentlyDeleted", "Recently Deleted", kit::Icon::Trash, counts.deleted,
               kind == Kind::RecentlyDeleted);

    const float* next = memory.find<float>(kContentWidthNextKey);
    const float* current = memory.find<float>(kContentWidthKey);
    const float n = next ? *next : 0.0f;
    // Compares in both directions, so the list grows and shrinks. From 240, a new 240.3 is ignored
    // while 260 is stored; this frame's window was sized with the old value, hence the repaint.
    if (std::fabs(n - (current ? *current : 0.0f)) > kSettleTolerance) {
        memory.insert<float>(kContentWidthKey, n);
        app.request_repaint();
    }
}

// Scrolls the current window while an album or photos are dragged near its top or bottom edge.
void drag_auto_scroll(shell::VelmoraApp& app) {
    if (!left::sidebar_state(app).dragged_album && !left::sidebar_state(app).dragged_photos) return;
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui marks an absent pointer with an invalid position, which must not reach the speed
    // calculation.
    if (!ImGui::IsMousePosValid(&io.MousePos)) return;
    const ImRect clip = ImGui::GetCurrentWindow()->InnerClipRect;
    // Only the sides end the scrolling; a pointer above or below the window keeps it at full
    // speed.
    if (io.MousePos.x < clip.Min.x || io.MousePos.x > clip.Max.x) return;
    const float speed = drag_scroll_speed(io.MousePos.y, clip.Min.y, clip.Max.y);
    if (speed == 0.0f) return;
    ImGui::SetScrollY(ImGui::GetScrollY() + speed * std::min(io.DeltaTime, kLongestStep));
    // A pointer held still sends no events, so the scrolling has to ask for its own next frame.
    app.request_repaint();
}

void content(shell::VelmoraApp& app) {
    const kit::Tokens t = kit::Tokens::get();
    // Rows must touch each other without gaps. The style stays pushed until the child window has
    // ended.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy(ImVec2(width, kTitleHeight));
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::semibold(),
                                 kSidebarTitleSize, at.x + kSidebarTitleLeft, at.y + kTitleHeight / 2.0f,
                                 kit::i18n::tr("My Photos"), t.text_strong);
    // The list: as wide as the widest row of the previous frame, at least the visible width.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The scrollbar's width is taken off whether or not it shows, so its coming and going does not
    // change the layout.
    const float visible = avail.x - ImGui::GetStyle().ScrollbarSize;
    const std::optional<float> noted = content_width(kit::toolkit::memory());
    // With 246 points visible, a noted width of 300 scrolls sideways and one of 200 is raised to
    // 246.
    const float w = std::max(visible, noted && !std::isnan(*noted) ? *noted : visible);
    // Applies to the next window begun, so it must come before BeginChild; the zero height leaves
    // the height to the contents.
    ImGui::SetNextWindowContentSize(ImVec2(w, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
    ImGui::BeginChild("left-list", avail, false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoNav);
    drag_auto_scroll(app);
    list(app);
    // ImGui needs this call whatever BeginChild returned.
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

}  // namespace

// Speed rises linearly over the 36 points inside each edge, negative being upwards. Between 100
// and 500, a pointer at 482 gives 18 / 36 * 700 = 350, one at 118 gives -350, and one at 500 or
// below gives 700. In the middle both parts clamp to zero, so the caller's exact comparison with
// zero holds.
float drag_scroll_speed(float pointer_y, float top, float bottom) noexcept {
    const float near_bottom = std::clamp((pointer_y - bottom + kScrollZone) / kScrollZone, 0.0f, 1.0f);
    const float near_top = std::clamp((top - pointer_y + kScrollZone) / kScrollZone, 0.0f, 1.0f);
    return (near_bottom - near_top) * kScrollSpeed;
}

void browse_all_photos(shell::VelmoraApp& app, bool to_all) {
    // Leaves the session alone when all photos are already the source, so no needless command
    // runs.
    if (!to_all || app.session().source().kind == Kind::All) return;
    json::Value p = json::Value::object();
    p.set("kind", "all");
    run(app, "library.source", std::move(p));
}

void show(shell::VelmoraApp& app, const kit::Rect& avail) {
    const kit::Tokens t = kit::Tokens::get();
    const kit::side::SideWidth out =
        kit::side::resizable_side(true, "left_panel", avail, kit::side::PanelFrame{t.panel_fill, t.divider},
                                  kWidthRange, app.state().leftWidth, 0.0f, [&] { content(app); });
    // Written back only on a change, so the stored width stays as it is in other frames.
    if (out.changed) app.state().leftWidth = out.width;
}

// A failed command gives nullopt with or without a toast, so a caller can test the result without
// seeing the error.
std::optional<json::Value> run(shell::VelmoraApp& app, std::string_view name, json::Value params,
                               bool toast_errors) {
    auto result = app.run(name, std::move(params));
    if (result) return std::move(*result);
    if (toast_errors) app.toast_for(result.error(), shell::kConfirmToastSeconds);
    return std::nullopt;
}

bool menu_entry(std::string_view english, bool enabled, std::string_view tooltip, bool as_written) {
    const std::string shown(as_written ? english : kit::i18n::tr(english));
    // The rectangle and hover queries below refer to the last item, so no other item may be
    // submitted between them and this one.
    const bool chosen = ImGui::MenuItem(shown.c_str(), nullptr, false, enabled);
    kit::widgets::add("menuItem:" + std::string(english),
                      kit::Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                                ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y});
    // ImGui does not report a disabled item as hovered by default, so a greyed-out entry shows no
    // tooltip.
    if (!tooltip.empty() && ImGui::IsItemHovered()) {
        const std::string_view tip = kit::i18n::tr(tooltip);
        ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
    }
    return chosen;
}

bool menu_begin(std::string_view english, bool enabled) {
    const std::string shown(kit::i18n::tr(english));
    const bool open = ImGui::BeginMenu(shown.c_str(), enabled);
    // Registered under the English text whether or not the submenu is open, so the name does not
    // change with the language.
    kit::widgets::add("menuItem:" + std::string(english),
                      kit::Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                                ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y});
    return open;
}

}  // namespace vm::ui::views::left
