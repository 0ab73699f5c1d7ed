/*
 * Draws the spot-removal card and turns its widgets into commands. On each call remove() takes a
 * copy of the photo's shown settings, checks the session's selected spot against it, and draws
 * mode buttons, brush sliders and actions from the two. Mode, brush values and the visualize
 * options live in UiState, so they last between frames with or without a selected spot. Edits to
 * spots leave through named commands such as "spot.update" and "spot.delete", not by writing to
 * the settings.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <develop/controls.hpp>
#include <develop/retouch.hpp>
#include <develop/settings.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/slider.hpp>
#include <ui/kit/theme.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/edit/edit.hpp>
#include <ui/panels/remove/remove.hpp>
#include <ui/panels/right.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>

#include "../card_rows.hpp"

namespace vm::ui::panels::remove {
namespace {

constexpr float kCountGap = 8.0f;
constexpr float kRemoveGap = 4.0f;
constexpr float kRemoveHintSize = 13.0f;

// A brush slider of the card: its description, the parameter key of "spot.update" and the scale
// between the stored value and the one shown.
struct BrushSlider {
    develop::ControlSpec spec;
    std::string_view key;
    // The shown value is the stored one times this, and slider input is divided by it on the way
    // back.
    float scale = 1.0f;
    // Pointer to member, so one loop can read and write a different UiState field for each slider.
    // The loop dereferences it unconditionally, so an entry must set it.
    float shell::UiState::*field = nullptr;
};

// Describes a whole-number slider: step 1, no decimals. The range and default are in shown units,
// before any scale is divided out.
develop::ControlSpec slider_spec(std::string_view id, std::string_view label, double min, double max,
                                 double def) {
    develop::ControlSpec s;
    s.id = id;
    s.label = label;
    s.min = min;
    s.max = max;
    s.default_value = def;
    s.step = 1.0;
    s.decimals = 0;
    return s;
}

// A stored size of 0.02 is shown as 20, so the slider's 1 to 250 stands for 0.001 to 0.25.
constexpr float kSizeScale = 1000.0f;

// Built on the first call and kept for the program's life, so a reference to an entry stays valid
// in the callback that remove() hands out.
const std::array<BrushSlider, 3>& brush_sliders() {
    static const std::array<BrushSlider, 3> kSliders{
        {{slider_spec("ui.removeSize", "Size", 1.0, 250.0, 20.0), "size", kSizeScale,
          &shell::UiState::removeSize},
         {slider_spec("ui.removeFeather", "Feather", 0.0, 100.0, 50.0), "feather", 1.0f,
          &shell::UiState::removeFeather},
         {slider_spec("ui.removeOpacity", "Opacity", 0.0, 100.0, 100.0), "opacity", 1.0f,
          &shell::UiState::removeOpacity}}};
    return kSliders;
}

constexpr std::array<std::pair<std::string_view, shell::Tool>, 3> kModes{
    {{"Remove", shell::Tool::remove}, {"Heal", shell::Tool::heal}, {"Clone", shell::Tool::clone}}};
// Indexed by the numeric value of a spot's mode, so the order here must follow that enum, whatever
// order the buttons in kModes take.
constexpr std::array<std::string_view, 3> kModeNames{"Remove", "Heal", "Clone"};

void run_remove(shell::VelmoraApp& app, std::string_view name, json::Value params = json::Value::object()) {
    (void)app.run(name, std::move(params));
}

void find_dust(shell::VelmoraApp& app) {
    const auto r = app.run("spot.findDust", json::Value::object());
    app.toast_for(r ? dust_toast(&*r, "") : dust_toast(nullptr, r.error()), shell::kConfirmToastSeconds);
}

}  // namespace

std::string spot_count_text(std::size_t spots) {
    return kit::i18n::format("{} spot(s) on this photo", spots);
}

// `position` counts from 1: remove() passes the selected index plus one, so index 0 of three spots
// in the Heal mode reads "Heal spot 1 of 3".
std::string spot_title(std::string_view mode, std::size_t position, std::size_t count) {
    return kit::i18n::format("{} spot {} of {}", mode, position, count);
}

// A null result stands for a failed command, and `error` is then the whole message. On success
// `error` is ignored.
std::string dust_toast(const json::Value* result, std::string_view error) {
    if (result == nullptr) return std::string(error);
    const json::Value* added = result->find("added");
    // A count that is absent, not an integer or below 1 falls through to the "No dust spots found"
    // text.
    if (added != nullptr && added->is_integer() && added->number_as_f64() >= 1.0) {
        const auto n = static_cast<std::uint64_t>(added->number_as_f64());
        const std::string_view plural = n == 1 ? "" : "s";
        return kit::i18n::format("Healed {} dust spot{}", n, plural);
    }
    return std::string(kit::i18n::tr("No dust spots found"));
}

void remove(shell::VelmoraApp& app, catalog::PhotoId photo) {
    shell::UiState& s = app.state();
    const kit::Tokens t = kit::Tokens::get();
    // Held by value, so `spots` and the references into it stay usable while commands run further
    // down change the photo.
    const develop::DevelopSettings settings = card::shown_settings(app, photo);
    const auto& spots = settings.spots;
    const auto sel = app.session().selected_spot();
    // The selection is an index kept apart from the list, so it can point past the end. Index 3
    // with three spots counts as no selection.
    const bool has_selection = sel && *sel < spots.size();

    header("Remove");
    {
        edit::Inset frame(card::kFrame);
        for (std::size_t i = 0; i < kModes.size(); ++i) {
            if (i > 0) ImGui::SameLine();
            const auto [label, tool] = kModes[i];
            if (kit::widgets::text_button("removeMode-" + std::string(shell::word_of(tool)), label,
                                          s.tool == tool)
                    .clicked)
                s.tool = tool;
        }
        edit::space(kCountGap);
        ImGui::TextUnformatted(spot_count_text(spots.size()).c_str());
        edit::space(kRemoveGap);
        const auto dust = kit::widgets::text_button("findDust", "Find Dust Spots", false);
        if (dust.hovered)
            ImGui::SetTooltip(
                "%s",
                kit::i18n::tr("Heal the small, soft dark spots sensor dust leaves on smooth areas").data());
        if (dust.clicked) find_dust(app);
        edit::space(kRemoveGap);
        card::muted_text(kit::i18n::tr("Paint over a distraction on the photo to remove it."),
                         kRemoveHintSize, t);
    }
    // Copies the spot's values over the brush fields on each frame, before the sliders are drawn,
    // so that they show the selected spot. Once it is deselected, the last values copied remain as
    // the brush's own.
    if (has_selection) {
        const develop::Spot& spot = spots[*sel];
        s.removeSize = static_cast<float>(spot.size);
        s.removeFeather = static_cast<float>(spot.feather);
        s.removeOpacity = static_cast<float>(spot.opacity);
        kit::widgets::divider();
        edit::sub_title(spot_title(kModeNames[static_cast<std::size_t>(spot.mode)], *sel + 1, spots.size()));
    }
    for (const BrushSlider& b : brush_sliders()) {
        kit::widgets::SliderOut out;
        kit::widgets::slider(out, b.spec, true, std::nullopt, static_cast<double>(s.*b.field * b.scale));
        // Written with or without a selection: with none, this is the slider's whole effect.
        if (out.changed) s.*b.field = static_cast<float>(out.value / b.scale);
        if (!has_selection) continue;
        // `v` arrives in shown units: a size of 35 is sent as 0.035. Rounding to float first gives
        // the command the same precision as the UiState field has.
        edit::apply_slider_out(app, b.spec, out, [&app, &b](double v) {
            json::Value params = json::Value::object();
            params.set(std::string(b.key), static_cast<double>(static_cast<float>(v / b.scale)));
            run_remove(app, "spot.update", std::move(params));
        });
    }
    if (has_selection) {
        edit::Inset frame(card::kFrame);
        if (kit::widgets::text_button("spotRefresh", "Refresh Source (/)", false).clicked)
            run_remove(app, "spot.refreshSource");
        ImGui::SameLine();
        if (kit::widgets::text_button("spotDelete", "Delete (⌫)", false).clicked)
            run_remove(app, "spot.delete");
    }
    {
        edit::Inset frame(card::kFrame);
        // The test is for an answer being present, not for it being true, so an answer of false
        // can still clear the box.
        if (const auto v = card::check("visualizeSpots", "Visualize Spots (A)", s.visualizeSpots))
            s.visualizeSpots = *v;
    }
    {
        static const develop::ControlSpec kThreshold =
            slider_spec("ui.spotsThreshold", "Threshold", 0.0, 100.0, 50.0);
        kit::widgets::SliderOut out;
        kit::widgets::slider(out, kThreshold, s.visualizeSpots, std::nullopt,
                             static_cast<double>(s.spotsThreshold));
        // The second condition keeps the threshold unchanged while spots aren't visualized, even
        // if the slider reports a change.
        if (out.changed && s.visualizeSpots) s.spotsThreshold = static_cast<float>(out.value);
    }
    if (!spots.empty()) {
        edit::Inset frame(card::kFrame);
        if (kit::widgets::text_button("removeClear", "Delete all spots", false).clicked) {
            // Goes from the last index to the first, since a deletion moves the later spots down:
            // three spots go as 2, 1, 0. The test runs before the decrement, so the unsigned index
            // doesn't wrap inside the loop.
            for (std::size_t i = spots.size(); i-- > 0;) card::delete_index(app, "spot.delete", i);
        }
    }
}

}  // namespace vm::ui::panels::remove
