/*
 * Draws the keyword tree of the left sidebar and turns clicks on it into commands.
 * keywords_section takes the tree from the app's caches and, when its header is open, hands it to
 * keyword_rows, which calls itself for the children of an open node. Which nodes are open is kept
 * in the toolkit memory between frames. The selected row is read back from the session's filter,
 * so a click sends library.filter and the highlight follows from the session. A right click on a
 * row opens keyword_menu.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <base/utf8.hpp>
#include <catalog/keywords.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/organise/organise.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/left/rows.hpp>
#include <ui/views/left/sidebar.hpp>

#include "sections.hpp"

namespace vm::ui::views::left {
namespace {

void keyword_menu(shell::VelmoraApp& app, const std::string& path) {
    const bool has_active = app.session().active().has_value();
    // Both keyword entries send the same command and differ only in the member that carries the
    // list, so adding "birds" sends {"addKeywords": ["birds"]}.
    const auto set_meta = [&](const char* member) {
        json::Value list = json::Value::array();
        list.push_back(path);
        json::Value p = json::Value::object();
        p.set(member, std::move(list));
        run(app, "photo.setMeta", std::move(p));
    };
    if (menu_entry("Add to Selected Photos", has_active)) set_meta("addKeywords");
    if (menu_entry("Remove from Selected Photos", has_active)) set_meta("removeKeywords");
    ImGui::Separator();
    if (menu_entry("Rename Keyword…"))
        open_dialog(app.state(), dialogs::Dialog{dialogs::organise::RenameKeyword{path, path}});
    if (menu_entry("Merge into…"))
        open_dialog(app.state(), dialogs::Dialog{dialogs::organise::MergeKeywords{{path}, {}}});
    if (menu_entry("Delete Keyword")) {
        json::Value p = json::Value::object();
        p.set("keyword", path);
        run(app, "keyword.delete", std::move(p));
    }
}

void keyword_rows(shell::VelmoraApp& app, const std::vector<catalog::KeywordNode>& nodes, float indent) {
    kit::Memory& memory = kit::toolkit::memory();
    for (const auto& node : nodes) {
        const std::string lower = base::to_lower(node.path);
        // Keyed by the lower-cased path, so a keyword keeps its open state when only its letter
        // case changes. A node that was never toggled counts as closed.
        const std::uint64_t open_key = pair_key("kw-open", lower);
        const bool* remembered = memory.find<bool>(open_key);
        bool open = remembered && *remembered;
        const auto& filter_keyword = app.session().filter().keyword;
        const bool selected = filter_keyword && base::eq_ignore_ascii_case(*filter_keyword, node.path);
        const std::string row_key = "keyword:" + node.path;
        const bool parent = !node.children.empty();
        const std::string popup = "kwMenu:" + node.path;
        const RowSpec spec{row_key,      kit::Icon::Keyword, indent,  node.name,
                           std::nullopt, node.count,         selected};
        // The rest of the row's work is skipped here, but the children of an open node still have
        // to be walked, since each makes this test for itself.
        if (row_left_out(app.state().showCounts, spec, popup)) {
            if (parent && open) keyword_rows(app, node.children, indent + kTreeStep);
            continue;
        }
        // The triangle is tested before the row and painted after it, so a click on it already
        // decides this frame's triangle and children.
        const kit::Rect rect = next_row_rect();
        kit::Response tri;
        if (parent) {
            tri = triangle_hit(rect, static_cast<std::uint32_t>(pair_key("kw-tri", lower)),
                               "keywordToggle:" + node.path, indent);
            if (tri.clicked) {
                open = !open;
                memory.insert<bool>(open_key, open);
            }
        }
        bool shortened = false;
        const kit::Response row = row_sensed(app.state().showCounts, spec, &shortened);
        if (parent) triangle_paint(rect, tri, open, indent);
        if (row.hovered) {
            const std::string tip =
                parent ? fmt::format("{} (includes the keywords below it)", node.path) : node.path;
            if (shortened)
                ImGui::SetTooltip("%s\n%s", node.name.c_str(), tip.c_str());
            else
                ImGui::SetTooltip("%s", tip.c_str());
        }
        if (row.clicked) {
            json::Value p = json::Value::object();
            // A second click on the selected row takes the filter off by sending null.
            if (selected) {
                p.set("keyword", nullptr);
            } else {
                browse_all_photos(app, true);
                p.set("keyword", node.path);
            }
            run(app, "library.filter", std::move(p));
        }
        // ImGui ties the right click to the last item submitted, so this has to follow the row
        // before another item is drawn.
        ImGui::OpenPopupOnItemClick(popup.c_str(), ImGuiPopupFlags_MouseButtonRight);
        if (ImGui::BeginPopup(popup.c_str())) {
            keyword_menu(app, node.path);
            ImGui::EndPopup();
        }
        if (parent && open) keyword_rows(app, node.children, indent + kTreeStep);
    }
}

}  // namespace

void keywords_section(shell::VelmoraApp& app) {
    const auto tree = app.caches().keyword_tree(app.session().catalog());
    // An empty tree leaves out the gap and the header as well.
    if (tree->empty()) return;
    ImGui::Dummy(ImVec2(0.0f, kSectionGap));
    if (sidebar_section_header(app, "keywords", "Keywords").open) keyword_rows(app, *tree, 0.0f);
}

}  // namespace vm::ui::views::left
