// The merge commands of the interface: the three dialog commands open the merge dialog, the three
// last-settings commands start a full-size merge without one; they can run while `mergeable` holds.

#include <engine/session/session.hpp>
#include <string_view>
#include <ui/dialogs/long_ops.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <utility>

#include "../../shell/commands/command_families.hpp"

namespace vm::ui::commands {
namespace {

constexpr std::size_t kMergeMinimum = 2;

UiAnswer merge_answer(base::expected<json::Value, std::string> result) {
    if (!result) return Failed{std::move(result.error())};
    return Done{std::move(*result)};
}

}  // namespace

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
    return app.selection_facts.targets(app.session()) >= kMergeMinimum && !app.long_ops().merge.final_task;
}

}  // namespace vm::ui::commands
