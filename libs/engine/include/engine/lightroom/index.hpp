#pragma once
// The import index of a library, "Interop/lightroom-index.json": which library photo each catalog
// photo became (by its identity) and which album each catalog collection became (by its key), so a
// second import of the same catalog updates instead of adding again.
//
// The journal holds an import before the index names its photos. An import writes its new index
// under the pending name before its changes go to the journal and renames it over the index once the
// journal holds them. A pending index found when the library is opened is what an import cut off
// between the two left; it is settled there, before anything hands out an id: what it names that the
// opened library holds is the import's own (no later change can have had the ids it handed out), so
// those entries become the index; the pending file goes either way.

#include <cstdint>
#include <engine/session/error.hpp>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vm::catalog {
class Catalog;
}

namespace vm::engine::lightroom_catalog {

inline constexpr std::uint64_t kMaxIndexBytes = std::uint64_t{16} << 20;
inline constexpr std::string_view kIndexName = "lightroom-index.json";
inline constexpr std::string_view kPendingIndexName = "lightroom-index.pending.json";

struct ImportIndex {
    std::map<std::string, std::uint64_t> photos;       // identity -> PhotoId
    std::map<std::string, std::uint64_t> collections;  // collection key -> AlbumId
    bool operator==(const ImportIndex&) const = default;
};

// The index at `path`; empty without a path or a file. Errors name "library.importLightroom":
// "Lightroom import index exceeds 16 MiB", "invalid Lightroom import index: {reader's message}".
Expected<ImportIndex> load_index(const std::optional<std::filesystem::path>& path);

// The file's bytes: compact JSON, "photos" then "collections", keys in byte order.
std::string index_bytes(const ImportIndex& index);

// Replaces the file at `path` with `bytes` by a crash-safe write; at most 16 MiB.
Expected<void> write_index(const std::filesystem::path& path, std::string_view bytes);

// Gives the pending index of `interop_dir` the index's name (a synced rename).
Expected<void> promote_pending_index(const std::filesystem::path& interop_dir);

// Settles a pending index left in the "Interop" folder of `library_dir` by an import that was cut
// off, against the catalog just opened: its entries naming a photo or album `opened` holds become the index,
// and the pending file is removed. Nothing without a pending file. Failures are logged; the pending file is
// removed even then, as a later opening could no longer tell the import's ids from newer ones.
void settle_pending_index(const std::filesystem::path& library_dir, const catalog::Catalog& opened);

}  // namespace vm::engine::lightroom_catalog
