/*
 * Draws the strip above a browsed folder's photos: a row of breadcrumbs with the photo count at
 * its right end, then a row with the subfolder switch and, if there are local photos, a button
 * that adds them to the library. The path is cut into crumbs, and a click on one rebuilds the path
 * up to it and runs library.browse. Positions are worked out from the panel's width, and the
 * cursor is left just below the strip for whatever is drawn next.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <engine/session/session.hpp>
#include <engine/view/view.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/grid/folder_header.hpp>

#include "../../kit/widget_paint.hpp"
#include "ids_json.hpp"

namespace vm::ui::views::grid {
namespace {

namespace paint = kit::widgets::paint;

constexpr float kCrumbWidth = 80.0f;
constexpr std::size_t kMaxCrumbs = 4;
constexpr float kRowHeight = 24.0f;
constexpr float kCrumbSize = 13.0f;
constexpr float kFolderCountSize = 12.5f;
// Caps the count's part of the first row, so a long count text cannot push out the breadcrumbs: of
// 400 available pixels it gets at most 180.
constexpr float kCountShare = 0.45f;
constexpr float kPadX = 16.0f;
constexpr float kPadY = 6.0f;
constexpr float kRowGap = 8.0f;
constexpr float kCrumbGap = 4.0f;
constexpr float kActionGap = 12.0f;

kit::Rect item_rect() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return kit::Rect{a.x, a.y, b.x, b.y};
}

// A one-line label `width` × 24 in `colour`, cut with "…" when too long; true when clicked. The whole
// `tip` shows while it is hovered.
bool label_box(std::string_view id, std::string_view text, float width, float size, kit::Rgba colour,
               std::string_view tip, bool clickable) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Every box uses the same "box" label, so the pushed id is what keeps them apart for ImGui.
    ImGui::PushID(id.data(), id.data() + id.size());
    // ImGui does not accept a button of zero width, hence the minimum of 1. The button draws
    // nothing itself; the text is painted over it, cut to the width asked for.
    const bool clicked = ImGui::InvisibleButton("box", ImVec2(std::max(width, 1.0f), kRowHeight));
    ImGui::PopID();
    const std::string shown = kit::widgets::one_line(text, kit::widgets::Font{false, size}, width);
    paint::text_at(*ImGui::GetWindowDrawList(), paint::regular(), size, at.x, at.y + kRowHeight / 2.0f, shown,
                   colour);
    if (ImGui::IsItemHovered()) {
        if (clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The length is passed along because a string_view need not be null-terminated, and the
        // fixed format keeps a "%" in a folder name from being read as a directive.
        if (!tip.empty()) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
    }
    return clicked && clickable;
}

}  // namespace

std::vector<std::string> folder_breadcrumbs(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs one step past the end so that the last name is stored even without a closing separator.
    // Empty pieces are dropped: "/a//b/" gives "a" and "b".
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        if (i > start) out.emplace_back(path.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

std::size_t crumbs_shown(float width) noexcept {
    // Allows one crumb per 80 pixels, from 1 to 4: a width of 250 gives 3, 30 gives 1 and 1000
    // gives 4. A negative width is raised to 0 first, as casting a negative number to size_t would
    // not be valid.
    const float n = std::floor(std::max(width, 0.0f) / kCrumbWidth);
    return std::clamp<std::size_t>(static_cast<std::size_t>(n), 1, kMaxCrumbs);
}

std::string crumb_path(std::string_view path, const std::vector<std::string>& crumbs, std::size_t index) {
    // The crumbs do not carry the leading slash, so it is put back here: "/photos/trips/lake" with
    // index 1 gives "/photos/trips". An index past the end gives all the crumbs.
    std::string out = path.starts_with('/') ? "/" : "";
    for (std::size_t i = 0; i <= index && i < crumbs.size(); ++i) {
        if (i > 0) out += '/';
        out += crumbs[i];
    }
    return out;
}

void folder_header(shell::VelmoraApp& app, std::string_view count_text, const engine::Browse& browse,
                   std::span<const catalog::PhotoId> visible, std::size_t local_count) {
    const kit::Tokens tokens = kit::Tokens::get();
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float panel_width = ImGui::GetContentRegionAvail().x;
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // Both rows are counted in advance, 12 + 48 + 8 = 68 pixels, because the background has to be
    // painted before the content that lies on it.
    const float height = kPadY * 2.0f + kRowHeight * 2.0f + kRowGap;
    dl.AddRectFilled(top, ImVec2(top.x + panel_width, top.y + height), tokens.surface_fill.packed());
    const float avail = panel_width - 2.0f * kPadX;
    ImGui::SetCursorScreenPos(ImVec2(top.x + kPadX, top.y + kPadY));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kCrumbGap, kRowGap));

    // First row: breadcrumbs, then the count.
    const float count_w =
        std::min(std::ceil(paint::text_size(paint::regular(), kFolderCountSize, count_text).x),
                 std::floor(kCountShare * avail));
    // Keeps 8 pixels free between the breadcrumbs and the count, and stays at 0 in a very narrow
    // panel.
    const float box = std::floor(std::max(avail - count_w - 8.0f, 0.0f));
    const std::vector<std::string> crumbs = folder_breadcrumbs(browse.path);
    const std::size_t shown = crumbs_shown(box);
    // The leading crumbs are the ones dropped, so the current folder stays visible: with 6 crumbs
    // and room for 4, two are hidden behind "…" and the loop starts at index 2.
    const std::size_t hidden = crumbs.size() > shown ? crumbs.size() - shown : 0;
    const float row_left = ImGui::GetCursorScreenPos().x;
    if (hidden > 0) {
        label_box("crumbs-hidden", "…  ›", paint::text_size(paint::regular(), kCrumbSize, "…  ›").x + 2.0f,
                  kCrumbSize, tokens.text_muted, browse.path, false);
        ImGui::SameLine();
    }
    // The extra 8 pixels are the item gaps of 4 on either side of the separator; its own box is
    // therefore sep - 8 wide.
    const float sep = paint::text_size(paint::regular(), kCrumbSize, "›").x + 8.0f;
    for (std::size_t i = hidden; i < crumbs.size(); ++i) {
        const float used = ImGui::GetCursorScreenPos().x - row_left;
        const auto r = static_cast<float>(crumbs.size() - i);
        // Splits what is left of the row among the r crumbs still to draw, less the separators
        // between them: 300 pixels, 3 crumbs and a sep of 20 give (300 - 40) / 3, so 86 each. A
        // short name takes less than its share, and as the used width is measured anew each time,
        // later crumbs gain the rest.
        const float w = std::floor(std::max((box - used - (r - 1.0f) * sep) / r, 0.0f));
        const bool last = i + 1 == crumbs.size();
        const std::string id = fmt::format("crumb:{}", i);
        if (label_box(id, crumbs[i],
                      std::min(w, paint::text_size(paint::regular(), kCrumbSize, crumbs[i]).x + 2.0f),
                      kCrumbSize, last ? tokens.text_strong : tokens.text, browse.path, true)) {
            json::Value p = json::Value::object();
            p.set("path", crumb_path(browse.path, crumbs, i));
            (void)app.run("library.browse", std::move(p));
        }
        kit::widgets::add(id, item_rect());
        ImGui::SameLine();
        if (!last) {
            label_box(fmt::format("crumb-sep-{}", i), "›", sep - 8.0f, kCrumbSize, tokens.text_muted, "",
                      false);
            ImGui::SameLine();
        }
    }
    // Placed from the right edge, so the count stays put however wide the breadcrumbs turn out.
    ImGui::SetCursorScreenPos(ImVec2(top.x + kPadX + avail - count_w, top.y + kPadY));
    label_box("grid-count", count_text, count_w, kFolderCountSize, tokens.text_muted, count_text, false);
    kit::widgets::add(std::string("grid:count"), item_rect());

    // Second row: the subfolder switch and the add button.
    ImGui::SetCursorScreenPos(ImVec2(top.x + kPadX, top.y + kPadY + kRowHeight + kRowGap));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kActionGap, kRowGap));
    // The checkbox flips this copy; browse itself is not touched, and the new value goes out with
    // the command.
    bool subfolders = browse.subfolders;
    if (ImGui::Checkbox(std::string(kit::i18n::tr("Include subfolders")).c_str(), &subfolders)) {
        json::Value p = json::Value::object();
        p.set("path", browse.path);
        p.set("subfolders", subfolders);
        (void)app.run("library.browse", std::move(p));
    }
    kit::widgets::add(std::string("check:includeSubfolders"), item_rect());
    if (local_count != 0) {
        ImGui::SameLine();
        const std::string label = kit::i18n::format("Add {} to My Photos", local_count);
        const bool add = ImGui::SmallButton(label.c_str());
        kit::widgets::add(std::string("button:addToLibrary"), item_rect());
        if (add) {
            std::vector<catalog::PhotoId> local;
            // The ids are gathered only after a click. Those the catalog does not hold or that are
            // not local are passed over, and the toast's number is the count of ids sent.
            for (const catalog::PhotoId id : visible)
                if (const auto p = app.session().catalog().photo(id); p && p->local) local.push_back(id);
            const std::size_t n = local.size();
            json::Value p = json::Value::object();
            p.set("ids", ids_json(local));
            const auto result = app.run("photo.addToLibrary", std::move(p));
            const std::string_view s = n == 1 ? "" : "s";
            app.toast_for(!result ? result.error() : kit::i18n::format("Added {} photo{} to My Photos", n, s),
                          shell::kConfirmToastSeconds);
        }
    }
    // Takes back both spacing changes, the one for the first row and the one for the second.
    ImGui::PopStyleVar(2);
    kit::widgets::add(std::string("grid:folderHeader"),
                      kit::Rect{top.x, top.y, top.x + panel_width, top.y + height});
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + height));
    // ImGui wants an item after the cursor has been moved by hand, so that the window's content
    // size takes in the new position; an empty one is enough.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

}  // namespace vm::ui::views::grid
