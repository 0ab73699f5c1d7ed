#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/log.hpp>
#include <chrono>
#include <ui/dialogs/export/export_task.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/progress_window.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/app.hpp>
#include <utility>

namespace vm::ui::export_task {
namespace {

namespace exports = engine::exports;

constexpr std::string_view kTarget = "velmora_ui::export_task";
constexpr double kToastSeconds = 1.4;
// The summary of a batch that left photos unwritten stays long enough to be read.
constexpr double kShortToastSeconds = 8.0;
constexpr std::chrono::milliseconds kRepaint{100};

// The summary, then one line per photo the batch left out: a failed one's error (after the output name
// when the error does not name the photo), a skipped one's file that was already there.
std::string left_out(std::string_view head, const std::vector<exports::PhotoResult>& files) {
    using Kind = exports::PhotoResult::Kind;
    std::string text(head);
    for (const exports::PhotoResult& f : files) {
        if (f.kind == Kind::Failed) {
            const std::string& reason = f.error;
            const std::string stem = f.file.substr(0, f.file.rfind('.'));
            const bool named = !stem.empty() && reason.find(stem) != std::string::npos;
            text += named || f.file.empty() ? fmt::format("\n{}", reason)
                                            : fmt::format("\n{}: {}", f.file, reason);
        } else if (f.kind == Kind::Skipped) {
            text +=
                fmt::format("\n{}: {}", f.path, i18n::tr("A file or folder with that name already exists"));
        }
    }
    return text;
}

void finish(VelmoraApp& app, exports::ExportEnding ending) {
    using Kind = exports::ExportEnding::Kind;
    if (ending.kind == Kind::Stopped) {
        app.toast_for(std::string(i18n::tr("Export stopped unexpectedly")), kToastSeconds);
        return;
    }
    if (ending.kind == Kind::Failed) {
        app.toast_for(std::move(ending.error), kToastSeconds);
        return;
    }
    std::string text = summary(ending.tally);
    const bool short_of_total = ending.tally.short_of_total();
    if (short_of_total)
        base::log::record(base::log::Level::Warn, kTarget, "export: {} of {} photos written: {}",
                          ending.tally.written, ending.tally.total, text);
    // Every photo left out, with its reason, stays in the notices after the toast has gone.
    if (ending.tally.failed > 0 || ending.tally.skipped > 0) app.add_notice(left_out(text, ending.files));
    app.long_ops().last_export = std::move(ending.report);
    app.toast_for(std::move(text), short_of_total ? kShortToastSeconds : kToastSeconds);
}

}  // namespace

json::Value ExportTask::status() const {
    const engine::jobs::Progress now = run.progress();
    json::Value v = json::Value::object();
    v.set("current", now.stage);
    v.set("done", static_cast<std::uint64_t>(now.done));
    v.set("total", static_cast<std::uint64_t>(run.total()));
    return v;
}

base::expected<json::Value, std::string> start(VelmoraApp& app, exports::ExportRun run) {
    auto& slot = app.long_ops().exporting;
    if (slot) return base::unexpected<std::string>("an export is already running");
    const exports::FileWriter& writer = app.services().write_file;
    if (!writer) return base::unexpected<std::string>("no background writer");
    if (auto started = run.start(app.session(), nullptr); !started) return base::unexpected(started.error());
    json::Value answer = run.background_reply();
    slot.emplace(ExportTask{std::move(run)});
    return answer;
}

base::expected<json::Value, std::string> start(VelmoraApp& app, std::vector<exports::PreparedExport> prepared,
                                               formats::exports::ExportOptions options,
                                               exports::Destination destination) {
    return start(
        app, exports::ExportRun::of(std::move(prepared), std::move(options), std::move(destination),
                                    app.services().write_file, exports::ExportRun::Writing::InBackground));
}

void step(VelmoraApp& app) {
    auto& slot = app.long_ops().exporting;
    if (!slot) return;
    auto ending = slot->run.step(app.session());
    if (!ending) return;
    slot.reset();
    finish(app, std::move(*ending));
}

std::optional<widgets::TaskCard> progress_card(VelmoraApp& app) {
    const auto& slot = app.long_ops().exporting;
    if (!slot) return std::nullopt;
    app.request_repaint_after(kRepaint);
    const engine::jobs::Progress now = slot->run.progress();
    const std::size_t total = slot->run.total();
    const std::size_t shown = std::min(now.done + 1, total);
    return widgets::TaskCard{
        .title = std::string(i18n::tr("Exporting")),
        .text = i18n::format("Exporting {} of {}", shown, total),
        .text_colour = Tokens::get().text.packed(),
        .fraction = static_cast<float>(now.done) / static_cast<float>(std::max<std::size_t>(total, 1)),
        .detail = now.stage,
        .cancel_id = "exportCancel",
        .cancel_label = slot->run.cancelled() ? "Stopping…" : "Cancel"};
}

void cancel(VelmoraApp& app) {
    if (auto& slot = app.long_ops().exporting) slot->run.cancel();
}

std::string summary(const exports::ExportTally& tally) {
    const std::string_view s = tally.total == 1 ? "" : "s";
    std::string text = i18n::format("Exported {} of {} photo{}", tally.written, tally.total, s);
    if (tally.skipped > 0) text += i18n::format(" · {} skipped (file exists)", tally.skipped);
    if (tally.failed > 0) text += i18n::format(" · {} failed: {}", tally.failed, tally.first_error);
    if (tally.cancelled) text += " · cancelled";
    return text;
}

}  // namespace vm::ui::export_task
