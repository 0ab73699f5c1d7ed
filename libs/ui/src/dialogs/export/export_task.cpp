/*
 * Runs a batch of photo exports as a background job and tells the user how it goes and how it
 * ended. start_task hands an ExportRun to the app's job driver. While the driver holds the run,
 * draw_task_progress shows a small window with a cancel button, and task_status gives the same
 * progress as JSON. step_task takes the ending once there is one and passes it to finish, which
 * shows a toast and, when photos failed or were skipped, adds a notice. Nothing else here collects
 * the ending, so step_task has to be called repeatedly.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/log.hpp>
#include <chrono>
#include <engine/jobs/driver.hpp>
#include <ui/dialogs/export/export_task.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/progress_window.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <utility>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::exports {
namespace {

namespace exports = engine::exports;

constexpr std::string_view kTarget = "velmora_ui::export_task";
// The summary of a batch that left photos unwritten stays long enough to be read.
constexpr double kShortToastSeconds = 8.0;
// The counts change without any user input, so each drawn frame asks for another one this much
// later, about ten a second.
constexpr std::chrono::milliseconds kRepaint{100};
constexpr float kWindowWidth = 300.0f;
constexpr float kWindowHeight = 64.0f;
constexpr float kLeftOffset = 16.0f;
constexpr float kBottomOffset = 56.0f;
constexpr float kBarWidth = 280.0f;
// Thin enough that the file name still fits under the bar in the fixed window.
constexpr float kBarHeight = 6.0f;
constexpr float kNameSize = 11.0f;

// The counts of the batch; with `first_error`, the first failure's reason after the count of failures.
std::string tallied(const exports::ExportTally& tally, bool first_error) {
    // The plural goes by the total, not by the photos written: 1 of 5 reads "Exported 1 of 5
    // photos", and a total of 0 takes the "s" as well.
    const std::string_view s = tally.total == 1 ? "" : "s";
    std::string text = kit::i18n::format("Exported {} of {} photo{}", tally.written, tally.total, s);
    if (tally.skipped > 0) text += kit::i18n::format(" · {} skipped (file exists)", tally.skipped);
    if (tally.failed > 0)
        text += first_error ? kit::i18n::format(" · {} failed: {}", tally.failed, tally.first_error)
                            : kit::i18n::format(" · {} failed", tally.failed);
    if (tally.cancelled) text += " · cancelled";
    return text;
}

// The summary, then one line per photo the batch left out: a failed one's error (after the output name
// when the error does not name the photo), a skipped one's file that was already there.
std::string left_out(std::string_view head, const std::vector<exports::PhotoResult>& files) {
    using Kind = exports::PhotoResult::Kind;
    std::string text(head);
    for (const exports::PhotoResult& f : files) {
        if (f.kind == Kind::Failed) {
            const std::string& reason = f.error;
            // Cuts the last extension, so "IMG_1.jpg" is looked for as "IMG_1" and an error that
            // names the photo with another extension still counts as naming it. A name without a
            // dot is kept whole, since rfind then answers npos.
            const std::string stem = f.file.substr(0, f.file.rfind('.'));
            // An empty stem, as from ".jpg", would be found in every text, so it is ruled out
            // first.
            const bool named = !stem.empty() && reason.find(stem) != std::string::npos;
            // Without a file name the reason stands alone; otherwise the line would begin with a
            // bare colon.
            text += named || f.file.empty() ? fmt::format("\n{}", reason)
                                            : fmt::format("\n{}: {}", f.file, reason);
        } else if (f.kind == Kind::Skipped) {
            text += fmt::format("\n{}: {}", f.path,
                                kit::i18n::tr("A file or folder with that name already exists"));
        }
    }
    return text;
}

// A stopped or failed run returns early with a toast only, so long_ops keeps the report of an
// earlier batch. Other endings carry a tally and replace that report, even when photos were
// skipped or failed.
void finish(shell::VelmoraApp& app, exports::ExportEnding ending) {
    using Kind = exports::ExportEnding::Kind;
    if (ending.kind == Kind::Stopped) {
        app.toast_for(std::string(kit::i18n::tr("Export stopped unexpectedly")), shell::kConfirmToastSeconds);
        return;
    }
    if (ending.kind == Kind::Failed) {
        app.toast_for(std::move(ending.error), shell::kConfirmToastSeconds);
        return;
    }
    // The log line and the toast share this text, so it is moved only in the last statement.
    std::string text = batch_summary(ending.tally);
    const bool short_of_total = ending.tally.short_of_total();
    if (short_of_total)
        base::log::record(base::log::Level::Warn, kTarget, "export: {} of {} photos written: {}",
                          ending.tally.written, ending.tally.total, text);
    // Every photo left out, each once with its reason, stays in the notices after the toast has gone: the
    // notice's head gives the counts only, since its lines name every failure.
    if (ending.tally.failed > 0 || ending.tally.skipped > 0)
        app.add_notice(shell::NoticeKind::Export, left_out(tallied(ending.tally, false), ending.files));
    long_ops(app).last_export = std::move(ending.report);
    app.toast_for(std::move(text), short_of_total ? kShortToastSeconds : shell::kConfirmToastSeconds);
}

// Draws one frame from a single reading of the progress, so the label, the bar and the file name
// agree with each other.
void progress_window(exports::ExportRun& run) {
    const kit::Tokens t = kit::Tokens::get();
    const engine::jobs::Progress now = run.progress();
    // Read before the button is drawn, so after a click the label turns to "Stopping…" in the next
    // frame. The window stays for as long as the driver holds the run.
    const bool stopping = run.cancelled();
    const std::size_t total = run.total();
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    // The pivot (0, 1) puts the window's bottom left corner at this point: on a screen 800 high
    // the window reaches from 680 to 744.
    ImGui::SetNextWindowPos(ImVec2(kLeftOffset, screen.y - kBottomOffset), ImGuiCond_Always,
                            ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight));
    // ImGui takes the window's identity from the part after "###" alone, so a translated title
    // does not make it another window.
    const std::string title = fmt::format("{}###vm-exporting", kit::i18n::tr("Exporting"));
    kit::widgets::begin_progress_window(title);
    // Shows the photo being worked on, not the number finished: with 5 photos, 0 done reads "1 of
    // 5", and 5 done stays at "5 of 5" instead of reaching 6.
    const std::size_t shown = std::min(now.done + 1, total);
    const std::string label = kit::i18n::format("Exporting {} of {}", shown, total);
    ImGui::PushStyleColor(ImGuiCol_Text, t.text.packed());
    ImGui::TextUnformatted(label.c_str());
    ImGui::PopStyleColor();
    const std::string_view button = stopping ? "Stopping…" : "Cancel";
    const std::string_view button_shown = kit::i18n::tr(button);
    // Measured on the translated label, so the button ends at the right edge in any language. If
    // it is too wide, the offset becomes 0, which ImGui takes as directly after the previous item.
    const float width = kit::widgets::text_button_width(
        ImGui::CalcTextSize(button_shown.data(), button_shown.data() + button_shown.size()).x);
    ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - width));
    if (kit::widgets::text_button("exportCancel", button, stopping).clicked) run.cancel();
    // The divisor is at least 1, since 0 / 0 would give no usable fraction. The empty overlay
    // keeps ImGui from writing its own percentage on the thin bar.
    ImGui::ProgressBar(static_cast<float>(now.done) / static_cast<float>(std::max<std::size_t>(total, 1)),
                       ImVec2(kBarWidth, kBarHeight), "");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::regular(), kNameSize, at.x,
                                 at.y + kNameSize / 2.0f, now.stage, t.text_muted);
    // Text painted through the draw list takes up no layout space, so this reserves its place.
    ImGui::Dummy(ImVec2(kBarWidth, kNameSize));
    ImGui::End();
}

}  // namespace

// Null when no export is held. "done" is the plain count of finished photos, so it says 2 while
// the window reads "Exporting 3 of 5".
json::Value task_status(const shell::VelmoraApp& app) {
    const exports::ExportRun* run = app.jobs().job<engine::exports::ExportRun>();
    if (run == nullptr) return json::Value();
    const engine::jobs::Progress now = run->progress();
    json::Value v = json::Value::object();
    v.set("current", now.stage);
    v.set("done", static_cast<std::uint64_t>(now.done));
    v.set("total", static_cast<std::uint64_t>(run->total()));
    return v;
}

// A cancelled run still counts as running until the driver lets go of it.
bool task_running(const shell::VelmoraApp& app) {
    return app.jobs().job<engine::exports::ExportRun>() != nullptr;
}

base::expected<json::Value, std::string> start_task(shell::VelmoraApp& app, exports::ExportRun run) {
    // The driver refuses a second export ("an export is already running") before it starts anything.
    if (!app.services().write_file) return base::unexpected<std::string>("no background writer");
    // Has to be taken before the run is moved into the driver; it is handed back only if the start
    // succeeds.
    json::Value answer = run.background_reply();
    if (auto started = app.jobs().start_job(app.session(), std::move(run), app.logic_waker()); !started)
        return base::unexpected(started.error());
    return answer;
}

// Builds the run with the app's writer, set to write in the background. The overload above refuses
// a missing writer before anything starts.
base::expected<json::Value, std::string> start_task(shell::VelmoraApp& app,
                                                    std::vector<exports::PreparedExport> prepared,
                                                    formats::exports::ExportOptions options,
                                                    exports::Destination destination) {
    return start_task(
        app, exports::ExportRun::of(std::move(prepared), std::move(options), std::move(destination),
                                    app.services().write_file, exports::ExportRun::Writing::InBackground));
}

void step_task(shell::VelmoraApp& app) {
    if (auto ending = app.jobs().take_ending<engine::exports::ExportRun>()) finish(app, std::move(*ending));
}

// The repaint is requested only while a run is held, so an idle app is not kept drawing.
void draw_task_progress(shell::VelmoraApp& app) {
    exports::ExportRun* run = app.jobs().job<engine::exports::ExportRun>();
    if (run == nullptr) return;
    progress_window(*run);
    app.request_repaint_after(kRepaint);
}

std::string batch_summary(const exports::ExportTally& tally) {
    return tallied(tally, true);
}

}  // namespace vm::ui::dialogs::exports
