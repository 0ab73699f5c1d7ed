#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <merge/matching.hpp>
#include <raster/par_for.hpp>

namespace vm::merge::features {

namespace {

// Candidates whose distances are summed side by side: each sum runs over the descriptor in order, as a
// lone one would, but the sums do not wait on one another.
constexpr std::size_t kLanes = 8;

// The candidates of the full blocks of kLanes, each block stored dimension by dimension (the kLanes
// values of dimension 0, then those of dimension 1, …); the rest are read from the set itself.
struct Blocks {
    std::vector<float> values;
    std::size_t full = 0;  // candidates held in `values`
};

Blocks blocks_of(const std::vector<Descriptor>& all) {
    Blocks b;
    b.full = all.size() / kLanes * kLanes;
    b.values.resize(b.full * kDescriptorSize);
    for (std::size_t k = 0; k < b.full; ++k)
        for (std::size_t i = 0; i < kDescriptorSize; ++i)
            b.values[(k / kLanes * kDescriptorSize + i) * kLanes + k % kLanes] = all[k][i];
    return b;
}

float distance(const Descriptor& query, const Descriptor& c) {
    float d = 0.0f;
    for (std::size_t i = 0; i < kDescriptorSize; ++i) {
        const float e = query[i] - c[i];
        d += e * e;
    }
    return d;
}

void consider(Nearest& out, float d, std::size_t k) {
    if (d < out.best) {
        out.second = out.best;
        out.best = d;
        out.index = k;
    } else {
        out.second = std::min(out.second, d);
    }
}

Nearest nearest_in(const Descriptor& query, const std::vector<Descriptor>& all, const Blocks& blocks) {
    Nearest out{std::nullopt, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    for (std::size_t k = 0; k < blocks.full; k += kLanes) {
        const float* block = blocks.values.data() + k * kDescriptorSize;
        std::array<float, kLanes> d{};
        for (std::size_t i = 0; i < kDescriptorSize; ++i) {
            const float q = query[i];
            const float* v = block + i * kLanes;
            for (std::size_t j = 0; j < kLanes; ++j) {
                const float e = q - v[j];
                d[j] += e * e;
            }
        }
        for (std::size_t j = 0; j < kLanes; ++j) consider(out, d[j], k + j);
    }
    for (std::size_t k = blocks.full; k < all.size(); ++k) consider(out, distance(query, all[k]), k);
    return out;
}

}  // namespace

Nearest nearest(const Descriptor& query, const Features& set) {
    return nearest_in(query, set.descriptors, blocks_of(set.descriptors));
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> match_features(const Features& a, const Features& b,
                                                                    float ratio) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    if (a.keypoints.empty() || b.keypoints.empty()) return out;
    std::vector<Nearest> forward(a.descriptors.size()), backward(b.descriptors.size());
    const Blocks in_a = blocks_of(a.descriptors), in_b = blocks_of(b.descriptors);
    raster::par_for(forward.size(),
                    [&](std::size_t i) { forward[i] = nearest_in(a.descriptors[i], b.descriptors, in_b); });
    raster::par_for(backward.size(),
                    [&](std::size_t j) { backward[j] = nearest_in(b.descriptors[j], a.descriptors, in_a); });
    const float r2 = ratio * ratio;
    for (std::size_t i = 0; i < forward.size(); ++i) {
        const Nearest& f = forward[i];
        if (!f.index || !(f.best < r2 * f.second)) continue;
        if (backward[*f.index].index != i) continue;
        out.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(*f.index));
    }
    return out;
}

}  // namespace vm::merge::features
