#pragma once
// The masks area: local-adjustment masks of the active photo (brush, gradients, ranges, AI selections),
// the segmentation model's commands, spot removal and red-eye correction.

#include <cstdint>
#include <develop/masks.hpp>
#include <develop/retouch.hpp>
#include <engine/commands/command.hpp>
#include <geom/types.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Typed calls for in-process callers (the detail view's drags and strokes, the panels). Each runs as the
// JSON command named beside it, given its parameters in the JSON form that command reads: the same
// availability, checks, undo step, reply and command journal record; the JSON command reads its
// parameters into the record and runs the same call. A number that is not finite reads as the JSON form
// reads it (null: absent, or refused where a number is needed).

// "mask.update" {"id"?, "component", "shape"}: one component's shape replaced; the selected mask when
// no id is given.
struct ShapeUpdate {
    std::optional<std::uint64_t> id{};
    std::uint64_t component = 0;
    vm::develop::MaskShape shape{};
};
CommandResult update(Session& s, const ShapeUpdate& call);

// "mask.brushStroke" {"id"?, "points", "size"?, "feather"?, "flow"?, "density"?, "erase", "autoMask"}: a
// stroke into the mask's brush (a new mask when there is none to paint in); an absent number takes the
// brush's default.
struct Stroke {
    std::optional<std::uint64_t> id{};
    std::vector<geom::Point> points{};
    std::optional<double> size{};
    std::optional<double> feather{};
    std::optional<double> flow{};
    std::optional<double> density{};
    bool erase = false;
    bool auto_mask = false;
};
CommandResult brush_stroke(Session& s, const Stroke& call);

// "spot.update" {"index"?, "move"?, "source"?, "moveSource"?, "size"?, "feather"?, "opacity"?, "mode"?}: the
// selected spot when no index is given; what is absent stays.
struct SpotEdit {
    std::optional<std::uint64_t> index{};
    std::optional<geom::Point> move{};
    std::optional<geom::Point> source{};
    std::optional<geom::Point> move_source{};
    std::optional<double> size{};
    std::optional<double> feather{};
    std::optional<double> opacity{};
    std::optional<vm::develop::SpotMode> mode{};
};
CommandResult spot_update(Session& s, const SpotEdit& call);

// "mask.adjust" {"id"?, "values": {key: number, …}}: local adjustments of the mask set by their keys
// ("exposure", "color_hue" …; a key given twice takes its later value), then every adjustment held to its
// range.
struct MaskAdjust {
    std::optional<std::uint64_t> id{};
    std::vector<std::pair<std::string, double>> values{};
};
CommandResult adjust(Session& s, const MaskAdjust& call);

// "mask.refine" {"id"?, "value"}: how far the mask's edges snap to the photo's, 0..100.
struct MaskRefine {
    std::optional<std::uint64_t> id{};
    double value = 0.0;
};
CommandResult refine(Session& s, MaskRefine call);

// "mask.component" {"id"?, "component", "action", "name"? (rename; empty clears), "op"? (op)}.
enum class ComponentAction : std::uint8_t { Invert, Duplicate, Delete, Rename, Op };
struct ComponentEdit {
    std::optional<std::uint64_t> id{};
    std::uint64_t component = 0;
    ComponentAction action = ComponentAction::Invert;
    std::optional<std::string> name{};
    std::optional<vm::develop::MaskOp> op{};
};
CommandResult component(Session& s, const ComponentEdit& call);

// "segment.model.download" {"acknowledged"}: starts the AI mask model's download in the background once
// the user has agreed to its licence. Gives {"started", "installed", "downloading"}.
struct ModelDownload {
    bool acknowledged = false;
};
CommandResult download_model(Session& s, const ModelDownload& call);

}  // namespace vm::engine::cmd::masks
