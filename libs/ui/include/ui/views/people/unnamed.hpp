#pragma once
// The unnamed faces of the people view: the list the engine gives, tiles with a selection (click,
// Shift-click ranges, "Select all"), a suggestion strip per tile, and the naming bar that names the
// selected faces in one step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/views/people/state.hpp>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::people::unnamed {

using Box = std::array<double, 4>;  // x0, y0, x1, y1, normalised to the photo

struct UnnamedFace {
    std::optional<std::string> suggestion;
    std::uint64_t photo = 0;
    std::uint64_t index = 0;
    Box rect{};
    FaceKey key() const noexcept { return FaceKey{photo, index}; }
};

struct Unnamed {
    std::vector<UnnamedFace> faces;
    std::uint64_t total = 0;
    bool ordered = false;
    bool ready = false;
};

// Readers of a "faces.unnamed" answer, tolerant member by member.
Unnamed parse(const json::Value& answer);
std::optional<UnnamedFace> face_of(const json::Value& element);
std::optional<Box> rect_of(const json::Value& object);

// The list to draw at frame time `now`: the cached one while the catalog has not changed and the
// indexed faces have not grown for 3 s, else a fresh one (the selection keeps only listed faces).
std::shared_ptr<const Unnamed> faces(shell::VelmoraApp& app, double now);

// The section's count ("{} of {}" or the total) and subtitle.
std::string count_text(const Unnamed& list);
std::string subtitle(const Unnamed& list, std::uint64_t pending_photos);

// A click on the tile at `position` of `list` with or without Shift.
void click(people::State& state, const Unnamed& list, std::size_t position, bool shift);
// The name all selected listed faces carry as their suggestion, if they all carry the same one.
std::optional<std::string> common_suggestion(const Unnamed* list, const FaceKeys& selection);
// The people's names that complete `text` (at most six).
std::vector<std::string> completions(std::span<const std::string> names, std::string_view text);

// The title line at (x, y) with its count at `right`, the subtitle and the button below.
void section_header(shell::VelmoraApp& app, const Unnamed& list, float x, float y, float right);
// One tile in `square` (screen points) for the face at `position`.
void tile(shell::VelmoraApp& app, const Unnamed& list, std::size_t position, const kit::Rect& square,
          const UnnamedFace& face, float pixels_per_point);
// The naming bar at the layout cursor; nothing with an empty selection.
void naming_bar(shell::VelmoraApp& app);
// Names the faces `keys` `name` in one step.
void name(shell::VelmoraApp& app, std::span<const FaceKey> keys, const std::string& name);

}  // namespace vm::ui::views::people::unnamed
