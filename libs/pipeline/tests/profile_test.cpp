#include <gtest/gtest.h>

#include <cstdlib>
#include <pipeline/profile.hpp>
#include <pipeline/render.hpp>
#include <regex>
#include <sstream>

#include "test_util.hpp"

namespace vm::pipeline {
namespace {

// Profiling is decided at the first question: switch it on before any test runs.
const int g_profile_on = (setenv("VELMORA_PROFILE", "", 1), 0);

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The labels of the lines, after checking each line's form: indent, label, ": ", one decimal, " ms".
std::vector<std::string> labels(const std::string& text) {
    static const std::regex form(R"(^( {2}| {4})([a-z_/ ()]+): [0-9]+\.[0-9] ms$)");
    std::vector<std::string> out;
    for (const auto& l : lines_of(text)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, form)) << l;
        if (m.size() == 3) out.push_back(m[1].str() + m[2].str());
    }
    return out;
}

TEST(Profiling, StageLines) {
    ASSERT_EQ(g_profile_on, 0);
    EXPECT_TRUE(profiling());
    const auto src = std::make_shared<const RgbImage>(testing::pattern(120, 90));
    develop::DevelopSettings s;
    RenderOptions o;
    o.max_width = 100;
    o.max_height = 100;
    ::testing::internal::CaptureStderr();
    render(*src, SourceInfo{}, s, o);
    // Uncached and without local planes, only the finish reads the log luminance: it computes it per
    // pixel, and no "log_l" plane is made.
    EXPECT_EQ(labels(::testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{"  sample", "  wb/spots/nr", "    masks", "  prepare", "  finish",
                                        "  histogram"}));
    // From the cache: all five lines still appear; the planes are reused.
    StageCache cache(2);
    s.effects.clarity = 30;
    s.detail.nr_luminance = 20;
    s.detail.nr_color = 20;
    ::testing::internal::CaptureStderr();
    render_cached(src, SourceInfo{}, s, o, cache);
    EXPECT_EQ(labels(::testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{"  sample", "    nr luminance", "    nr colour", "  wb/spots/nr",
                                        "    log_l", "    clarity", "    masks", "  prepare", "  finish",
                                        "  histogram"}));
    ::testing::internal::CaptureStderr();
    render_cached(src, SourceInfo{}, s, o, cache);
    EXPECT_EQ(labels(::testing::internal::GetCapturedStderr()),
              (std::vector<std::string>{"  sample", "  wb/spots/nr", "    masks", "  prepare", "  finish",
                                        "  histogram"}));
    o.deep = 2;
    ::testing::internal::CaptureStderr();
    render_cached(src, SourceInfo{}, s, o, cache);
    EXPECT_EQ(
        labels(::testing::internal::GetCapturedStderr()),
        (std::vector<std::string>{"  sample", "  wb/spots/nr", "    masks", "  prepare", "  finish (deep)"}));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(timed("step", [] { return 42; }), 42);
    EXPECT_EQ(labels(::testing::internal::GetCapturedStderr()), (std::vector<std::string>{"    step"}));
}

}  // namespace
}  // namespace vm::pipeline
