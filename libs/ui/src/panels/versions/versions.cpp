/*
 * Lists a photo's versions under a create button and Named/Auto tabs, last in the list first. A
 * version is known by its index in the full photo.versions, which most commands take as "index",
 * so filtering and reversing must not renumber it. The tab lives in ImGui's window storage and the
 * menu's index in the toolkit's memory, since both must outlast a frame. row() opens the popup,
 * and version_menu(), called once after the rows, draws it.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <preview/job.hpp>
#include <string>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/versions/versions.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/state.hpp>
#include <utility>

#include "../../kit/widget_paint.hpp"
#include "../edit/inset.hpp"
#include "../menu_entry.hpp"

namespace vm::ui::panels::versions {
namespace {

// The card's content lines up with its heading.
constexpr edit::Margins kVersionCardMargins{24.0f, 22.0f, 0.0f, 0.0f};
constexpr float kCreateGap = 8.0f;
constexpr float kTabsGap = 6.0f;
constexpr float kVersionRowHeight = 58.0f;
constexpr float kRowCorner = 4.0f;
constexpr float kHoverShade = 0.7f;
constexpr float kBoxLeft = 4.0f;
// 5 above, the 48 of the box and 5 below fill the row's height of 58.
constexpr float kBoxTop = 5.0f;
constexpr float kBoxWidth = 72.0f;
constexpr float kBoxHeight = 48.0f;
constexpr float kBoxCorner = 2.0f;
constexpr float kTextGap = 10.0f;
constexpr float kNameDrop = 18.0f;
constexpr float kNameSize = 13.0f;
constexpr float kTimeDrop = 38.0f;
constexpr float kTimeSize = 11.0f;
constexpr float kTextRightReserve = 24.0f;
constexpr float kMarkSide = 14.0f;
constexpr float kMarkInset = 14.0f;
constexpr std::uint64_t kPreviewSize = 160;
constexpr const char* kTabKey = "versions-tab";
constexpr const char* kVersionMenuId = "version-menu";
// One slot serves all rows, as a single popup is shared between them.
constexpr std::uint64_t kMenuIndexKey = kit::memory_key("version-menu-index");

// The index is into the unfiltered photo.versions, not a row's position in the tab on show.
json::Value version_params(std::size_t i) {
    json::Value p = json::Value::object();
    p.set("index", static_cast<std::uint64_t>(i));
    return p;
}

// Nothing is renamed at this point: the prompt receives the command's name, its parameters with
// the index already set, the current name and the key "name".
void rename_prompt(shell::VelmoraApp& app, const catalog::Version& v, std::size_t i) {
    dialogs::prompt::prompt(app, "Rename Version", "Version name", v.name, "version.rename",
                            version_params(i), "name");
}

// The part of a texture that fills a box of `box_aspect`, centred: (u0, v0, u1, v1).
std::array<float, 4> cover_uv(float box_aspect, float tex_aspect) {
    // A wider texture loses its sides: in a 1.5 box, a texture of aspect 2 keeps a width of 0.75,
    // from u 0.125 to 0.875.
    if (tex_aspect > box_aspect) {
        const float w = box_aspect / tex_aspect;
        return {(1.0f - w) / 2.0f, 0.0f, (1.0f + w) / 2.0f, 1.0f};
    }
    // A taller one loses top and bottom: a square texture in a 1.5 box keeps about 0.667, from v
    // 0.167 to 0.833. Equal aspects also come here and keep the whole texture.
    const float h = tex_aspect / box_aspect;
    return {0.0f, (1.0f - h) / 2.0f, 1.0f, (1.0f + h) / 2.0f};
}

// Fills the background first, so each early return below leaves a plain box: no settings, no job
// or no texture.
void preview_box(shell::VelmoraApp& app, const catalog::Photo& photo, const catalog::Version& v,
                 const kit::Rect& box) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(ImVec2(box.min_x, box.min_y), ImVec2(box.max_x, box.max_y), t.field_fill.packed(),
                     kBoxCorner);
    if (!v.settings) return;
    auto job = app.session().variant_job(photo.id, *v.settings, kPreviewSize);
    if (!job) return;
    // Asked again on each frame the row is drawn, so the picture appears once a texture is
    // returned.
    const shell::render::Tex* tex = app.renderer().variant(std::move(*job));
    if (tex == nullptr) return;
    // The lower bound of 1 on the height prevents a division by zero.
    const float tex_aspect =
        static_cast<float>(tex->width) / static_cast<float>(std::max<std::uint32_t>(tex->height, 1));
    // Takes the aspect from the constants (72 / 48 = 1.5), not from `box`, so the rectangle row()
    // passes must keep those proportions.
    const auto uv = cover_uv(kBoxWidth / kBoxHeight, tex_aspect);
    dl.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id)),
                ImVec2(box.min_x, box.min_y), ImVec2(box.max_x, box.max_y), ImVec2(uv[0], uv[1]),
                ImVec2(uv[2], uv[3]));
}

void version_menu(shell::VelmoraApp& app, const catalog::Photo& photo) {
    // EndPopup may be called only if BeginPopup returned true, hence the return before it.
    if (!ImGui::BeginPopup(kVersionMenuId)) return;
    // Read from memory because the popup stays open for many frames after the right-click that
    // chose the row.
    const auto i =
        static_cast<std::size_t>(kit::toolkit::memory().get_or_default<std::size_t>(kMenuIndexKey));
    // The list can shrink while the menu is open. A remembered index of 2 with two versions left
    // draws no entries.
    if (i < photo.versions.size()) {
        if (menu_entry("Restore")) (void)app.run("version.restore", version_params(i));
        if (menu_entry("Update with Current Settings")) (void)app.run("version.update", version_params(i));
        if (menu_entry("Rename…")) rename_prompt(app, photo.versions[i], i);
        // Identifies the version by name, unlike the index-based commands around it.
        if (menu_entry("Set as Before")) {
            json::Value p = json::Value::object();
            p.set("source", "version");
            p.set("name", photo.versions[i].name);
            (void)app.run("beforeAfter.setBefore", std::move(p));
        }
        ImGui::Separator();
        if (menu_entry("Delete")) (void)app.run("version.delete", version_params(i));
    }
    ImGui::EndPopup();
}

void row(shell::VelmoraApp& app, const catalog::Photo& photo, std::size_t i, float width) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const catalog::Version& v = photo.versions[i];
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Reserves the row in the layout. `at` is read first because this call moves the cursor.
    ImGui::ItemSize(ImVec2(width, kVersionRowHeight));
    const kit::Rect r{at.x, at.y, at.x + width, at.y + kVersionRowHeight};
    // Serves as both the ImGui id and the registered widget name. The index makes it distinct for
    // each row.
    const std::string name = fmt::format("version:{}", i);
    const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
    kit::widgets::add(name, r);
    // Compares whole settings by value, so two versions with equal settings are both marked.
    // Missing settings on either side mean not current.
    const bool current = v.settings && photo.develop && *v.settings == *photo.develop;

    // Painted before the box and text, because the draw list stacks shapes in call order.
    if (resp.hovered)
        dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y),
                         kit::widgets::paint::scaled(t.button_hover_fill, kHoverShade).packed(), kRowCorner);
    const kit::Rect box{r.min_x + kBoxLeft, r.min_y + kBoxTop, r.min_x + kBoxLeft + kBoxWidth,
                        r.min_y + kBoxTop + kBoxHeight};
    preview_box(app, photo, v, box);
    const float text_x = box.max_x + kTextGap;
    // Keeps long names off the 24 at the right edge. The check mark lies within it, from 7 to 21
    // in from the edge (centre 14, side 14).
    dl.PushClipRect(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x - kTextRightReserve, r.max_y), true);
    kit::widgets::paint::text_at(dl, kit::widgets::paint::semibold(), kNameSize, text_x, r.min_y + kNameDrop,
                                 v.name, t.text_strong);
    kit::widgets::paint::text_at(dl, kit::widgets::paint::regular(), kTimeSize, text_x, r.min_y + kTimeDrop,
                                 version_time(v.created), t.text_muted);
    dl.PopClipRect();
    if (current) {
        const float cx = r.max_x - kMarkInset;
        const float cy = (r.min_y + r.max_y) / 2.0f;
        kit::icons::paint(
            dl, kit::Rect{cx - kMarkSide / 2, cy - kMarkSide / 2, cx + kMarkSide / 2, cy + kMarkSide / 2},
            kit::Icon::Check, t.text_strong);
    } else if (resp.hovered && v.settings) {
        const std::string label = kit::i18n::format("Version: {}", v.name);
        // Set only while a row that isn't current is hovered and has settings. Nothing in this
        // function clears it.
        app.state().hoverPreview = shell::UiState::HoverPreview{v.settings, label};
    }
    if (resp.hovered)
        ImGui::SetTooltip("%s",
                          std::string(kit::i18n::tr(current ? "The photo has these settings"
                                                            : "Click to restore · double-click to rename"))
                              .c_str());
    // The double-click is tested first, so a frame that reports both opens the prompt without also
    // restoring. A single click on the current version does nothing.
    if (resp.double_clicked)
        rename_prompt(app, v, i);
    else if (resp.clicked && !current)
        (void)app.run("version.restore", version_params(i));
    // Stores the index before opening, for version_menu() to read. The popup's id depends on
    // ImGui's id stack, so an id pushed around the rows alone would keep the menu from being
    // found.
    if (resp.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        kit::toolkit::memory().insert(kMenuIndexKey, i);
        ImGui::OpenPopup(kVersionMenuId);
    }
}

}  // namespace

std::string version_time(std::string_view created) {
    return kit::i18n::short_time(created);
}

void versions(shell::VelmoraApp& app, const catalog::Photo& photo) {
    const edit::Inset inset(kVersionCardMargins);
    const kit::Tokens t = kit::Tokens::get();
    if (kit::widgets::text_button("versionCreate", "Create Version", false).clicked)
        (void)app.run("version.create", json::Value::object());
    ImGui::Dummy(ImVec2(0.0f, kCreateGap));

    ImGuiStorage& memory = *ImGui::GetStateStorage();
    const ImGuiID tab_key = ImGui::GetID(kTabKey);
    // Starts on the Named tab until a choice has been stored in this window.
    const bool show_auto = memory.GetBool(tab_key, false);
    const auto autos = static_cast<std::size_t>(std::count_if(
        photo.versions.begin(), photo.versions.end(), [](const catalog::Version& v) { return v.auto_; }));
    // Can't go below zero, as the automatic versions are counted from the same list. Five versions
    // with two automatic give "Named (3)" and "Auto (2)".
    const std::size_t named = photo.versions.size() - autos;
    const std::string named_label = kit::i18n::format("Named ({})", named);
    const std::string auto_label = fmt::format("Auto ({})", autos);
    const std::array<kit::widgets::SegmentOption, 2> tabs{kit::widgets::SegmentOption{named_label, "named"},
                                                          kit::widgets::SegmentOption{auto_label, "auto"}};
    // show_auto has been read already, so a new choice takes effect on the next frame.
    if (const auto chosen = kit::widgets::segmented("versionsTab", tabs, show_auto ? 1 : 0, tabs.size()))
        memory.SetBool(tab_key, *chosen == 1);
    ImGui::Dummy(ImVec2(0.0f, kTabsGap));

    const float width = ImGui::GetContentRegionAvail().x;
    bool any = false;
    // Skipping leaves `k` as the index in the full list: for named, auto, named, the Named tab
    // draws rows 2 and 0.
    for (std::size_t k = photo.versions.size(); k-- > 0;) {
        if (photo.versions[k].auto_ != show_auto) continue;
        any = true;
        row(app, photo, k, width);
    }
    // Also reached when versions exist but all belong to the other tab.
    if (!any) {
        ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
        ImGui::TextUnformatted(
            std::string(kit::i18n::tr(show_auto ? "No automatic versions."
                                                : "No versions yet. Create one to keep this look."))
                .c_str());
        ImGui::PopStyleColor();
        // Registers the rectangle of the last item, so no other item may be drawn between the text
        // and this call.
        kit::widgets::add(std::string("text:versionsEmpty"), kit::widgets::last_item());
    }
    // Called outside the loop, so the menu is drawn once and doesn't depend on which rows the tab
    // shows.
    version_menu(app, photo);
}

}  // namespace vm::ui::panels::versions
