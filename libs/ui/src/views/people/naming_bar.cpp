/*
 * Shows the bar that names the selected unnamed faces, and sends the chosen name as one command. A
 * name can come from the text field, from the suggestion the faces share or from a completion
 * button; naming_bar gathers these into one optional value and acts on it after all widgets are
 * drawn. The selection, the typed text and the focus request live in the view state and last
 * between frames.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <engine/session/session.hpp>
#include <set>
#include <ui/kit/input.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/people/state.hpp>
#include <ui/views/people/unnamed.hpp>

namespace vm::ui::views::people::unnamed {
namespace {

constexpr float kLead = 16.0f;
constexpr float kFieldWidth = 240.0f;
constexpr std::size_t kMostCompletions = 6;

}  // namespace

// A face without a suggestion counts as a value of its own: "Anna" with none makes two entries and
// gives nothing, as do two different names. If no selected face has one, the single entry is
// itself empty.
std::optional<std::string> common_suggestion(const Unnamed* list, const FaceKeys& selection) {
    if (list == nullptr) return std::nullopt;
    std::set<std::optional<std::string>> seen;
    for (const auto& f : list->faces)
        if (selection.contains(f.key())) seen.insert(f.suggestion);
    if (seen.size() != 1) return std::nullopt;
    return *seen.begin();
}

// Matches beginnings without regard to case, in the order of `names`: "an" offers "Anna", while
// "anna" does not, since it is already complete. Blank text offers nothing.
std::vector<std::string> completions(std::span<const std::string> names, std::string_view text) {
    std::vector<std::string> out;
    const std::string query = base::to_lower(base::trim(text));
    if (query.empty()) return out;
    for (const std::string& n : names) {
        const std::string lower = base::to_lower(n);
        if (lower.starts_with(query) && lower != query) out.push_back(n);
        if (out.size() == kMostCompletions) break;
    }
    return out;
}

// Sends all faces in one command, each as its photo and its index within that photo.
void name(shell::VelmoraApp& app, std::span<const FaceKey> keys, const std::string& name) {
    json::Value faces = json::Value::array();
    for (const FaceKey& k : keys) {
        json::Value f = json::Value::object();
        f.set("photo", k.photo);
        f.set("index", k.index);
        faces.push_back(std::move(f));
    }
    json::Value params = json::Value::object();
    params.set("faces", std::move(faces));
    params.set("name", name);
    (void)app.run("faces.nameFaces", std::move(params));
}

void naming_bar(shell::VelmoraApp& app) {
    people::State& st = people::view_state(app);
    if (st.unnamed_selection.empty()) {
        // Drops leftover text so that it does not turn up as the name for the next selection.
        st.unnamed_name.clear();
        return;
    }
    std::vector<FaceKey> keys(st.unnamed_selection.begin(), st.unnamed_selection.end());
    // Sorting gives the command a fixed order of faces, whatever order the selection yields.
    std::sort(keys.begin(), keys.end());
    const auto common =
        common_suggestion(st.unnamed_cache ? st.unnamed_cache->list.get() : nullptr, st.unnamed_selection);
    const kit::Tokens t = kit::Tokens::get();
    const std::size_t n = keys.size();
    ImGui::Dummy(ImVec2(kLead, 0.0f));
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_strong.packed());
    ImGui::TextUnformatted(n == 1 ? "1 face selected" : fmt::format("{} faces selected", n).c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    // The request is used up once, and must come before the field because it applies to the next
    // widget. Left set, it would pull the focus back every frame.
    if (std::exchange(st.focus_unnamed_name, false)) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(kFieldWidth);
    // The shared suggestion appears as the hint, and is what Enter takes while the field is blank.
    ImGui::InputTextWithHint("##unnamedName", common ? common->c_str() : "Name…", &st.unnamed_name);
    kit::widgets::add(std::string_view("field:unnamedName"), kit::widgets::last_item());
    // The field lets go of the keyboard in the frame Escape or Enter reaches it.
    const bool deactivated = ImGui::IsItemDeactivated();
    const bool field_active = ImGui::IsItemActive() || deactivated;
    const bool enter = ImGui::IsKeyPressed(kit::input::keys::kEnter, false) ||
                       ImGui::IsKeyPressed(kit::input::keys::kKeypadEnter, false);
    // Clicking or tabbing away also deactivates the field, so Enter must be pressed in the same
    // frame for the name to count.
    const bool entered = deactivated && enter;
    const std::string typed(base::trim(st.unnamed_name));
    // Typed text wins over the suggestion; with neither, the result is empty and both Enter and
    // the button do nothing.
    const std::string chosen = !typed.empty() ? typed : common.value_or(std::string());
    std::optional<std::string> naming;
    if (entered && !chosen.empty()) naming = chosen;
    ImGui::SameLine();
    ImGui::BeginDisabled(chosen.empty());
    const std::string label = n == 1 ? std::string("Name face") : fmt::format("Name {} faces", n);
    if (ImGui::Button(fmt::format("{}##unnamedName", label).c_str())) naming = chosen;
    ImGui::EndDisabled();
    kit::widgets::add(std::string_view("unnamed:name"), kit::widgets::last_item());
    ImGui::SameLine();
    bool clear = ImGui::Button("Clear##unnamedClear");
    kit::widgets::add(std::string_view("unnamed:clear"), kit::widgets::last_item());
    // Uses field_active, not just the active state, because Escape has already released the field
    // in this frame.
    if (field_active && ImGui::IsKeyPressed(kit::input::keys::kEscape, false)) clear = true;
    const auto names = app.caches().person_names(app.session().catalog());
    const auto offered = completions(*names, st.unnamed_name);
    if (!offered.empty()) {
        ImGui::Dummy(ImVec2(kLead, 0.0f));
        ImGui::PushStyleColor(ImGuiCol_Button, 0);
        ImGui::PushStyleColor(ImGuiCol_Text, t.text.packed());
        for (const std::string& person : offered) {
            ImGui::SameLine();
            // Overrides a name set earlier in the frame, and needs no further confirmation.
            if (ImGui::Button(fmt::format("{}##unnamedPick", person).c_str())) naming = person;
            kit::widgets::add(fmt::format("unnamed:pick:{}", person), kit::widgets::last_item());
        }
        ImGui::PopStyleColor(2);
    }
    // Runs before the selection is cleared. Clearing alone, by button or Escape, resets the same
    // state without naming anyone.
    if (naming) name(app, keys, *naming);
    if (naming || clear) {
        st.unnamed_selection.clear();
        st.unnamed_name.clear();
        st.unnamed_anchor.reset();
    }
}

}  // namespace vm::ui::views::people::unnamed
