// A JSON text a test wrote, parsed: a text that does not parse fails the test and gives null.
#pragma once

#include <gtest/gtest.h>

#include <json/value.hpp>
#include <string_view>

namespace vm::ui::testing {

inline json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::Value();
}

}  // namespace vm::ui::testing
