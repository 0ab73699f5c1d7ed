#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <engine/session/session.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/rules_editor/rules_editor.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/caches.hpp>
#include <ui/views/chips/chips.hpp>

namespace vm::ui::smart_album {
namespace {

constexpr float kNameGap = 6.0f;
constexpr float kRulesHeight = 360.0f;
constexpr float kStatusGap = 4.0f;

const char* plural(std::uint64_t n) {
    return n == 1 ? "" : "s";
}

void coloured(const std::string& text, Rgba colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace

std::string match_line(std::uint64_t count) {
    return i18n::format("{} photo{} match · updates automatically as photos change", count, plural(count));
}

std::string now_line(std::uint64_t count) {
    return i18n::format("{} photo{} now · updates automatically as photos change", count, plural(count));
}

std::string status_line(VelmoraApp& app, const dialog::SmartAlbum& d) {
    const auto problems = d.rules.problems();
    if (!problems.empty()) return problems.front();
    const auto& catalog = app.session().catalog();
    catalog::Filter filter;
    filter.rule_set = d.rules;
    if (d.editing)
        if (const catalog::Album* album = catalog.album(*d.editing); album && album->smart)
            filter.library_folder = album->smart->library_folder;
    return match_line(app.caches().match_count(catalog, filter, app.session().now()));
}

void body(VelmoraApp& app, dialog::SmartAlbum& d) {
    const Tokens t = Tokens::get();
    ImGui::SetNextItemWidth(-1.0f);
    const std::string hint(i18n::tr("Name"));
    ImGui::InputTextWithHint("##smartName", hint.c_str(), &d.name);
    widgets::add(std::string("field:smartName"), Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                                                      ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y});
    ImGui::Dummy(ImVec2(0.0f, kNameGap));
    ImGui::BeginChild("smart-rules", ImVec2(0.0f, kRulesHeight), false);
    rules_editor::edit(d.rules, "rules", 0);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0.0f, kStatusGap));
    coloured(status_line(app, d), t.text_muted);
}

void from_filter_body(VelmoraApp& app, dialog::SmartAlbumFromFilter& d, bool& confirm) {
    const Tokens t = Tokens::get();
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::SetKeyboardFocusHere();
    const std::string hint(i18n::tr("Name"));
    ImGui::InputTextWithHint("##smartFromFilterName", hint.c_str(), &d.name);
    if (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) confirm = true;
    engine::Session& session = app.session();
    const catalog::Filter filter = session.view_rules();
    const std::uint64_t count = app.caches().match_count(session.catalog(), filter, session.now());
    const std::string rules = chips::filter_label(filter, session.catalog());
    coloured(i18n::format("Matches: {}", rules), t.text);
    coloured(now_line(count), t.text_muted);
}

}  // namespace vm::ui::smart_album
