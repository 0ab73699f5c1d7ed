// The checks between reading a catalog and changing the library, and the key of a catalog photo in
// the import index.
#include <fmt/format.h>

#include <algorithm>
#include <engine/lightroom/catalog.hpp>
#include <unordered_map>
#include <unordered_set>

namespace vm::engine::lightroom_catalog {
namespace {

using base::unexpected;

// A chain of 64 linked collections passes; meeting a 65th fails.
constexpr std::size_t kMaxCollectionDepth = 64;

}  // namespace

Result<void> validate(const CatalogImport& catalog) {
    std::unordered_map<std::int64_t, const CatalogPhoto*> photos;
    photos.reserve(catalog.photos.size());
    // emplace ignores an id it already holds, so a repeated id leaves the map smaller than the
    // photo list.
    for (const auto& p : catalog.photos) photos.emplace(p.source_id, &p);
    if (photos.size() < catalog.photos.size()) return unexpected(std::string("duplicate source photo ids"));
    for (const auto& p : catalog.photos) {
        const std::int64_t master = number_for_job(p.image, "masterImage");
        if (master == 0) continue;
        const auto it = photos.find(master);
        // A master must be another photo of this catalog and not a copy itself, so copies are one
        // level deep.
        if (master == p.source_id || it == photos.end() ||
            number_for_job(it->second->image, "masterImage") != 0) {
            return unexpected(fmt::format("invalid virtual copy master for {}", p.source_id));
        }
    }
    std::unordered_map<std::int64_t, std::int64_t> parents;
    // When an id_local repeats, the last row's parent counts.
    for (const auto& c : catalog.collections)
        parents.insert_or_assign(number_for_job(c, "id_local"), number_for_job(c, "parent"));
    for (const auto& [start, unused] : parents) {
        // Each start gets a fresh set, since chains may share ancestors without forming a cycle.
        std::unordered_set<std::int64_t> visited;
        for (std::int64_t id = start;;) {
            const auto it = parents.find(id);
            // A parent id with no collection ends the walk without an error.
            if (it == parents.end()) break;
            if (visited.size() >= kMaxCollectionDepth || !visited.insert(id).second) {
                return unexpected(std::string("cyclic or overly deep collection hierarchy"));
            }
            if (it->second == 0) break;
            id = it->second;
        }
    }
    return {};
}

// Without a uuid, the source with forward slashes and the id form the key: C:\a\b and 7 give
// C:/a/b:7.
std::string identity(std::string_view source, const CatalogPhoto& photo) {
    if (!photo.uuid.empty()) return photo.uuid;
    std::string s(source);
    std::replace(s.begin(), s.end(), '\\', '/');
    return fmt::format("{}:{}", s, photo.source_id);
}

}  // namespace vm::engine::lightroom_catalog
