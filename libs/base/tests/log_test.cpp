/*
 * Installs a sink that filters by level and target, then checks which records reach it and which
 * levels are enabled once an empty sink brings the default back.
 */
#include <gtest/gtest.h>

#include <base/log.hpp>
#include <string>
#include <vector>

namespace vm::base::log {
namespace {

TEST(Log, SinkReceivesWhatItEnablesAndDefaultReturns) {
    std::vector<std::string> lines;
    set_sink(
        {.enabled = [](Level l, std::string_view target) { return l <= Level::Info && target != "quiet"; },
         .write =
             [&](Level l, std::string_view target, std::string_view message) {
                 lines.push_back(fmt::format("{} {} {}", level_name(l), target, message));
             }});
    record(Level::Info, "a::b", "n={}", 3);
    // Debug compares greater than Info, so the level test drops it; the Error record passes that
    // test and falls to its target.
    record(Level::Debug, "a::b", "dropped {}", 1);
    record(Level::Error, "quiet", "dropped");
    set_sink({});
    EXPECT_EQ(lines, (std::vector<std::string>{"INFO a::b n=3"}));
    EXPECT_TRUE(enabled(Level::Warn, "x"));
    EXPECT_FALSE(enabled(Level::Info, "x"));
}

}  // namespace
}  // namespace vm::base::log
