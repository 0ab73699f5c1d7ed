#pragma once
// Photo ids as the JSON array the commands take.

#include <catalog/ids.hpp>
#include <json/value.hpp>
#include <span>

namespace vm::ui::views::grid {

json::Value ids_json(std::span<const catalog::PhotoId> ids);

}  // namespace vm::ui::views::grid
