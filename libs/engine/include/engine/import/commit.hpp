#pragma once
// The last step of an import: the prepared items become catalog changes in one undo step, with the
// import defaults, the sidecars read beside the files and the chosen presets and keywords. Photos in
// Recently Deleted are skipped, restored or replaced as the options say. When originals were moved,
// the library is saved first and only then are the originals removed from where they were found.
//
//   auto report = import::commit_prepared(session, job.options, job.now, std::move(prepared));

#include <engine/import/options.hpp>
#include <engine/import/report.hpp>
#include <engine/import/transfer.hpp>
#include <engine/session/error.hpp>
#include <string_view>

namespace vm::engine {
class Session;
}

namespace vm::engine::import {

// The reason a moved original stays when the library could not be saved: the error, then the copy.
inline constexpr std::string_view kUnsavedKept =
    "the library could not be saved ({}): the original stays; the photo uses the copy at {}";

// Commits the prepared items of one run (consumed either way). A failed catalog step undoes every
// placement of a moved file and is the result; a failed save keeps every original and says so in
// `kept`.
Expected<ImportReport> commit_prepared(Session& session, const ImportOptions& options, std::string_view now,
                                       Prepared prepared);

// The three forms of an import's undo label in one language, each a format filled with counts and
// plural endings ("s" unless the count is 1).
struct UndoWords {
    std::string_view restore;      // restored, its ending: only photos back from Recently Deleted
    std::string_view add_restore;  // imported, its ending, restored: both
    std::string_view add;          // imported, its ending: nothing restored
};
inline constexpr UndoWords kEnglishUndoWords{"Restore {} Photo{}", "Add {} Photo{}, restore {}",
                                             "Add {} Photo{}"};

// The label of the undo step of an import that brought `imported` new photos and `restored` ones back
// from Recently Deleted: "Restore 2 Photos", "Add 1 Photo, restore 2", "Add 3 Photos", "Add 0 Photos".
std::string undo_label(std::size_t imported, std::size_t restored,
                       const UndoWords& words = kEnglishUndoWords);

}  // namespace vm::engine::import
