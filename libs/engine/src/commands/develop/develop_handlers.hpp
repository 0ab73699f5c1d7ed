#pragma once
// What the develop handlers share: the active photo and its settings, the optional parameters,
// the batch road back to the session, and the handlers the area's table names.

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <develop/settings.hpp>
#include <engine/commands/command.hpp>
#include <engine/session/session.hpp>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vm::engine::cmd::develop {

namespace dev = vm::develop;

using Handler = CommandResult (*)(Session&, const json::Value&);

// The active photo's record; `cmd::bad(command, "no active photo")` without one.
Expected<std::shared_ptr<const catalog::Photo>> active_photo(const Session& s, std::string_view command);

// A copy of a photo's settings (the defaults when it has none).
dev::DevelopSettings settings_of(const catalog::Photo& photo);

// A flag that counts only as a JSON boolean.
std::optional<bool> bool_param(const json::Value& params, std::string_view key);

// The changes of several photos as one batch and one undo step (also when there is none).
Expected<void> commit_batch(Session& s, std::string_view label, std::vector<catalog::Op> ops);

// Applies a (control, value) pair list to a copy of a photo's settings: the as-shot white balance
// first when the mode is asShot and a pair sets the temperature or tint; custom after such a pair.
void apply_pairs(Session& s, catalog::PhotoId id, dev::DevelopSettings& settings,
                 const std::vector<std::pair<std::string, double>>& pairs);

// The as-shot temperature and tint of a photo.
std::pair<double, double> as_shot(Session& s, catalog::PhotoId id);

// Whether a control key is one of the two white-balance sliders.
bool is_wb_key(std::string_view key);

// Values, resets and the interaction bracket.
CommandResult set(Session&, const json::Value&);
CommandResult adjust(Session&, const json::Value&);
CommandResult merge(Session&, const json::Value&);
CommandResult reset(Session&, const json::Value&);
CommandResult reset_section(Session&, const json::Value&);
CommandResult reset_control(Session&, const json::Value&);
CommandResult section_enabled(Session&, const json::Value&);
CommandResult begin_interaction(Session&, const json::Value&);
CommandResult end_interaction(Session&, const json::Value&);
CommandResult cancel_interaction(Session&, const json::Value&);

// White balance, automatic settings and treatment.
CommandResult auto_bw_mix(Session&, const json::Value&);
CommandResult auto_tone(Session&, const json::Value&);
CommandResult wb(Session&, const json::Value&);
CommandResult wb_pick(Session&, const json::Value&);
CommandResult treatment(Session&, const json::Value&);

// Profile and point curve.
CommandResult profile(Session&, const json::Value&);
CommandResult profile_favorite(Session&, const json::Value&);
CommandResult curve(Session&, const json::Value&);

// Crop and geometry.
CommandResult crop_set(Session&, const json::Value&);
CommandResult crop_drag(Session&, const json::Value&);
CommandResult crop_straighten(Session&, const json::Value&);
CommandResult crop_auto_straighten(Session&, const json::Value&);
CommandResult crop_aspect(Session&, const json::Value&);
CommandResult crop_rotate_aspect(Session&, const json::Value&);
CommandResult crop_reset(Session&, const json::Value&);
CommandResult upright(Session&, const json::Value&);
CommandResult guides(Session&, const json::Value&);

// Copy, paste, sync, Quick Develop.
CommandResult copy(Session&, const json::Value&);
CommandResult paste_previous(Session&, const json::Value&);
CommandResult paste(Session&, const json::Value&);
CommandResult sync(Session&, const json::Value&);
CommandResult quick_adjust(Session&, const json::Value&);
CommandResult match_exposure(Session&, const json::Value&);
CommandResult auto_sync(Session&, const json::Value&);

// Presets.
CommandResult preset_apply(Session&, const json::Value&);
CommandResult preset_create(Session&, const json::Value&);
CommandResult preset_delete(Session&, const json::Value&);
CommandResult preset_favorite(Session&, const json::Value&);
CommandResult preset_rename(Session&, const json::Value&);
CommandResult preset_move(Session&, const json::Value&);
CommandResult preset_update(Session&, const json::Value&);

// Versions and history.
CommandResult version_create(Session&, const json::Value&);
CommandResult version_restore(Session&, const json::Value&);
CommandResult version_delete(Session&, const json::Value&);
CommandResult version_rename(Session&, const json::Value&);
CommandResult version_update(Session&, const json::Value&);
CommandResult history_clear(Session&, const json::Value&);
CommandResult history_restore(Session&, const json::Value&);

}  // namespace vm::engine::cmd::develop
