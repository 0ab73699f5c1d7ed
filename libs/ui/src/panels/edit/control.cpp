/*
 * Draws the slider row of a develop control and turns what the slider reports into edits. control
 * draws the row and passes the result to apply_slider_out, which wraps a whole drag in one
 * interaction. Separately, tat_button switches the app's current tool.
 */
#include <algorithm>
#include <develop/controls.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/slider.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::panels::edit {
namespace {

constexpr float kTatSide = 26.0f;

}  // namespace

void apply_slider_out(shell::VelmoraApp& app, const develop::ControlSpec& control,
                      const kit::widgets::SliderOut& out, const SetAction& set) {
    // The order matters when one frame reports several things at once: the interaction opens
    // before the value is set and closes after it. A reset does not open one of its own.
    if (out.began && !out.reset) {
        app.begin_interaction(std::string(control.label));
        app.state().active_control = std::string(control.id);
    }
    if (out.changed && set) set(out.value);
    if (out.reset || out.ended) {
        app.end_interaction();
        app.state().active_control.reset();
    }
}

void control(shell::VelmoraApp& app, const develop::DevelopSettings& settings, std::string_view key,
             bool enabled) {
    const develop::ControlSpec* spec = develop::controls::find(key);
    // An unknown key draws nothing at all.
    if (spec == nullptr) return;
    // A control without a stored value shows its default.
    const double value = develop::controls::get(settings, key).value_or(spec->default_value);
    // A per-item key ("pointColor.2.hueShift") names its row after itself, not after its template.
    develop::ControlSpec row = *spec;
    row.id = key;
    kit::widgets::SliderOut out;
    kit::widgets::slider(out, row, enabled, std::nullopt, value);
    // A dimmed row answers nothing, whatever the widget reported.
    if (!enabled) return;
    apply_slider_out(app, row, out, [&app, key](double v) { app.set_values({{std::string(key), v}}); });
}

// Replaces colons in the tool's word, so "a:b" would become "a-b".
std::string tool_widget_name(shell::Tool kind) {
    std::string name(shell::word_of(kind));
    std::replace(name.begin(), name.end(), ':', '-');
    return name;
}

void tat_button(shell::VelmoraApp& app, shell::Tool kind, std::string_view tooltip) {
    shell::Tool& tool = app.state().tool;
    const bool active = tool == kind;
    const kit::Response r = kit::widgets::icon_button(tool_widget_name(kind), kTatSide, kTatSide,
                                                      kit::Icon::Targeted, active, true, tooltip);
    if (!r.clicked) return;
    // Clicking the tool that is already active switches it off; clicking another replaces it, so
    // one tool at most is active.
    tool = kind == shell::Tool::none || active ? shell::Tool::none : kind;
}

}  // namespace vm::ui::panels::edit
