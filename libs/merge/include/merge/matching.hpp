#pragma once
// Mutual nearest-neighbour matching of two sets of keypoint descriptors with a ratio test.

#include <cstdint>
#include <merge/features.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace vm::merge::features {

struct Nearest {
    std::optional<std::size_t> index;
    float best = 0.0f;    // squared distance to the nearest (+infinity when none)
    float second = 0.0f;  // squared distance to the second nearest (+infinity when none)
};

Nearest nearest(const Descriptor& query, const Features& set);

// Pairs (index in a, index in b), ascending in a: mutual nearest neighbours whose nearest distance is
// below ratio² times the second nearest.
std::vector<std::pair<std::uint32_t, std::uint32_t>> match_features(const Features& a, const Features& b,
                                                                    float ratio);

}  // namespace vm::merge::features
