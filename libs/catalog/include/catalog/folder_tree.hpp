// The folder tree: one top node per disk, volume or network share that holds photos, with the chain of
// folders below it down to every folder that holds photos, their photo counts and whether each may be
// chosen. Deleted, browsed-only (local) and demo photos are not counted.
#pragma once

#include <catalog/catalog.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vm::catalog {

struct FolderNode {
    std::string name;  // the volume's name for a top node ("/" for the startup disk), else the folder's
    std::string path;  // the root for a top node ("/", "/Volumes/Card", "C:"), else root and names joined
    std::uint64_t count = 0;  // photos in this folder and below it
    std::uint64_t own = 0;    // photos directly in this folder
    bool volume = false;      // a top node
    bool selectable = false;
    std::vector<FolderNode> children;  // in folders::sort order

    friend bool operator==(const FolderNode&, const FolderNode&) = default;
};

// The top nodes, sorted; empty when no photo is counted. Large catalogs are counted on up to eight
// scoped worker threads while the caller waits; the tree is the same with any number of threads.
std::vector<FolderNode> folder_tree(const Catalog& catalog);
// The same with the number of threads given (1: the calling thread alone).
std::vector<FolderNode> folder_tree(const Catalog& catalog, unsigned threads);

namespace folders {

// One folder while the tree is built: children by their index in the table, in the order first met.
struct Level {
    std::string name;
    std::string path;
    std::string lower;  // the lower-cased name, by which siblings are ordered
    std::vector<std::uint32_t> children;
    std::uint64_t own = 0;
    bool volume = false;
};

// The levels by folder key.
struct LevelTable {
    std::unordered_map<std::string, std::uint32_t> index;
    std::vector<Level> levels;

    // The index of the key's level, adding the level made by `make` when the key has none.
    template <class Make>
    std::pair<std::uint32_t, bool> find_or_add(const std::string& key, Make&& make) {
        if (const auto it = index.find(key); it != index.end()) return {it->second, false};
        const auto at = static_cast<std::uint32_t>(levels.size());
        levels.push_back(make());
        index.emplace(key, at);
        return {at, true};
    }
};

// The node of one folder key with its whole subtree, or none when the key is not in the table.
std::optional<FolderNode> build(const std::string& key, const LevelTable& table);

// Orders nodes by lower-cased name (full Unicode lower-casing), then by name; stable.
void sort(std::vector<FolderNode>& nodes);

// Sets `selectable` on the nodes and every node below them: a volume unless it is the startup disk, and
// any other folder unless one of the other roots lies at or below it.
void mark_selectable(std::vector<FolderNode>& nodes, const std::vector<std::string>& other_roots);

}  // namespace folders
}  // namespace vm::catalog
