#pragma once
// The import index of a library, "Interop/lightroom-index.json": which library photo each catalog
// photo became (by its identity) and which album each catalog collection became (by its key), so a
// second import of the same catalog updates instead of adding again.

#include <cstdint>
#include <filesystem>
#include <formats/error.hpp>
#include <map>
#include <optional>
#include <string>

namespace vm::engine::lightroom_catalog {

inline constexpr std::uint64_t kMaxIndexBytes = std::uint64_t{16} << 20;
inline constexpr std::string_view kIndexName = "lightroom-index.json";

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

}  // namespace vm::engine::lightroom_catalog
