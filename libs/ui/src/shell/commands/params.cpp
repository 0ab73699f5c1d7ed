/*
 * Reads typed values from a command's parameters, treating a key of the wrong type like a missing
 * one.
 */
#include <ui/shell/commands/params.hpp>

namespace vm::ui::shell::commands {

// Without a bool under the key this is a toggle: with `current` true, an absent key gives false,
// and so does a number.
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
    // Only the unsigned integer kind counts as an id, so no negative number or text gets through.
    if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

}  // namespace vm::ui::shell::commands
