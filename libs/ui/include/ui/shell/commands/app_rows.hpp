#pragma once
// A row's handler and availability written as functions of the application, as the table holds them: run
// on the host that registered the rows.

#include <engine/commands/command.hpp>
#include <string_view>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>

namespace vm::ui::commands {

template <UiHandler F>
UiAnswer app_handler(engine::CommandHost& host, std::string_view id, const json::Value& params) {
    return F(static_cast<VelmoraApp&>(host), id, params);
}

template <bool (*F)(VelmoraApp&)>
bool app_enabled(engine::CommandHost& host, std::string_view) {
    return F(static_cast<VelmoraApp&>(host));
}

}  // namespace vm::ui::commands
