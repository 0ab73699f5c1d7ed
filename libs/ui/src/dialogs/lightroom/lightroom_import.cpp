#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <engine/session.hpp>
#include <filesystem>
#include <system_error>
#include <thread>
#include <ui/dialogs/lightroom/lightroom_import.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/long_ops.hpp>
#include <utility>

namespace vm::ui::lightroom_import {
namespace {

namespace lrjob = engine::lightroom_job;
namespace lrcat = engine::lightroom_catalog;

constexpr std::string_view kTarget = "velmora_ui::lightroom_import";
constexpr double kToastSeconds = 6.0;
constexpr std::chrono::milliseconds kRepaint{100};
constexpr std::chrono::milliseconds kWaitStep{2};
constexpr float kWindowWidth = 360.0f;
constexpr float kWindowHeight = 92.0f;
constexpr float kWindowRaise = 80.0f;
constexpr float kBarWidth = 340.0f;
constexpr std::string_view kStopped = "Lightroom worker stopped unexpectedly";
constexpr std::string_view kNotCommitted = "Lightroom import did not commit";

std::string_view kind_word(Kind kind) {
    return kind == Kind::Inspect ? "inspect" : "import";
}

std::string_view phase_word(Phase phase) {
    switch (phase) {
        case Phase::Reading:
            return "reading";
        case Phase::Committing:
            return "committing";
        default:
            return "finalizing";
    }
}

json::Value error_result(std::string text) {
    json::Value v = json::Value::object();
    v.set("error", std::move(text));
    return v;
}

json::Value cancelled_result() {
    json::Value v = json::Value::object();
    v.set("cancelled", true);
    return v;
}

const std::string* text_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    return m != nullptr && m->is_string() ? &m->as_string() : nullptr;
}

std::uint64_t count_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    if (m == nullptr) return 0;
    if (m->kind() == json::Kind::U64) return m->as_u64();
    if (m->kind() == json::Kind::I64 && m->as_i64() >= 0) return static_cast<std::uint64_t>(m->as_i64());
    return 0;
}

std::uint64_t length_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    return m != nullptr && m->is_array() ? m->as_array().size() : 0;
}

// Runs `work` on a named thread whose faults end only the work: the fault's text, labelled, is the
// worker's answer, made by `on_fault`.
template <class Work>
std::optional<std::string> spawn(std::string name, Work work) {
    try {
        base::spawn_guarded(name, std::move(work)).detach();
    } catch (const std::system_error& e) {
        return e.code().message();
    }
    return std::nullopt;
}

std::string guarded(std::string_view label, const std::string& fault) {
    base::log::record(base::log::Level::Error, kTarget, "thread '{}': {} faulted: {}",
                      base::current_thread_name().value_or("unnamed"), label, fault);
    return fmt::format("{} failed: {}", label, fault);
}

// A stop error of the engine's reader or job, or a stop the user asked for.
bool stopped(const LightroomTask& task, const std::string& text) {
    return task.cancel->load() || text.find("cancelled") != std::string::npos;
}

std::optional<std::string> spawn_finalize(lrjob::LightroomArchiveFinalization finalization,
                                          base::Sender<Message> sender, std::function<void()> repaint) {
    auto work = [finalization = std::move(finalization), sender = std::move(sender),
                 repaint = std::move(repaint)]() mutable {
        auto outcome = base::catch_fault([&]() -> base::expected<void, std::string> {
            auto done = std::move(finalization).finish();
            if (!done) return base::unexpected(done.error().to_string());
            return {};
        });
        Finalized message{outcome
                              ? std::move(*outcome)
                              : base::unexpected(guarded("Lightroom archive finalization", outcome.error()))};
        (void)sender.send(Message{std::move(message)});
        repaint();
    };
    if (auto failed = spawn("vm-lightroom-finalize", std::move(work)))
        return fmt::format("could not start Lightroom archive finalization: {}", *failed);
    return std::nullopt;
}

