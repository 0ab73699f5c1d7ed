#pragma once
// The operations of the Compare and Survey views that commands and shortcuts call: the compare pair
// (select and candidate), stepping through photos, the survey list, and moving on after a rating,
// flag or label.

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::compare {

// The survey list holds at most this many photos.
inline constexpr std::size_t kSurveyMax = 48;

using Pair = std::pair<catalog::PhotoId, catalog::PhotoId>;  // select, candidate
using Answer = base::expected<json::Value, std::string>;

// The remembered pair when it is still valid (two different photos of the catalog, neither in
// Recently Deleted); else one derived from the active photo, the selection and the view, remembered.
std::optional<Pair> compare_pair(shell::VelmoraApp& app);
// Remembers the pair and makes the selection exactly [select, candidate] with `active` active.
void select_pair(shell::VelmoraApp& app, catalog::PhotoId select, catalog::PhotoId candidate,
                 catalog::PhotoId active);

// {"select", "candidate"}, or "Compare needs at least two photos".
Answer enter_compare(shell::VelmoraApp& app);
// {"select", "candidate"}, or "nothing to compare" or "no next photo".
Answer make_select(shell::VelmoraApp& app);
// null, or "nothing to compare".
Answer swap(shell::VelmoraApp& app);
// {"candidate"}, null when no other photo is visible, or "nothing to compare".
Answer compare_step(shell::VelmoraApp& app, int delta);

// The selected photos (visible ones first, in view order), else the active photo; at most 48.
std::vector<catalog::PhotoId> survey_photos(shell::VelmoraApp& app);
// {"active"} after moving the active photo within the survey list (clamped), null when it is empty.
Answer survey_step(shell::VelmoraApp& app, int delta);

// In the Compare and Survey views, the active photo, which a rating, flag or label acts on alone; nothing
// in the other views (the command's own targets apply).
std::optional<catalog::PhotoId> active_target(shell::VelmoraApp& app);
// In the Compare and Survey views, parameters without "ids" get active_target as "ids" (null
// parameters become an object; other kinds are left alone).
void target_active(shell::VelmoraApp& app, json::Value& params);
// After a rating, flag or label: the next candidate in Compare, the next survey photo in Survey,
// else "library.next" on the session. Errors are dropped.
void advance(shell::VelmoraApp& app);

}  // namespace vm::ui::views::compare
