// Commands of a session run from JSON text in tests: the result, or a test failure and a null value;
// the error text of a command expected to fail. Text that is not JSON is a test failure too.
#pragma once

#include <gtest/gtest.h>

#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <string>
#include <string_view>

#include "parse_json.hpp"

namespace vm::engine::test_commands {

inline json::Value run(Session& s, std::string_view name, std::string_view params) {
    auto r = s.execute(name, test_json::parse(params));
    EXPECT_TRUE(r) << name << " " << params << ": " << (r ? "" : r.error().to_string());
    return r ? *r : json::Value();
}

inline std::string error_of(Session& s, std::string_view name, std::string_view params) {
    auto r = s.execute(name, test_json::parse(params));
    EXPECT_FALSE(r) << name << " " << params;
    return r ? std::string() : r.error().to_string();
}

}  // namespace vm::engine::test_commands
