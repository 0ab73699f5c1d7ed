#pragma once
// A row's handler and availability written as functions of the application, as the table holds them: run
// on the host that registered the rows.

#include <algorithm>
#include <cstddef>
#include <engine/commands/command.hpp>
#include <string_view>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>

namespace vm::ui::shell::commands {

template <UiHandler F>
UiAnswer app_handler(engine::CommandHost& host, std::string_view id, const json::Value& params) {
    return F(static_cast<VelmoraApp&>(host), id, params);
}

// A text a row hands its handler, written in the row (`app_call<&f, RowText("light")>`): made from the
// literal and read as a string_view without a cast.
template <std::size_t N>
struct RowText {
    char chars[N]{};
    constexpr RowText(const char (&text)[N]) { std::copy_n(text, N, chars); }
    constexpr operator std::string_view() const { return {chars, N - 1}; }
};

// A row's handler that runs `F` on the application with the row's own arguments `Args` (a tab, a tool, a
// step, a RowText…), for a command that reads no parameters: each row that names its arguments has a
// handler of its own.
template <auto F, auto... Args>
UiAnswer app_call(engine::CommandHost& host, std::string_view, const json::Value&) {
    return F(static_cast<VelmoraApp&>(host), Args...);
}

template <bool (*F)(VelmoraApp&)>
bool app_enabled(engine::CommandHost& host, std::string_view) {
    return F(static_cast<VelmoraApp&>(host));
}

}  // namespace vm::ui::shell::commands
