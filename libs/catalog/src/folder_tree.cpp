#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/folder_tree.hpp>
#include <catalog/folders.hpp>
#include <catalog/places.hpp>
#include <string_view>
#include <tuple>

#include "chunks.hpp"
#include "text_table.hpp"

namespace vm::catalog {

namespace folders {

namespace {

// True when a sorts before b: by lower-cased name, then by name.
bool name_before(const std::string& lower_a, const std::string& name_a, const std::string& lower_b,
                 const std::string& name_b) {
    const int c = lower_a.compare(lower_b);
    return c != 0 ? c < 0 : name_a < name_b;
}

FolderNode build_level(std::uint32_t i, const LevelTable& table) {
    const Level& level = table.levels[i];
    FolderNode node{level.name, level.path, level.own, level.own, level.volume, true, {}};
    std::vector<std::uint32_t> order = level.children;
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const Level& la = table.levels[a];
        const Level& lb = table.levels[b];
        return name_before(la.lower, la.name, lb.lower, lb.name);
    };
    // Children are met in the byte order of the folder texts, which is mostly their own order already.
    if (!std::is_sorted(order.begin(), order.end(), before))
        std::stable_sort(order.begin(), order.end(), before);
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

namespace {

void mark_with_keys(std::vector<FolderNode>& nodes, const std::vector<std::string>& root_keys) {
    for (FolderNode& n : nodes) {
        if (n.volume) {
            n.selectable = n.path != "/";
        } else if (!root_keys.empty()) {
            const std::string key = folder_key(n.path);
            n.selectable = std::none_of(root_keys.begin(), root_keys.end(),
                                        [&](const std::string& root) { return key_within(root, key); });
        } else {
            n.selectable = true;
        }
        mark_with_keys(n.children, root_keys);
    }
}

}  // namespace

void mark_selectable(std::vector<FolderNode>& nodes, const std::vector<std::string>& other_roots) {
    // The keys of the other roots are made once for every node they are compared with.
    std::vector<std::string> root_keys;
    root_keys.reserve(other_roots.size());
    for (const std::string& root : other_roots) root_keys.push_back(folder_key(root));
    mark_with_keys(nodes, root_keys);
}

}  // namespace folders

std::vector<FolderNode> folder_tree(const Catalog& catalog) {
    return folder_tree(catalog, detail::default_query_threads());
}

std::vector<FolderNode> folder_tree(const Catalog& catalog, unsigned threads) {
    // Photos per folder text, counted per chunk of the photo map and then added together in chunk order.
    const std::size_t chunks = detail::chunk_count(catalog.photos.size(), threads);
    std::vector<detail::TextTable<std::uint64_t>> chunk_counts(chunks);
    detail::for_map_chunks(catalog.photos, chunks, [&](std::size_t c, auto first, auto last) {
        detail::TextTable<std::uint64_t>& counts = chunk_counts[c];
        // Photos of one folder mostly follow each other: a run of them is counted with one lookup.
        std::optional<std::string_view> run;
        std::uint64_t run_length = 0;
        for (auto it = first; it != last; ++it) {
            const Photo& photo = *it->second;
            if (photo.deleted || photo.local) continue;
            const std::string* path = photo.source.path();
            if (path == nullptr) continue;
            const std::optional<std::string_view> folder = parent_text(*path);
            if (!folder) continue;
            if (run && *run == *folder) {
                ++run_length;
                continue;
            }
            if (run) counts.get(*run) += run_length;
            run = folder;
            run_length = 1;
        }
        if (run) counts.get(*run) += run_length;
    });
    detail::TextTable<std::uint64_t>& counts = chunk_counts.front();
    for (std::size_t c = 1; c < chunks; ++c)
        counts.take(std::move(chunk_counts[c]),
                    [](std::uint64_t& here, std::uint64_t there) { here += there; });
    std::vector<const detail::TextTable<std::uint64_t>::Entry*> texts;
    texts.reserve(counts.entries().size());
    for (const auto& e : counts.entries()) texts.push_back(&e);
    std::sort(texts.begin(), texts.end(), [](const auto* a, const auto* b) { return a->text < b->text; });

    folders::LevelTable table;
    std::vector<std::string> tops;
    // The previous folder's root, components and levels: folder texts in byte order mostly share their
    // first components with the one before, whose levels are then taken without a lookup.
    std::string prev_root;
    std::string prev_root_key;
    std::uint32_t prev_root_level = 0;
    std::vector<std::string> prev_rest;
    std::vector<std::uint32_t> chain;
    for (const auto* entry : texts) {
        std::optional<folders::Placed> placed = folders::place(entry->text);
        if (!placed) continue;
        std::string root_key = placed->root == prev_root ? prev_root_key : folder_key(placed->root);
        std::size_t shared = 0;
        std::uint32_t root = prev_root_level;
        if (root_key == prev_root_key && !prev_rest.empty()) {
            const std::size_t n = std::min(placed->rest.size(), prev_rest.size());
            while (shared < n && placed->rest[shared] == prev_rest[shared]) ++shared;
        } else {
            bool fresh_root = false;
            std::tie(root, fresh_root) = table.find_or_add(root_key, [&] {
                return folders::Level{placed->name, placed->root, base::to_lower(placed->name), {}, 0, true};
            });
            if (fresh_root) tops.push_back(root_key);
        }
        chain.resize(shared);
        std::uint32_t parent = shared == 0 ? root : chain.back();
        // The components of a place are already resolved (no empty names, "." or ".."), so the key of a
        // child is its parent's key, without the trailing '/' of a root key, then '/' and the name: the
        // folder key of the running path, built without splitting it again.
        std::string running = placed->root == "/" ? std::string() : placed->root;
        std::string key = root_key;
        if (key.ends_with('/')) key.pop_back();
        running.reserve(running.size() + entry->text.size() + 1);
        key.reserve(key.size() + entry->text.size() + 1);
        for (std::size_t i = 0; i < placed->rest.size(); ++i) {
            const std::string& component = placed->rest[i];
            running += '/';
            running += component;
            key += '/';
            key += component;
            if (i < shared) continue;
            const auto [child, fresh] = table.find_or_add(key, [&] {
                return folders::Level{component, running, base::to_lower(component), {}, 0, false};
            });
            if (fresh) table.levels[parent].children.push_back(child);
            parent = child;
            chain.push_back(child);
        }
        table.levels[parent].own += entry->value;
        prev_root = std::move(placed->root);
        prev_root_key = std::move(root_key);
        prev_root_level = root;
        prev_rest = std::move(placed->rest);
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
