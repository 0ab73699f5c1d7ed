#pragma once
// The model in use of a kind: what its select command chooses, and what is chosen instead when the
// model in use is removed.

#include <base/expected.hpp>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::models {

// The model a select command's parameters choose: none for an absent or null `id`, the id when
// `choosable` takes it. The refusal is "`id` must be a model id or null" for another type, or
// `not_installed`.
base::expected<std::optional<std::string>, std::string> chosen(
    const json::Value& params, const std::function<bool(const std::string&)>& choosable,
    std::string_view not_installed);

// After `removed` is removed: the first of `installed` (choosable ids, in their listing's order) other
// than it, or none.
std::optional<std::string> replacement(const std::vector<std::string>& installed, std::string_view removed);

}  // namespace vm::models
