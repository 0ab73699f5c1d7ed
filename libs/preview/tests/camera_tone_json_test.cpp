/*
 * Checks the JSON form of a camera tone in both directions, through camera_tone_to_json and
 * camera_tone_from_json. tone() builds a valid curve for the round trip, while knots_text() writes
 * the JSON by hand, so that the reader can also be given curves that break a rule. The reading
 * table pairs each text with the error it must give.
 */
#include "preview/camera_tone_json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vm::preview {
namespace {

pipeline::CameraTone tone() {
    pipeline::CameraTone::Knots k{};
    for (std::size_t j = 0; j < 32; ++j) {
        // x runs in equal ratios from 2^-12 at j = 0 to 2^0 = 1 at j = 31, so it rises at each
        // knot; make() has to accept the curve, as its result is dereferenced at once.
        const float x = std::exp2(12.0f * static_cast<float>(j) / 31.0f - 12.0f);
        k[j] = {x, 0.9f * x / (x + 0.1f)};
    }
    return *pipeline::CameraTone::make(k);
}

// n knots ((j + 1) / 64, 0.01 j); with `repeat_x` the second knot repeats the first one's x.
std::string knots_text(std::size_t n, bool repeat_x = false) {
    // For n = 3 the x values are 1/64, 2/64, 3/64, and with `repeat_x` 1/64, 1/64, 3/64.
    std::string s = "[";
    for (std::size_t j = 0; j < n; ++j)
        s +=
            fmt::format("{}[{},{}]", j ? "," : "", static_cast<double>(repeat_x && j == 1 ? 1 : j + 1) / 64.0,
                        0.01 * static_cast<double>(j));
    return s + "]";
}

TEST(CameraToneJson, RoundTripAndKeyOrder) {
    const auto t =
        *pipeline::CameraTone::with_chroma(tone(), {1.0f, 1.1f, 1.2f, 0.9f, 0.8f, 1.0f, 1.0f, 4.0f});
    const std::string text = camera_tone_to_json(t);
    EXPECT_TRUE(text.starts_with("{\"chroma\":[")) << text;
    EXPECT_NE(text.find(",\"knots\":[["), std::string::npos);
    const auto back = camera_tone_from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->knots(), t.knots());
    EXPECT_EQ(back->chroma(), t.chroma());
}

TEST(CameraToneJson, ReadingRules) {
    const std::string k = knots_text(32);
    struct Row {
        std::string text;
        const char* error;  // empty: accepted
    };
    // Chroma may be absent or null, an unknown key is passed over, and a bare [knots, chroma]
    // array is read like the object. A last chroma value of 4 is accepted, 4.01 is not.
    const Row rows[] = {
        {"{\"knots\":" + k + "}", ""},
        {"{\"knots\":" + k + ",\"chroma\":null}", ""},
        {"{\"knots\":" + k + ",\"other\":5}", ""},
        {"[" + k + ",[1,1,1,1,1,1,1,4]]", ""},
        {"{\"knots\":" + k + ",\"chroma\":[1,1,1,1,1,1,1,4.01]}", "invalid camera chroma curve"},
        {"{\"knots\":" + k + ",\"chroma\":[1,1,1,1,1,1,-1,1]}", "invalid camera chroma curve"},
        {"{\"knots\":" + knots_text(31) + "}", "*"},
        {"{\"knots\":" + k + ",\"chroma\":[1,1,1,1,1,1,1]}", "*"},
        {"{\"chroma\":null}", "missing field `knots`*"},
        {"{\"knots\":" + k + ",\"knots\":" + k + "}", "duplicate field `knots`*"},
        {"{\"knots\":" + knots_text(32, true) + "}", "invalid camera tone curve"},
    };
    for (const Row& row : rows) {
        const auto r = camera_tone_from_json(row.text);
        // An empty text wants success, a lone * any error, a trailing * an error that begins with
        // the text before it; other texts must match exactly.
        const std::string_view want = row.error;
        if (want.empty()) {
            EXPECT_TRUE(r.has_value()) << row.text << " -> " << (r ? "" : r.error());
        } else if (want == "*") {
            EXPECT_FALSE(r.has_value()) << row.text;
        } else {
            ASSERT_FALSE(r.has_value()) << row.text;
            if (want.ends_with('*'))
                EXPECT_TRUE(r.error().starts_with(want.substr(0, want.size() - 1))) << r.error();
            else
                EXPECT_EQ(r.error(), want);
        }
    }
}

}  // namespace
}  // namespace vm::preview
