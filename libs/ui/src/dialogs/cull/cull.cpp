/*
 * Draws the dialog that scores photos for focus and exposure, turns its two settings into an
 * analyze command, and registers the menu row that opens it. The row's handler puts a fresh dialog
 * value into the app state. Drawing then edits that value in place each frame, and confirming
 * reads the same value to build the command. The threshold uses 0 for "off" both in the widgets
 * and in the command, so the two places have to agree.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <engine/session/session.hpp>
#include <string_view>
#include <ui/dialogs/cull/cull.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::cull {
namespace {

constexpr float kGapAfterLine = 6.0f;

}  // namespace

// A single selected photo still means the whole view, since bursts need several photos to compare:
// 1 selected and 240 in view gives "the 240 photos in view", 3 selected gives "the 3 selected
// photos".
std::string cull_scope(std::size_t selected, std::size_t in_view) {
    if (selected < 2) return kit::i18n::format("the {} photos in view", in_view);
    return kit::i18n::format("the {} selected photos", selected);
}

engine::cmd::cull::Analyze cull_params(const dialogs::cull::Cull& d) {
    engine::cmd::cull::Analyze call{.pick_best = d.pick_best};
    // At 0 the field is left as the command initializes it, so "off" is not sent as a threshold of
    // zero.
    if (d.reject_below > 0.0f) call.reject_below = static_cast<double>(d.reject_below);
    return call;
}

void cull_body(shell::VelmoraApp& app, dialogs::cull::Cull& d, const kit::Tokens& t) {
    engine::Session& session = app.session();
    const auto visible = session.visible_shared().second;
    // The shared list can be null, which counts as 0 photos in view.
    const std::string scope = cull_scope(session.selection().ids.size(), visible ? visible->size() : 0);
    kit::widgets::paint::wrapped_text(
        kit::i18n::format("Scores {} for focus and exposure and finds similar shots taken within seconds of "
                          "each other (bursts).",
                          scope),
        t.text);
    ImGui::Dummy(ImVec2(0.0f, kGapAfterLine));

    // Whole scores only: the slider's steps are 1, and a typed value is rounded and kept in range.
    const std::string_view label = kit::i18n::tr("Reject below focus");
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The slider works on a copy, so the dialog only receives the cleaned value: 37.6 is stored as
    // 38. The finite check is needed because NaN passes through both round and clamp, and it
    // becomes 0.
    float value = d.reject_below;
    if (ImGui::SliderFloat("##cullReject", &value, 0.0f, kMaxRejectBelow, "%.0f",
                           ImGuiSliderFlags_AlwaysClamp))
        d.reject_below = std::isfinite(value) ? std::clamp(std::round(value), 0.0f, kMaxRejectBelow) : 0.0f;
    kit::widgets::add(std::string_view("field:cullReject"), kit::widgets::last_item());
    kit::widgets::paint::wrapped_text(
        kit::i18n::tr(d.reject_below > 0.0f ? "Blurry photos below the score are flagged as rejects."
                                            : "0: nothing is rejected."),
        t.text_muted);

    // ImGui does not draw what follows "##" but hashes it into the widget's ID along with the
    // translated label.
    const std::string pick =
        fmt::format("{}##cullPick", kit::i18n::tr("Pick the sharpest photo of each burst"));
    ImGui::Checkbox(pick.c_str(), &d.pick_best);
    kit::widgets::add(std::string_view("check:cullPick"), kit::widgets::last_item());
    kit::widgets::paint::wrapped_text(
        kit::i18n::tr("Scores stay on the photos: filter or make smart albums with Focus and Best of Similar "
                      "Shots."),
        t.text_muted);
}

}  // namespace vm::ui::dialogs::cull

namespace vm::ui::dialogs::cull {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

// Starts from a default Cull, so choices from an earlier opening are not carried over.
UiAnswer dialog_cull(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), dialogs::Dialog{dialogs::cull::Cull{}});
    return Done{};
}

constexpr UiCommandRow kCullRows[] = {
    {.id = "dialog.cull", .label = "Assisted Culling…", .menu = "Photo", .run = app_handler<&dialog_cull>},
};

}  // namespace

shell::commands::Area cull_area() {
    return {.rows = kCullRows};
}

}  // namespace vm::ui::dialogs::cull

namespace vm::ui {

std::string dialogs::cull::Cull::window_title() const {
    return "Assisted Culling";
}

void dialogs::cull::Cull::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens& tokens) {
    dialogs::cull::cull_body(app, *this, tokens);
}

// Runs the analysis on the session and passes its result to the app under the command name
// "photo.analyze".
dialogs::Answer dialogs::cull::Cull::confirm(shell::VelmoraApp& app) const {
    return app.answer("photo.analyze",
                      engine::cmd::cull::analyze_photos(app.session(), dialogs::cull::cull_params(*this)));
}

}  // namespace vm::ui
