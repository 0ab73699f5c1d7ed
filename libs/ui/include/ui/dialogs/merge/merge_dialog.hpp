#pragma once
// The settings of one HDR, panorama or HDR panorama merge as the merge dialog edits them. Every field
// stays in the record whatever the kind; its JSON form is the parameter object of the engine's merge
// command named by `command`.

#include <base/expected.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>

namespace vm::json {
class Value;
}
namespace vm::ui {
namespace shell {
class VelmoraApp;
}  // namespace shell
namespace kit {
struct Tokens;
}
namespace dialogs {
struct Flags;
struct ButtonRow;
}  // namespace dialogs
}  // namespace vm::ui

namespace vm::ui::dialogs::merge {

struct MergeDialog {
    std::string command = "merge.hdr";  // "merge.hdr", "merge.panorama" or "merge.hdrPanorama"
    bool align = true;
    std::string deghost = "none";  // "none", "low", "medium" or "high"
    bool show_overlay = false;
    bool auto_settings = true;
    bool stack = false;
    std::string projection = "auto";  // "auto", "spherical", "cylindrical" or "perspective"
    double boundary_warp = 0.0;       // 0 … 100 in whole steps
    bool auto_crop = true;
    bool fill_edges = false;
    std::uint32_t bracket = 0;  // photos per bracket of an HDR panorama; 0 finds them

    // The defaults with `command` set.
    static MergeDialog for_command(std::string_view command);
    // The eleven keys; `boundaryWarp` always a number with a fraction, `bracket` an integer.
    json::Value serialize() const;
    // The merge dialog as the dialog frame shows it (see ui/dialogs/frame/dialog.hpp); its confirm
    // starts the final merge (see `dialogs::merge::start_final`).
    static constexpr dialogs::OnError kOnError = dialogs::OnError::Toast;
    dialogs::ButtonRow buttons() const;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    base::expected<json::Value, std::string> confirm(shell::VelmoraApp& app) const;

    // All eleven fields equal; a boundary warp that is not a number equals nothing.
    friend bool operator==(const MergeDialog&, const MergeDialog&) = default;
};

}  // namespace vm::ui::dialogs::merge
