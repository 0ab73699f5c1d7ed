/*
 * Works out, for each output sample along one axis, which source samples feed it and with what
 * weights. A scale of 1 or more averages the covered stretch, and a smaller one interpolates
 * between two neighbours.
 */
#include <algorithm>
#include <cmath>
#include <faces/taps.hpp>

namespace vm::faces::yunet {

namespace {

// A non-negative float rounded by `round` and converted, 0 below.
std::uint64_t to_index(float v) {
    return v > 0.0f ? static_cast<std::uint64_t>(v) : 0;
}

}  // namespace

std::vector<Tap> taps(float scale, std::uint64_t source, std::uint64_t outputs) {
    std::vector<Tap> result(outputs);
    const std::uint64_t last = source > 0 ? source - 1 : 0;
    for (std::uint64_t i = 0; i < outputs; ++i) {
        Tap& t = result[i];
        const auto x = static_cast<float>(i);
        if (scale >= 1.0f) {
            const float lo = x * scale;
            const float hi = (x + 1.0f) * scale;
            const std::uint64_t s = to_index(std::floor(lo));
            std::uint64_t e = std::min(to_index(std::ceil(hi)), source);
            if (e < s + 1) e = s + 1;
            for (std::uint64_t j = s; j < e; ++j) {
                const auto fj = static_cast<float>(j);
                // With scale 2.5, output 1 covers 2.5 to 5, so sources 2, 3 and 4 weigh 0.2, 0.4
                // and 0.4.
                const float cover = std::min(fj + 1.0f, hi) - std::max(fj, lo);
                t.weights.push_back(std::max(0.0f, cover) / scale);
            }
            t.first = std::min(s, last);
        } else {
            const float c = std::max(0.0f, scale * (x + 0.5f) - 0.5f);
            const std::uint64_t s = std::min(to_index(std::floor(c)), last);
            t.first = s;
            // The last source sample has no right neighbour, so it is used alone at full weight.
            if (s + 1 > last) {
                t.weights = {1.0f};
            } else {
                const float frac = c - static_cast<float>(s);
                t.weights = {1.0f - frac, frac};
            }
        }
    }
    return result;
}

}  // namespace vm::faces::yunet
