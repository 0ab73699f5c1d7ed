#pragma once
// Name proposals: the known people ranked by the cosine similarity of their named faces to one
// query face, and the best name proposed when it is strong enough and clear of the next.
// Embeddings are unit length, so the similarity is the plain dot product.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::faces::matching {

// The default match threshold when a model's manifest gives none, and the default margin.
inline constexpr float kDefaultThreshold = 0.45F;
inline constexpr float kDefaultMargin = 0.06F;

struct Named {
    std::string_view name;
    std::span<const float> embedding;
};

struct Ranked {
    std::string name;       // as written on the person's first face in input order
    std::size_t faces = 0;  // the faces that entered the ranking
    float score = 0.0F;     // the mean of the best two similarities
    bool operator==(const Ranked&) const = default;
};

struct Suggestion {
    std::string name;
    float score = 0.0F;
    std::optional<std::pair<std::string, float>> runner_up;
    bool operator==(const Suggestion&) const = default;
};

// The dot product (an f32 sum from -0 in index order); nothing for unequal or empty lengths or a
// result that is not finite.
std::optional<float> cosine(std::span<const float> a, std::span<const float> b);

// One entry per person (names grouped by full Unicode lower-casing), best score first, equal scores
// in ascending byte order of the name.
std::vector<Ranked> rank(std::span<const float> query, std::span<const Named> named);

// The first person when its score reaches the threshold and leads the second by at least the margin.
std::optional<Suggestion> suggest(std::span<const Ranked> ranked, float threshold, float margin);

}  // namespace vm::faces::matching
