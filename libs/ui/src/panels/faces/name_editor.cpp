/*
 * Draws the floating editor that names a face and returns what the user did in this frame. The
 * caller keeps the NameEditor between frames, because it holds the typed text and the request for
 * focus. Its rows are rebuilt from the current text on each call. When several things happen in
 * one frame the later check wins: a clicked row replaces Enter, the setup link replaces both, and
 * Escape or a click outside cancels everything.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cfloat>
#include <ui/kit/input.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/faces/hints.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::panels::faces {
namespace {

constexpr float kFieldWidth = 220.0f;
constexpr float kMinWidth = 230.0f;
constexpr float kLinkSize = 12.0f;
constexpr float kNoteSize = 11.0f;
constexpr float kPercent = 100.0f;

bool same_ascii_case(std::string_view a, std::string_view b) {
    return base::to_ascii_lower(a) == base::to_ascii_lower(b);
}

kit::Rect last_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return kit::Rect{min.x, min.y, max.x, max.y};
}

// A frameless button of at least the field's width; true when clicked.
bool row_button(const std::string& label, const std::string& name) {
    // Colour 0 is fully transparent, so the button shows no background until it is hovered or
    // pressed.
    ImGui::PushStyleColor(ImGuiCol_Button, 0);
    const bool clicked = ImGui::Button(fmt::format("{}##{}", label, name).c_str(), ImVec2(kFieldWidth, 0.0f));
    ImGui::PopStyleColor();
    kit::widgets::add(fmt::format("faceName:pick:{}", name), last_rect());
    return clicked;
}

}  // namespace

// Hints come first with their scores, then known names that start with the typed text, as far as
// there is room. With the hint "Ann", the names "ann", "Anna" and "Bob" and the text "an", the
// rows are "Ann" with its score and "Anna": "ann" repeats a row and "Bob" does not match.
std::vector<EditorRow> editor_rows(std::span<const Candidate> hints, std::span<const std::string> names,
                                   std::string_view text) {
    std::vector<EditorRow> rows;
    for (std::size_t i = 0; i < hints.size() && i < kHintRows; ++i)
        rows.push_back(EditorRow{hints[i].first, hints[i].second});
    const std::string query = base::to_lower(base::trim(text));
    // Every name starts with an empty string, so without this return a blank field would list
    // known names as well as hints.
    if (query.empty()) return rows;
    for (const std::string& name : names) {
        if (!base::to_lower(name).starts_with(query)) continue;
        // Compares with the rows added so far, so a name repeated within the known names is also
        // dropped.
        if (std::any_of(rows.begin(), rows.end(),
                        [&](const EditorRow& r) { return same_ascii_case(r.name, name); }))
            continue;
        if (rows.size() >= kMostEditorRows) break;
        rows.push_back(EditorRow{name, std::nullopt});
    }
    return rows;
}

// A score of 0.83 on "Ann" reads "Ann   83%". A negative score is shown as 0%, and a row without a
// score shows just the name.
std::string row_label(const EditorRow& row) {
    if (!row.score) return row.name;
    return fmt::format("{}   {:.0f}%", row.name, std::max(0.0f, *row.score * kPercent));
}

EditorOutcome name_editor(NameEditor& editor, std::span<const Candidate> hints,
                          std::span<const std::string> names, float x, float y, Setup setup) {
    // Remembered before the flag is cleared below, since the check for outside clicks at the end
    // needs to know whether this is the opening frame.
    const bool opening = editor.focus;
    EditorOutcome outcome;
    const kit::Tokens tokens = kit::Tokens::get();
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetNextWindowSizeConstraints(ImVec2(kMinWidth, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin("face-name-editor", nullptr, kFlags);
    // The window does not take focus when it appears, so it has to be raised explicitly to lie
    // above the others.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (editor.focus) {
        // ImGui gives the focus to the next widget submitted, so this must come directly before
        // the text field.
        ImGui::SetKeyboardFocusHere();
        editor.focus = false;
    }
    ImGui::SetNextItemWidth(kFieldWidth);
    ImGui::InputTextWithHint("##faceName", "Name", &editor.text);
    kit::widgets::add(std::string_view("field:faceName"), last_rect());
    const bool enter = ImGui::IsKeyPressed(kit::input::keys::kEnter, false) ||
                       ImGui::IsKeyPressed(kit::input::keys::kKeypadEnter, false);
    // The field also loses activity on Tab or a click elsewhere, so Enter is required too. An
    // empty field still gives a Name outcome, with an empty name, which the caller has to expect.
    if (ImGui::IsItemDeactivated() && enter)
        outcome = EditorOutcome{EditorOutcome::Kind::Name, std::string(base::trim(editor.text))};
    // The outcome carries row.name and not the label, so the percentage never becomes part of the
    // name.
    for (const EditorRow& row : editor_rows(hints, names, editor.text))
        if (row_button(row_label(row), row.name))
            outcome = EditorOutcome{EditorOutcome::Kind::Name, row.name};
    if (setup == Setup::off || setup == Setup::needs_model) {
        ImFont* font = kit::widgets::paint::regular();
        ImGui::PushFont(font);
        // Scales relative to the font's own size: with a 16 pixel font, 12 / 16 gives 0.75. The
        // scale belongs to the window and is set back to 1 below, or the note after it would be
        // scaled as well.
        ImGui::SetWindowFontScale(kLinkSize / font->FontSize);
        ImGui::PushStyleColor(ImGuiCol_Button, 0);
        ImGui::PushStyleColor(ImGuiCol_Text, tokens.accent.packed());
        const char* link = setup == Setup::off ? "Turn on name suggestions" : "Set up name suggestions…";
        if (ImGui::Button(link)) outcome = EditorOutcome{EditorOutcome::Kind::Setup, {}};
        kit::widgets::add(std::string_view("faces:setup"), last_rect());
        ImGui::PopStyleColor(2);
        ImGui::SetWindowFontScale(1.0f);
        ImGui::PopFont();
    }
    kit::widgets::paint::text_item(kit::widgets::paint::regular(), kNoteSize, tokens.text_muted,
                                   "Enter to confirm, Esc to cancel", false);
    // Position and size refer to the current window, so they must be read before End().
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::End();
    if (ImGui::IsKeyPressed(kit::input::keys::kEscape, false))
        return EditorOutcome{EditorOutcome::Kind::Cancel, {}};
    // The click that opened the editor may still be reported in the opening frame and lies outside
    // this window. Without the exception it would close the editor at once.
    if (!opening) {
        const ImVec2 m = ImGui::GetIO().MousePos;
        // Left and top edges count as inside, right and bottom do not: a window at x 10 with width
        // 230 covers 10 up to, but not including, 240.
        const bool inside = m.x >= pos.x && m.y >= pos.y && m.x < pos.x + size.x && m.y < pos.y + size.y;
        for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
            if (ImGui::IsMouseClicked(b) && !inside) return EditorOutcome{EditorOutcome::Kind::Cancel, {}};
    }
    return outcome;
}

}  // namespace vm::ui::panels::faces
