// The readers of a command's parameters: each takes its key only when it holds the kind it reads, and a
// switch key set by a boolean, else toggled.

#include <gtest/gtest.h>

#include <cstdint>
#include <json/value.hpp>
#include <limits>
#include <optional>
#include <string>
#include <ui/shell/commands/params.hpp>

#include "parsed_json.hpp"

namespace vm::ui::shell::commands {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace params_test {
namespace {

using testing::parsed;

constexpr std::uint64_t kLargestId = std::numeric_limits<std::uint64_t>::max();

TEST(CommandParams, EachReaderTakesOnlyTheKindItReads) {
    struct Case {
        const char* params;
        std::optional<std::string> text;
        std::optional<double> number;
        std::optional<std::uint64_t> id;
    };
    const Case cases[] = {
        {R"({"k":"7"})", "7", std::nullopt, std::nullopt},
        {R"({"k":""})", "", std::nullopt, std::nullopt},
        {R"({"k":7})", std::nullopt, 7.0, 7},
        {R"({"k":0})", std::nullopt, 0.0, 0},
        {R"({"k":18446744073709551615})", std::nullopt, static_cast<double>(kLargestId), kLargestId},
        {R"({"k":-7})", std::nullopt, -7.0, std::nullopt},
        {R"({"k":7.0})", std::nullopt, 7.0, std::nullopt},
        {R"({"k":7.5})", std::nullopt, 7.5, std::nullopt},
        {R"({"k":true})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"k":null})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"k":["7"]})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"other":"7"})", std::nullopt, std::nullopt, std::nullopt},
        {R"(null)", std::nullopt, std::nullopt, std::nullopt},
        {R"(["k"])", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const json::Value params = parsed(c.params);
        EXPECT_EQ(text_param(params, "k"), c.text) << c.params;
        EXPECT_EQ(number_param(params, "k"), c.number) << c.params;
        EXPECT_EQ(id_param(params, "k"), c.id) << c.params;
    }
}

TEST(CommandParams, ASwitchIsSetByABooleanAndOtherwiseToggles) {
    struct Case {
        const char* params;
        bool current;
        bool expected;
    };
    const Case cases[] = {
        {R"({"on":true})", false, true},  {R"({"on":true})", true, true},
        {R"({"on":false})", true, false}, {R"({"on":false})", false, false},
        {R"({})", false, true},           {R"({})", true, false},
        {R"({"on":1})", true, false},     {R"({"on":"true"})", false, true},
        {R"({"on":null})", true, false},  {R"(null)", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(switch_value(parsed(c.params), "on", c.current), c.expected)
            << c.params << " from " << c.current;
}

}  // namespace
}  // namespace params_test
}  // namespace vm::ui::shell::commands
