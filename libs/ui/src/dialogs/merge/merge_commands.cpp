// The merge commands of the interface: the three dialog commands open the merge dialog, the three
// last-settings commands start a full-size merge without one.

#include <array>
#include <string_view>
#include <ui/dialogs/merge/merge.hpp>
#include <utility>

#include "../../shell/commands/command_families.hpp"

namespace vm::ui::menus::parts {
namespace {

// (dialog command, last-settings command, merge command).
struct MergeRow {
    std::string_view dialog;
    std::string_view last;
    std::string_view merge;
};
constexpr std::array<MergeRow, 3> kRows{{
    {"dialog.mergeHdr", "merge.hdrLast", "merge.hdr"},
    {"dialog.mergePanorama", "merge.panoramaLast", "merge.panorama"},
    {"dialog.mergeHdrPanorama", "merge.hdrPanoramaLast", "merge.hdrPanorama"},
}};

UiAnswer merge_answer(base::expected<json::Value, std::string> result) {
    if (!result) return Failed{std::move(result.error())};
    return Done{std::move(*result)};
}

}  // namespace

UiAnswer merge_command(VelmoraApp& app, std::string_view id, const json::Value&) {
    for (const MergeRow& row : kRows) {
        if (id == row.dialog) return merge_answer(merge::open(app, row.merge));
        if (id == row.last) return merge_answer(merge::start_last(app, row.merge));
    }
    return NotUi{};
}

}  // namespace vm::ui::menus::parts
