#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <chrono>
#include <system_error>
#include <thread>
#include <ui/dialogs/export/export_task.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/long_ops.hpp>
#include <utility>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::export_task {
namespace {

namespace exports = engine::exports;

constexpr std::string_view kTarget = "velmora_ui::export_task";
constexpr std::string_view kThreadName = "export";
constexpr double kToastSeconds = 1.4;
// The summary of a batch that left photos unwritten stays long enough to be read.
constexpr double kShortToastSeconds = 8.0;
constexpr std::chrono::milliseconds kRepaint{100};
constexpr float kWindowWidth = 300.0f;
constexpr float kWindowHeight = 64.0f;
constexpr float kLeftOffset = 16.0f;
constexpr float kBottomOffset = 56.0f;
constexpr float kBarWidth = 280.0f;
// Thin enough that the file name still fits under the bar in the fixed window.
constexpr float kBarHeight = 6.0f;
constexpr float kNameSize = 11.0f;

struct Snapshot {
    std::size_t done = 0;
    std::string current;
};

Snapshot snapshot(const Shared& shared) {
    std::lock_guard lock(const_cast<std::mutex&>(shared.mutex));
    return {shared.done, shared.current};
}

void work(std::vector<exports::PreparedExport> prepared, const exports::ExportOptions& options,
          const exports::Destination& destination, const exports::FileWriter& writer,
          const std::shared_ptr<Shared>& shared, const base::Sender<Outcome>& sender) {
    const exports::Progress progress = [&shared](std::size_t index, const std::string& name) {
        {
            std::lock_guard lock(shared->mutex);
            shared->done = index;
            shared->current = name;
        }
        return !shared->cancel.load();
    };
    // A fault inside the batch ends only the batch: nothing is sent, and the poll reports the stop.
    auto outcome = base::catch_fault([&] {
        return exports::run_batch(std::move(prepared), options, destination, writer, exports::path_exists,
                                  false, progress);
    });
    if (!outcome) {
        base::log::record(base::log::Level::Error, kTarget, "thread '{}': export batch failed: {}",
                          base::current_thread_name().value_or(kThreadName), outcome.error());
        return;
    }
    (void)sender.send(std::move(*outcome));  // a receiver that is gone wants no answer
}

void finish(VelmoraApp& app, Outcome outcome, bool cancelled, std::size_t total) {
    if (!outcome) {
        app.toast_for(std::move(outcome.error()), kToastSeconds);
        return;
    }
    std::string text = summary(*outcome, total, cancelled);
    const std::size_t written = static_cast<std::size_t>(std::count_if(
        outcome->begin(), outcome->end(), [](const json::Value& f) { return f.find("path") != nullptr; }));
    const bool short_of_total = written < total;
    if (short_of_total)
        base::log::record(base::log::Level::Warn, kTarget, "export: {} of {} photos written: {}", written,
                          total, text);
    json::Value report = json::Value::object();
    report.set("cancelled", cancelled);
    json::Value files = json::Value::array();
    for (json::Value& file : *outcome) files.push_back(std::move(file));
    report.set("files", std::move(files));
    app.long_ops().last_export = std::move(report);
    app.toast_for(std::move(text), short_of_total ? kShortToastSeconds : kToastSeconds);
}

void progress_window(ExportTask& task) {
    const Tokens t = Tokens::get();
    const Snapshot now = snapshot(*task.shared);
    const bool stopping = task.shared->cancel.load();
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(kLeftOffset, screen.y - kBottomOffset), ImGuiCond_Always,
                            ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight));
    const std::string title = fmt::format("{}###vm-exporting", i18n::tr("Exporting"));
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const std::size_t shown = std::min(now.done + 1, task.total);
    const std::string label = i18n::format("Exporting {} of {}", shown, task.total);
    ImGui::PushStyleColor(ImGuiCol_Text, t.text.packed());
    ImGui::TextUnformatted(label.c_str());
    ImGui::PopStyleColor();
    const std::string_view button = stopping ? "Stopping…" : "Cancel";
    const std::string_view button_shown = i18n::tr(button);
    const float width = widgets::text_button_width(
        ImGui::CalcTextSize(button_shown.data(), button_shown.data() + button_shown.size()).x);
    ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - width));
    if (widgets::text_button("exportCancel", button, stopping).clicked) task.shared->cancel.store(true);
    ImGui::ProgressBar(
        static_cast<float>(now.done) / static_cast<float>(std::max<std::size_t>(task.total, 1)),
        ImVec2(kBarWidth, kBarHeight), "");
    const ImVec2 at = ImGui::GetCursorScreenPos();
    widgets::paint::text_at(*ImGui::GetWindowDrawList(), widgets::paint::regular(), kNameSize, at.x,
                            at.y + kNameSize / 2.0f, now.current, t.text_muted);
    ImGui::Dummy(ImVec2(kBarWidth, kNameSize));
    ImGui::End();
}

}  // namespace

