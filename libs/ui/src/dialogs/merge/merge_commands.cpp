// The merge commands of the interface: the three dialog commands open the merge dialog, the three
// last-settings commands start a full-size merge without one; they can run while `mergeable` holds.

#include <engine/session/session.hpp>
#include <string_view>
#include <ui/dialogs/long_ops.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/dialogs/merge/merge_commands.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <utility>

#include "../../shell/commands/command_families.hpp"

namespace vm::ui::commands {
namespace {

constexpr std::size_t kMergeMinimum = 2;

UiAnswer merge_answer(base::expected<json::Value, std::string> result) {
    if (!result) return Failed{std::move(result.error())};
    return Done{std::move(*result)};
}

UiAnswer dialog_merge_hdr(VelmoraApp& app, std::string_view, const json::Value&) {
    return merge_answer(merge::open(app, "merge.hdr"));
}

UiAnswer dialog_merge_panorama(VelmoraApp& app, std::string_view, const json::Value&) {
    return merge_answer(merge::open(app, "merge.panorama"));
}

UiAnswer dialog_merge_hdr_panorama(VelmoraApp& app, std::string_view, const json::Value&) {
    return merge_answer(merge::open(app, "merge.hdrPanorama"));
}

UiAnswer merge_hdr_last(VelmoraApp& app, std::string_view, const json::Value&) {
    return merge_answer(merge::start_last(app, "merge.hdr"));
}

UiAnswer merge_panorama_last(VelmoraApp& app, std::string_view, const json::Value&) {
    return merge_answer(merge::start_last(app, "merge.panorama"));
}

UiAnswer merge_hdr_panorama_last(VelmoraApp& app, std::string_view, const json::Value&) {
    return merge_answer(merge::start_last(app, "merge.hdrPanorama"));
}

bool mergeable(VelmoraApp& app) {
    return app.selection_facts().targets(app.session()) >= kMergeMinimum && !long_ops(app).merge.final_task;
}

constexpr UiCommandRow kMergeRows[] = {
    {.id = "dialog.mergeHdr",
     .label = "HDR…",
     .shortcut = "Ctrl+H",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&dialog_merge_hdr>,
     .enabled = app_enabled<&mergeable>},
    {.id = "dialog.mergePanorama",
     .label = "Panorama…",
     .shortcut = "Ctrl+M",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&dialog_merge_panorama>,
     .enabled = app_enabled<&mergeable>},
    {.id = "dialog.mergeHdrPanorama",
     .label = "HDR Panorama…",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&dialog_merge_hdr_panorama>,
     .enabled = app_enabled<&mergeable>},
    {.id = "merge.hdrLast",
     .label = "HDR with Last Settings",
     .shortcut = "Ctrl+Shift+H",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&merge_hdr_last>,
     .enabled = app_enabled<&mergeable>},
    {.id = "merge.panoramaLast",
     .label = "Panorama with Last Settings",
     .shortcut = "Ctrl+Shift+M",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&merge_panorama_last>,
     .enabled = app_enabled<&mergeable>},
    {.id = "merge.hdrPanoramaLast",
     .label = "HDR Panorama with Last Settings",
     .menu = "Photo>Photo Merge",
     .run = app_handler<&merge_hdr_panorama_last>,
     .enabled = app_enabled<&mergeable>},
};

}  // namespace

}  // namespace vm::ui::commands

namespace vm::ui::merge {

commands::Area merge_area() {
    return {.rows = commands::kMergeRows};
}

}  // namespace vm::ui::merge
