/*
 * Checks how a progress callback is narrowed to part of a larger range, and what text each kind of
 * merge error gives. The callback's return value travels back through the wrapper, which is how a
 * caller's wish to stop reaches nested work.
 */
#include <gtest/gtest.h>

#include <merge/progress.hpp>
#include <string>
#include <vector>

namespace vm::merge {
namespace {

TEST(MergeProgress, SubRangeMapsFractionsKeepsTextAndForwardsTheAnswer) {
    std::vector<std::pair<float, std::string>> seen;
    bool answer = true;
    const Progress outer = [&](float f, std::string_view text) {
        // The text arrives as a view, so it is copied to outlast the call.
        seen.emplace_back(f, std::string(text));
        return answer;
    };
    // Fractions map linearly into 0.3 to 0.9: 0.5 becomes 0.3 + 0.5 × 0.6 = 0.6, and 1.0 becomes
    // 0.9.
    const Progress inner = sub_range(outer, 0.3f, 0.9f);
    EXPECT_TRUE(inner(0.5f, "Aligning"));
    // The outer callback holds this variable by reference, so the next report already returns
    // false.
    answer = false;
    EXPECT_FALSE(inner(1.0f, "Merging"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FLOAT_EQ(seen[0].first, 0.6f);
    EXPECT_EQ(seen[0].second, "Aligning");
    EXPECT_FLOAT_EQ(seen[1].first, 0.9f);
    EXPECT_EQ(seen[1].second, "Merging");
}

TEST(MergeProgress, ErrorTexts) {
    const struct {
        MergeError error;
        const char* text;
    } cases[] = {
        {MergeError::too_few(1, 2), "1 photo(s) selected; at least 2 are needed"},
        {MergeError::mismatch("HDR merge needs photos of the same size"),
         "HDR merge needs photos of the same size"},
        {MergeError::read("a.jpg: gone"), "could not read a photo: a.jpg: gone"},
        {MergeError::message("the photos don't overlap enough to be stitched"),
         "the photos don't overlap enough to be stitched"},
        {MergeError::cancelled(), "cancelled"},
        {MergeError::write("disk full"), "could not write the result: disk full"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.error), c.text);
}

}  // namespace
}  // namespace vm::merge
