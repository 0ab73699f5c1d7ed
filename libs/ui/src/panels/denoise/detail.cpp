/*
 * Draws the AI Denoise controls for one photo: a checkbox, and below it whatever the photo's
 * engine state calls for. The checkbox and the setup button go through the "denoise.toggle"
 * command, while the retry and make buttons put the photo straight in the engine's queue. The
 * state is read afresh on each draw, so nothing is kept here between frames.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/commands/denoise/denoise_work.hpp>
#include <engine/denoise/state.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/denoise/detail.hpp>
#include <ui/panels/denoise/model_kind.hpp>
#include <ui/panels/denoise/model_setup.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::panels::denoise {
namespace {

using Kind = engine::denoise::PhotoState::Kind;

constexpr float kStatusSize = 11.0f;
constexpr float kButtonGap = 2.0f;
constexpr float kDetailBarWidth = 240.0f;
// Seconds. kHurryRepaint is a little longer (60 ms against 50 ms), so the repaint it asks for
// comes after the moment the work was hurried to.
constexpr double kHurry = 0.05;
constexpr auto kHurryRepaint = std::chrono::milliseconds(60);
constexpr float kPercent = 100.0f;

void status_line(std::string_view text, kit::Rgba colour) {
    kit::widgets::paint::text_item(kit::widgets::paint::regular(), kStatusSize, colour, kit::i18n::tr(text));
}

// ImGui hides what follows "##" but still counts it in the item's ID, so buttons with the same
// caption stay apart. The widget is registered from last_item, so nothing may be drawn between the
// button and that call.
bool detail_button(std::string_view name, std::string_view english) {
    ImGui::Dummy(ImVec2(0.0f, kButtonGap));
    const std::string label = fmt::format("{}##{}", kit::i18n::tr(english), name);
    const bool clicked = ImGui::SmallButton(label.c_str());
    kit::widgets::add(name, kit::widgets::last_item());
    return clicked;
}

// Queues this one photo. Only the "Try again" button of a failed photo passes retry as true.
void queue(shell::VelmoraApp& app, catalog::PhotoId photo, bool retry) {
    (void)app.answer("denoise.queue", engine::cmd::denoise::queue_photos(
                                          app.session(), {.ids = std::vector{photo}, .retry = retry}));
}

}  // namespace

std::string running_text(std::uint64_t done, std::uint64_t total) {
    // A total of zero is caught here because the fraction below divides by it.
    if (total == 0) return std::string(kit::i18n::tr("Starting…"));
    // Capped at 1 so that a count running past its total still reads 100%. With 3 of 8 done the
    // fraction is 0.375, and lround turns 37.5 into 38%.
    const float fraction = std::min(static_cast<float>(done) / static_cast<float>(total), 1.0f);
    const auto percent = static_cast<unsigned>(std::lround(kPercent * fraction));
    return kit::i18n::format("Making the denoised picture… {}%", percent);
}

std::string queued_text(std::uint64_t ahead) {
    if (ahead == 0) return std::string(kit::i18n::tr("Next up for AI Denoise…"));
    return kit::i18n::format("In line for AI Denoise ({} ahead)…", ahead);
}

void detail_toggle(shell::VelmoraApp& app, catalog::PhotoId photo, bool on, bool applicable) {
    // A request parked until a model is installed also shows as ticked, though the setting itself
    // is still off.
    bool ticked = on || model_setup::denoise_requested(app, photo);
    ImGui::BeginGroup();
    if (!applicable) ImGui::BeginDisabled();
    const std::string label = fmt::format("{}##denoise:enabled", kit::i18n::tr("AI Denoise"));
    const bool changed = ImGui::Checkbox(label.c_str(), &ticked);
    if (!applicable) ImGui::EndDisabled();
    kit::widgets::add(std::string_view("denoise:enabled"), kit::widgets::last_item());
    ImGui::EndGroup();
    // ImGui has already flipped ticked, and that value is sent outright rather than left to the
    // command to work out. Unticking a box that was ticked only by a parked request therefore
    // sends false, which drops the request.
    if (changed && applicable) {
        json::Value p = json::Value::object();
        p.set("id", photo.value);
        p.set("enabled", ticked);
        (void)app.run("denoise.toggle", std::move(p));
    }
}

void detail_status(shell::VelmoraApp& app, catalog::PhotoId photo, double amount) {
    const kit::Tokens t = kit::Tokens::get();
    engine::Session& session = app.session();
    const auto state = engine::denoise::photo_state(session, photo);
    ImGui::BeginGroup();
    switch (state.kind) {
        case Kind::NotApplicable:
        case Kind::Ready:
            break;
        case Kind::NoModel:
            status_line("AI Denoise needs a model. Install one in Settings.", t.text_muted);
            // Asking for denoise while there is no model makes the toggle park a request for this
            // photo and open the model setup.
            if (detail_button("denoise:setup", "Set up AI Denoise…")) {
                json::Value p = json::Value::object();
                p.set("id", photo.value);
                p.set("enabled", true);
                (void)app.run("denoise.toggle", std::move(p));
            }
            break;
        case Kind::Queued:
            status_line(queued_text(state.ahead), t.text_muted);
            break;
        case Kind::Running: {
            const std::string text = running_text(state.done, state.total);
            // The same capped fraction as in running_text, with an empty bar while the total is
            // unknown.
            const float fraction =
                state.total == 0
                    ? 0.0f
                    : std::min(static_cast<float>(state.done) / static_cast<float>(state.total), 1.0f);
            const float width = std::min(kDetailBarWidth, ImGui::GetContentRegionAvail().x);
            // Shrinks the bar's text to the status size. The scale applies to the whole window, so
            // it must be put back to 1 right after the bar or all later text would shrink too.
            ImGui::SetWindowFontScale(kStatusSize / ImGui::GetFontSize());
            ImGui::ProgressBar(fraction, ImVec2(width, 0.0f), text.c_str());
            ImGui::SetWindowFontScale(1.0f);
            kit::widgets::add(std::string_view("denoise:progress"), kit::widgets::last_item());
            break;
        }
        case Kind::Failed:
            // An unsupported photo gets a muted line and no retry button; other failures get the
            // warning colour and can be tried again.
            status_line(sentence(state.why), state.unsupported ? t.text_muted : t.warning);
            if (!state.unsupported && detail_button("denoise:retry", "Try again")) queue(app, photo, true);
            break;
        case Kind::Idle: {
            // With an amount of zero there is nothing to wait for, so an idle photo shows no line.
            if (amount <= 0.0) break;
            if (engine::denoise::queues_on_its_own(session)) {
                status_line("Waiting to start…", t.text_muted);
                const double soon = app.frame_time() + kHurry;
                // The job may not exist yet, and a frame time that is not a number would give no
                // usable moment, so both are checked before hurrying the work.
                if (auto* work = app.jobs().job<engine::cmd::denoise::DenoiseWork>();
                    work && !std::isnan(soon))
                    work->hurry(soon);
                app.request_repaint_after(kHurryRepaint);
            } else {
                status_line(
                    "Its denoised picture is not made yet, and pictures are not made on their own "
                    "(Settings, AI Denoise).",
                    t.text_muted);
                if (detail_button("denoise:make", "Make it now")) queue(app, photo, false);
            }
            break;
        }
    }
    ImGui::EndGroup();
}

}  // namespace vm::ui::panels::denoise
