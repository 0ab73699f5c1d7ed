#pragma once
// The Remove card of the inspector: the mode and brush values of new spots, the selected spot, the
// dust search and its visualisation, and deleting spots.

#include <catalog/ids.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::json {
class Value;
}
namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::remove {

// The spot count line and the selected spot's sub-heading (mode name as written, position from 1,
// count) in the interface language.
std::string spot_count_text(std::size_t spots);
std::string spot_title(std::string_view mode, std::size_t position, std::size_t count);
// The toast after the dust search: the error text, "Healed {} dust spot{}" for a whole "added" of at
// least 1, else "No dust spots found" (in the interface language).
// `result` is null when the search failed with `error`.
std::string dust_toast(const json::Value* result, std::string_view error);

void remove(shell::VelmoraApp& app, catalog::PhotoId photo);

}  // namespace vm::ui::panels::remove