json::Value ExportTask::status() const {
    const Snapshot now = snapshot(*shared);
    json::Value v = json::Value::object();
    v.set("current", now.current);
    v.set("done", static_cast<std::uint64_t>(now.done));
    v.set("total", static_cast<std::uint64_t>(total));
    return v;
}

base::expected<json::Value, std::string> start(VelmoraApp& app, std::vector<exports::PreparedExport> prepared,
                                               exports::ExportOptions options,
                                               exports::Destination destination) {
    auto& slot = app.long_ops().exporting;
    if (slot) return base::unexpected<std::string>("an export is already running");
    const exports::FileWriter& writer = app.services().write_file;
    if (!writer) return base::unexpected<std::string>("no background writer");
    auto shared = std::make_shared<Shared>();
    auto [sender, receiver] = base::channel<Outcome>();
    const std::size_t total = prepared.size();
    try {
        base::spawn_guarded(kThreadName, [prepared = std::move(prepared), options = std::move(options),
                                          destination = std::move(destination), writer, shared,
                                          sender = std::move(sender)]() mutable {
            work(std::move(prepared), options, destination, writer, shared, sender);
        }).detach();
    } catch (const std::system_error& e) {
        return base::unexpected(e.code().message());
    }
    slot.emplace(ExportTask{std::move(receiver), std::move(shared), total});
    json::Value answer = json::Value::object();
    answer.set("background", true);
    answer.set("total", static_cast<std::uint64_t>(total));
    return answer;
}

void poll(VelmoraApp& app) {
    auto& slot = app.long_ops().exporting;
    if (!slot) return;
    auto received = slot->receiver.try_recv();
    if (!received && received.error() == base::RecvError::empty) {
        progress_window(*slot);
        app.request_repaint_after(kRepaint);
        return;
    }
    const bool cancelled = slot->shared->cancel.load();
    const std::size_t total = slot->total;
    slot.reset();
    if (!received) {
        app.toast_for(std::string(i18n::tr("Export stopped unexpectedly")), kToastSeconds);
        return;
    }
    finish(app, std::move(*received), cancelled, total);
}

std::string summary(const std::vector<json::Value>& files, std::size_t total, bool cancelled) {
    std::size_t exported = 0;
    std::size_t skipped = 0;
    std::vector<const json::Value*> failed;
    for (const json::Value& file : files) {
        if (!file.is_object()) continue;
        if (file.find("path") != nullptr) ++exported;
        if (file.find("skipped") != nullptr) ++skipped;
        if (file.find("error") != nullptr) failed.push_back(&file);
    }
    const std::string_view s = total == 1 ? "" : "s";
    std::string text = i18n::format("Exported {} of {} photo{}", exported, total, s);
    if (skipped > 0) text += i18n::format(" · {} skipped (file exists)", skipped);
    if (!failed.empty()) {
        const json::Value* error = failed.front()->find("error");
        const std::string_view message = error->is_string() ? std::string_view(error->as_string()) : "error";
        text += i18n::format(" · {} failed: {}", failed.size(), message);
    }
    if (cancelled) text += " · cancelled";
    return text;
}

}  // namespace vm::ui::export_task
