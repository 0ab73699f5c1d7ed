#include <gtest/gtest.h>

#include <cmath>
#include <merge/matching.hpp>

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
    const Nearest n = nearest(line({3.0f}).descriptors[0], line({1.0f, 5.0f, 9.0f}));
    EXPECT_EQ(n.index, 0u);
    EXPECT_EQ(n.best, 4.0f);
    EXPECT_EQ(n.second, 4.0f);
    const Nearest none = nearest(line({3.0f}).descriptors[0], Features{});
    EXPECT_FALSE(none.index);
    EXPECT_TRUE(std::isinf(none.best) && std::isinf(none.second));
}

TEST(MergeMatching, Table) {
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

}  // namespace
}  // namespace vm::merge::features
