/*
 * Draws the red-eye panel: the choice between red and pet eyes, a hint, and the controls of the
 * selected correction. red_eye() reads a copy of the shown settings, while the selected index and
 * the mode live in the app state. Slider changes go out as keyed values, and the catchlight and
 * deletions as commands addressed by index.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <develop/controls.hpp>
#include <develop/retouch.hpp>
#include <develop/settings.hpp>
#include <json/value.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/slider.hpp>
#include <ui/kit/theme.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/edit/edit.hpp>
#include <ui/panels/redeye/redeye.hpp>
#include <ui/panels/right.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "../card_rows.hpp"

namespace vm::ui::panels::redeye {
namespace {

constexpr float kModeGap = 8.0f;
constexpr float kRedeyeGap = 4.0f;
constexpr float kRedeyeHintSize = 13.0f;
// Label and the matching value of eyePet; red_eye() builds one button from each pair.
constexpr std::array<std::pair<std::string_view, bool>, 2> kEyeModes{{{"Red Eye", false}, {"Pet Eye", true}}};

// The slider of `field` of correction `index`: registered under the template's id, sending
// "develop.set" with the correction's own key.
void eye_slider(shell::VelmoraApp& app, const develop::DevelopSettings& settings, std::size_t index,
                std::string_view field) {
    // For correction 0 and field "darken" this gives "redEye.0.darken". A key without a control
    // spec draws nothing.
    const std::string key = fmt::format("redEye.{}.{}", index, field);
    const develop::ControlSpec* spec = develop::controls::find(key);
    if (spec == nullptr) return;
    const double value = develop::controls::get(settings, key).value_or(spec->default_value);
    kit::widgets::SliderOut out;
    kit::widgets::slider(out, *spec, true, std::nullopt, value);
    // The callback holds a reference to the local key, so it is valid only during this call.
    edit::apply_slider_out(app, *spec, out, [&app, &key](double v) { app.set_values({{key, v}}); });
}

}  // namespace

// The position counts from 1, so index 1 of three red-eye corrections reads "Red Eye 2 of 3".
std::string eye_title(bool pet, std::size_t position, std::size_t count) {
    const std::string_view kind = kit::i18n::tr(pet ? "Pet Eye" : "Red Eye");
    return kit::i18n::format("{} {} of {}", kind, position, count);
}

void red_eye(shell::VelmoraApp& app, catalog::PhotoId photo) {
    shell::UiState& s = app.state();
    const kit::Tokens t = kit::Tokens::get();
    const develop::DevelopSettings settings = card::shown_settings(app, photo);
    const auto& eyes = settings.red_eye;

    header("Red Eye");
    {
        edit::Inset frame(card::kFrame);
        for (std::size_t i = 0; i < kEyeModes.size(); ++i) {
            if (i > 0) ImGui::SameLine();
            const auto [label, pet] = kEyeModes[i];
            if (kit::widgets::text_button(pet ? "eyeMode-pet" : "eyeMode-red", label, s.eyePet == pet)
                    .clicked)
                s.eyePet = pet;
        }
        edit::space(kModeGap);
        card::muted_text(
            kit::i18n::tr("Drag over an eye on the photo; the pupil inside is found automatically."),
            kRedeyeHintSize, t);
    }
    const std::size_t n = eyes.size();
    // This must come before the clamp below, where n - 1 would wrap around for an empty list.
    if (n == 0) return;
    // The stored selection can point past the end, for example after a deletion: with 3
    // corrections left, an index of 5 becomes 2.
    if (s.eye >= n) s.eye = n - 1;
    const std::size_t i = s.eye;
    const develop::RedEye eye = eyes[i];
    kit::widgets::divider();
    edit::sub_title(eye_title(eye.pet, i + 1, n));
    for (const std::string_view field : {"pupilSize", "darken"}) eye_slider(app, settings, i, field);
    edit::Inset frame(card::kFrame);
    // Only pet eyes have a catchlight. The command is sent only when the check returns a value,
    // which then becomes the new state.
    if (eye.pet) {
        if (const auto v = card::check("catchlight", "Add Catchlight", eye.catchlight.has_value())) {
            json::Value params = json::Value::object();
            params.set("index", static_cast<std::uint64_t>(i));
            params.set("on", *v);
            (void)app.run("redeye.catchlight", std::move(params));
        }
        edit::space(kRedeyeGap);
    }
    if (kit::widgets::text_button("eyeDelete", "Delete", false).clicked)
        card::delete_index(app, "redeye.delete", i);
    if (n > 1) {
        ImGui::SameLine();
        if (kit::widgets::text_button("eyeDeleteAll", "Delete all", false).clicked) {
            // Deletes from the last index down, so the remaining indices stay valid: for three
            // corrections 2, 1, 0. The test reads k before decrementing it, so the unsigned
            // counter ends properly at zero.
            for (std::size_t k = n; k-- > 0;) card::delete_index(app, "redeye.delete", k);
        }
    }
}

}  // namespace vm::ui::panels::redeye
