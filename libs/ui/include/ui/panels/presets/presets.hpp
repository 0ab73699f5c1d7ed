#pragma once
// The presets panel: every preset of the session grouped by preset group, applied with one click,
// previewed on the loupe while hovered, with small renders of the active photo and an Amount slider
// that re-applies the preset applied last at another strength; and its three menus.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::develop {
struct Preset;
}

namespace vm::engine {
class Session;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::presets {

// One group of the list: its raw name and the positions of its presets in the session's list.
struct Group {
    std::string name;
    bool user = true;  // no preset of the group is built in
    std::vector<std::size_t> members;
};

// The session's presets grouped: groups in byte order of their raw names, members in list order.
std::vector<Group> grouped(const std::vector<develop::Preset>& presets);

// The caption of a preset's preview and toast: "Preset: {}" / "Paramètre prédéfini : {}".
std::string caption(std::string_view shown_name);

// The groups "Move to Group" offers for a preset of `own_group`: the user presets' groups in byte
// order, without repeats and without the preset's own.
std::vector<std::string> move_targets(const std::vector<develop::Preset>& presets,
                                      std::string_view own_group);

// The preset applied last from the panel and its amount (0 to 200), and the undo step that
// application made, so that a change of amount replaces that step only while it is the newest.
struct Applied {
    std::string id;
    double amount = 0.0;
    std::size_t undo_depth = 0;  // the undo stack's size right after the application
    std::string undo_label;      // its top step's label then
    bool operator==(const Applied&) const = default;
};

// Re-applies `applied` at `amount`: "edit.undo" first only while the newest undo step is still that
// application, then "preset.apply". Returns the new record.
Applied reapply(shell::VelmoraApp& app, const Applied& applied, double amount);

// Draws the panel in the current window (the layout's presets column).
void show(shell::VelmoraApp& app);

}  // namespace vm::ui::panels::presets
