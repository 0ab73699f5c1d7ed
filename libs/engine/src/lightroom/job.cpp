// The frame of one catalog import: preparing on any thread, the commit on the session's thread with
// the new index written under the pending name, and the index's rename last.
#include <sys/stat.h>

#include <base/log.hpp>
#include <engine/import/commit.hpp>
#include <engine/import/options.hpp>
#include <engine/import/scan.hpp>
#include <engine/lightroom/archive.hpp>
#include <engine/lightroom/job.hpp>
#include <engine/lightroom/mapping.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <system_error>

#include "session/change_queue.hpp"
#include "session/open_library.hpp"

namespace vm::engine::lightroom_job {
namespace {

namespace fs = std::filesystem;
using lightroom_catalog::error;

// Carries one import through three stages that must run in order. LightroomJob::make takes what is
// needed from the session, so that prepare can read the catalog, place the files and load the
// index without touching the session. commit_prepared then runs on the session's thread, checks
// that the same library is still open, applies files and catalog as one job and writes the pending
// index. LightroomArchiveFinalization::finish comes last and puts the index under its real name.
// Until the commit takes the prepared files over, a stop or a changed library rolls them back.
std::optional<fs::path> root_of(const Session& session) {
    if (session.library_on_disk()) return OpenLibrary{session}.dir();
    return std::nullopt;
}

// stat follows links, so a link to a regular file counts as one. A path that cannot be examined
// counts as not regular and ends up among the missing.
bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Relaxed order is enough because the flag only asks for a stop; no other data is published
// through it.
bool cancelled(const std::atomic<bool>& cancel) {
    return cancel.load(std::memory_order_relaxed);
}

EngineError cancelled_error() {
    return error(std::string(kCancelled));
}

}  // namespace

// The instance is compared as well as the folder, so the same folder opened again under another
// instance does not match. Two sessions without a folder match on the instance alone. The paths
// are compared as text after normalising, so /a/./b equals /a/b, but links are not resolved.
bool LightroomLibraryToken::matches(const Session& session) const {
    if (library_instance != OpenLibrary{session}.instance()) return false;
    const auto root = root_of(session);
    if (!library_root || !root) return !library_root && !root;
    return library_root->lexically_normal() == root->lexically_normal();
}

void PreparedLightroom::rollback() {
    import::Prepared::rollback(prepared);
}

// An import without a library folder has neither field set and finishes with nothing to do.
Expected<void> LightroomArchiveFinalization::finish() && {
    if (!interop_dir || !index_bytes) return {};
    // The whole index is already on disk under the pending name, so a rename is all that is left.
    if (pending_written) return lightroom_catalog::promote_pending_index(*interop_dir);
    auto written = lightroom_catalog::write_index(*interop_dir / lightroom_catalog::kIndexName, *index_bytes);
    if (!written) return written;
    // A pending file left by an earlier import would be settled over this newer index at the next
    // opening, so it is removed. The result is ignored because the file is usually absent and the
    // index itself is already written.
    std::error_code ec;
    fs::remove(*interop_dir / lightroom_catalog::kPendingIndexName, ec);
    return {};
}

// The library's identity and its interop folder are recorded here, on the session's side.
// commit_prepared compares the token later, since another library may be opened while prepare
// runs.
Expected<LightroomJob> LightroomJob::make(Session& session, fs::path catalog_path, bool update_existing) {
    auto made = import::ImportJob::make(session, import::ImportOptions{});
    if (!made) return base::unexpected(EngineError::message(std::move(made.error())));
    const auto root = root_of(session);
    std::optional<fs::path> interop;
    if (root) interop = *root / kInterop;
    return LightroomJob{.catalog_path = std::move(catalog_path),
                        .import_job = std::move(*made),
                        .library_token = LightroomLibraryToken{root, OpenLibrary{session}.instance()},
                        .interop_dir = std::move(interop),
                        .update_existing = update_existing};
}

Expected<PreparedLightroom> LightroomJob::prepare(const std::atomic<bool>& cancel) {
    if (cancelled(cancel)) return base::unexpected(cancelled_error());
    auto& total = *import_job.total;
    auto& done = *import_job.done;
    // The counters are shared with whoever shows the progress, so they are reset before the read
    // starts. A total of 1 keeps the progress from beginning as 0 of 0.
    total.store(1);
    done.store(0);
    auto read = lightroom_catalog::read_with_progress(catalog_path, cancel, total, done);
    if (!read) return base::unexpected(error(std::move(read.error())));
    if (auto valid = lightroom_catalog::validate(*read); !valid)
        return base::unexpected(error(std::move(valid.error())));
    if (cancelled(cancel)) return base::unexpected(cancelled_error());
    // The develop settings are translated here, off the thread that commits.
    lightroom_catalog::translate_ahead(*read, cancel);
    if (cancelled(cancel)) return base::unexpected(cancelled_error());
    done.fetch_add(1);

    // Only originals that exist as regular files are handed to the import: a path naming a folder
    // (or "/") must not add every photo below it.
    std::vector<fs::path> sources;
    // The paths are stored normalised because new_photo looks them up in that form when it fills
    // the missing list.
    std::unordered_set<std::string> missing;
    for (const auto& photo : read->photos) {
        // A virtual copy has no file of its own to import. Its record is made from its master's
        // when the photos are mapped.
        if (lightroom_catalog::is_virtual_copy(photo)) continue;
        if (is_regular_file(photo.path))
            sources.emplace_back(photo.path);
        else
            missing.insert(lightroom_catalog::normalised(photo.path));
    }
    // Entries that are folders were already dropped above, so the expansion starts from regular
    // files.
    auto expanded = import::expand_within(sources, import_job.library, kExpandDepth, kExpandEntries);
    // The files are added to the total instead of replacing it, so that the steps counted so far
    // stay in the progress.
    total.fetch_add(expanded.files.size());
    import::Prepared prepared = import::ImportJob::prepare_files(import_job, expanded.files, cancel);
    // Files may have been placed by now, so this stop has to roll them back, which the earlier
    // ones did not need.
    if (cancelled(cancel)) {
        import::Prepared::rollback(prepared);
        return base::unexpected(cancelled_error());
    }
    // This must come before the catalog is moved into the result, because staging may add a
    // warning to it.
    auto archive = stage_archive(interop_dir, *read);
    if (!archive) return base::unexpected(std::move(archive.error()));
    std::optional<fs::path> index_path;
    // Without a library folder the path stays empty, and load_index answers that with an empty
    // index.
    if (interop_dir) index_path = *interop_dir / lightroom_catalog::kIndexName;
    auto index = lightroom_catalog::load_index(index_path);
    if (!index) return base::unexpected(std::move(index.error()));
    PreparedLightroom out{.catalog = std::move(*read),
                          .prepared = std::move(prepared),
                          .imported_at = import_job.now,
                          .archive = std::move(*archive),
                          .library_token = library_token,
                          .missing = std::move(missing),
                          .index = std::move(*index),
                          .update_existing = update_existing};
    // A stop arriving this late does not discard the result here. The flag travels with it, and
    // the receiver rolls the placed files back before anything is committed.
    out.cancelled = cancelled(cancel);
    return out;
}

// There are three outcomes: an error ends the import, an empty path means no archive was stored,
// and a path names the stored one. When a library folder exists but nothing was stored, the import
// goes on with a warning, which apply_prepared copies into its run.
Expected<std::optional<fs::path>> stage_archive(const std::optional<fs::path>& interop_dir,
                                                lightroom_catalog::CatalogImport& catalog) {
    if (!interop_dir) return std::optional<fs::path>();
    auto stored = lightroom_archive::store_best_effort(*interop_dir, catalog);
    if (!stored) return base::unexpected(error(std::move(stored.error())));
    if (!*stored) catalog.warnings.emplace_back(kArchiveSkipped);
    return std::move(*stored);
}

Expected<std::pair<LightroomArchiveFinalization, json::Value>> commit_prepared(Session& session,
                                                                               PreparedLightroom prepared) {
    // This check and the next come before the session is changed, so undoing the placed files is
    // all a refusal has to do.
    if (prepared.cancelled) {
        prepared.rollback();
        return base::unexpected(cancelled_error());
    }
    if (!prepared.library_token.matches(session)) {
        prepared.rollback();
        return base::unexpected(error(std::string(kOtherLibrary)));
    }
    ChangeQueue{session}.keep_sidecars();
    // Taken before the files are committed, so the length does not include the step this import
    // adds.
    const std::uint64_t undo_len = session.undo().size();
    // The files' step and the catalog's are one undo step, whatever the history's cap drops.
    const std::uint64_t job = session.new_job();
    // The lambda gives the early returns one way out: whichever of them is taken, JobCommits is
    // destroyed first and end_job below still closes the job.
    auto applied = [&]() -> Expected<lightroom_catalog::AppliedImport> {
        const Session::JobCommits into(session, job);
        import::Prepared::revalidate_add(prepared.prepared, session);
        auto files = import::commit_prepared(session, import::ImportOptions{}, prepared.imported_at,
                                             std::move(prepared.prepared));
        if (!files) return base::unexpected(std::move(files.error()));
        // The files' report goes along because map_photos reads from it which catalog files
        // duplicate photos the library already holds.
        lightroom_catalog::ApplyContext context{.import_report = std::move(*files),
                                                .archive = prepared.archive,
                                                .index = prepared.index,
                                                .missing = prepared.missing,
                                                .undo_len = undo_len,
                                                .update_existing = prepared.update_existing};
        return lightroom_catalog::apply_prepared(session, std::move(prepared.catalog), context);
    }();
    session.end_job(job, lightroom_catalog::kImportLabel);
    if (!applied) return base::unexpected(std::move(applied.error()));
    LightroomArchiveFinalization finalization;
    // Without a library root the finalization stays empty, and finish returns at once.
    if (prepared.library_token.library_root) {
        finalization.interop_dir = *prepared.library_token.library_root / kInterop;
        finalization.index_bytes = lightroom_catalog::index_bytes(
            lightroom_catalog::ImportIndex{std::move(applied->photos), std::move(applied->collections)});
        // The changes are only queued: the new index is on disk before the journal gets them, so an
        // opening after a cut-off import still finds it. Without it, finishing writes it whole.
        auto pending = lightroom_catalog::write_index(
            *finalization.interop_dir / lightroom_catalog::kPendingIndexName, *finalization.index_bytes);
        // A failed pending write does not fail the import, whose changes are already applied. It
        // is logged, and the flag sends finish to its other branch.
        finalization.pending_written = pending.has_value();
        if (!pending)
            base::log::record(base::log::Level::Warn, kLogTarget, "pending Lightroom import index: {}",
                              pending.error().to_string());
    }
    return std::pair{std::move(finalization), std::move(applied->report)};
}

}  // namespace vm::engine::lightroom_job
