#pragma once
// The organising area: stacks and virtual copies.

#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace vm::engine::cmd::organise {

std::vector<CommandSpec> specs();

// "no photos selected", or "no stacked photo selected" when none of the default targets is stacked.
Availability in_stack(const Session& session);
// "no stacks" when the catalog holds none.
Availability has_stacks(const Session& session);

// The N of a copy name "Copy N" (blanks around N, one leading '+'); 0 for any other name.
std::uint32_t copy_number(const std::optional<std::string>& name);

// "photo.virtualCopy": one new catalog entry per target sharing its file, stacked after it.
CommandResult virtual_copy(Session& session, const json::Value& params);

// Sets the collapsed flag of the stacks as one undo step; collapsing keeps the active photo in view.
CommandResult set_collapsed(Session& session, const std::vector<catalog::StackId>& stacks, bool collapsed,
                            std::string_view label);

// When the active photo is hidden in a stack, the first visible photo of that stack (else its top)
// becomes the active and only selected photo.
void fix_active(Session& session);

// A typed call for in-process callers (the Auto-Stack dialog). It runs as "stack.auto" given its
// parameters in the JSON form that command reads: the same availability, checks, undo step, reply and
// command journal record; the JSON command reads its parameters into the record and runs the same call.

// "stack.auto" {"gap", "ids"?, "preview"?}: the photos taken within `gap` seconds of each other (at least
// 0) stacked, of `ids`, else of the selection when several photos are selected, else of the view; a
// preview only counts them. Gives {"stacks", "photos"}.
inline constexpr double kAutoStackGap = 60.0;
struct AutoStack {
    double gap = kAutoStackGap;
    std::optional<std::vector<catalog::PhotoId>> ids{};
    bool preview = false;
};
CommandResult auto_stack(Session& session, const AutoStack& call);

}  // namespace vm::engine::cmd::organise
