#pragma once
// What the masks area's handlers share: the edit of one existing mask, the AI step of new shapes,
// the spot helpers, the parameter readers, and the handlers the area's table names.

#include <cstdint>
#include <develop/settings.hpp>
#include <engine/commands/masks/masks.hpp>
#include <engine/session/session.hpp>
#include <functional>
#include <geom/types.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vm::engine::cmd::masks {

namespace dev = vm::develop;

// The mask a typed call acts on: the id given, else the selected mask, as mask_id reads "id".
Expected<std::uint64_t> mask_id(std::optional<std::uint64_t> given, std::optional<std::uint32_t> selected,
                                std::string_view command);

// The position of the mask with this id in the list, searching from the top.
std::optional<std::size_t> find_mask(const dev::DevelopSettings& settings, std::uint64_t id);

// What an edit step receives: the copy of the settings, the target's position in the mask list, and the
// selection to keep after the edit.
using EditStep =
    std::function<Expected<void>(dev::DevelopSettings&, std::size_t, std::optional<std::uint32_t>&)>;

// Applies `edit` to mask `id` of the active photo as one undo step `label`; {"activeMask": the kept
// selection}.
CommandResult masks_edit(Session& s, std::string_view command, std::uint64_t id, std::string_view label,
                         const EditStep& edit);

// An error of the masks area: its text as it stands, without a code.
inline EngineError plain(std::string text) {
    return EngineError::message(std::move(text));
}

// {"activeMask": id or null}
json::Value active_reply(std::optional<std::uint32_t> selection);

// What the AI step leaves for the background: nothing, click lists, or a text prompt.
struct ClickLists {
    std::vector<geom::Point> include;
    std::vector<geom::Point> exclude;
};
struct TextPrompt {
    std::string text;
};
using Later = std::variant<std::monostate, ClickLists, TextPrompt>;

Expected<Later> resolve_ai(Session& s, dev::MaskShape& shape, std::string_view command);
CommandResult queue_later(json::Value result, Session& s, Later later, std::uint32_t mask,
                          std::size_t component);

// A point as a JSON pair: [x, y].
json::Value point_form(geom::Point p);
// Whether a JSON form holds a null anywhere (a number that was not finite when it was written).
bool holds_null(const json::Value& form);

// Parameter readers.
std::optional<double> number(const json::Value& params, std::string_view key);
std::optional<bool> flag(const json::Value& params, std::string_view key);
// An array whose first two elements are numbers.
std::optional<geom::Point> pair(const json::Value& params, std::string_view key);
// A non-negative integer.
std::optional<std::uint64_t> index_param(const json::Value& params, std::string_view key);
// The elements that are arrays starting with two numbers.
std::vector<geom::Point> points(const json::Value& value);

// The spot a command acts on, checked against the active photo's spot list.
Expected<std::size_t> spot_index(const Session& s, const json::Value& params, std::string_view command);
// The same for a typed call: the index given, else the selected spot.
Expected<std::size_t> spot_index(const Session& s, std::optional<std::uint64_t> index,
                                 std::string_view command);
// An automatic source offset for a spot under these settings; none when nothing fits or the source
// cannot be loaded.
std::optional<geom::Point> pick_source(Session& s, catalog::PhotoId photo,
                                       const dev::DevelopSettings& settings, const dev::Spot& spot,
                                       std::optional<geom::Point> avoid);

// Creation and brush strokes.
CommandResult add(Session&, const json::Value&);
CommandResult add_component(Session&, const json::Value&);
CommandResult brush_stroke(Session&, const json::Value&);
CommandResult update(Session&, const json::Value&);
CommandResult sample_color(Session&, const json::Value&);
// AI masks and the model.
CommandResult object_point(Session&, const json::Value&);
CommandResult refine_detail(Session&, const json::Value&);
CommandResult segment_prepare(Session&, const json::Value&);
CommandResult model_status(Session&, const json::Value&);
CommandResult model_download(Session&, const json::Value&);
CommandResult model_cancel(Session&, const json::Value&);
// Mask edits.
CommandResult refine(Session&, const json::Value&);
CommandResult adjust(Session&, const json::Value&);
CommandResult select(Session&, const json::Value&);
CommandResult remove(Session&, const json::Value&);
CommandResult remove_all(Session&, const json::Value&);
CommandResult rename(Session&, const json::Value&);
CommandResult invert(Session&, const json::Value&);
CommandResult visible(Session&, const json::Value&);
CommandResult duplicate(Session&, const json::Value&);
CommandResult component(Session&, const json::Value&);
CommandResult move(Session&, const json::Value&);
// Spots.
CommandResult find_dust(Session&, const json::Value&);
CommandResult spot_add(Session&, const json::Value&);
CommandResult spot_select(Session&, const json::Value&);
CommandResult spot_update(Session&, const json::Value&);
CommandResult spot_refresh_source(Session&, const json::Value&);
CommandResult spot_delete(Session&, const json::Value&);
// Red eye.
CommandResult redeye_add(Session&, const json::Value&);
CommandResult redeye_catchlight(Session&, const json::Value&);
CommandResult redeye_delete(Session&, const json::Value&);

}  // namespace vm::engine::cmd::masks
