/*
 * Reads the optional model id out of a request's parameters, and picks a fallback id when a model
 * is removed.
 */
#include <models/choice.hpp>

namespace vm::models {

base::expected<std::optional<std::string>, std::string> chosen(
    const json::Value& params, const std::function<bool(const std::string&)>& choosable,
    std::string_view not_installed) {
    // A missing `id` and an explicit null both succeed with an empty optional, so callers can tell
    // "no model" from a bad request.
    const json::Value* given = params.find("id");
    if (given == nullptr || given->is_null()) return std::optional<std::string>();
    if (!given->is_string()) return base::unexpected(std::string("`id` must be a model id or null"));
    if (!choosable(given->as_string())) return base::unexpected(std::string(not_installed));
    return std::optional<std::string>(given->as_string());
}

std::optional<std::string> replacement(const std::vector<std::string>& installed, std::string_view removed) {
    // List order decides: {"a", "b"} without "a" gives "b", and {"a"} without "a" gives nullopt.
    for (const std::string& id : installed)
        if (id != removed) return id;
    return std::nullopt;
}

}  // namespace vm::models
