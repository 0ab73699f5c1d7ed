/*
 * Draws the soft-proofing controls for one photo: two gamut warning toggles, a colour space list
 * and a button that makes a proof copy. On each frame soft_proofing reads the proof state from the
 * app, draws from it and turns clicks into commands; it does not write that state itself. kSpaces
 * links an output space to its command value and its shown name, and both the list and the copy's
 * name go through it.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <json/value.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/proof_strip.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>

namespace vm::ui::panels::edit {
namespace {

constexpr float kComboWidth = 170.0f;
constexpr std::string_view kSquare = "\xE2\x96\xA0";  // ■

const kit::Rgba kPrimary{233, 231, 224};
const kit::Rgba kSecondary{205, 204, 197};
const kit::Rgba kDestRed{255, 40, 40};
const kit::Rgba kDisplayBlue{40, 90, 255};

struct SpaceRow {
    shell::OutputSpace space;
    std::string_view json;
    std::string_view name;
};
// The json text is what view.softProof receives and the name is what the user reads. The first row
// doubles as the fallback of space_name, so reordering the table changes that fallback.
constexpr std::array<SpaceRow, 5> kSpaces{{
    {shell::OutputSpace::srgb, "srgb", "sRGB"},
    {shell::OutputSpace::displayP3, "displayP3", "Display P3"},
    {shell::OutputSpace::adobeRgb, "adobeRgb", "Adobe RGB (1998) compatible"},
    {shell::OutputSpace::proPhoto, "proPhoto", "ProPhoto RGB"},
    {shell::OutputSpace::rec2020, "rec2020", "Rec. 2020"},
}};

void label(std::string_view english, kit::Rgba colour) {
    const std::string_view shown = kit::i18n::tr(english);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    ImGui::PopStyleColor();
}

// A selectable "■" in `colour` that flips `value`; true when clicked.
bool warning_toggle(std::string_view name, kit::Rgba colour, bool& value, std::string_view tooltip) {
    // Only the square is visible; the part after ## gives each toggle its own ImGui id, without
    // which the two squares would clash.
    const std::string id = fmt::format("{}##{}", kSquare, name);
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    const ImVec2 size = ImGui::CalcTextSize(kSquare.data(), kSquare.data() + kSquare.size());
    const bool clicked = ImGui::Selectable(id.c_str(), value, ImGuiSelectableFlags_None, size);
    ImGui::PopStyleColor();
    kit::widgets::add("button:" + std::string(name), kit::widgets::last_item());
    if (ImGui::IsItemHovered()) {
        const std::string_view tip = kit::i18n::tr(tooltip);
        ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
    }
    // Selectable got the flag by value, so the flip has to be done here.
    if (clicked) value = !value;
    return clicked;
}

}  // namespace

std::string_view space_name(shell::OutputSpace space) {
    for (const auto& s : kSpaces)
        if (s.space == space) return s.name;
    return kSpaces.front().name;
}

std::string proof_copy_name(shell::OutputSpace space) {
    return kit::i18n::format("Proof Copy ({})", space_name(space));
}

void soft_proofing(shell::VelmoraApp& app, catalog::PhotoId photo) {
    const shell::Proof proof = app.state().proof;
    label("Soft Proofing", kPrimary);
    // The two toggles at the row's right end, the destination warning outermost.
    const float right = ImGui::GetCurrentWindow()->WorkRect.Max.x;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float square = ImGui::CalcTextSize(kSquare.data(), kSquare.data() + kSquare.size()).x;
    // The first call only returns the cursor to the label's end so that x can be read; the second
    // measures its gap from that same end. With right 300, square 12, spacing 8 and x 100 the gap
    // is 168, and the toggles span 268 to 280 and 288 to 300.
    ImGui::SameLine(0.0f, 0.0f);
    const float x = ImGui::GetCursorScreenPos().x;
    ImGui::SameLine(0.0f, std::max(right - 2.0f * square - style.ItemSpacing.x - x, 0.0f));
    bool dest = proof.destWarning;
    bool display = proof.displayWarning;
    bool changed = warning_toggle("proofDisplayWarning", kDisplayBlue, display, "Show display gamut warning");
    ImGui::SameLine();
    // The call stands left of || so that this toggle is drawn even when the first one was clicked;
    // the other order would skip it for that frame.
    changed = warning_toggle("proofDestWarning", kDestRed, dest, "Show destination gamut warning") || changed;
    if (changed) {
        json::Value params = json::Value::object();
        params.set("destWarning", dest);
        params.set("displayWarning", display);
        (void)app.run("view.softProof", std::move(params));
    }
    label("Profile:", kSecondary);
    ImGui::SameLine(0.0f, 0.0f);
    // The gap shrinks to 0 in a narrow panel, so the combo follows the label instead of sliding
    // back over it.
    ImGui::SameLine(0.0f, std::max(right - kComboWidth - ImGui::GetCursorScreenPos().x, 0.0f));
    ImGui::SetNextItemWidth(kComboWidth);
    const std::string current(space_name(proof.space));
    if (ImGui::BeginCombo("##proof-space", current.c_str())) {
        for (const auto& s : kSpaces) {
            const std::string name(s.name);
            if (ImGui::Selectable(name.c_str(), s.space == proof.space)) {
                json::Value params = json::Value::object();
                params.set("space", std::string(s.json));
                (void)app.run("view.softProof", std::move(params));
            }
        }
        ImGui::EndCombo();
    }
    kit::widgets::add(std::string_view("dropdown:proofSpace"), kit::widgets::last_item());
    if (kit::widgets::text_button("createProofCopy", "Create Proof Copy", false).clicked) {
        json::Value ids = json::Value::array();
        ids.push_back(json::Value(photo.value));
        json::Value params = json::Value::object();
        params.set("ids", std::move(ids));
        // The name uses the space read at the top of the function, not one picked in the list
        // during this frame.
        params.set("name", proof_copy_name(proof.space));
        if (app.run("photo.virtualCopy", std::move(params)))
            app.toast_for(std::string(kit::i18n::tr("Proof copy created")), shell::kConfirmToastSeconds);
    }
}

}  // namespace vm::ui::panels::edit
