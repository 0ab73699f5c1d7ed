/*
 * Draws single dialog rows with ImGui and records the rectangles of check boxes and text fields by
 * name in the widget registry. Values travel through the caller's variables, and nothing is kept
 * here between frames. A rectangle is read from the last item drawn, so registration must directly
 * follow its widget.
 */
#include "file_rows.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <ui/dialogs/import/tags.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/slider.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::dialogs::file_rows {
namespace {

kit::Rect last_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return kit::Rect{min.x, min.y, max.x, max.y};
}

// ImGui cannot grow a std::string itself. On a resize event this sets the new length and hands
// back the pointer, since resizing may have moved the characters.
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}  // namespace

std::optional<double> slider(const develop::ControlSpec& spec, double value) {
    kit::widgets::SliderOut out;
    kit::widgets::slider(out, spec, true, std::nullopt, value);
    if (!out.changed) return std::nullopt;
    return out.value;
}

bool check(std::string_view label, std::string_view name, bool& value) {
    // The part after ## is not drawn but counts in ImGui's id, so boxes with equal labels stay
    // distinct.
    const std::string shown = fmt::format("{}##{}", kit::i18n::tr(label), name);
    const bool clicked = ImGui::Checkbox(shown.c_str(), &value);
    kit::widgets::add(name, last_rect());
    return clicked;
}

std::uint32_t text(std::string_view id, std::string_view name, std::string_view hint, std::string& value,
                   float width) {
    const std::string hidden = fmt::format("##{}", id);
    // The id comes from the same string the field uses below, and the focus call acts on the next
    // item, so both come before the field.
    const ImGuiID field_id = ImGui::GetID(hidden.c_str());
    if (dialogs::import::take_focus_request(field_id)) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width > 0.0f ? width : -1.0f);
    const std::string hint_text(hint);
    // The size passed counts the terminator, hence capacity plus one.
    ImGui::InputTextWithHint(hidden.c_str(), hint_text.c_str(), value.data(), value.capacity() + 1,
                             ImGuiInputTextFlags_CallbackResize, resize_string, &value);
    kit::widgets::add(fmt::format("field:{}", name), last_rect());
    return field_id;
}

float button_width(std::string_view label) {
    const std::string_view shown = kit::i18n::tr(label);
    return kit::widgets::text_button_width(ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x);
}

void choose_button(shell::VelmoraApp& app, std::string_view name, shell::PickRequest request,
                   std::optional<std::string>& answer) {
    if (!shell::pick::available(app)) return;
    if (!kit::widgets::text_button(name, "Choose…", shell::pick::waiting(app, name)).clicked) return;
    // The callback keeps the address of `answer`, which must therefore outlive the chooser. An
    // empty first path leaves it unchanged.
    shell::pick::ask_for_field(app, name, std::move(request),
                               [slot = &answer](shell::VelmoraApp&, std::vector<std::string> paths) {
                                   if (!paths.front().empty()) *slot = std::move(paths.front());
                               });
}

}  // namespace vm::ui::dialogs::file_rows
