#include <gtest/gtest.h>

#include <cmath>
#include <faces/matching.hpp>
#include <limits>
#include <vector>

namespace vm::faces::matching {
namespace {

// A unit embedding of length 2 whose dot product with {1, 0} is s.
std::vector<float> at(float s) {
    return {s, std::sqrt(std::max(0.0F, 1.0F - s * s))};
}

const std::vector<float> kQuery{1.0F, 0.0F};

TEST(Matching, CosineIsTheDotProductOfEqualLengths) {
    const std::vector<float> a{0.6F, 0.8F}, b{0.8F, 0.6F}, c{1.0F}, empty;
    EXPECT_EQ(cosine(a, b), 0.6F * 0.8F + 0.8F * 0.6F);
    EXPECT_FALSE(cosine(a, c));
    EXPECT_FALSE(cosine(empty, empty));
    const std::vector<float> inf{std::numeric_limits<float>::infinity(), 0.0F};
    const std::vector<float> nan{std::nanf(""), 0.0F};
    EXPECT_FALSE(cosine(kQuery, inf));
    EXPECT_FALSE(cosine(kQuery, nan));
    // The sum starts from -0: products that are all -0 keep the sign.
    const std::vector<float> neg{-0.0F, -0.0F};
    EXPECT_TRUE(std::signbit(*cosine(kQuery, neg)));
}

TEST(Matching, RankGroupsNamesAndScoresTheBestTwo) {
    const auto e90 = at(0.9F), e20 = at(0.2F), e80 = at(0.8F), e70 = at(0.7F), bad = std::vector<float>{1.0F};
    const std::vector<float> nan{std::nanf(""), 0.0F};
    const std::vector<Named> named{
        {"Anna", e90}, {"Bob", e70}, {"ANNA", e20}, {"Bob", bad}, {"anna", e80}, {"Carl", nan},
    };
    const auto ranked = rank(kQuery, named);
    ASSERT_EQ(ranked.size(), 2U);  // Carl's only face is skipped
    EXPECT_EQ(ranked[0].name, "Anna");
    EXPECT_EQ(ranked[0].faces, 3U);
    EXPECT_FLOAT_EQ(ranked[0].score, 0.85F);
    EXPECT_EQ(ranked[1].name, "Bob");
    EXPECT_EQ(ranked[1].faces, 1U);  // the face of another length does not count
    EXPECT_FLOAT_EQ(ranked[1].score, 0.7F);

    EXPECT_TRUE(rank({}, named).empty());
    EXPECT_TRUE(rank(kQuery, {}).empty());
}

TEST(Matching, FullLowerCasingAndByteOrderTies) {
    const auto e = at(0.5F);
    // Upper case sorts before lower case in byte order; Ä and ä are one person.
    const std::vector<Named> named{{"alice", e}, {"Bob", e}, {"Ärger", e}, {"ärger", e}};
    const auto ranked = rank(kQuery, named);
    ASSERT_EQ(ranked.size(), 3U);
    EXPECT_EQ(ranked[0].name, "Bob");
    EXPECT_EQ(ranked[1].name, "alice");
    EXPECT_EQ(ranked[2].name, "Ärger");
    EXPECT_EQ(ranked[2].faces, 2U);
}

TEST(Matching, SuggestThresholdAndMargin) {
    auto two = [](float best, float second) { return std::vector<Ranked>{{"A", 1, best}, {"B", 1, second}}; };
    EXPECT_FALSE(suggest({}, kDefaultThreshold, kDefaultMargin));
    const std::vector<Ranked> at_threshold{{"A", 1, 0.45F}};
    const auto s = suggest(at_threshold, 0.45F, kDefaultMargin);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (Suggestion{"A", 0.45F, std::nullopt}));
    const std::vector<Ranked> below{{"A", 1, 0.449F}};
    EXPECT_FALSE(suggest(below, 0.45F, kDefaultMargin));
    // One person: the margin plays no part.
    EXPECT_TRUE(suggest(at_threshold, 0.45F, 10.0F));

    // 0.70 - 0.64 in f32 is not below 0.06; 0.70 - 0.65 is.
    ASSERT_GE(0.70F - 0.64F, 0.06F);
    const auto clear = suggest(two(0.70F, 0.64F), 0.45F, 0.06F);
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->runner_up, (std::pair<std::string, float>{"B", 0.64F}));
    EXPECT_FALSE(suggest(two(0.70F, 0.65F), 0.45F, 0.06F));
    const std::vector<Ranked> nan{{"A", 1, std::nanf("")}};
    EXPECT_FALSE(suggest(nan, -1.0F, 0.0F));
}

}  // namespace
}  // namespace vm::faces::matching
