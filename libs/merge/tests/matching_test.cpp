/*
 * Checks the nearest-neighbour search over descriptors and the pair matching, which needs a ratio
 * test to pass and both sides to choose each other. Descriptors with one non-zero entry make the
 * squared distances easy to work out by hand, while a seeded random set compares the search with a
 * plain loop, exact to the bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <merge/matching.hpp>
#include <random>

namespace vm::merge::features {
namespace {

// Features whose descriptor k is (v_k, 0, 0, …): squared distances are (v − w)².
Features line(std::initializer_list<float> values) {
    Features f;
    for (const float v : values) {
        f.keypoints.push_back({v, 0, 0, 1, 0});
        Descriptor d{};
        d[0] = v;
        f.descriptors.push_back(d);
    }
    return f;
}

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(MergeMatching, NearestKeepsTheEarlierOnTies) {
    // The squared distances are 4, 4 and 36: the first stays best and the tied one becomes second.
    // An empty set has no index and infinite distances.
    const Nearest n = nearest(line({3.0f}).descriptors[0], line({1.0f, 5.0f, 9.0f}));
    EXPECT_EQ(n.index, 0u);
    EXPECT_EQ(n.best, 4.0f);
    EXPECT_EQ(n.second, 4.0f);
    const Nearest none = nearest(line({3.0f}).descriptors[0], Features{});
    EXPECT_FALSE(none.index);
    EXPECT_TRUE(std::isinf(none.best) && std::isinf(none.second));
}

TEST(MergeMatching, Table) {
    // The ratio 0.8 is squared to 0.64 because the distances are squares. In the non-mutual case
    // a0 is 1 from b0 but a1 only 0.01, so b0 chooses a1 and a0 is left without a pair.
    const struct {
        const char* what;
        Features a, b;
        Pairs expected;
    } cases[] = {
        {"single candidate: second is infinite, mutual pair stands", line({2.0f}), line({2.5f}),
         Pairs{{0, 0}}},
        {"equal distances fail the ratio test", line({3.0f}), line({1.0f, 5.0f}), Pairs{}},
        {"identical descriptor with a farther second", line({3.0f}), line({3.0f, 6.0f}), Pairs{{0, 0}}},
        {"not mutual: b0's nearest is a1", line({0.0f, 0.9f}), line({1.0f, 10.0f}), Pairs{{1, 0}}},
        {"ratio failing: 1 ≥ 0.64 · 1.44", line({0.0f}), line({1.0f, -1.2f}), Pairs{}},
        {"ratio passing: 1 < 0.64 · 1.69", line({0.0f}), line({1.0f, -1.3f}), Pairs{{0, 0}}},
        {"empty first", Features{}, line({1.0f}), Pairs{}},
        {"empty second", line({1.0f}), Features{}, Pairs{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(match_features(c.a, c.b, 0.8f), c.expected);
    }
}

// Sets longer than the candidates summed side by side, with a copy of an earlier candidate in a later
// block: the distances are those of the plain sum in descriptor order, bit for bit, and ties keep the
// earlier candidate.
TEST(MergeMatching, LongSetsMatchThePlainSumBitForBit) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    const auto descriptor = [&] {
        Descriptor d{};
        for (float& v : d) v = value(random);
        return d;
    };
    Features set;
    // 37 is prime, so blocks of any size from 2 to 36 leave a remainder to be handled.
    for (int k = 0; k < 37; ++k) set.descriptors.push_back(descriptor());
    set.descriptors[19] = set.descriptors[3];
    for (int q = 0; q < 20; ++q) {
        // The first query equals candidates 3 and 19, so best and second are both 0 and the index
        // must be 3.
        const Descriptor query = q == 0 ? set.descriptors[3] : descriptor();
        float best = std::numeric_limits<float>::infinity(), second = best;
        std::optional<std::size_t> index;
        for (std::size_t k = 0; k < set.descriptors.size(); ++k) {
            float d = 0.0f;
            // Float addition depends on its order, so the sum must run from entry 0 upward for the
            // exact comparisons below to hold.
            for (std::size_t i = 0; i < kDescriptorSize; ++i) {
                const float e = query[i] - set.descriptors[k][i];
                d += e * e;
            }
            // The strict comparison sends a tie to the other branch, where it becomes the second
            // distance and leaves the index alone.
            if (d < best) {
                second = best;
                best = d;
                index = k;
            } else {
                second = std::min(second, d);
            }
        }
        const Nearest n = nearest(query, set);
        EXPECT_EQ(n.index, index) << q;
        EXPECT_EQ(n.best, best) << q;
        EXPECT_EQ(n.second, second) << q;
    }
    EXPECT_EQ(nearest(set.descriptors[3], set).index, 3u);
}

}  // namespace
}  // namespace vm::merge::features
