#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/folder_tree.hpp>
#include <catalog/folders.hpp>
#include <catalog/places.hpp>
#include <string_view>

namespace vm::catalog {

namespace folders {

namespace {

// True when a sorts before b: by lower-cased name, then by name.
bool name_before(const std::string& lower_a, const std::string& name_a, const std::string& lower_b,
                 const std::string& name_b) {
    if (lower_a != lower_b) return lower_a < lower_b;
    return name_a < name_b;
}

FolderNode build_level(std::uint32_t i, const LevelTable& table) {
    const Level& level = table.levels[i];
    FolderNode node{level.name, level.path, level.own, level.own, level.volume, true, {}};
    std::vector<std::uint32_t> order = level.children;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const Level& la = table.levels[a];
        const Level& lb = table.levels[b];
        return name_before(la.lower, la.name, lb.lower, lb.name);
    });
    node.children.reserve(order.size());
    for (const std::uint32_t child : order) {
        node.children.push_back(build_level(child, table));
        node.count += node.children.back().count;
    }
    return node;
}

}  // namespace

std::optional<FolderNode> build(const std::string& key, const LevelTable& table) {
    const auto it = table.index.find(key);
    if (it == table.index.end()) return std::nullopt;
    return build_level(it->second, table);
}

void sort(std::vector<FolderNode>& nodes) {
    if (nodes.size() < 2) return;
    std::vector<std::string> lower;
    lower.reserve(nodes.size());
    for (const FolderNode& n : nodes) lower.push_back(base::to_lower(n.name));
    std::vector<std::size_t> order(nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return name_before(lower[a], nodes[a].name, lower[b], nodes[b].name);
    });
    std::vector<FolderNode> sorted;
    sorted.reserve(nodes.size());
    for (const std::size_t i : order) sorted.push_back(std::move(nodes[i]));
    nodes = std::move(sorted);
}

void mark_selectable(std::vector<FolderNode>& nodes, const std::vector<std::string>& other_roots) {
    for (FolderNode& n : nodes) {
        if (n.volume) {
            n.selectable = n.path != "/";
        } else {
            n.selectable = std::none_of(other_roots.begin(), other_roots.end(),
                                        [&](const std::string& root) { return folder_within(root, n.path); });
        }
        mark_selectable(n.children, other_roots);
    }
}

}  // namespace folders

namespace {

// Photo counts per distinct folder text. An open-addressing table of hashes beside the texts copied into
// one array: a lookup reads the photo's path and memory this table owns, which stays in cache, instead
// of a node and the path of the first photo of the folder.
class FolderCounts {
  public:
    void add(std::string_view text, std::uint64_t n) {
        if (entries_.size() * 2 >= slots_.size()) grow();
        const std::size_t h = std::hash<std::string_view>{}(text);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.entry == kEmpty) {
                s = Slot{h, static_cast<std::uint32_t>(entries_.size())};
                entries_.push_back(Entry{std::string(text), n});
                return;
            }
            if (s.hash == h && entries_[s.entry].text == text) {
                entries_[s.entry].count += n;
                return;
            }
        }
    }

    // The texts with their counts, in ascending byte order of the texts.
    std::vector<std::pair<std::string, std::uint64_t>> sorted() && {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        out.reserve(entries_.size());
        for (Entry& e : entries_) out.emplace_back(std::move(e.text), e.count);
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    static constexpr std::uint32_t kEmpty = 0xffff'ffff;
    struct Slot {
        std::size_t hash = 0;
        std::uint32_t entry = kEmpty;
    };
    struct Entry {
        std::string text;
        std::uint64_t count = 0;
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.entry == kEmpty) continue;
            std::size_t i = s.hash & mask_;
            while (slots_[i].entry != kEmpty) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::size_t mask_ = 0;
};

}  // namespace

std::vector<FolderNode> folder_tree(const Catalog& catalog) {
    FolderCounts counts;
    // Photos of one folder mostly follow each other: a run of them is counted with one lookup.
    std::optional<std::string_view> run;
    std::uint64_t run_length = 0;
    for (const auto& [id, photo] : catalog.photos) {
        if (photo->deleted || photo->local) continue;
        const std::string* path = photo->source.path();
        if (path == nullptr) continue;
        const std::optional<std::string_view> folder = parent_text(*path);
        if (!folder) continue;
        if (run && *run == *folder) {
            ++run_length;
            continue;
        }
        if (run) counts.add(*run, run_length);
        run = folder;
        run_length = 1;
    }
    if (run) counts.add(*run, run_length);
    const std::vector<std::pair<std::string, std::uint64_t>> texts = std::move(counts).sorted();

    folders::LevelTable table;
    std::vector<std::string> tops;
    for (const auto& [text, n] : texts) {
        const std::optional<folders::Placed> placed = folders::place(text);
        if (!placed) continue;
        std::string parent_key = folder_key(placed->root);
        const auto [root, fresh_root] = table.find_or_add(parent_key, [&] {
            return folders::Level{placed->name, placed->root, base::to_lower(placed->name), {}, 0, true};
        });
        if (fresh_root) tops.push_back(parent_key);
        std::uint32_t parent = root;
        // The components of a place are already resolved (no empty names, "." or ".."), so the key of a
        // child is its parent's key, without the trailing '/' of a root key, then '/' and the name: the
        // folder key of the running path, built without splitting it again.
        std::string running = placed->root == "/" ? std::string() : placed->root;
        std::string key = std::move(parent_key);
        if (key.ends_with('/')) key.pop_back();
        for (const std::string& component : placed->rest) {
            running += '/';
            running += component;
            key += '/';
            key += component;
            const auto [child, fresh] = table.find_or_add(key, [&] {
                return folders::Level{component, running, base::to_lower(component), {}, 0, false};
            });
            if (fresh) table.levels[parent].children.push_back(child);
            parent = child;
        }
        table.levels[parent].own += n;
    }

    std::vector<FolderNode> nodes;
    for (const std::string& key : tops) {
        if (std::optional<FolderNode> node = folders::build(key, table)) nodes.push_back(std::move(*node));
    }
    folders::sort(nodes);
    std::vector<std::string> other_roots;
    for (const FolderNode& n : nodes) {
        if (n.path != "/") other_roots.push_back(n.path);
    }
    folders::mark_selectable(nodes, other_roots);
    return nodes;
}

}  // namespace vm::catalog
