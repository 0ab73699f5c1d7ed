#pragma once
// Tolerant readers of the face commands' answers: a member of the wanted kind, or nothing.

#include <cstdint>
#include <json/value.hpp>
#include <optional>

namespace vm::ui::kit::json_read {

// A non-negative integer.
inline std::optional<std::uint64_t> unsigned_of(const json::Value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->kind() == json::Kind::U64) return v->as_u64();
    if (v->kind() == json::Kind::I64 && v->as_i64() >= 0) return static_cast<std::uint64_t>(v->as_i64());
    return std::nullopt;
}

inline std::optional<double> number_of(const json::Value* v) {
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->number_as_f64();
}

inline bool bool_of(const json::Value* v) {
    return v != nullptr && v->is_bool() && v->as_bool();
}

}  // namespace vm::ui::kit::json_read
