/*
 * Lets the user drag an album or folder in the left panel onto another row or onto the top level.
 * A row calls album_drag_over, which asks drop_kind where a drop would land, draws the mark and
 * runs the move or reorder command on release. The sidebar state's dragged_album carries the drag
 * across rows and frames, and the toolkit memory holds the time at which hovering over a closed
 * folder began. album_drag_feedback ends the drag on release, so it has to run after the drop
 * targets of the same frame, or they would find no drag.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <engine/session/session.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/left/album_drag.hpp>
#include <ui/views/left/rows.hpp>
#include <ui/views/left/sidebar_state.hpp>

#include "../../kit/widget_paint.hpp"
#include "sections.hpp"

namespace vm::ui::views::left {

// Parents walked up at most when looking for a folder's ancestors, so that a loop in damaged data ends.
constexpr std::size_t kAncestorWalk = 64;

// The starting folder counts as inside itself, so asking about an album and itself gives true. An
// empty folder, meaning the top level, gives false, and an id the catalog does not know ends the
// walk.
bool inside(const catalog::Catalog& catalog, std::optional<catalog::AlbumId> folder, catalog::AlbumId album) {
    std::optional<catalog::AlbumId> at = folder;
    for (std::size_t step = 0; at && step <= kAncestorWalk; ++step) {
        if (*at == album) return true;
        const catalog::Album* a = catalog.album(*at);
        at = a ? a->parent : std::nullopt;
    }
    return false;
}
namespace {

constexpr double kSpringSeconds = 0.6;
constexpr auto kSpringCheck = std::chrono::milliseconds(100);
constexpr float kMarkRadius = 3.0f;
constexpr float kMarkStroke = 1.5f;
constexpr float kLineWidth = 2.0f;
constexpr float kDragIconLeft = 18.0f;
constexpr float kInsetX = 8.0f;
constexpr float kRowInsetY = 1.0f;
constexpr float kTopInsetY = 3.0f;
constexpr float kRounding = 4.0f;
constexpr float kTopLabelRoom = 56.0f;
constexpr float kTopLabelSize = 12.5f;
constexpr float kBadgeRounding = 10.0f;
constexpr float kBadgeSize = 12.0f;
const ImVec2 kBadgeOffset{14.0f, 10.0f};
const ImVec2 kBadgePadding{9.0f, 3.0f};

std::uint64_t hover_key(catalog::AlbumId id) {
    return pair_key("album-hover", std::to_string(id.value));
}

// An empty id becomes a JSON null, which tells the commands "top level" as a parent and "no
// following album" as before.
json::Value album_value(std::optional<catalog::AlbumId> id) {
    return id ? json::Value(id->value) : json::Value();
}

ImRect clip_rect() {
    return ImGui::GetCurrentWindow()->InnerClipRect;
}

// The lower and right edges are left out, so a pointer on the border of two touching rows belongs
// to just one of them. The clip test keeps the scrolled-away part of a row from taking a drop.
bool pointer_over(const kit::Rect& r) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    if (!ImGui::IsMousePosValid(&p)) return false;
    const ImRect clip = clip_rect();
    return p.x >= r.min_x && p.x < r.max_x && p.y >= r.min_y && p.y < r.max_y && clip.Contains(p);
}

bool primary_released() {
    return ImGui::IsMouseReleased(ImGuiMouseButton_Left);
}

// Folders suffice for clearing hover times, because drop_kind answers Into for folders alone and
// only that case starts a time.
std::vector<catalog::AlbumId> all_folders(const catalog::Catalog& catalog) {
    std::vector<catalog::AlbumId> ids;
    for (const auto& [id, album] : catalog.albums)
        if (album.folder) ids.push_back(id);
    return ids;
}

// The drag ends whether or not the command worked, which also keeps later rows of this frame from
// acting on the same release. Only a move that worked asks for the album to be revealed.
void finish_drop(shell::VelmoraApp& app, catalog::AlbumId id, bool ok) {
    forget_hover(all_folders(app.session().catalog()));
    if (ok) {
        left::sidebar_state(app).album_to_reveal = id;
        app.request_repaint();
    }
    left::sidebar_state(app).dragged_album.reset();
}

void drop_album(shell::VelmoraApp& app, catalog::AlbumId id, std::optional<catalog::AlbumId> parent) {
    json::Value p = json::Value::object();
    p.set("id", json::Value(id.value));
    p.set("parent", album_value(parent));
    finish_drop(app, id, run(app, "album.move", std::move(p), true).has_value());
}

}  // namespace

// Turns the pointer's height in the target row, 0 at the top and 1 at the bottom, into a place for
// the drop; an empty answer refuses it. A folder over a folder may go before, into or after it, an
// album over a folder goes into it, an album over an album goes before or after, and a folder over
// an album is refused.
std::optional<DropKind> drop_kind(const catalog::Catalog& catalog, catalog::AlbumId dragged,
                                  const catalog::Album& target, float fraction, std::optional<bool> open) {
    const catalog::Album* d = catalog.album(dragged);
    if (!d) return std::nullopt;
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    bool into = false;
    if (d->folder == target.folder) {
        if (target.id == dragged) return std::nullopt;
        const float t = target.folder ? kFolderAfter : kAlbumAfter;
        // The middle band of a folder takes the drop in. An open folder does so down to its bottom
        // edge, since what follows it on screen is its own children and not its next sibling.
        into = target.folder && f >= kFolderBefore && (f < t || open.value_or(false));
    } else if (!d->folder && target.folder) {
        into = true;
    } else {
        return std::nullopt;
    }
    if (into) {
        if (d->parent == target.id) return std::nullopt;
        // Without this a folder dropped on itself or on one of its descendants would become its
        // own ancestor.
        if (inside(catalog, target.id, dragged)) return std::nullopt;
        return DropKind{DropKind::Into, target.id};
    }
    // Landing beside the target means getting the target's parent, so the same loop has to be
    // ruled out from there.
    if (inside(catalog, target.parent, dragged)) return std::nullopt;
    const auto siblings = catalog.album_children(target.parent);
    const auto it = std::find_if(siblings.begin(), siblings.end(),
                                 [&](const catalog::Album* a) { return a->id == target.id; });
    if (it == siblings.end()) return std::nullopt;
    const float t = target.folder ? kFolderAfter : kAlbumAfter;
    if (f < t) {
        // A drop that would change nothing is refused. With siblings A, B, C, dragging A to the
        // upper part of B gives no mark, while the lower part gives After with before set to C.
        if (it != siblings.begin() && (*(it - 1))->id == dragged) return std::nullopt;
        return DropKind{DropKind::Before, target.id};
    }
    if (it + 1 != siblings.end() && (*(it + 1))->id == dragged) return std::nullopt;
    auto next = it + 1;
    while (next != siblings.end() && (*next)->id == dragged) ++next;
    DropKind k{DropKind::After, std::nullopt};
    // before names the sibling that will follow the dragged one. It stays empty at the end of the
    // list, or when the next sibling is of the other kind, such as an album after a folder.
    if (next != siblings.end() && (*next)->folder == d->folder) k.before = (*next)->id;
    return k;
}

// Handles one row during a drag, the drop included. It answers true just when this call has opened
// a closed folder through open, and the caller then has to store that. A null open means the row
// has nothing to unfold.
bool album_drag_over(shell::VelmoraApp& app, const kit::Response& row, const catalog::Album& target,
                     bool* open, float indent) {
    if (!left::sidebar_state(app).dragged_album) return false;
    kit::Memory& memory = kit::toolkit::memory();
    const std::uint64_t hover = hover_key(target.id);
    if (!pointer_over(row.rect)) {
        // Leaving the row clears its hover time; otherwise a later visit would count the time in
        // between and open the folder at once.
        memory.insert<std::optional<double>>(hover, std::nullopt);
        return false;
    }
    const auto& catalog = app.session().catalog();
    // The height is taken as at least 1 so that an empty row does not divide by zero. A pointer 6
    // below the top of a row 24 high gives 0.25.
    const float f = (ImGui::GetIO().MousePos.y - row.rect.min_y) / std::max(row.rect.height(), 1.0f);
    const auto kind = drop_kind(catalog, *left::sidebar_state(app).dragged_album, target, f,
                                open ? std::optional<bool>(*open) : std::nullopt);
    if (!kind) {
        memory.insert<std::optional<double>>(hover, std::nullopt);
        return false;
    }
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const catalog::AlbumId dragged = *left::sidebar_state(app).dragged_album;
    if (kind->kind != DropKind::Into) {
        // An edge band only reorders, so moving there from the middle starts the opening delay
        // anew.
        memory.insert<std::optional<double>>(hover, std::nullopt);
        const float x = row.rect.min_x + kDragIconLeft + indent;
        const float y = kind->kind == DropKind::Before ? row.rect.min_y + 0.5f : row.rect.max_y - 0.5f;
        dl.AddCircle(ImVec2(x, y), kMarkRadius, t.drop_highlight.packed(), 0, kMarkStroke);
        // The max keeps the line from running backwards when the visible width ends left of the
        // circle.
        dl.AddLine(ImVec2(x + kMarkRadius, y),
                   ImVec2(std::max(clip_rect().Max.x - kInsetX, x + kMarkRadius), y),
                   t.drop_highlight.packed(), kLineWidth);
        if (primary_released()) {
            json::Value p = json::Value::object();
            p.set("id", json::Value(dragged.value));
            p.set("parent", album_value(target.parent));
            p.set("before", album_value(kind->before));
            finish_drop(app, dragged, run(app, "album.reorder", std::move(p), true).has_value());
        }
        return false;
    }
    bool spring = false;
    if (open && !*open) {
        auto& started = memory.get_or_default<std::optional<double>>(hover);
        // The first frame over the folder notes the time. With a start at 10.0, a frame at 10.5
        // only asks for another look, and one at 10.7 has passed the 0.6 seconds and opens the
        // folder.
        if (!started) started = app.frame_time();
        if (app.frame_time() - *started >= kSpringSeconds) {
            *open = true;
            spring = true;
        } else {
            app.request_repaint_after(kSpringCheck);  // the delay is checked again while the pointer rests
        }
    }
    dl.AddRect(ImVec2(row.rect.min_x + kInsetX, row.rect.min_y + kRowInsetY),
               ImVec2(row.rect.max_x - kInsetX, row.rect.max_y - kRowInsetY), t.drop_highlight.packed(),
               kRounding, 0, kMarkStroke);
    if (primary_released()) drop_album(app, dragged, target.id);
    return spring;
}

void top_level_drop_target(shell::VelmoraApp& app, const kit::Rect& header) {
    if (!left::sidebar_state(app).dragged_album) return;
    const catalog::Album* d = app.session().catalog().album(*left::sidebar_state(app).dragged_album);
    // An album without a parent is at the top level already, so the header offers it no target.
    if (!d || !d->parent) return;
    kit::widgets::add(std::string("albumDrop:top"), header);
    const bool hovered = pointer_over(header);
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const ImVec2 a(header.min_x + kInsetX, header.min_y + kTopInsetY);
    const ImVec2 b(header.max_x - kInsetX, header.max_y - kTopInsetY);
    if (hovered)
        dl.AddRect(a, b, t.drop_highlight.packed(), kRounding, 0, kMarkStroke);
    else
        dl.AddRect(a, b, kit::widgets::paint::scaled(t.text_muted, 0.5f).packed(), kRounding, 0, 1.0f);
    // The label is placed from the visible right edge: a header ending at 300 in a window clipped
    // at 240 puts it at 240 - 56 = 184.
    const float x = std::min(header.max_x, clip_rect().Max.x) - kTopLabelRoom;
    kit::widgets::paint::text_at(dl, kit::widgets::paint::regular(), kTopLabelSize, x,
                                 (header.min_y + header.max_y) / 2.0f, kit::i18n::tr("Top Level"),
                                 t.text_muted, true);
    if (hovered && primary_released()) drop_album(app, *left::sidebar_state(app).dragged_album, std::nullopt);
}

// Looks entries up without creating them, so folders that were never hovered leave nothing in the
// memory.
void forget_hover(const std::vector<catalog::AlbumId>& ids) {
    kit::Memory& memory = kit::toolkit::memory();
    for (const auto id : ids)
        if (auto* h = memory.find<std::optional<double>>(hover_key(id))) h->reset();
}

void album_drag_feedback(shell::VelmoraApp& app) {
    if (!left::sidebar_state(app).dragged_album) return;
    const ImGuiIO& io = ImGui::GetIO();
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // Escape cancels without a command. A button that is up with no release seen in this frame
    // ends the drag too, so it cannot stay stuck to the pointer.
    if (escape || primary_released() || !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        left::sidebar_state(app).dragged_album.reset();
        forget_hover(all_folders(app.session().catalog()));
        return;
    }
    // The album may leave the catalog during a drag; no badge is drawn then, but the drag lasts
    // until one of the endings above.
    const catalog::Album* album = app.session().catalog().album(*left::sidebar_state(app).dragged_album);
    if (!album || !ImGui::IsMousePosValid(&io.MousePos)) return;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const kit::Tokens t = kit::Tokens::get();
    ImFont* font = kit::widgets::paint::semibold();
    const ImVec2 text = kit::widgets::paint::text_size(font, kBadgeSize, album->name);
    const ImVec2 min(io.MousePos.x + kBadgeOffset.x, io.MousePos.y + kBadgeOffset.y);
    const ImVec2 max(min.x + text.x + 2 * kBadgePadding.x, min.y + text.y + 2 * kBadgePadding.y);
    // The foreground list lies over all windows and is not clipped to the panel, so the badge can
    // follow the pointer anywhere.
    ImDrawList& dl = *ImGui::GetForegroundDrawList();
    dl.AddRectFilled(min, max, t.drop_highlight.packed(), kBadgeRounding);
    dl.AddText(font, kBadgeSize, ImVec2(min.x + kBadgePadding.x, min.y + kBadgePadding.y), IM_COL32_WHITE,
               album->name.c_str());
    kit::widgets::add(std::string("dragAlbum"), kit::Rect{min.x, min.y, max.x, max.y});
}

}  // namespace vm::ui::views::left
