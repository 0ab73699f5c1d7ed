#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/keywords.hpp>
#include <catalog/op.hpp>
#include <catalog/search.hpp>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "chunks.hpp"
#include "text_table.hpp"

namespace vm::catalog {
namespace {

bool counted(const Photo& p) {
    return !p.deleted && !p.local;
}

// A counted photo with keywords. The keyword list is looked at first: it is empty on many photos, and it
// lies in other memory than the two flags.
bool counted_with_keywords(const Photo& p) {
    return !p.meta.keywords.empty() && counted(p);
}

// Calls f(level) for every level of the text split at '|', as written.
template <class F>
void for_each_level(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find(keywords::kLevelSeparator, start);
        f(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) return;
        start = bar + 1;
    }
}

// One node while the tree is built.
struct TreeLevel {
    std::string name;
    std::string path;
    std::string lower;  // the lower-cased name: the node's last key level and its sort key
    std::vector<std::uint32_t> children;
    std::uint32_t parent = 0;  // kTop for a top node
    std::uint64_t count = 0;
    std::uint64_t last_photo = 0;  // the photo (by walk number) that last counted here
};

constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();

// The key of a level below a parent: the parent's index bytes and the lower-cased level.
std::string level_key(std::uint32_t parent, std::string_view lower) {
    std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
    key += lower;
    return key;
}

class TreeBuilder {
  public:
    // The nodes of one keyword text, top first; made on the first meeting of the text.
    const std::vector<std::uint32_t>& nodes_of(std::string_view keyword) {
        bool fresh = false;
        std::vector<std::uint32_t>& chain = by_text_.get(keyword, &fresh);
        if (fresh) chain = walk(keyword);
        return chain;
    }

    void count(std::uint32_t node, std::uint64_t photo) {
        TreeLevel& l = levels_[node];
        if (l.last_photo == photo) return;
        l.last_photo = photo;
        ++l.count;
    }

    // Adds the nodes and counts of a tree built over later photos (none of them counted here). Its levels
    // are taken in the order they were made, parents before children, so a node new here keeps the
    // spelling it was first met with.
    void add(const TreeBuilder& later) {
        std::vector<std::uint32_t> here(later.levels_.size());
        for (std::size_t i = 0; i < later.levels_.size(); ++i) {
            const TreeLevel& l = later.levels_[i];
            const std::uint32_t parent = l.parent == kTop ? kTop : here[l.parent];
            here[i] = find_or_add(parent, l.name, l.path, l.lower);
            levels_[here[i]].count += l.count;
        }
    }

    std::vector<KeywordNode> build() {
        std::vector<KeywordNode> out;
        build_into(tops_, out);
        return out;
    }

  private:
    std::vector<std::uint32_t> walk(std::string_view keyword) {
        std::vector<std::uint32_t> chain;
        std::uint32_t parent = kTop;
        std::string path;
        for_each_level(keyword, [&](std::string_view raw) {
            const std::string_view level = base::trim(raw);
            if (level.empty() || chain.size() == keywords::kMaxTreeDepth) return;
            if (!path.empty()) path += keywords::kLevelSeparator;
            path += level;
            parent = find_or_add(parent, level, path, base::to_lower(level));
            chain.push_back(parent);
        });
        return chain;
    }

    // The index of the level below `parent` with this lower-cased name, made from the other fields when new.
    std::uint32_t find_or_add(std::uint32_t parent, std::string_view name, std::string_view path,
                              std::string_view lower) {
        const auto [it, fresh] =
            by_key_.try_emplace(level_key(parent, lower), static_cast<std::uint32_t>(levels_.size()));
        if (fresh) {
            levels_.push_back(
                TreeLevel{std::string(name), std::string(path), std::string(lower), {}, parent, 0, 0});
            (parent == kTop ? tops_ : levels_[parent].children).push_back(it->second);
        }
        return it->second;
    }

    void build_into(std::vector<std::uint32_t> ids, std::vector<KeywordNode>& out) const {
        std::sort(ids.begin(), ids.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return levels_[a].lower < levels_[b].lower; });
        out.reserve(ids.size());
        for (const std::uint32_t id : ids) {
            const TreeLevel& l = levels_[id];
            KeywordNode& n = out.emplace_back(KeywordNode{l.name, l.path, l.count, {}});
            build_into(l.children, n.children);
        }
    }

    detail::TextTable<std::vector<std::uint32_t>> by_text_;
    std::unordered_map<std::string, std::uint32_t> by_key_;  // parent index bytes + lower-cased level
    std::vector<TreeLevel> levels_;
    std::vector<std::uint32_t> tops_;
};

// keywords::is_under against one ancestor, lower-cased once for the many keywords tested against it.
class Below {
  public:
    explicit Below(std::string_view ancestor) : lower_(base::to_lower(ancestor)) {}
    bool operator()(std::string_view keyword) const { return query::keyword_under(keyword, lower_); }

  private:
    std::string lower_;
};

// The ASCII-folded forms of the current keywords, for membership under ASCII folding.
std::unordered_set<std::string> ascii_folded(const std::vector<std::string>& texts) {
    std::unordered_set<std::string> out;
    for (const std::string& t : texts) out.insert(base::to_ascii_lower(t));
    return out;
}

