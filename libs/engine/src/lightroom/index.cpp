// Loading, writing, promoting and settling the import index.
#include <fmt/format.h>

#include <base/log.hpp>
#include <catalog/catalog.hpp>
#include <catalog/safe_file.hpp>
#include <cerrno>
#include <cstring>
#include <engine/lightroom/catalog.hpp>
#include <engine/lightroom/index.hpp>
#include <engine/lightroom/job.hpp>
#include <json/schema.hpp>
#include <system_error>

#include "whole_file.hpp"

namespace vm::engine::lightroom_catalog {

// Keeps the import index, the maps from catalog photos and collections to library ids, as compact
// JSON of at most kMaxIndexBytes. A commit writes the new index under a pending name, and
// promote_pending_index renames it over the real one at the end of the import. When a pending file
// is still there as a library opens, settle_pending_index reduces it to the ids the opened catalog
// holds, writes that as the real index and removes the pending file. Loading treats an absent file
// as an empty index, so a first import takes the same path as later ones.
constexpr auto json_schema(std::type_identity<ImportIndex>) {
    return json::record<ImportIndex>("ImportIndex", json::field<&ImportIndex::photos>("photos").required(),
                                     json::field<&ImportIndex::collections>("collections").required());
}

namespace {

constexpr std::string_view kTooLarge = "Lightroom import index exceeds 16 MiB";
using lightroom_job::kLogTarget;

namespace fs = std::filesystem;

}  // namespace

// No path and a file that does not exist both give an empty index. Other read or parse failures
// are errors, so that a damaged index is not mistaken for a first import.
Expected<ImportIndex> load_index(const std::optional<std::filesystem::path>& path) {
    if (!path) return ImportIndex{};
    auto read = read_whole(*path, kMaxIndexBytes);
    if (!read) {
        using Kind = WholeFileFailure::Kind;
        const auto kind = read.error().kind;
        if (kind == Kind::Open && read.error().error_number == ENOENT) return ImportIndex{};
        if (kind == Kind::TooLarge || kind == Kind::Grew)
            return base::unexpected(error(std::string(kTooLarge)));
        if (kind == Kind::NotRegular)
            return base::unexpected(error(fmt::format("{}: not a regular file", path->string())));
        return base::unexpected(error(read.error().system_text));
    }
    const std::string_view text(reinterpret_cast<const char*>(read->data()), read->size());
    // Both fields are required by the schema, so JSON lacking either map is refused here instead
    // of loading as half an index.
    auto index = json::from_text<ImportIndex>(text);
    if (!index)
        return base::unexpected(error("invalid Lightroom import index: " + index.error().to_string()));
    return std::move(*index);
}

std::string index_bytes(const ImportIndex& index) {
    return json::to_compact(index);
}

Expected<void> write_index(const std::filesystem::path& path, std::string_view bytes) {
    // This is the same limit load_index reads with, so an index too large to load back is refused
    // before it replaces anything.
    if (bytes.size() > kMaxIndexBytes) return base::unexpected(error(std::string(kTooLarge)));
    if (auto st = catalog::safe_file::write_atomic(path, bytes); !st)
        return base::unexpected(error(st.error().message));
    return {};
}

Expected<void> promote_pending_index(const fs::path& interop_dir) {
    auto renamed = catalog::safe_file::rename_over(interop_dir / kPendingIndexName, interop_dir / kIndexName);
    if (!renamed) return base::unexpected(error(renamed.error().message));
    return {};
}

void settle_pending_index(const fs::path& library_dir, const catalog::Catalog& opened) {
    const fs::path interop_dir = library_dir / lightroom_job::kInterop;
    const fs::path pending = interop_dir / kPendingIndexName;
    std::error_code ec;
    // Without a pending file the real index stays as it is.
    if (fs::symlink_status(pending, ec).type() == fs::file_type::not_found) return;
    auto loaded = load_index(pending);
    if (loaded) {
        // If the pending index maps a to 7 and b to 8 and the catalog holds only photo 7, just a
        // to 7 is kept, so the next import treats b as new.
        ImportIndex held;
        for (const auto& [identity, id] : loaded->photos)
            if (opened.photo(catalog::PhotoId(id))) held.photos.emplace(identity, id);
        for (const auto& [key, id] : loaded->collections)
            if (opened.album(catalog::AlbumId(id))) held.collections.emplace(key, id);
        if (auto written = write_index(interop_dir / kIndexName, index_bytes(held)); !written)
            base::log::record(base::log::Level::Error, kLogTarget, "settling {}: {}", pending.string(),
                              written.error().to_string());
    } else {
        base::log::record(base::log::Level::Error, kLogTarget, "settling {}: {}", pending.string(),
                          loaded.error().to_string());
    }
    // remove also returns false when the file was already gone; only a set ec tells a real
    // failure.
    if (!fs::remove(pending, ec) && ec)
        base::log::record(base::log::Level::Error, kLogTarget, "removing {}: {}", pending.string(),
                          ec.message());
    catalog::safe_file::sync_dir(interop_dir);
}

}  // namespace vm::engine::lightroom_catalog