// The commit of a prepared import, in one step through the session.
void commit(VelmoraApp& app, LightroomTask task, std::shared_ptr<lrjob::PreparedLightroom> prepared) {
    task.phase = Phase::Committing;
    std::optional<lrjob::LightroomArchiveFinalization> finalization;
    json::Value report;
    auto committed = app.session().run_command(
        "library.importLightroom", std::nullopt, [&](engine::Session& session) -> engine::CommandResult {
            auto done = lrjob::commit_prepared(session, std::move(*prepared));
            if (!done) return base::unexpected(std::move(done.error()));
            finalization = std::move(done->first);
            report = done->second;
            return std::move(done->second);
        });
    std::optional<std::string> error;
    if (!committed) error = committed.error().to_string();
    task.phase = Phase::Finalizing;
    if (!finalization) {
        terminal(app, task.kind, error_result(error.value_or(std::string(kNotCommitted))));
        return;
    }
    auto [sender, receiver] = base::channel<Message>();
    if (auto failed = spawn_finalize(std::move(*finalization), std::move(sender), app.repainter())) {
        json::Value v = json::Value::object();
        v.set("report", std::move(report));
        v.set("indexWarning", std::move(*failed));
        if (error) v.set("error", *error);
        terminal(app, task.kind, std::move(v));
        return;
    }
    task.receiver = std::move(receiver);
    task.cancelled = false;
    json::Value interim = json::Value::object();
    interim.set("running", true);
    interim.set("kind", std::string(kind_word(task.kind)));
    interim.set("report", std::move(report));
    if (error) interim.set("error", *error);
    LongOps& ops = app.long_ops();
    ops.lightroom_result = std::move(interim);
    ops.lightroom.emplace(std::move(task));
    app.request_repaint();
}

base::expected<json::Value, std::string> started(Kind kind, const std::string& path) {
    json::Value v = json::Value::object();
    v.set("kind", std::string(kind_word(kind)));
    v.set("path", path);
    v.set("running", true);
    return v;
}

base::expected<json::Value, std::string> start_inspect(VelmoraApp& app, const std::string& path) {
    if (auto refused = busy(app)) return base::unexpected(std::move(*refused));
    auto [sender, receiver] = base::channel<Message>();
    LightroomTask task(std::move(receiver), path, Kind::Inspect);
    auto work = [path, cancel = task.cancel, total = task.total, done = task.done, sender = std::move(sender),
                 repaint = app.repainter()]() {
        auto read = base::catch_fault([&]() -> base::expected<json::Value, std::string> {
            auto catalog = lrcat::read_with_progress(path, *cancel, *total, *done);
            if (!catalog) return base::unexpected(std::move(catalog.error()));
            return inspection_report(*catalog);
        });
        Inspected message{read ? std::move(*read)
                               : base::unexpected(guarded("Lightroom inspect", read.error()))};
        (void)sender.send(Message{std::move(message)});
        repaint();
    };
    if (auto failed = spawn("vm-lightroom-inspect", std::move(work)))
        return base::unexpected(fmt::format("could not start Lightroom inspect: {}", *failed));
    LongOps& ops = app.long_ops();
    ops.lightroom_result.reset();
    ops.lightroom.emplace(std::move(task));
    return started(Kind::Inspect, path);
}

base::expected<json::Value, std::string> start_import(VelmoraApp& app, const std::string& path, bool update) {
    if (auto refused = busy(app)) return base::unexpected(std::move(*refused));
    auto job = lrjob::LightroomJob::make(app.session(), path, update);
    if (!job) return base::unexpected(job.error().to_string());
    auto [sender, receiver] = base::channel<Message>();
    LightroomTask task(std::move(receiver), path, Kind::Import);
    task.total = job->import_job.total;
    task.done = job->import_job.done;
    auto work = [job = std::make_shared<lrjob::LightroomJob>(std::move(*job)), cancel = task.cancel,
                 sender = std::move(sender), repaint = app.repainter()]() {
        auto prepared = base::catch_fault(
            [&]() -> base::expected<std::shared_ptr<lrjob::PreparedLightroom>, std::string> {
                auto p = job->prepare(*cancel);
                if (!p) return base::unexpected(p.error().to_string());
                return std::make_shared<lrjob::PreparedLightroom>(std::move(*p));
            });
        ImportPrepared message{prepared ? std::move(*prepared)
                                        : base::unexpected(guarded("Lightroom import", prepared.error()))};
        auto sent = sender.send(Message{std::move(message)});
        // Nobody will commit it: its placed files go.
        if (!sent)
            if (auto* back = std::get_if<ImportPrepared>(&sent.error()); back != nullptr && back->prepared)
                (*back->prepared)->rollback();
        repaint();
    };
    if (auto failed = spawn("vm-lightroom-import", std::move(work)))
        return base::unexpected(fmt::format("could not start Lightroom import: {}", *failed));
    LongOps& ops = app.long_ops();
    ops.lightroom_result.reset();
    ops.lightroom.emplace(std::move(task));
    return started(Kind::Import, path);
}

std::optional<bool> bool_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.is_object() ? params.find(key) : nullptr;
    return v != nullptr && v->is_bool() ? std::optional<bool>(v->as_bool()) : std::nullopt;
}

}  // namespace

json::Value LightroomTask::status() const {
    json::Value v = json::Value::object();
    v.set("cancelled", cancelled || cancel->load());
    v.set("done", done->load());
    v.set("kind", std::string(kind_word(kind)));
    v.set("path", path);
    v.set("phase", std::string(phase_word(phase)));
    v.set("running", true);
    v.set("total", total->load());
    return v;
}

