#pragma once
// The parameter conventions of the control methods: a value of the wrong type counts as missing.

#include <cmath>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <ui/kit/input.hpp>

namespace vm::ui::shell::control::param {

// A JSON number finite as a 32-bit float; anything else (a number beyond the float range included)
// is missing.
inline std::optional<float> number(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    const auto f = static_cast<float>(v->number_as_f64());
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

// A non-negative JSON integer.
inline std::optional<std::uint64_t> count(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

// True only for the JSON value true.
inline bool flag(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v != nullptr && v->is_bool() && v->as_bool();
}

inline const std::string* text(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// `alt`, `ctrl`, `shift` and `cmd` (the command key, which is Ctrl here).
inline std::uint8_t modifiers(const json::Value& params) {
    std::uint8_t m = 0;
    if (flag(params, "alt")) m |= kit::input::kAlt;
    if (flag(params, "ctrl") || flag(params, "cmd")) m |= kit::input::kCtrl;
    if (flag(params, "shift")) m |= kit::input::kShift;
    return m;
}

}  // namespace vm::ui::shell::control::param
