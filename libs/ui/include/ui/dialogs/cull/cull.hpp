#pragma once
// The Assisted Culling dialog: the photos one run of the culling analysis scores, the focus score
// below which photos become rejects, and whether the sharpest photo of each burst becomes a pick.

#include <cstddef>
#include <engine/commands/faces/cull.hpp>
#include <string>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::cull {

struct Cull {
    float reject_below = 0.0f;  // 0: nothing is rejected
    bool pick_best = true;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const Cull&, const Cull&) = default;
};

}  // namespace vm::ui::dialogs::cull

namespace vm::ui::dialogs::cull {

// The highest reject score the slider offers (the command itself takes up to 100).
inline constexpr float kMaxRejectBelow = 80.0f;

// "the {} photos in view", or "the {} selected photos" when two or more are selected, in the
// interface language.
std::string cull_scope(std::size_t selected, std::size_t in_view);

// The culling call for the dialog's choices: whether to pick, and the reject score only when it is above 0.
engine::cmd::cull::Analyze cull_params(const dialogs::cull::Cull& dialog);

void cull_body(shell::VelmoraApp& app, dialogs::cull::Cull& dialog, const kit::Tokens& tokens);

// The dialog's rows, its opener among them, as its folder registers them with the command table.
shell::commands::Area cull_area();

}  // namespace vm::ui::dialogs::cull
