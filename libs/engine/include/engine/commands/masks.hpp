#pragma once
// The masks area: local-adjustment masks of the active photo (brush, gradients, ranges, AI selections),
// the segmentation model's commands, spot removal and red-eye correction.

#include <cstdint>
#include <develop/masks.hpp>
#include <engine/command.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace vm::engine::cmd::masks {

std::vector<CommandSpec> specs();

// The mask a command acts on: "id" when it is a non-negative integer, else the selected mask, else
// `bad(command, "no mask selected (give `id`)")`. An id above the 32-bit range is kept whole, so that it
// names no mask rather than the mask its low 32 bits would name.
Expected<std::uint64_t> mask_id(const json::Value& params, std::optional<std::uint32_t> selected,
                                std::string_view command);

// The shape a kind names, from flat parameters with every default; an unknown kind is refused.
Expected<vm::develop::MaskShape> shape_from(std::string_view kind, const json::Value& params,
                                            std::string_view command);

// "seg" as a stored segmentation; nothing when absent or unreadable.
std::optional<vm::develop::SegMask> seg_param(const json::Value& params);

}  // namespace vm::engine::cmd::masks
