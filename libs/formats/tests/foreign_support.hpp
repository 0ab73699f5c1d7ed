// Helpers of the foreign-settings tests: JSON comparison with a tolerance on numbers, the member at
// a dotted path, and files written by peer tools into a private folder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <json/value.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sample_support.hpp"

namespace vm::json {
// Failure messages show a value as its compact text.
inline void PrintTo(const Value& v, std::ostream* os) {
    *os << to_string(v);
}
}  // namespace vm::json

namespace vm::formats::foreign_test {

// Equal trees, numbers within 1e-9 of each other (integers and floats alike).
inline bool near(const json::Value& a, const json::Value& b) {
    if (a.is_number() && b.is_number()) return std::abs(a.number_as_f64() - b.number_as_f64()) <= 1e-9;
    if (a.kind() != b.kind()) return false;
    if (a.is_array()) {
        const auto& x = a.as_array();
        const auto& y = b.as_array();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!near(x[i], y[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        const auto& x = a.as_object();
        const auto& y = b.as_object();
        if (x.size() != y.size()) return false;
        for (const auto& [k, v] : x) {
            const auto* w = y.find(k);
            if (w == nullptr || !near(v, *w)) return false;
        }
        return true;
    }
    return a == b;
}

// The member at a dotted path, or null.
inline json::Value at(const json::Value& v, std::string_view path) {
    const json::Value* p = &v;
    while (p != nullptr) {
        const auto dot = path.find('.');
        p = p->find(path.substr(0, dot));
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
    }
    return p != nullptr ? *p : json::Value();
}

// Debian's interpreter (installed by scripts/install-deps) when present: a version manager's shim on
// the path can take a second to start.
inline std::string python() {
    std::error_code ec;
    return std::filesystem::exists("/usr/bin/python3", ec) ? "/usr/bin/python3" : "python3";
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

inline std::string text_of(const std::filesystem::path& p) {
    const auto b = meta::testing::read_file(p);
    return {b.begin(), b.end()};
}

}  // namespace vm::formats::foreign_test
