// Library persistence: journal appends with a retry after failure, appends on the background writer
// for changes nobody is told are saved, background snapshots, the presets file, the view file and the
// closing sequence.

#include <fmt/format.h>

#include <base/log.hpp>
#include <engine/import/placer.hpp>
#include <engine/library_log.hpp>
#include <engine/session/session.hpp>
#include <engine/store/journal_writer.hpp>
#include <engine/store/view_file.hpp>

#include "settings_write.hpp"

namespace vm::engine {

using base::log::Level;

namespace {

// A library whose snapshot is this large is closed without a closing snapshot while the log holds
// every change: writing and syncing the snapshot would hold the quit for seconds (4.8 GB at a million
// photos), and the next opening replays the log instead, whose records a background snapshot of that
// session folds in.
constexpr std::uint64_t kClosingSnapshotMaxBytes = std::uint64_t{256} << 20;

SnapshotMark mark_of(const catalog::Catalog& catalog) {
    return {catalog.revision, catalog.next_photo, catalog.next_album, catalog.next_stack};
}

// No record in the log after the snapshot on disk (the log may still hold records the snapshot has),
// nothing to cut back and no snapshot being written.
bool log_holds_nothing(const catalog::Journal& journal) {
    return journal.seq() == journal.snap_seq() && !journal.snapshot_running() && !journal.cut_back_pending();
}

}  // namespace

void Session::poll_compaction() {
    if (!library_ || !library_->journal) return;
    auto r = library_->journal->poll();
    if (!r) {
        library_->background_mark.reset();
        std::string text = r.error().message();
        base::log::record(Level::Error, kLibraryLogTarget, "library: compaction: {}", text);
        library_->problem = fmt::format("compaction: {}", text);
    } else if (*r) {
        mark_background_snapshot();
    }
}

void Session::start_background_snapshot() {
    catalog::Journal& journal = *library_->journal;
    const bool idle = !journal.snapshot_running();
    const SnapshotMark copied = mark_of(catalog_);
    auto r = journal.snapshot_in_background(catalog_);
    if (!r) {
        std::string text = r.error().message();
        base::log::record(Level::Error, kLibraryLogTarget, "library: compaction: {}", text);
        library_->problem = fmt::format("compaction: {}", text);
        return;
    }
    if (!idle) return;  // the running one goes on
    if (journal.snapshot_running())
        library_->background_mark = copied;
    else
        mark_snapshot();  // written at once
}

void Session::mark_background_snapshot() {
    const std::optional<SnapshotMark> copied = std::exchange(library_->background_mark, std::nullopt);
    library_->snapshot_mark.reset();
    if (copied && log_holds_nothing(*library_->journal)) library_->snapshot_mark = copied;
}

namespace {

// The bookkeeping of an append that failed: the operations wait in memory and a retry is due later.
void note_append_failure(Library& lib, std::size_t count, std::string text) {
    base::log::record(Level::Error, kLibraryLogTarget, "library: {} change(s) not written to disk: {}", count,
                      text);
    lib.problem = text;
    lib.unsaved_error = std::move(text);
    lib.append_retry_at = std::chrono::steady_clock::now() + Session::kAppendRetryDelay;
}

// The bookkeeping of an append that succeeded.
void note_append_success(Library& lib) {
    if (lib.unsaved_error) {
        lib.unsaved_error.reset();
        base::log::record(Level::Info, kLibraryLogTarget, "library: queued changes written to disk");
    }
    lib.append_retry_at.reset();
    lib.problem.reset();
    // The files whose records are written now are done with their plans.
    if (lib.placer && lib.journal) lib.placer->written_up_to(lib.journal->seq());
}

}  // namespace

bool Session::settle_background_append(bool wait) {
    if (!journal_writer_ || !journal_writer_->busy()) return true;
    if (!wait && !journal_writer_->finished()) return false;
    auto outcome = journal_writer_->finish();
    if (!outcome || !library_) return true;
    if (outcome->written) {
        note_append_success(*library_);
        return true;
    }
    // The failed operations were applied before everything queued since, so they go first again.
    pending_.put_back(std::move(outcome->ops));
    note_append_failure(*library_, pending_.size(), outcome->written.error().message());
    return true;
}

bool Session::append_retry_waits() const {
    const auto& retry = library_->append_retry_at;
    return retry && std::chrono::steady_clock::now() < *retry;
}

bool Session::changes_written() const {
    return pending_.empty() && (!journal_writer_ || !journal_writer_->busy());
}

std::optional<catalog::PersistStats> Session::journal_stats() const {
    if (journal_writer_ && journal_writer_->busy()) return std::nullopt;
    if (!library_ || !library_->journal) return catalog::PersistStats{};
    return library_->journal->stats();
}

std::optional<std::uint64_t> Session::journal_seq() const {
    if (journal_writer_ && journal_writer_->busy()) return std::nullopt;
    if (!library_ || !library_->journal) return std::uint64_t{0};
    return library_->journal->seq();
}

void Session::persist_in_background() {
    if (!library_ || !library_->journal) return;
    if (!settle_background_append(false)) return;
    if (pending_.empty()) {
        poll_compaction();
        if (!interaction_ && library_->journal->snapshot_due()) start_background_snapshot();
        return;
    }
    if (append_retry_waits()) return;
    if (!pending_.all_in_background()) {
        (void)persist();  // a failure is recorded in the library's fields
        return;
    }
    if (!journal_writer_) journal_writer_ = std::make_unique<JournalWriter>();
    journal_writer_->start(*library_->journal, pending_.take_all());
}

Expected<void> Session::persist() {
    if (!library_ || !library_->journal) return {};
    settle_background_append(true);
    if (!pending_.empty()) {
        const catalog::SettingsTexts::Use texts(settings_texts_);
        auto r = library_->journal->append(pending_.ops());
        if (!r) {
            std::string text = r.error().message();
            note_append_failure(*library_, pending_.size(), text);
            return base::unexpected(EngineError::unsaved(std::move(text)));
        }
        note_append_success(*library_);
        pending_.clear();
    }
    poll_compaction();
    if (!interaction_ && library_->journal->snapshot_due()) start_background_snapshot();
    write_presets_if_changed();
    return {};
}

void Session::persist_if_dirty() {
    if (!library_ || !library_->journal) return;
    if (!settle_background_append(false)) return;
    if (pending_.all_in_background()) {
        persist_in_background();
        return;
    }
    if (pending_.empty() || append_retry_waits()) {
        poll_compaction();
        return;
    }
    (void)persist();  // a failure is recorded in the library's fields
}

void Session::compact_soon() {
    if (auto r = persist(); !r) {
        base::log::record(Level::Error, kLibraryLogTarget, "library: {}", r.error().to_string());
        return;
    }
    if (interaction_ || !library_ || !library_->journal) return;
    start_background_snapshot();
}

Expected<void> Session::compact_library() {
    if (auto r = persist(); !r) return r;
    if (interaction_) return base::unexpected(EngineError::message("can't compact during an interaction"));
    if (library_ && library_->journal) {
        if (auto r = library_->journal->snapshot(catalog_); !r)
            return base::unexpected(EngineError::catalog(r.error().message()));
        mark_snapshot();
    }
    return {};
}

void Session::mark_snapshot() {
    library_->snapshot_mark.reset();
    library_->background_mark.reset();  // a snapshot at once completes a running one first
    if (library_->journal && log_holds_nothing(*library_->journal))
        library_->snapshot_mark = mark_of(catalog_);
}

bool Session::snapshot_holds_catalog() const {
    return library_ && library_->journal && library_->snapshot_mark &&
           *library_->snapshot_mark == mark_of(catalog_) && log_holds_nothing(*library_->journal);
}

std::optional<std::pair<std::size_t, std::string>> Session::unsaved() const {
    if (!library_ || !library_->unsaved_error || pending_.empty()) return std::nullopt;
    return std::pair{pending_.size(), *library_->unsaved_error};
}

std::string Session::view_json() const {
    ViewFile f;
    f.source = browsing_.source();
    f.browse = browse_;
    f.library_folder = browsing_.saved_library_folder();
    f.sort = browsing_.sort();
    f.selection = selection_.get();
    return to_text(f);
}

void Session::save_view() {
    if (!library_ || !library_->files) return;
    write_if_changed(*library_, kViewFileName, view_json(), library_->view_text, "view");
}

Expected<void> Session::close_library() {
    if (!library_ || !library_->journal) return {};
    library_instance_ = std::make_shared<const LibraryInstance>();
    (void)end_interaction();  // a failure leaves the gesture's last values applied, which the snapshot keeps
    auto persisted = persist();
    save_view();
    std::uint64_t unlogged = persisted ? 0 : pending_.size();
    auto& journal = *library_->journal;
    if (unlogged == 0) {
        // A background snapshot still being written is completed first: it may hold this catalog. A
        // large library's is given up instead, as its closing snapshot is (the log holds every change).
        const bool large = journal.snapshot_bytes() >= kClosingSnapshotMaxBytes;
        if (journal.snapshot_running()) {
            if (auto done = large ? journal.give_up_snapshot() : journal.wait(); done) {
                mark_background_snapshot();
            } else {
                library_->background_mark.reset();
                base::log::record(Level::Warn, kLibraryLogTarget,
                                  "catalog: background snapshot failed ({}); writing one now",
                                  done.error().message());
            }
        }
        // The snapshot on disk already holds this catalog: writing it again would change nothing. Records
        // the log still holds are all in it, and the log restarts empty.
        if (snapshot_holds_catalog())
            if (auto dropped = journal.drop_folded_records(); dropped && *dropped) return {};
        if (large) return {};
    }
    std::uint64_t seq_before = journal.seq();
    auto snap = journal.snapshot_with_unlogged(catalog_, unlogged);
    if (unlogged != 0 && journal.seq() == seq_before + unlogged) {
        base::log::record(Level::Info, kLibraryLogTarget,
                          "library: {} queued change(s) saved in the closing snapshot", unlogged);
        pending_.clear();
        library_->unsaved_error.reset();
        library_->append_retry_at.reset();
        library_->problem.reset();
    }
    if (!snap) {
        if (!persisted && journal.seq() == seq_before)
            return base::unexpected(EngineError::unsaved(
                fmt::format("{}; snapshot: {}", persisted.error().detail(), snap.error().message())));
        return base::unexpected(EngineError::catalog(snap.error().message()));
    }
    mark_snapshot();
    return {};
}

}  // namespace vm::engine
