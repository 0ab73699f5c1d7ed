#pragma once
// Assisted culling: "photo.analyze" scores photos for focus and clipping, groups look-alike shots taken
// in quick succession and can reject blurry ones and pick each group's best; "library.findSimilar"
// lists and shows the photos that look like one photo.

#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace vm::engine::cmd::cull {

inline constexpr std::int64_t kGroupSeconds = 10;
inline constexpr float kGroupSimilarity = 0.93F;
inline constexpr float kDefaultSimilarity = 0.8F;

inline constexpr float kSharpnessScale = 10.0F;     // sharpness reported to one decimal
inline constexpr float kSimilarityScale = 1000.0F;  // similarity reported to three decimals

// Rounded half away from zero to 1/scale, in single precision.
float rounded(float v, float scale);

// A capture date-time text as seconds of the calendar (the zone offset ignored); none when it does not
// parse.
std::optional<std::int64_t> capture_secs(std::string_view captured);

// "photo.analyze" {"ids"?, "rejectBelow"?, "pickBest"?}: the photos given (once each), else the selected
// ones when two or more are selected, else those in view, scored, grouped and marked in one undo step;
// those less sharp than `reject_below` (0..100) are rejected, and with `pick_best` each group's best that
// has no flag is picked. Gives {"photos", "groups", "rejected", "picked", "failed"}.
struct Analyze {
    std::optional<std::vector<catalog::PhotoId>> ids{};
    std::optional<double> reject_below{};
    std::optional<bool> pick_best{};
};
CommandResult analyze_photos(Session& s, const Analyze& call);

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::cull