json::Value inspection_report(const lrcat::CatalogImport& catalog) {
    std::uint64_t collections = 0;
    for (const auto& row : catalog.collections) {
        const lrcat::Cell* system = row.find("systemOnly");
        const bool system_only =
            system != nullptr &&
            ((std::holds_alternative<std::int64_t>(*system) && std::get<std::int64_t>(*system) != 0) ||
             (std::holds_alternative<double>(*system) && std::get<double>(*system) != 0.0));
        if (!system_only) ++collections;
    }
    json::Value missing = json::Value::array();
    for (const auto& photo : catalog.photos) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(photo.path, ec)) missing.push_back(photo.path);
    }
    json::Value warnings = json::Value::array();
    for (const auto& w : catalog.warnings) warnings.push_back(w);
    json::Value v = json::Value::object();
    v.set("collections", collections);
    v.set("missing", std::move(missing));
    v.set("photos", static_cast<std::uint64_t>(catalog.photos.size()));
    v.set("warnings", std::move(warnings));
    return v;
}

std::string message(Kind kind, const json::Value& result) {
    if (const std::string* error = text_member(result, "error")) {
        const std::string* warning = text_member(result, "indexWarning");
        const std::string suffix = warning ? fmt::format("; index warning: {}", *warning) : std::string();
        if (kind == Kind::Import) return i18n::format("Lightroom import failed: {}{}", *error, suffix);
        return i18n::format("Lightroom inspection failed: {}{}", *error, suffix);
    }
    if (const json::Value* c = result.is_object() ? result.find("cancelled") : nullptr;
        c != nullptr && c->is_bool() && c->as_bool())
        return std::string(
            i18n::tr(kind == Kind::Import ? "Lightroom import cancelled" : "Lightroom inspection cancelled"));
    if (kind == Kind::Import) {
        const json::Value* inner = result.is_object() ? result.find("report") : nullptr;
        const json::Value& r = inner != nullptr ? *inner : result;
        const std::uint64_t imported = count_member(r, "imported");
        const std::uint64_t failed = length_member(r, "failed");
        if (const std::string* warning = text_member(result, "indexWarning"))
            return i18n::format("Lightroom import complete: {} photos added; index warning: {}", imported,
                                *warning);
        if (failed == 0) return i18n::format("Lightroom import complete: {} photos added", imported);
        return i18n::format("Lightroom import complete: {} photos added, {} failed", imported, failed);
    }
    const std::uint64_t photos = count_member(result, "photos");
    const std::uint64_t collections = count_member(result, "collections");
    const std::uint64_t missing = length_member(result, "missing");
    return i18n::format("Lightroom catalog inspected: {} photos, {} collections, {} missing", photos,
                        collections, missing);
}

void terminal(VelmoraApp& app, Kind kind, json::Value result) {
    std::string text = message(kind, result);
    LongOps& ops = app.long_ops();
    ops.lightroom_result = std::move(result);
    ops.lightroom.reset();
    app.toast_for(std::move(text), kToastSeconds);
}

void tick(VelmoraApp& app) {
    LongOps& ops = app.long_ops();
    if (!ops.lightroom) return;
    LightroomTask task = std::move(*ops.lightroom);
    ops.lightroom.reset();
    auto received = task.receiver.try_recv();
    if (!received) {
        if (received.error() == base::RecvError::disconnected) {
            terminal(app, task.kind, error_result(std::string(kStopped)));
            return;
        }
        ops.lightroom.emplace(std::move(task));
        return;
    }
    std::visit(
        [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, Inspected>) {
                if (!m.report)
                    terminal(app, task.kind,
                             stopped(task, m.report.error()) ? cancelled_result()
                                                             : error_result(m.report.error()));
                else
                    terminal(app, task.kind, task.cancel->load() ? cancelled_result() : std::move(*m.report));
            } else if constexpr (std::is_same_v<M, ImportPrepared>) {
                if (!m.prepared) {
                    terminal(app, task.kind,
                             stopped(task, m.prepared.error()) ? cancelled_result()
                                                               : error_result(m.prepared.error()));
                    return;
                }
                std::shared_ptr<lrjob::PreparedLightroom> p = std::move(*m.prepared);
                const bool cancel = task.cancel->load();
                if (cancel || p->cancelled || !p->library_token.matches(app.session())) {
                    p->rollback();
                    terminal(app, task.kind,
                             cancel ? cancelled_result() : error_result(std::string(lrjob::kOtherLibrary)));
                    return;
                }
                commit(app, std::move(task), std::move(p));
            } else {
                json::Value interim = std::move(ops.lightroom_result).value_or(json::Value());
                ops.lightroom_result.reset();
                const json::Value* r = interim.is_object() ? interim.find("report") : nullptr;
                json::Value report = r != nullptr ? *r : json::Value();
                const json::Value* error = interim.is_object() ? interim.find("error") : nullptr;
                if (m.outcome) {
                    if (error == nullptr) {
                        terminal(app, task.kind, std::move(report));
                        return;
                    }
                    json::Value v = json::Value::object();
                    v.set("report", std::move(report));
                    v.set("error", *error);
                    terminal(app, task.kind, std::move(v));
                    return;
                }
                json::Value v = json::Value::object();
                v.set("report", std::move(report));
                v.set("indexWarning", m.outcome.error());
                if (error != nullptr) v.set("error", *error);
                terminal(app, task.kind, std::move(v));
            }
        },
        *received);
}

