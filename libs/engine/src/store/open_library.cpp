// Opening a library folder into the session.

#include <fmt/format.h>

#include <atomic>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/utf8.hpp>
#include <catalog/file_store.hpp>
#include <catalog/forget.hpp>
#include <catalog/query.hpp>
#include <engine/faces/state.hpp>
#include <engine/library_log.hpp>
#include <engine/lightroom/index.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <engine/store/library_dir.hpp>
#include <engine/store/settings_load.hpp>
#include <engine/store/view_file.hpp>
#include <system_error>
#include <thread>

#include "pieces_at_open.hpp"

namespace vm::engine {

using base::log::Level;

namespace {

std::atomic<std::uint64_t> g_loads{0};
constexpr std::uint64_t kLoadRevisionStep = std::uint64_t{1} << 32;

constexpr std::string_view kLockWarning =
    "This library could not be locked (its catalog.lock file can't be locked where it is stored, e.g. on "
    "some "
    "network shares), so it is open without protection against a second program: use it in one Velmora app "
    "or "
    "command at a time, or changes made in one of them can be lost.";

constexpr std::string_view kPiecesThread = "vm-open-pieces";

}  // namespace

Expected<const catalog::OpenReport*> Session::open_library(const std::filesystem::path& path,
                                                           bool seed_demo) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return base::unexpected(
            EngineError::message(fmt::format("can't open library {}: {}", path.string(), ec.message())));

    // The lock: reused when the same folder is open already (and still the one locked), else taken anew.
    std::optional<catalog::LibraryLock> lock;
    bool reused = false;
    if (library_ && library_->lock && library_->lock->held() && library::same_dir(library_->dir, path)) {
        lock = std::move(library_->lock);
        library_->lock.reset();
        reused = true;
    } else {
        auto taken = catalog::LibraryLock::acquire(path, library::program_name());
        if (!taken) return base::unexpected(EngineError::locked(taken.error().message()));
        lock = std::move(*taken);
    }

    // The stores write into the folder only while its lock file is the one locked here.
    LibraryStores stores{path, std::make_unique<catalog::FsStore>(path, lock->hold()),
                         std::make_unique<catalog::FsStore>(path, lock->hold()), true};
    auto r = open_stores(std::move(stores), seed_demo, lock);
    if (!r) {
        // A lock taken from the library that stays open goes back to it; a new one is released.
        if (reused && library_ && lock) library_->lock = std::move(lock);
        return base::unexpected(r.error());
    }
    // Programs killed while they wrote left temporary files in the library's folders.
    sweep_known_folders();
    return &library_->report;
}

Expected<void> Session::open_stores(LibraryStores stores, bool seed_demo,
                                    std::optional<catalog::LibraryLock>& lock) {
    settle_background_append(true);
    if (library_ && library_->journal)
        if (auto w = library_->journal->wait(); !w)
            base::log::record(Level::Error, kLibraryLogTarget, "library: {}", w.error().message());

    faces::library_changed(*this);
    auto opened = catalog::Journal::open(std::move(stores.journal_store));
    if (!opened) return base::unexpected(EngineError::catalog(opened.error().message()));

    catalog_ = std::move(opened->catalog);
    catalog_.revision = (g_loads.fetch_add(1) + 1) * kLoadRevisionStep;
    library_gen_ = next_library_gen();
    library_instance_ = std::make_shared<const LibraryInstance>();
    history_.clear();
    interaction_.reset();
    pending_.clear();
    selection_.set({});
    browsing_.show_default_source();
    view_cache_.drop();

    // A library just created gets the demo photos when asked, saved in a snapshot at once.
    if (seed_demo && opened->report.created) {
        demo::load(*this);
        if (auto written = opened->journal.snapshot(catalog_); !written)
            return base::unexpected(EngineError::catalog(written.error().message()));
    }

    Library lib;
    lib.dir = stores.dir;
    lib.journal.emplace(std::move(opened->journal));
    lib.files = std::move(stores.files_store);
    lib.report = opened->report;
    lib.on_disk = stores.on_disk;
    if (lock && !lock->locked()) lib.warnings.emplace_back(kLockWarning);
    lib.lock = std::move(lock);
    lock.reset();
    install_library(std::move(lib));  // reads "prefs.json" and "presets.json"; the old library goes here
    // The snapshot read holds the catalog when the log added nothing to it, but for a snapshot of an older
    // format (rewritten when opened, or not when that failed) and a library just created.
    if (!library_->report.created && !library_->report.upgraded_from) mark_snapshot();
    // Before anything hands out an id: what a cut-off catalog import left is settled (not while
    // another program holds the library, whose import may be under way).
    if (library_->on_disk && library_->lock && library_->lock->locked())
        lightroom_catalog::settle_pending_index(library_->dir, catalog_);
    settle_interrupted_moves();
    settle_placing();

    SettingsLoad load;
    if (auto view =
            load.read<ViewFile>(*library_->files, kViewFileName, &view_from_text, unix_seconds_now())) {
        browse_ = view->browse;
        browsing_.restore(view->source, view->library_folder, view->sort, catalog_);
        Selection kept;
        for (auto id : view->selection.ids)
            if (catalog_.photo(id)) kept.ids.push_back(id);
        if (view->selection.active && catalog_.photo(*view->selection.active))
            kept.active = view->selection.active;
        selection_.set(std::move(kept));
    }
    for (auto& w : load.warnings) library_->warnings.push_back(std::move(w));
    for (auto& u : load.unreadable) library_->unreadable.push_back(std::move(u));

    // A large library's lists and counts are made from hand-offs of the catalog: its shared pieces are
    // made with the open, so that the first hand-off in a frame does not copy every photo handle. Where
    // the visible list is made to pick the active photo, they are made beside it on a thread of their own:
    // both only read the catalog, and the pieces are there before anything changes it.
    const bool pieces_at_open = catalog_.photos.size() >= kHandoffPiecesAtOpen;
    const auto make_pieces = [this] { (void)catalog_.handoff_pieces.share(catalog_); };
    if (!selection_.get().active) {
        std::jthread pieces;
        if (pieces_at_open) {
            try {
                pieces = base::spawn_guarded<std::jthread>(kPiecesThread, make_pieces);
            } catch (const std::system_error&) {
                make_pieces();
            }
        }
        auto shown = visible();
        if (!shown->empty()) selection_.set(Selection::single(shown->front()));
    } else if (pieces_at_open) {
        make_pieces();
    }
    library_->view_text = view_json();

    // Local photos nobody touched, of folders not browsed for the preference's days, are forgotten; the
    // stamps and removals reach the journal at once.
    if (forget_local_days() != 0) {
        if (!forget_local(false, std::nullopt).to_forget.empty()) {
            compact_soon();
        } else if (auto p = persist(); !p) {
            base::log::record(Level::Error, kLibraryLogTarget, "library: {}", p.error().to_string());
        }
    }
    return {};
}

}  // namespace vm::engine

namespace vm::engine {}  // namespace vm::engine
