#pragma once
// One import of a Lightroom Classic catalog, bound to the library open when it was made. Preparing
// (any thread, cancellable, with progress) reads and checks the catalog, prepares its photo files,
// stores the source archive and loads the import index without touching the session; the commit (the
// session's thread) checks that the same opening of the library is still current, adds the files,
// maps the catalog and writes the new index under the pending name (engine/lightroom/index.hpp);
// finishing gives it the index's name once the journal holds the import. A catalog run
// (engine/lightroom/run.hpp) drives these steps for the commands and the interface.
//
//   auto job = lightroom_job::LightroomJob::make(session, path, false);
//   auto prepared = job->prepare(cancel);              // worker thread
//   auto [finish, report] = *lightroom_job::commit_prepared(session, std::move(*prepared));
//   std::move(finish).finish();

#include <atomic>
#include <engine/import/job.hpp>
#include <engine/import/transfer.hpp>
#include <engine/lightroom/catalog.hpp>
#include <engine/lightroom/index.hpp>
#include <engine/session/error.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

namespace vm::engine {
class Session;
struct LibraryInstance;
}  // namespace vm::engine

namespace vm::engine::lightroom_job {

inline constexpr std::string_view kCancelled = "Lightroom import cancelled";
inline constexpr std::string_view kOtherLibrary = "Lightroom import belongs to a different open library";
inline constexpr std::string_view kArchiveSkipped =
    "Lightroom source archive exceeded 32 MiB; archive skipped";
inline constexpr std::string_view kInterop = "Interop";
inline constexpr std::string_view kLogTarget = "velmora_engine::lightroom";
inline constexpr std::uint64_t kExpandDepth = 32;
inline constexpr std::uint64_t kExpandEntries = 1'000'000;

// Which opening of which library a job belongs to.
struct LightroomLibraryToken {
    std::optional<std::filesystem::path> library_root;
    std::shared_ptr<const LibraryInstance> library_instance;

    bool matches(const Session& session) const;
};

struct PreparedLightroom {
    lightroom_catalog::CatalogImport catalog;
    import::Prepared prepared;
    std::string imported_at;
    std::optional<std::filesystem::path> archive;
    LightroomLibraryToken library_token;
    std::unordered_set<std::string> missing;  // normalised paths
    lightroom_catalog::ImportIndex index;
    bool update_existing = false;
    bool cancelled = false;

    // Undoes the file placements of the prepared items.
    void rollback();
};

// The last step of an import, run once the journal holds it: the new index takes the index's name.
struct LightroomArchiveFinalization {
    std::optional<std::filesystem::path> interop_dir;  // none without a library folder
    std::optional<std::string> index_bytes;
    bool pending_written = false;  // the bytes wait under the pending name

    // Renames the pending index over the index; where it could not be written, writes the bytes as
    // the index instead (crash-safe, at most 16 MiB) and removes a pending index left earlier.
    Expected<void> finish() &&;
};

struct LightroomJob {
    std::filesystem::path catalog_path;
    import::ImportJob import_job;
    LightroomLibraryToken library_token;
    std::optional<std::filesystem::path> interop_dir;
    bool update_existing = false;

    static Expected<LightroomJob> make(Session& session, std::filesystem::path catalog_path,
                                       bool update_existing);
    // Uses nothing of the session. Progress: the import job's `total` and `done`.
    Expected<PreparedLightroom> prepare(const std::atomic<bool>& cancel);
};

// The archive step of preparing: the archive's path, none without a folder or when it was skipped.
Expected<std::optional<std::filesystem::path>> stage_archive(
    const std::optional<std::filesystem::path>& interop_dir, lightroom_catalog::CatalogImport& catalog);

// Adds the prepared files, maps the catalog onto the library as one undo step and writes the new
// index under the pending name, before the journal gets the changes.
Expected<std::pair<LightroomArchiveFinalization, json::Value>> commit_prepared(Session& session,
                                                                               PreparedLightroom prepared);

}  // namespace vm::engine::lightroom_job
