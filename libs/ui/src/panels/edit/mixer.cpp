/*
 * Lays out the colour mixer: a row of band chips, a row of targeted-adjustment buttons and the
 * sliders of the chosen band. The selected band and the armed tool live in the shared UI state,
 * which chips and targets change on a click. mixer_body reads the band before it draws the chips,
 * so the sliders switch on the frame after the click. Black and white settings get one slider and
 * an Auto button in place of the hue, saturation and luminance sliders.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <develop/settings.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widget_text.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/edit/edit.hpp>
#include <ui/panels/edit/mixer.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "inset.hpp"

namespace vm::ui::panels::edit {
namespace {

constexpr float kMixerLeft = 24.0f;
constexpr float kMixerRight = 22.0f;
constexpr Margins kChipMargins{kMixerLeft, kMixerRight, 8.0f, 4.0f};
constexpr Margins kTargetMargins{kMixerLeft, kMixerRight, 2.0f, 2.0f};
constexpr float kChipGap = 5.0f;
constexpr float kTargetGap = 6.0f;
constexpr float kChipCell = 22.0f;
constexpr float kChipRadius = 9.0f;
constexpr float kRingRadius = 10.5f;
constexpr float kRingWidth = 1.5f;
constexpr float kDotRadius = 2.0f;
constexpr float kIconCell = 20.0f;
constexpr int kCircleSegments = 24;
constexpr std::string_view kTatTooltip =
    "Targeted adjustment: drag up/down on the photo to adjust the colours there";

// Indexed by band, in step with kBandNames and the values of shell::MixerBand. A new or moved band
// must be changed in all three, or a chip would show one colour and select another.
constexpr std::array<std::string_view, 8> kChipColours{"#aa0000", "#bb6600", "#aaaa00", "#009900",
                                                       "#00aaaa", "#0044cc", "#7722aa", "#aa0077"};

// One button of the targeted row: key ends the widget's name, label is its text and tool is what a
// click arms.
struct Target {
    std::string_view key;
    std::string_view label;
    shell::Tool tool;
};
constexpr std::array<Target, 3> kColourTargets{{{"hue", "Hue", shell::Tool::targetedHue},
                                                {"sat", "Saturation", shell::Tool::targetedSat},
                                                {"lum", "Luminance", shell::Tool::targetedLum}}};
// Shares its key and tool with the luminance entry above, so a tool armed in one mode shows as
// armed in the other. mixer_body draws one list or the other, which keeps the widget names
// distinct.
constexpr std::array<Target, 1> kBwTargets{{{"lum", "B&W Mix", shell::Tool::targetedLum}}};

const kit::Rgba kWhite{255, 255, 255};

void chips(shell::UiState& ui, std::size_t selected) {
    // The guard must live until the row is finished: its destructor restores the margins and adds
    // the bottom space.
    const Inset inset(kChipMargins);
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < kBandNames.size(); ++i) {
        // The first chip is left on its own line; joining it to the previous item would put it
        // beside the spacer that Inset has just added. Later chips start 27 points apart, the cell
        // of 22 plus the gap of 5.
        if (i > 0) ImGui::SameLine(0.0f, kChipGap);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::ItemSize(ImVec2(kChipCell, kChipCell));
        const kit::Rect cell{at.x, at.y, at.x + kChipCell, at.y + kChipCell};
        const std::string name = fmt::format("mixerBand:{}", kBandNames[i]);
        kit::widgets::add(name, cell);
        const kit::Response r = kit::interact(ImGui::GetID(name.c_str()), cell, kit::Sense::Click);
        const ImVec2 c((cell.min_x + cell.max_x) / 2.0f, (cell.min_y + cell.max_y) / 2.0f);
        dl.AddCircleFilled(c, kChipRadius, kit::widgets::hex(kChipColours[i]).packed(), kCircleSegments);
        if (i == selected) {
            dl.AddCircle(c, kRingRadius, t.text_strong.packed(), kCircleSegments, kRingWidth);
            dl.AddCircleFilled(c, kDotRadius, kWhite.packed(), kCircleSegments);
        }
        if (r.clicked) ui.mixerMode = static_cast<shell::MixerBand>(i);
    }
}

template <std::size_t N>
void targets(shell::UiState& ui, const std::array<Target, N>& list) {
    const Inset inset(kTargetMargins);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(ImVec2(kIconCell, kIconCell));
    kit::icons::paint(*ImGui::GetWindowDrawList(), kit::Rect{at.x, at.y, at.x + kIconCell, at.y + kIconCell},
                      kit::Icon::Targeted, kit::Tokens::get().text_soft);
    for (const Target& target : list) {
        ImGui::SameLine(0.0f, kTargetGap);
        const bool armed = ui.tool == target.tool;
        const kit::Response r =
            kit::widgets::text_button(fmt::format("tatMixer-{}", target.key), target.label, armed);
        if (r.hovered) {
            const std::string_view tip = kit::i18n::tr(kTatTooltip);
            // The precision argument bounds the text, since a string_view need not be
            // null-terminated, and the fixed format keeps percent signs in a translation from
            // being interpreted.
            ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
        }
        // Clicking the armed button puts the tool away. There is a single tool value, so arming
        // one button disarms the others.
        if (r.clicked) ui.tool = armed ? shell::Tool::none : target.tool;
    }
}

}  // namespace

// A word that matches no band falls back to red, so the caller gets an index and no error to
// handle.
std::size_t band_index(std::string_view mode) {
    return static_cast<std::size_t>(
        shell::parse_word<shell::MixerBand>(mode).value_or(shell::MixerBand::red));
}

void mixer_body(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    shell::UiState& ui = app.state();
    const auto band = static_cast<std::size_t>(ui.mixerMode.mode);
    const std::string_view name = kBandNames[band];
    chips(ui, band);
    if (black_and_white(settings)) {
        targets(ui, kBwTargets);
        // Lines the button up with the rows drawn through Inset. The matching Unindent must
        // follow, or the slider below would shift to the right.
        ImGui::Indent(kMixerLeft);
        const kit::Response r = kit::widgets::text_button("bwAuto", "Auto", false);
        ImGui::Unindent(kMixerLeft);
        if (r.hovered) {
            const std::string_view tip = kit::i18n::tr("Set the mix from the photo's colours");
            ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
        }
        if (r.clicked) (void)app.run("develop.autoBwMix", json::Value::object());
        control(app, settings, fmt::format("bw.{}", name), true);
    } else {
        targets(ui, kColourTargets);
        // Builds one settings path per slider from the band name, such as mixer.red.hue for a band
        // named red.
        for (const std::string_view part : {"hue", "sat", "lum"})
            control(app, settings, fmt::format("mixer.{}.{}", name, part), true);
    }
}

}  // namespace vm::ui::panels::edit
