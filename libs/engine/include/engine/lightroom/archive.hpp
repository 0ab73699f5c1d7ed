#pragma once
// The source archives of catalog imports, "Interop/lightroom-import-{n}.vma": the whole read catalog
// as compressed JSON ("VM-LRARCH", 0, 1, 'Z', then a zlib stream), at most 32 MiB each. Content that
// an archive already holds is not stored twice; at most 8 archives and 128 MiB are kept, the oldest
// retired first, moved aside before they are deleted so that a failure leaves the old set or the new.
//
//   auto stored = lightroom_archive::store_best_effort(library / "Interop", catalog);

#include <base/expected.hpp>
#include <catalog/io_error.hpp>
#include <cstdint>
#include <engine/lightroom/catalog.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::engine::lightroom_archive {

template <class T>
using Result = base::expected<T, std::string>;

inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{32} << 20;  // JSON text and file each
inline constexpr std::size_t kMaxArchives = 8;
inline constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{128} << 20;
inline constexpr std::size_t kMaxEntries = 1024;  // folder entries, temporary and destination names
inline constexpr std::string_view kTooLarge = "Lightroom archive exceeds 32 MiB";

struct Managed {
    std::filesystem::path path;
    std::uint64_t number = 0;
    std::uint64_t size = 0;
};

// The archive number of a folder entry name, or none when it is not an archive's name.
std::optional<std::uint64_t> archive_number(std::string_view name);

// The archive holding the catalog (new, or an identical older one); none when it would pass 32 MiB
// (the caller warns and goes on); else the error text.
Result<std::optional<std::filesystem::path>> store_best_effort(
    const std::filesystem::path& folder, const lightroom_catalog::CatalogImport& catalog);

// Header and compressed JSON of the catalog into `out`.
catalog::IoStatus write_archive(catalog::OutStream& out, const lightroom_catalog::CatalogImport& catalog);

// A free "lightroom-import-{n}.vma" from `first` on.
Result<std::filesystem::path> next_destination(const std::filesystem::path& folder, std::uint64_t first);
// The archives to retire, oldest first, so that the rest keep the limits; never `protect`.
Result<std::vector<Managed>> retirement_set_protected(std::vector<Managed> archives,
                                                      const std::optional<std::filesystem::path>& protect);
// Moves each archive to ".lightroom-retire-{pid}-{i}.tmp"; on failure its own renames are undone.
Result<std::vector<std::pair<std::filesystem::path, std::filesystem::path>>> quarantine(
    const std::vector<Managed>& retire);
// Renames every moved-aside archive back, last first; errors are ignored.
void rollback_quarantine(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& moved);
// Retires what the limits require of `archives`, never `protect`.
Result<void> prune_existing(const std::filesystem::path& folder, const std::vector<Managed>& archives,
                            const std::filesystem::path& protect);
// Makes the written file visible under `destination` without ever replacing a file: a hard link, or
// where the volume has none, a rename that refuses to replace. True when `temp` still exists.
Result<bool> publish_new(const std::filesystem::path& temp, const std::filesystem::path& destination);
// Deletes a regular file; anything else is refused.
Result<void> remove_managed_file(const std::filesystem::path& path);

}  // namespace vm::engine::lightroom_archive
