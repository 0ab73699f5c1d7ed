#pragma once
// The manage area: renaming photo files from a template, editing capture times, and the names of the
// colour labels with the sets of such names.

#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <string>
#include <vector>

namespace vm::engine::cmd::manage {

std::vector<CommandSpec> specs();

// The arguments of the rename commands: the template (required), the first sequence number (1 unless
// a non-negative integer is given) and the target photos.
struct RenameArgs {
    std::string tmpl;
    std::uint64_t start = 1;
    std::vector<catalog::PhotoId> ids;
};
Expected<RenameArgs> rename_args(Session& session, const json::Value& params, std::string_view command);

}  // namespace vm::engine::cmd::manage
