#include <cmath>
#include <limits>
#include <merge/matching.hpp>
#include <raster/par_for.hpp>

namespace vm::merge::features {

Nearest nearest(const Descriptor& query, const Features& set) {
    Nearest out{std::nullopt, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    for (std::size_t k = 0; k < set.descriptors.size(); ++k) {
        const Descriptor& c = set.descriptors[k];
        float d = 0.0f;
        for (std::size_t i = 0; i < kDescriptorSize; ++i) {
            const float e = query[i] - c[i];
            d += e * e;
        }
        if (d < out.best) {
            out.second = out.best;
            out.best = d;
            out.index = k;
        } else {
            out.second = std::min(out.second, d);
        }
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> match_features(const Features& a, const Features& b,
                                                                    float ratio) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    if (a.keypoints.empty() || b.keypoints.empty()) return out;
    std::vector<Nearest> forward(a.descriptors.size()), backward(b.descriptors.size());
    raster::par_for(forward.size(), [&](std::size_t i) { forward[i] = nearest(a.descriptors[i], b); });
    raster::par_for(backward.size(), [&](std::size_t j) { backward[j] = nearest(b.descriptors[j], a); });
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
