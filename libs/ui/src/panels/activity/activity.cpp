/*
 * Draws a photo's edit history as clickable rows, with the last step on top. A left click restores
 * the step; a right click stores its index in the toolkit's memory and opens a popup, which
 * `step_menu` draws after the rows. The index has to live in that memory because the popup stays
 * open over many frames, while the locals here last for one.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/activity/activity.hpp>
#include <ui/shell/app.hpp>
#include <utility>
#include <vector>

#include "../../kit/widget_paint.hpp"
#include "../edit/inset.hpp"
#include "../menu_entry.hpp"

namespace vm::ui::panels::activity {
namespace {

// The card's content lines up with its heading.
constexpr edit::Margins kCardMargins{24.0f, 22.0f, 0.0f, 0.0f};
constexpr float kActivityRowHeight = 24.0f;
constexpr float kCorner = 3.0f;
constexpr float kActivityIconSide = 16.0f;
constexpr float kIconDrop = 4.0f;
constexpr float kLabelLeft = 24.0f;
constexpr float kLabelSize = 12.5f;
constexpr const char* kMenuId = "history-step-menu";
constexpr std::uint64_t kMenuStepKey = kit::memory_key("history-step-menu-index");

json::Value index_params(std::size_t i) {
    json::Value p = json::Value::object();
    p.set("index", static_cast<std::uint64_t>(i));
    return p;
}

// Draws the popup only while it is open; `EndPopup` may be called only after `BeginPopup` returned
// true.
void step_menu(shell::VelmoraApp& app, const catalog::Photo& photo) {
    if (!ImGui::BeginPopup(kMenuId)) return;
    const std::size_t i = kit::toolkit::memory().get_or_default<std::size_t>(kMenuStepKey);
    // The history can become shorter while the popup is open, so the stored index is checked again
    // in each frame.
    if (i < photo.history.size()) {
        if (menu_entry("Copy History Step Settings to Before")) {
            json::Value p = index_params(i);
            p.set("source", "history");
            (void)app.run("beforeAfter.setBefore", std::move(p));
        }
        if (menu_entry("Create Version from Step")) {
            // The label is copied before the restore runs, so the version's name does not depend
            // on what that command does to the history. The restore comes before the create so
            // that the version starts from this step.
            const std::string name = photo.history[i].label;
            (void)app.run("history.restore", index_params(i));
            json::Value p = json::Value::object();
            p.set("name", name);
            (void)app.run("version.create", std::move(p));
        }
        ImGui::Separator();
        if (menu_entry("Clear History")) (void)app.run("history.clear", json::Value::object());
    }
    ImGui::EndPopup();
}

}  // namespace

void activity(shell::VelmoraApp& app, const catalog::Photo& photo) {
    const edit::Inset inset(kCardMargins);
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // Returning here also skips `step_menu`, so an empty history shows no popup.
    if (photo.history.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
        ImGui::TextUnformatted(std::string(kit::i18n::tr("No edits yet.")).c_str());
        ImGui::PopStyleColor();
        return;
    }
    // Name and built-in flag of each preset, gathered once for all rows because `history_label`
    // takes the list on each call.
    std::vector<std::pair<std::string, bool>> presets;
    presets.reserve(app.session().presets().size());
    for (const auto& p : app.session().presets()) presets.emplace_back(p.name, p.builtin);
    const float width = ImGui::GetContentRegionAvail().x;
    // Counts down without wrapping the unsigned index: three steps give 2, 1, 0.
    for (std::size_t k = photo.history.size(); k-- > 0;) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Moves the cursor past the row, so the row's origin has to be read before this.
        ImGui::ItemSize(ImVec2(width, kActivityRowHeight));
        const kit::Rect row{at.x, at.y, at.x + width, at.y + kActivityRowHeight};
        // The index makes the name distinct per row, and it serves both as the ImGui ID and as the
        // registered name.
        const std::string name = fmt::format("history:{}", k);
        const kit::Response r = kit::interact(ImGui::GetID(name.c_str()), row, kit::Sense::Click);
        kit::widgets::add(name, row);
        // Painted first so that the icon and the label lie on top of the fill.
        if (r.hovered)
            dl.AddRectFilled(ImVec2(row.min_x, row.min_y), ImVec2(row.max_x, row.max_y),
                             t.button_hover_fill.packed(), kCorner);
        // A drop of 4 above the 16 high icon leaves 4 below it in the 24 high row, which centres
        // it.
        kit::icons::paint(dl,
                          kit::Rect{row.min_x, row.min_y + kIconDrop, row.min_x + kActivityIconSide,
                                    row.min_y + kIconDrop + kActivityIconSide},
                          kit::Icon::Clock, t.text_soft);
        kit::widgets::paint::text_at(dl, kit::widgets::paint::regular(), kLabelSize, row.min_x + kLabelLeft,
                                     (row.min_y + row.max_y) / 2.0f,
                                     kit::i18n::history_label(photo.history[k].label, presets), t.text);
        if (r.clicked) (void)app.run("history.restore", index_params(k));
        // The row senses plain clicks only, so the right button is read from ImGui directly, on
        // the frame it goes down.
        if (r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
            kit::toolkit::memory().insert(kMenuStepKey, k);
            ImGui::OpenPopup(kMenuId);
        }
    }
    // Runs at the same ID level as `OpenPopup` above, since ImGui resolves the popup's name
    // against the ID stack.
    step_menu(app, photo);
}

}  // namespace vm::ui::panels::activity
