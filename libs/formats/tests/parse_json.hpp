// The tests' JSON text reader: a tree, or a null value and a test failure when the text is
// not JSON.
#pragma once

#include <gtest/gtest.h>

#include <json/value.hpp>
#include <string_view>

namespace vm::test_json {

inline json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
}

}  // namespace vm::test_json
