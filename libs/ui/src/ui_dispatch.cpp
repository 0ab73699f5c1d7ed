#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <ui/app.hpp>
#include <ui/command_table.hpp>
#include <ui/keymap.hpp>
#include <ui/ui_dispatch.hpp>

#include "ui_command_parts.hpp"

namespace vm::ui::menus {
namespace parts {

bool switch_value(const json::Value& params, std::string_view key, bool current) {
    const json::Value* v = params.find(key);
    return v != nullptr && v->is_bool() ? v->as_bool() : !current;
}

std::optional<double> number_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->number_as_f64();
}

std::optional<std::string> text_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
}

std::optional<std::uint64_t> id_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

}  // namespace parts

namespace {

// "app.setShortcut": {"id", "reset"?, "shortcut": text or null}.
UiAnswer set_shortcut(UiState& state, const json::Value& params) {
    const auto id = parts::text_param(params, "id");
    if (!id) return Failed{"missing id"};
    auto& keys = state.settings.keymap;
    base::expected<std::vector<std::string>, std::string> removed = std::vector<std::string>{};
    const json::Value* reset = params.find("reset");
    if (reset != nullptr && reset->is_bool() && reset->as_bool()) {
        removed = keymap::reset(keys, *id);
    } else {
        const json::Value* shortcut = params.find("shortcut");
        if (shortcut == nullptr) return Failed{"missing shortcut (null removes it)"};
        if (!shortcut->is_string() && !shortcut->is_null())
            return Failed{"shortcut must be a string or null"};
        removed = keymap::assign(
            keys, *id,
            shortcut->is_string() ? std::optional<std::string_view>(shortcut->as_string()) : std::nullopt);
    }
    if (!removed) return Failed{removed.error()};
    json::Value v = json::Value::object();
    v.set("id", *id);
    json::Value list = json::Value::array();
    for (auto& other : *removed) list.push_back(std::move(other));
    v.set("removedFrom", std::move(list));
    const auto now = keymap::shortcut_of(keys, *id);
    v.set("shortcut", now ? json::Value(*now) : json::Value());
    return Done{std::move(v)};
}

UiAnswer app_command(VelmoraApp& app, std::string_view id, const json::Value& params) {
    UiState& state = app.state();
    if (id == "app.setShortcut") return set_shortcut(state, params);
    if (id == "app.resetShortcuts") {
        state.settings.keymap.clear();
        return Done{};
    }
    if (id == "app.language.english" || id == "app.language.french") {
        state.language = id == "app.language.english" ? Locale::En : Locale::Fr;
        return Done{};
    }
    if (id == "app.quit") {
        state.quitRequested = true;
        return Done{};
    }
    if (id == "app.export" || id == "app.exportPrevious")
        return Failed{"Export is not available in this build"};
    return NotUi{};
}

}  // namespace

UiAnswer run_ui_command(VelmoraApp& app, std::string_view id, const json::Value& params) {
    if (id == "modelSetup.cancel") return NotUi{};
    for (auto family :
         {parts::view_command, parts::display_command, parts::panel_command, parts::tool_command}) {
        UiAnswer answer = family(app, id, params);
        if (!std::holds_alternative<NotUi>(answer)) return answer;
    }
    UiAnswer answer = app_command(app, id, params);
    if (!std::holds_alternative<NotUi>(answer)) return answer;
    // A table row whose work this build does not carry answers so, by its label.
    if (const UiCommandRow* row = find_row(id))
        return Failed{fmt::format("{}: not available in this build", row->label)};
    if (id == "library.importLightroom" || id == "library.inspectLightroom" || id == "library.browse")
        return Failed{fmt::format("`{}`: Lightroom catalog import is not available in this build", id)};
    return NotUi{};
}

}  // namespace vm::ui::menus
