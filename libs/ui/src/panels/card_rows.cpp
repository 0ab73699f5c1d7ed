/*
 * Small building blocks for inspector cards, each drawing with ImGui or talking to the session on
 * the caller's behalf. Drawn items are registered by name right after they are submitted, and
 * commands go through the app with JSON parameters.
 */
#include "card_rows.hpp"

#include <imgui.h>

#include <algorithm>
#include <develop/settings.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>

#include "../kit/widget_paint.hpp"

namespace vm::ui::panels::card {

// Reads ImGui's last item, so call it directly after the widget, before another item is submitted.
void register_last(std::string_view name) {
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    kit::widgets::add(name, kit::Rect{lo.x, lo.y, hi.x, hi.y});
}

void muted_text(std::string_view text, float size, const kit::Tokens& tokens) {
    ImGui::PushFont(kit::widgets::paint::regular());
    ImGui::PushStyleColor(ImGuiCol_Text, tokens.text_muted.packed());
    // Taken after the font is pushed, because `GetFontSize` reports the current font: size 11 over
    // a 22 point font gives 0.5. The lower limit avoids a division by zero.
    const float scale = size / std::max(ImGui::GetFontSize(), 1.0f);
    ImGui::SetWindowFontScale(scale);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    // Goes back to 1, not to a scale the caller may have set.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

std::optional<bool> check(std::string_view id, std::string_view label, bool value) {
    bool v = value;
    // ImGui hides what follows "##"; it keeps boxes with equal labels apart.
    const std::string text = std::string(kit::i18n::tr(label)) + "##" + std::string(id);
    const bool changed = ImGui::Checkbox(text.c_str(), &v);
    register_last("check:" + std::string(id));
    // Unticking returns an optional holding false, so callers test the optional before its value.
    return changed ? std::optional<bool>(v) : std::nullopt;
}

develop::DevelopSettings shown_settings(shell::VelmoraApp& app, catalog::PhotoId photo) {
    const auto stored = app.session().develop_of(photo);
    return stored ? *stored : develop::DevelopSettings{};
}

void delete_index(shell::VelmoraApp& app, std::string_view command, std::size_t index) {
    json::Value params = json::Value::object();
    params.set("index", static_cast<std::uint64_t>(index));
    (void)app.run(command, std::move(params));
}

}  // namespace vm::ui::panels::card
