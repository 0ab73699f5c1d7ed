#pragma once
// The develop area: the commands that change one photo's develop settings (values, white balance,
// automatic settings, crop and geometry, profile and curve) and carry settings between photos (copy,
// paste, sync, Quick Develop, presets), with the interaction bracket, versions and history.

#include <catalog/model.hpp>
#include <cstdint>
#include <develop/presets.hpp>
#include <engine/commands/command.hpp>
#include <geom/crop.hpp>
#include <geom/types.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::engine::cmd::develop {

std::vector<CommandSpec> specs();

// (control key, value) pairs, as "develop.set" applies them.
using ControlValues = std::vector<std::pair<std::string, double>>;

// "develop.set" on the active photo for in-process callers (the sliders), without the JSON form:
// the same availability, checks, undo step and command journal record as the JSON command given
// {"control", "value"} for one pair or {"values": {…}} with the pairs in their order for several (a key
// given twice takes its later value, as in that object).
CommandResult set_values(Session& s, ControlValues pairs);

// Typed calls for in-process callers (the drags of the detail view and the panels). Each runs as the
// JSON command named beside it, given its parameters in the JSON form that command reads: the same
// availability, checks, undo step, reply and command journal record; the JSON command reads its
// parameters into the record and runs the same call.

// "develop.beginInteraction" {"label"}: the changes until the end of the interaction make one undo step.
struct InteractionStart {
    std::string label{};
};
CommandResult begin_interaction(Session& s, const InteractionStart& call);

// "develop.endInteraction" {}.
struct InteractionEnd {};
CommandResult end_interaction(Session& s, InteractionEnd call);

// "develop.curve" {"channel", "points": [[x, y], …]}: the channel's point curve replaced; each point is
// held to 0..1 and a point that is not finite is left out.
struct CurvePoints {
    std::string channel = "master";
    std::vector<geom::Point> points{};
};
CommandResult curve(Session& s, const CurvePoints& call);

// "crop.drag" {"handle", "from", "to", "start"?}: a crop handle dragged from one point of the
// straightened frame to another, from `start` (the current crop when absent).
struct CropDrag {
    geom::CropHandle handle = geom::CropHandle::Move;
    geom::Point from{};
    geom::Point to{};
    std::optional<geom::Rect> start{};
};
CommandResult crop_drag(Session& s, const CropDrag& call);

// "crop.straighten" {"angle"}: degrees, held to ±45.
struct Straighten {
    double angle = 0.0;
};
CommandResult crop_straighten(Session& s, Straighten call);

// The numbers of an array whose every element is a number (an empty array gives an empty list);
// nothing for any other value.
std::optional<std::vector<double>> numbers(const json::Value& value);

// "groups" as a list of setting groups; nothing when absent, not an array or holding anything but
// known group names (the command's default groups apply).
std::optional<std::vector<vm::develop::SettingsGroup>> groups_param(const json::Value& params);

// A locked crop aspect from its two sides: each side times 100, rounded halves away from zero.
// The error is the message of the command's refusal.
base::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> aspect_tuple(double w, double h);

// log2(t × ISO ÷ aperture²) from the photo's shutter text, aperture and ISO; nothing without usable
// exposure data (a value that is not finite counts as none).
std::optional<double> exposure_value(const catalog::Photo& photo);

}  // namespace vm::engine::cmd::develop