// A keyword that may be suggested: its text, its uses on counted photos and on how many of them it stands
// beside a current keyword.
struct Candidate {
    std::string text;
    std::uint64_t uses = 0;
    std::uint64_t together = 0;
};

// The suggestions among `candidates` (in the byte order of their texts) for the lower-cased, trimmed
// `query`: with a query, the keywords holding it (at the start of the keyword or of its last level
// first), else all by the photos they share with the current keywords; then by use, then by lower-cased
// text; at most `limit`.
std::vector<std::string> ranked_suggestions(std::vector<Candidate> candidates, const std::string& query,
                                            std::uint64_t limit) {
    struct Ranked {
        std::uint64_t score;
        std::string lower;
        std::string text;
    };
    constexpr std::uint64_t kBeside = 1'000'000;
    constexpr std::uint64_t kPrefix = 2'000'000;
    constexpr std::uint64_t kInside = 1'000'000;
    std::vector<Ranked> ranked;
    for (Candidate& c : candidates) {
        std::string lower = base::to_lower(c.text);
        std::uint64_t score = c.uses;
        if (query.empty()) {
            score += kBeside * c.together;
        } else {
            const std::size_t bar = lower.rfind(keywords::kLevelSeparator);
            const std::string_view last =
                bar == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(bar + 1);
            if (lower.starts_with(query) || last.starts_with(query)) {
                score += kPrefix;
            } else if (lower.find(query) != std::string::npos) {
                score += kInside;
            } else {
                continue;
            }
        }
        ranked.push_back(Ranked{score, std::move(lower), std::move(c.text)});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.lower < b.lower;
    });
    std::vector<std::string> out;
    for (Ranked& r : ranked) {
        if (out.size() >= limit) break;
        out.push_back(std::move(r.text));
    }
    return out;
}

}  // namespace

namespace keywords {

std::string clean(std::string_view text) {
    std::string out;
    for_each_level(text, [&](std::string_view raw) {
        const std::string_view level = base::trim(raw);
        if (level.empty()) return;
        if (!out.empty()) out += kLevelSeparator;
        out += level;
    });
    return out;
}

bool is_under(std::string_view keyword, std::string_view ancestor) {
    return Below(ancestor)(keyword);
}

std::string reparent(std::string_view keyword, std::string_view from, std::string_view to) {
    const std::size_t k = static_cast<std::size_t>(std::count(from.begin(), from.end(), kLevelSeparator)) + 1;
    std::string_view remainder;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (keyword[i] == kLevelSeparator && ++seen == k) {
            remainder = keyword.substr(i);
            break;
        }
    }
    if (!to.empty()) return std::string(to) + std::string(remainder);
    while (remainder.starts_with(kLevelSeparator)) remainder.remove_prefix(1);
    return std::string(remainder);
}

void dedupe(std::vector<std::string>& list) {
    std::unordered_set<std::string> seen;
    std::erase_if(list,
                  [&](const std::string& t) { return t.empty() || !seen.insert(base::to_lower(t)).second; });
}

}  // namespace keywords

std::vector<KeywordNode> keyword_tree(const Catalog& catalog) {
    return keyword_tree(catalog, detail::default_query_threads());
}

std::vector<KeywordNode> keyword_tree(const Catalog& catalog, unsigned threads) {
    // One tree per chunk of the photo map, the later ones added to the first in chunk order.
    const std::size_t chunks = detail::chunk_count(catalog.photos.size(), threads);
    std::vector<TreeBuilder> trees(chunks);
    detail::for_map_chunks(catalog.photos, chunks, [&](std::size_t c, auto first, auto last) {
        TreeBuilder& tree = trees[c];
        std::uint64_t walk = 0;
        for (auto it = first; it != last; ++it) {
            const Photo& photo = *it->second;
            if (!counted_with_keywords(photo)) continue;
            ++walk;
            for (const std::string& keyword : photo.meta.keywords) {
                for (const std::uint32_t node : tree.nodes_of(keyword)) tree.count(node, walk);
            }
        }
    });
    for (std::size_t c = 1; c < chunks; ++c) trees.front().add(trees[c]);
    return trees.front().build();
}

