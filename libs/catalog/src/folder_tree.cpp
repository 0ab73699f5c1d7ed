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

std::vector<FolderNode> folder_tree(const Catalog& catalog) {
    // Photos per folder text; the texts are views into the photo records, which outlive this call.
    std::unordered_map<std::string_view, std::uint64_t> per_text;
    for (const auto& [id, photo] : catalog.photos) {
        if (photo->deleted || photo->local) continue;
        const std::string* path = photo->source.path();
        if (path == nullptr) continue;
        if (const std::optional<std::string_view> folder = parent_text(*path)) ++per_text[*folder];
    }
    std::vector<std::pair<std::string_view, std::uint64_t>> texts(per_text.begin(), per_text.end());
    std::sort(texts.begin(), texts.end());

    folders::LevelTable table;
    std::vector<std::string> tops;
    for (const auto& [text, n] : texts) {
        const std::optional<folders::Placed> placed = folders::place(text);
        if (!placed) continue;
        std::string parent = folder_key(placed->root);
        if (table.try_emplace(parent, folders::Level{placed->name, placed->root, {}, 0, true}).second) {
            tops.push_back(parent);
        }
        std::string running = placed->root == "/" ? std::string() : placed->root;
        for (const std::string& component : placed->rest) {
            running += '/';
            running += component;
            std::string child = folder_key(running);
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
