#pragma once
// The person page: the faces named after one person, the unnamed faces that look most like them
// (click to confirm, × to hide), and a note on why candidates may be missing.

#include <cstdint>
#include <geom/types.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/panels/faces/models.hpp>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::people::person {

struct Face {
    geom::Rect rect;
    std::uint64_t photo = 0;
    std::uint64_t index = 0;
    float score = 0.0f;
    bool operator==(const Face&) const = default;
};

struct PersonPage {
    std::string name;
    std::vector<Face> confirmed;
    std::vector<Face> more;
    std::uint64_t total = 0;
    std::uint64_t pending_photos = 0;
    bool ready = false;
};

// Readers of a "faces.person" answer; fields of another type take their defaults, faces without a
// photo, an index or a box are skipped.
PersonPage parse(const json::Value& answer);
std::optional<Face> face_of(const json::Value& element);

struct TileAction {
    enum class Kind { None, Open, Confirm, Hide };
    Kind kind = Kind::None;
    Face face;
};

// The note under the candidates' heading, or none. `setup` is ready when face work is ready.
std::optional<std::string> note(std::string_view name, panels::faces::Setup setup, bool any_candidate,
                                std::uint64_t pending_photos);
// "1 face", "3 faces".
std::string faces_label(std::uint64_t total);
// A candidate's hover text, with the score to two decimals.
std::string candidate_hover(std::string_view name, float score);

// One face tile in `rect` (screen points); a confirmed face unless `candidate`.
TileAction tile(shell::VelmoraApp& app, const kit::Rect& rect, const Face& face, bool candidate,
                std::string_view name, float pixels_per_point);
// The page of the person named `name` in the current window's remaining area.
void show(shell::VelmoraApp& app, const std::string& name);

}  // namespace vm::ui::views::people::person
