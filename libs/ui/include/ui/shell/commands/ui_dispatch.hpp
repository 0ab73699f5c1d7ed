#pragma once
// The dispatcher of the interface's own commands. `VelmoraApp::run` asks it first and hands the
// engine only what it answers as not a UI command.

#include <json/value.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::menus {

struct NotUi {
    friend bool operator==(const NotUi&, const NotUi&) = default;
};
struct Done {
    json::Value result;
    friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
};
using UiAnswer = std::variant<NotUi, Done, Failed>;

// Runs the UI command `id` (compared exactly) with `params` on the application. Ids of the command
// table, "section.<name>" and "tool.<name>" are taken; any other id is NotUi. The menus' availability
// is not consulted.
UiAnswer run_ui_command(VelmoraApp& app, std::string_view id, const json::Value& params);

}  // namespace vm::ui::menus