void progress(VelmoraApp& app) {
    auto& slot = app.long_ops().lightroom;
    if (!slot) return;
    LightroomTask& task = *slot;
    const Tokens t = Tokens::get();
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(screen.x / 2.0f, screen.y - kWindowRaise), ImGuiCond_Always,
                            ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight));
    const std::string title = fmt::format(
        "{}###vm-lightroom", i18n::tr(task.kind == Kind::Inspect ? "Inspecting Lightroom Catalog"
                                                                 : "Importing Lightroom Catalog"));
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const std::uint64_t done = task.done->load();
    const std::uint64_t total = task.total->load();
    std::string text;
    switch (task.phase) {
        case Phase::Reading:
            text = total == 0 ? std::string(i18n::tr("Reading Lightroom catalog…"))
                              : i18n::format("Reading Lightroom catalog… {} of {}", done, total);
            break;
        case Phase::Committing:
            text = std::string(i18n::tr("Adding Lightroom photos…"));
            break;
        case Phase::Finalizing:
            text = std::string(i18n::tr("Saving Lightroom import index…"));
            break;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, t.text.packed());
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::ProgressBar(static_cast<float>(done) / static_cast<float>(std::max<std::uint64_t>(total, 1)),
                       ImVec2(kBarWidth, 0.0f), "");
    const bool enabled = task.phase == Phase::Reading && !task.cancel->load();
    ImGui::BeginDisabled(!enabled);
    const std::string label = fmt::format("{}##lightroomCancel", i18n::tr("Cancel"));
    const bool clicked = ImGui::Button(label.c_str());
    ImGui::EndDisabled();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    widgets::add(std::string_view("button:lightroomCancel"), Rect{min.x, min.y, max.x, max.y});
    ImGui::End();
    if (clicked && enabled) {
        task.cancelled = true;
        task.cancel->store(true);
        app.request_repaint();
    }
    app.request_repaint_after(kRepaint);
}

std::optional<std::string> busy(VelmoraApp& app) {
    const LongOps& ops = app.long_ops();
    if (ops.lightroom) return std::string("a Lightroom catalog task is already running");
    if (ops.import || ops.scan) return std::string("an import is running");
    return std::nullopt;
}

base::expected<json::Value, std::string> wait_for(VelmoraApp& app, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    LongOps& ops = app.long_ops();
    while (ops.lightroom) {
        tick(app);
        if (std::chrono::steady_clock::now() - start >= limit)
            return base::unexpected<std::string>("timed out waiting for Lightroom task");
        std::this_thread::sleep_for(kWaitStep);
    }
    // A task that ended in failure answers with its error; its whole result stays for a status query.
    json::Value result = ops.lightroom_result.value_or(json::Value());
    if (const std::string* error = text_member(result, "error")) return base::unexpected(*error);
    return result;
}

base::expected<json::Value, std::string> command(VelmoraApp& app, std::string_view name,
                                                 const json::Value& params) {
    const json::Value* path_value = params.is_object() ? params.find("path") : nullptr;
    const std::string* path =
        path_value != nullptr && path_value->is_string() ? &path_value->as_string() : nullptr;
    const bool wait = bool_param(params, "wait").value_or(false);
    const std::optional<bool> status = bool_param(params, "status");
    LongOps& ops = app.long_ops();
    if (path == nullptr || status == true) {
        if (bool_param(params, "cancel").value_or(false) && ops.lightroom) {
            ops.lightroom->cancelled = true;
            ops.lightroom->cancel->store(true);
        }
        if (wait) return wait_for(app, kWaitLimit);
        if (ops.lightroom) return ops.lightroom->status();
        return ops.lightroom_result.value_or(json::Value());
    }
    auto result = name == "library.inspectLightroom"
                      ? start_inspect(app, *path)
                      : start_import(app, *path, bool_param(params, "updateExisting").value_or(false));
    if (!result || !wait) return result;
    return wait_for(app, kWaitLimit);
}

}  // namespace vm::ui::lightroom_import
