// The placer of the open library, and what an opening does about the files for new photos that a killed
// program left: their plans settled, then the known folders swept of dead programs' temporary files.

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <base/log.hpp>
#include <engine/import/options.hpp>
#include <engine/import/placer.hpp>
#include <engine/import/stale_temps.hpp>
#include <engine/library_log.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pieces_at_open.hpp"

namespace vm::engine {

using base::log::Level;

namespace {

using Folders = std::unordered_set<std::string_view>;

// Adds the folders of the photos (identifier and record pairs) to `folders`. A photo's folder is its
// path's text before the last slash (the root for a file at the root): a million photos give their few
// thousand folders without a path object each. Photos in a row mostly share their folder.
template <class Photos>
void add_photo_folders(const Photos& photos, Folders& folders) {
    std::string_view last;
    for (const auto& [id, photo] : photos) {
        const std::string* path = photo->source.path();
        if (!path) continue;
        const std::size_t slash = path->rfind('/');
        if (slash == std::string::npos) continue;  // no folder named
        const std::string_view folder = std::string_view(*path).substr(0, slash == 0 ? 1 : slash);
        if (folder == last) continue;
        last = folder;
        folders.insert(folder);
    }
}

}  // namespace

std::shared_ptr<placing::Placer> Session::placer() {
    if (library_ && library_->placer) return library_->placer;
    if (!loose_placer_) loose_placer_ = std::make_shared<placing::Placer>(nullptr);
    return loose_placer_;
}

void Session::settle_placing() {
    if (!library_ || !library_->files) return;
    auto text = library_->files->read(placing::kPlanFile);
    if (text && *text && !(*text)->empty()) {
        placing::Settled settled = placing::settle_plans(**text, catalog_);
        if (!settled.ops.empty())
            if (auto applied = apply_system(catalog::Op{catalog::Op::Batch{std::move(settled.ops)}});
                !applied)
                base::log::record(Level::Error, kLibraryLogTarget, "library: {}",
                                  applied.error().to_string());
        if (settled.placed + settled.removed != 0)
            base::log::record(Level::Warn, kLibraryLogTarget,
                              "library: new files were being placed when the library was last open: {} took "
                              "their names, {} whose photos were not saved were removed",
                              settled.placed, settled.removed);
        // The plan is forgotten once what it settled is in the journal; a failed write keeps it for the
        // next opening, which settles the same way. A library another program may hold (its lock file
        // cannot be locked) keeps the plan: that program may be adding to it.
        const bool ours = library_->lock && library_->lock->locked();
        if (auto written = persist(); written && ours) {
            std::string kept;
            for (const auto& line : settled.lines_kept) kept += line + "\n";
            const auto st = kept.empty() ? library_->files->truncate(placing::kPlanFile, 0)
                                         : library_->files->write_atomic(placing::kPlanFile, kept);
            if (!st)
                base::log::record(Level::Warn, kLibraryLogTarget, "library: {}: {}", placing::kPlanFile,
                                  st.error().message);
        }
    }
    library_->placer = std::make_shared<placing::Placer>(library_->files->background_writer());
    if (library_->journal) library_->placer->written_up_to(library_->journal->seq());
}

void Session::sweep_known_folders() const {
    if (!library_ || !library_->on_disk) return;
    (void)import_move::sweep_stale_temps_under(library_->dir / import::kOriginals,
                                               static_cast<unsigned>(import::kDepthLimit));
    // A large library's photos are gathered from the catalog's hand-off pieces, side by side; the
    // folders' texts lie in the records, which the pieces hold until the sweep ends.
    Folders folders;
    std::optional<catalog::HandoffPieces::Shared> pieces;
    if (catalog_.photos.size() >= kHandoffPiecesAtOpen) {
        pieces = catalog_.handoff_pieces.share(catalog_);
        tbb::enumerable_thread_specific<Folders> found;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces->photos.size()),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              Folders& mine = found.local();
                              for (std::size_t k = r.begin(); k != r.end(); ++k)
                                  add_photo_folders(*pieces->photos[k], mine);
                          });
        for (const Folders& some : found) folders.insert(some.begin(), some.end());
    } else {
        add_photo_folders(catalog_.photos, folders);
    }
    // The export folders the library remembers: the last export's and its export presets'.
    const auto dir_of = [&](const json::Value& params) {
        const json::Value* dir = params.is_object() ? params.find("dir") : nullptr;
        if (dir && dir->is_string() && !dir->as_string().empty()) folders.insert(dir->as_string());
    };
    if (prefs_.last_export) dir_of(*prefs_.last_export);
    for (const auto& preset : prefs_.export_presets) dir_of(preset.params);
    for (const std::string_view folder : folders) (void)import_move::sweep_stale_temps(folder);
}

}  // namespace vm::engine