std::vector<std::pair<std::string, std::uint64_t>> keyword_counts(const Catalog& catalog) {
    detail::TextTable<std::uint64_t> counts;
    for (const auto& [id, photo] : catalog.photos) {
        if (!counted_with_keywords(*photo)) continue;
        for (const std::string& keyword : photo->meta.keywords) ++counts.get(keyword);
    }
    std::vector<std::pair<std::string, std::uint64_t>> out;
    out.reserve(counts.entries().size());
    for (auto& e : counts.entries()) out.emplace_back(std::move(e.text), e.value);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> keyword_suggestions(const Catalog& catalog, const std::vector<std::string>& current,
                                             std::string_view typed, std::uint64_t limit) {
    const std::string query = base::to_lower(base::trim(typed));
    if (!query.empty()) return keyword_suggestions(keyword_counts(catalog), current, typed, limit);
    const std::unordered_set<std::string> current_folded = ascii_folded(current);
    const auto is_current = [&](std::string_view t) {
        return current_folded.contains(base::to_ascii_lower(t));
    };

    // One pass: per distinct keyword text, its uses on counted photos, whether it is a current keyword and
    // on how many counted photos it stands beside one.
    struct Seen {
        std::uint64_t uses = 0;
        std::uint64_t together = 0;
        bool current = false;
    };
    detail::TextTable<Seen> seen;
    const bool rank_beside = !current.empty();
    std::vector<std::size_t> entries_of_photo;
    for (const auto& [id, photo] : catalog.photos) {
        if (!counted_with_keywords(*photo)) continue;
        entries_of_photo.clear();
        bool beside_current = false;
        for (const std::string& k : photo->meta.keywords) {
            bool fresh = false;
            const std::size_t i = seen.index(k, &fresh);
            Seen& e = seen.entries()[i].value;
            if (fresh) e.current = is_current(k);
            ++e.uses;
            beside_current = beside_current || e.current;
            entries_of_photo.push_back(i);
        }
        if (!rank_beside || !beside_current) continue;
        for (const std::size_t i : entries_of_photo) {
            Seen& e = seen.entries()[i].value;
            if (!e.current) ++e.together;
        }
    }
    std::vector<Candidate> candidates;
    for (auto& [text, e] : seen.entries())
        if (!e.current) candidates.push_back(Candidate{std::move(text), e.uses, e.together});
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.text < b.text; });
    return ranked_suggestions(std::move(candidates), query, limit);
}

std::vector<std::string> keyword_suggestions(std::span<const std::pair<std::string, std::uint64_t>> counts,
                                             const std::vector<std::string>& current, std::string_view typed,
                                             std::uint64_t limit) {
    const std::unordered_set<std::string> current_folded = ascii_folded(current);
    std::vector<Candidate> candidates;
    for (const auto& [text, uses] : counts)
        if (!current_folded.contains(base::to_ascii_lower(text)))
            candidates.push_back(Candidate{text, uses, 0});
    return ranked_suggestions(std::move(candidates), base::to_lower(base::trim(typed)), limit);
}

Op keyword_ops(const Catalog& catalog, const std::function<void(std::vector<std::string>&)>& edit) {
    Op::Batch batch;
    for (const auto& [id, photo] : catalog.photos) {
        std::vector<std::string> list = photo->meta.keywords;
        edit(list);
        keywords::dedupe(list);
        if (list == photo->meta.keywords) continue;
        Meta meta = photo->meta;
        meta.keywords = std::move(list);
        batch.ops.emplace_back(Op::SetMeta{id, std::move(meta)});
    }
    return Op{std::move(batch)};
}

CatalogResult<Op> rename_keyword_ops(const Catalog& catalog, std::string_view from, std::string_view to) {
    const std::string old_kw = keywords::clean(from);
    const std::string new_kw = keywords::clean(to);
    if (old_kw.empty() || new_kw.empty())
        return vm::unexpected(CatalogError::invalid("keyword names can't be empty"));
    if (keywords::is_under(new_kw, old_kw) && !base::eq_ignore_ascii_case(new_kw, old_kw)) {
        return vm::unexpected(CatalogError::invalid("can't move a keyword below itself"));
    }
    const Below below_old(old_kw);
    return keyword_ops(catalog, [&](std::vector<std::string>& list) {
        for (std::string& k : list) {
            if (below_old(k)) k = keywords::reparent(k, old_kw, new_kw);
        }
    });
}

CatalogResult<Op> merge_keywords_ops(const Catalog& catalog, const std::vector<std::string>& sources,
                                     std::string_view target) {
    const std::string into = keywords::clean(target);
    std::vector<std::string> merged;
    for (const std::string& s : sources) {
        std::string c = keywords::clean(s);
        if (!c.empty() && !base::eq_ignore_ascii_case(c, into)) merged.push_back(std::move(c));
    }
    if (into.empty() || merged.empty()) {
        return vm::unexpected(CatalogError::invalid("merge needs keywords and a target"));
    }
    for (const std::string& m : merged) {
        if (keywords::is_under(into, m)) {
            return vm::unexpected(CatalogError::invalid("can't merge a keyword into one below it"));
        }
    }
    std::vector<Below> below;
    below.reserve(merged.size());
    for (const std::string& m : merged) below.emplace_back(m);
    return keyword_ops(catalog, [&](std::vector<std::string>& list) {
        for (std::string& k : list) {
            for (std::size_t i = 0; i < merged.size(); ++i) {
                if (below[i](k)) {
                    k = keywords::reparent(k, merged[i], into);
                    break;
                }
            }
        }
    });
}

CatalogResult<Op> delete_keyword_ops(const Catalog& catalog, std::string_view keyword) {
    const std::string gone = keywords::clean(keyword);
    if (gone.empty()) return vm::unexpected(CatalogError::invalid("empty keyword"));
    const Below below_gone(gone);
    return keyword_ops(catalog, [&](std::vector<std::string>& list) {
        std::erase_if(list, [&](const std::string& k) { return below_gone(k); });
    });
}

}  // namespace vm::catalog
