#pragma once
// Naming one face: the engine's name hints for a photo's faces, the pop-up name editor under a face
// box, the one-line banner that leads to face recognition, the setup step it (or the editor, or the
// person page) asks for, and the detector download offered when finding faces failed for want of it.
// The texts are English in both interface languages.

#include <cstdint>
#include <json/value.hpp>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <ui/panels/faces/models.hpp>
#include <ui/shell/commands/area.hpp>
#include <utility>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::faces {

using Candidate = std::pair<std::string, float>;  // a name and its score

struct Hint {
    std::vector<Candidate> candidates;  // best first
    std::optional<Candidate> suggestion;
};
// A photo's hints by face index.
using Hints = std::map<std::uint64_t, Hint>;

// The hints of a "faces.suggest" answer for one photo; malformed entries are skipped one by one.
Hints hints_of(const json::Value& answer);
// The photo's hints, asked of the engine once per photo, catalog change and indexed-face count; none
// while face work is not active or when the engine fails.
std::shared_ptr<const Hints> hints_for(shell::VelmoraApp& app, std::uint64_t photo);

// The editor's record, kept by its caller between frames.
struct NameEditor {
    std::string text;
    bool focus = true;  // take the keyboard on the next frame (set when the editor opens)
};

struct EditorOutcome {
    enum class Kind { Open, Name, Cancel, Setup };
    Kind kind = Kind::Open;
    std::string name;  // for Name
};

// One row of the editor: a name, with its score for a candidate.
struct EditorRow {
    std::string name;
    std::optional<float> score;
    bool operator==(const EditorRow&) const = default;
};
inline constexpr std::size_t kHintRows = 3;
inline constexpr std::size_t kMostEditorRows = 7;

// The rows for the typed `text`: the first three candidates, then the names that complete it.
std::vector<EditorRow> editor_rows(std::span<const Candidate> hints, std::span<const std::string> names,
                                   std::string_view text);
// "Anna   87%", or the name alone.
std::string row_label(const EditorRow& row);

// The pop-up with its top-left corner at (`x`, `y`) (screen points), over everything; `hints` the face's
// candidates, `names` the people named so far, `setup` the state `panels::faces::setup` reports.
EditorOutcome name_editor(NameEditor& editor, std::span<const Candidate> hints,
                          std::span<const std::string> names, float x, float y, Setup setup);

// The banner of the people view, or nothing when there is nothing to set up.
void setup_banner(shell::VelmoraApp& app);
// Step 1 turns recognition on, step 2 opens the Faces tab of the settings; others do nothing.
void take_step(shell::VelmoraApp& app, Setup step);
// Opens the download dialog of the first detector not installed, if any.
void offer_detector(shell::VelmoraApp& app);
// The model of an answer of "faces.models.list" that `offer_detector` offers, or null.
const json::Value* detector_to_offer(const json::Value& list);

// The face detection's part in "faces.detect" (its count as the status; a failure for want of the
// detector offers its download), as this area registers it with the command table.
shell::commands::Area hints_area();

}  // namespace vm::ui::panels::faces
