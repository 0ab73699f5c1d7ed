#pragma once
// The readers of a command's parameters that the rows' handlers share: each key read as the kind it must
// hold, else nothing.

#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui::shell::commands {

// A switch key: set or cleared by a JSON boolean; anything else (or nothing) toggles `current`.
bool switch_value(const json::Value& params, std::string_view key, bool current);
std::optional<double> number_param(const json::Value& params, std::string_view key);
std::optional<std::string> text_param(const json::Value& params, std::string_view key);
std::optional<std::uint64_t> id_param(const json::Value& params, std::string_view key);

}  // namespace vm::ui::shell::commands
