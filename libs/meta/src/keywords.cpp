/*
 * Splits keywords into path levels and keeps a flat and a hierarchical list in step. put_keywords
 * writes both lists from one input, and keyword_paths merges them back into one. Both rely on
 * keyword_levels for what counts as a level.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <meta/keywords.hpp>
#include <unordered_set>

namespace vm::meta {

// Levels are trimmed and blank ones dropped, so doubled or trailing separators add nothing.
std::vector<std::string> keyword_levels(std::string_view path) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t bar = path.find(kKeywordLevelSeparator, start);
        if (bar == std::string_view::npos) bar = path.size();
        const std::string_view level = base::trim(path.substr(start, bar - start));
        if (!level.empty()) levels.emplace_back(level);
        // After the last level this is path.size() + 1, which ends the loop.
        start = bar + 1;
    }
    return levels;
}

std::string keyword_path_with(std::string_view path, char separator) {
    std::string out;
    for (const auto& level : keyword_levels(path)) {
        if (!out.empty()) out += separator;
        out += level;
    }
    return out;
}

bool has_keyword_path(std::span<const std::string> keywords) {
    return std::any_of(keywords.begin(), keywords.end(),
                       [](const std::string& k) { return keyword_levels(k).size() > 1; });
}

// `keywords` must not view the lists of `md`, which are cleared before it is read.
void put_keywords(Metadata& md, std::span<const std::string> keywords, bool paths_wanted) {
    md.keywords.clear();
    md.hierarchical_keywords.clear();
    // One path is enough to put every non-blank keyword, single-level ones included, in the
    // hierarchical list.
    const bool paths = paths_wanted || has_keyword_path(keywords);
    std::unordered_set<std::string> flat;
    for (const auto& keyword : keywords) {
        const std::vector<std::string> levels = keyword_levels(keyword);
        if (levels.empty()) continue;
        for (const auto& level : levels)
            if (flat.insert(level).second) md.keywords.push_back(level);
        if (paths) md.hierarchical_keywords.push_back(keyword_path_with(keyword, kKeywordLevelSeparator));
    }
}

std::vector<std::string> keyword_paths(const Metadata& md) {
    if (md.hierarchical_keywords.empty()) return md.keywords;
    std::vector<std::string> out = md.hierarchical_keywords;
    std::unordered_set<std::string> levels;
    for (const auto& path : md.hierarchical_keywords)
        for (auto& level : keyword_levels(path)) levels.insert(std::move(level));
    // A flat keyword that is already a level of some path is left out; the others follow the
    // paths.
    for (const auto& k : md.keywords)
        if (!levels.contains(std::string(base::trim(k))) && std::find(out.begin(), out.end(), k) == out.end())
            out.push_back(k);
    return out;
}

}  // namespace vm::meta
