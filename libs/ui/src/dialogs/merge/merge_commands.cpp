// The merge commands of the interface: the three dialog commands open the merge dialog, the three
// last-settings commands start a full-size merge without one; they can run while `mergeable` holds.

#include <engine/session/session.hpp>
#include <string_view>
#include <ui/dialogs/long_ops.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/dialogs/merge/merge_commands.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <utility>

namespace vm::ui::dialogs::merge {
namespace {

using shell::commands::app_enabled;
using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

// A merge needs at least two photos to combine.
constexpr std::size_t kMergeMinimum = 2;

// Turns the result of opening or starting a merge into the command's answer, keeping the error
// text for Failed.
UiAnswer merge_answer(base::expected<json::Value, std::string> result) {
    if (!result) return Failed{std::move(result.error())};
    return Done{std::move(*result)};
}

// These are named objects at namespace scope because the templates below take them by reference,
// and a reference template argument must name an object with static storage. A string literal
// could not be passed there.
constexpr std::string_view kHdr = "merge.hdr";
constexpr std::string_view kPanorama = "merge.panorama";
constexpr std::string_view kHdrPanorama = "merge.hdrPanorama";

// Opens the merge dialog of the engine's merge command `Command`.
template <const std::string_view& Command>
UiAnswer open_merge(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    // Each command gives its own instantiation, so a row can point to a plain function and the
    // command need not be looked up from the id.
    return merge_answer(dialogs::merge::open(app, Command));
}

// Starts the full-size merge of `Command` with its last settings.
template <const std::string_view& Command>
UiAnswer merge_last(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    // No dialog is involved, so an error in starting the merge is reported as the answer of the
    // command itself.
    return merge_answer(dialogs::merge::start_last(app, Command));
}

// Counts the photos the selection targets and requires that no full-size merge is under way. A
// running preview does not disable the commands, since only final_task is tested.
bool mergeable(shell::VelmoraApp& app) {
    return app.selection_facts().targets(app.session()) >= kMergeMinimum &&
           !dialogs::long_ops(app).merge.final_task;
}

// All six rows share mergeable, so they are enabled and disabled together. The row ids are the
// interface's own names; the engine command is fixed by the template argument.
constexpr UiCommandRow kMergeRows[] = {
    {.id = "dialog.mergeHdr",
     .label = "HDR…",
     .shortcut = "Ctrl+H",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&open_merge<kHdr>>,
     .enabled = app_enabled<&mergeable>},
    {.id = "dialog.mergePanorama",
     .label = "Panorama…",
     .shortcut = "Ctrl+M",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&open_merge<kPanorama>>,
     .enabled = app_enabled<&mergeable>},
    {.id = "dialog.mergeHdrPanorama",
     .label = "HDR Panorama…",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&open_merge<kHdrPanorama>>,
     .enabled = app_enabled<&mergeable>},
    {.id = "merge.hdrLast",
     .label = "HDR with Last Settings",
     .shortcut = "Ctrl+Shift+H",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&merge_last<kHdr>>,
     .enabled = app_enabled<&mergeable>},
    {.id = "merge.panoramaLast",
     .label = "Panorama with Last Settings",
     .shortcut = "Ctrl+Shift+M",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&merge_last<kPanorama>>,
     .enabled = app_enabled<&mergeable>},
    {.id = "merge.hdrPanoramaLast",
     .label = "HDR Panorama with Last Settings",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&merge_last<kHdrPanorama>>,
     .enabled = app_enabled<&mergeable>},
};

}  // namespace

// The rows have static storage and so outlive the Area returned here.
shell::commands::Area merge_area() {
    return {.rows = kMergeRows};
}

}  // namespace vm::ui::dialogs::merge
