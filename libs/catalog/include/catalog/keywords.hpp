// Keywords: hierarchical texts whose levels are separated by '|', top level first ("Places|France|Paris").
// The text functions, the keyword tree, the flat keyword list with use counts, suggestions while typing,
// and the builders of the operations that rename, merge and delete keywords across the catalog.
//
// The tree, the list and the co-occurrence counts look only at photos that are neither deleted nor
// browsed-only (local); the builders visit every photo. Nothing here changes the catalog.
#pragma once

#include <catalog/catalog.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::catalog {

struct Op;

// One node of the keyword tree. Name and path are written as in the first keyword in which the node was
// met; a node's identity is its levels, trimmed and lower-cased.
struct KeywordNode {
    std::string name;
    std::string path;
    std::uint64_t count = 0;  // counted photos holding this keyword or one below it
    std::vector<KeywordNode> children;

    friend bool operator==(const KeywordNode&, const KeywordNode&) = default;
};

namespace keywords {

inline constexpr char kLevelSeparator = '|';

// The tree keeps at most this many levels of one keyword; a photo holding a deeper keyword counts in its
// ancestors down to this depth. Deeper trees could not be written as JSON that reads back, and every
// consumer walks the tree recursively.
inline constexpr std::size_t kMaxTreeDepth = 64;

// The canonical form: levels trimmed of white space, empty levels dropped.
std::string clean(std::string_view text);

// True when the keyword is the ancestor itself or lies below it, letter case ignored (Unicode
// lower-casing); nothing is trimmed.
bool is_under(std::string_view keyword, std::string_view ancestor);

// The keyword, which lies at or below `from`, moved below `to`: `to` followed by the levels of the keyword
// under `from`; with an empty `to`, those levels alone at the top.
std::string reparent(std::string_view keyword, std::string_view from, std::string_view to);

// Removes empty texts and texts equal to an earlier one after Unicode lower-casing; keeps the order.
void dedupe(std::vector<std::string>& list);

}  // namespace keywords

// The top-level nodes of the keyword tree; siblings ordered by their lower-cased names. Large catalogs
// are counted on up to eight scoped worker threads while the caller waits; the tree is the same with any
// number of threads.
std::vector<KeywordNode> keyword_tree(const Catalog& catalog);
// The same with the number of threads given (1: the calling thread alone).
std::vector<KeywordNode> keyword_tree(const Catalog& catalog, unsigned threads);

// Every keyword text exactly as stored with the number of its entries on counted photos, in byte order.
std::vector<std::pair<std::string, std::uint64_t>> keyword_counts(const Catalog& catalog);

// Keywords to offer: those standing beside the current keywords first when nothing is typed, else those
// matching the typed text (at the start of the keyword or of its last level first); at most `limit`.
std::vector<std::string> keyword_suggestions(const Catalog& catalog, const std::vector<std::string>& current,
                                             std::string_view typed, std::uint64_t limit);
// The same for a typed text that is not blank, ranked from `counts` (the catalog's keyword_counts): a
// caller keeping the counts until the catalog changes ranks each new text without a pass over the photos.
std::vector<std::string> keyword_suggestions(std::span<const std::pair<std::string, std::uint64_t>> counts,
                                             const std::vector<std::string>& current, std::string_view typed,
                                             std::uint64_t limit);

// One batch holding a SetMeta for every photo (deleted and local ones included) whose keyword list changes
// under the edit followed by keywords::dedupe, in photo order.
Op keyword_ops(const Catalog& catalog, const std::function<void(std::vector<std::string>&)>& edit);

// The builders of the keyword commands; each gives one batch, or an "invalid" error and nothing.
CatalogResult<Op> rename_keyword_ops(const Catalog& catalog, std::string_view from, std::string_view to);
CatalogResult<Op> merge_keywords_ops(const Catalog& catalog, const std::vector<std::string>& sources,
                                     std::string_view target);
CatalogResult<Op> delete_keyword_ops(const Catalog& catalog, std::string_view keyword);

}  // namespace vm::catalog
