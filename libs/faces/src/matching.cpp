/*
 * Ranks known people by how close their face embeddings are to a query, then decides whether the
 * best one is worth suggesting. `rank` compares the query with each named face, groups the results
 * by lower-cased name and scores a group by its best similarities. `suggest` reads just the first
 * two entries, so it needs the order that `rank` produces.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <faces/matching.hpp>
#include <functional>

namespace vm::faces::matching {

namespace {

constexpr std::size_t kBestCount = 2;

// The f32 sum from -0 in index order; the lengths are equal.
float dot(std::span<const float> a, std::span<const float> b) {
    // Negative zero is the true neutral element of float addition: starting from +0 would turn a
    // sum of negative zeros positive.
    float sum = -0.0F;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

struct Group {
    std::string folded;
    std::string name;
    std::vector<float> similarities;
};

}  // namespace

// There is no division by the lengths, so the result is a cosine only for vectors already scaled
// to length 1. Empty or unequal inputs and a sum that is not finite give nothing.
std::optional<float> cosine(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) return std::nullopt;
    const float s = dot(a, b);
    if (!std::isfinite(s)) return std::nullopt;
    return s;
}

std::vector<Ranked> rank(std::span<const float> query, std::span<const Named> named) {
    std::vector<Ranked> out;
    if (query.empty() || named.empty()) return out;
    std::vector<Group> groups;
    for (const Named& face : named) {
        const auto s = cosine(query, face.embedding);
        // A face that cannot be compared is skipped and does not count towards its group.
        if (!s) continue;
        std::string folded = base::to_lower(face.name);
        // "Ann" and "ann" share one group, shown in the spelling met first.
        auto it =
            std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.folded == folded; });
        if (it == groups.end())
            groups.push_back(Group{std::move(folded), std::string(face.name), {*s}});
        else
            it->similarities.push_back(*s);
    }
    out.reserve(groups.size());
    for (Group& g : groups) {
        // With 0.9, 0.5 and 0.7 the score is (0.9 + 0.7) / 2 = 0.8 and the count is 3. Using the
        // best two keeps poor pictures from pulling a person down. A single face scores as itself.
        std::sort(g.similarities.begin(), g.similarities.end(), std::greater<>());
        const std::size_t n = std::min(kBestCount, g.similarities.size());
        float sum = 0.0F;
        for (std::size_t i = 0; i < n; ++i) sum += g.similarities[i];
        out.push_back(Ranked{std::move(g.name), g.similarities.size(), sum / static_cast<float>(n)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score > b.score) return true;
        if (a.score < b.score) return false;
        return a.name < b.name;  // equal scores, and a NaN against anything
    });
    return out;
}

// Both limits are inclusive: best 0.75 against second 0.5 passes a margin of 0.25. A lone
// candidate has no rival, so the margin is not applied.
std::optional<Suggestion> suggest(std::span<const Ranked> ranked, float threshold, float margin) {
    if (ranked.empty()) return std::nullopt;
    const float best = ranked[0].score;
    if (std::isnan(best) || threshold > best) return std::nullopt;
    if (ranked.size() == 1) return Suggestion{ranked[0].name, best, std::nullopt};
    const float second = ranked[1].score;
    if (margin > best - second) return std::nullopt;
    return Suggestion{ranked[0].name, best, std::pair{ranked[1].name, second}};
}

}  // namespace vm::faces::matching
