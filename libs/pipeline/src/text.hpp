#pragma once
// The canonical text of values hashed into stage keys: type and field names in declaration order,
// numbers in shortest round-trip form, lists bracketed and comma-separated.

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace vm::pipeline::text {

inline void field(std::string& out, std::string_view name) {
    out += name;
    out += '=';
}
inline void num(std::string& out, std::string_view name, double v) {
    field(out, name);
    fmt::format_to(std::back_inserter(out), "{};", v);
}
inline void num(std::string& out, std::string_view name, std::uint64_t v) {
    field(out, name);
    fmt::format_to(std::back_inserter(out), "{};", v);
}
inline void flag(std::string& out, std::string_view name, bool v) {
    field(out, name);
    out += v ? "true;" : "false;";
}
inline void none(std::string& out, std::string_view name) {
    field(out, name);
    out += "none;";
}

}  // namespace vm::pipeline::text
