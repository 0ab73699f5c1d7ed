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

}  // namespace vm::engine::cmd::organise
