#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/folder_tree.hpp>
#include <catalog/folders.hpp>
#include <catalog/places.hpp>
#include <string_view>

namespace vm::catalog {

namespace folders {

std::optional<FolderNode> build(const std::string& key, const LevelTable& table) {
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    const Level& level = it->second;
    FolderNode node{level.name, level.path, level.own, level.own, level.volume, true, {}};
    node.children.reserve(level.children.size());
    for (const std::string& child : level.children) {
        std::optional<FolderNode> c = build(child, table);
        if (!c) continue;
        node.count += c->count;
        node.children.push_back(std::move(*c));
    }
    sort(node.children);
    return node;
}

void sort(std::vector<FolderNode>& nodes) {
    if (nodes.size() < 2) return;
    std::vector<std::pair<std::string, FolderNode>> keyed;
    keyed.reserve(nodes.size());
    for (FolderNode& n : nodes) keyed.emplace_back(base::to_lower(n.name), std::move(n));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.name < b.second.name;
    });
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = std::move(keyed[i].second);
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
        std::string parent = folder_key(placed->root);
        if (table.try_emplace(parent, folders::Level{placed->name, placed->root, {}, 0, true}).second) {
            tops.push_back(parent);
        }
        // The components of a place are already resolved (no empty names, "." or ".."), so the key of a
        // child is its parent's key, without the trailing '/' of a root key, then '/' and the name: the
        // folder key of the running path, built without splitting it again.
        std::string running = placed->root == "/" ? std::string() : placed->root;
        for (const std::string& component : placed->rest) {
            running += '/';
            running += component;
            std::string child = parent.ends_with('/') ? parent.substr(0, parent.size() - 1) : parent;
            child += '/';
            child += component;
            const auto [it, fresh] =
                table.try_emplace(child, folders::Level{component, running, {}, 0, false});
            if (fresh) table[parent].children.push_back(child);
            parent = std::move(child);
        }
        table[parent].own += n;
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
