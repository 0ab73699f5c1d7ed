/*
 * Runs one Lightroom catalog task at a time, either an inspection or an import, and keeps its
 * outcome for later queries. command() starts a task or answers about the current one, and the
 * work itself is a CatalogRun held by the app's jobs. The shared state is in LongOps: lightroom is
 * set while a task is pending, and lightroom_result holds the last outcome. tick() collects the
 * ending and passes it to terminal(), which swaps one for the other and shows a toast. progress()
 * draws the card with its cancel button, while wait_for() steps the job itself until the task ends
 * or time runs out.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <thread>
#include <ui/dialogs/lightroom/lightroom_import.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/progress_window.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <utility>

namespace vm::ui::dialogs::lightroom {
namespace {

namespace lrjob = engine::lightroom_job;

constexpr std::chrono::milliseconds kRepaint{100};
constexpr std::chrono::milliseconds kWaitStep{2};
constexpr float kWindowWidth = 360.0f;
constexpr float kWindowHeight = 92.0f;
constexpr float kWindowRaise = 80.0f;
constexpr float kBarWidth = 340.0f;

std::string_view kind_word(Kind kind) {
    return kind == Kind::Inspect ? "inspect" : "import";
}

const std::string* text_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    return m != nullptr && m->is_string() ? &m->as_string() : nullptr;
}

// Accepts a count stored as unsigned or as non-negative signed. A missing member, a negative
// number or another kind counts as 0, so a message can always be built.
std::uint64_t count_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    if (m == nullptr) return 0;
    if (m->kind() == json::Kind::U64) return m->as_u64();
    if (m->kind() == json::Kind::I64 && m->as_i64() >= 0) return static_cast<std::uint64_t>(m->as_i64());
    return 0;
}

// The reports list failed and missing items as arrays, so their count is the array's size;
// anything else gives 0.
std::uint64_t length_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    return m != nullptr && m->is_array() ? m->as_array().size() : 0;
}

// Starts `run` as the task: {"kind", "path", "running": true}, or why it could not start.
base::expected<json::Value, std::string> start(shell::VelmoraApp& app, lrjob::CatalogRun run) {
    // Kind and path are read here because run is moved into start_job below.
    const Kind kind = run.kind();
    json::Value v = json::Value::object();
    v.set("kind", std::string(kind_word(kind)));
    v.set("path", run.path());
    v.set("running", true);
    // LongOps is touched only after the job has started. A refused start therefore keeps the
    // previous result and leaves no task marked as running.
    if (auto started = app.jobs().start_job(app.session(), std::move(run), app.repainter()); !started)
        return base::unexpected(std::move(started.error()));
    LongOps& ops = long_ops(app);
    // The old result is dropped so that a status query cannot take it for the outcome of the new
    // task.
    ops.lightroom_result.reset();
    ops.lightroom.emplace(LightroomTask{kind});
    return v;
}

base::expected<json::Value, std::string> start_inspect(shell::VelmoraApp& app, const std::string& path) {
    if (auto refused = busy(app)) return base::unexpected(std::move(*refused));
    return start(app, lrjob::CatalogRun::inspect(path));
}

base::expected<json::Value, std::string> start_import(shell::VelmoraApp& app, const std::string& path,
                                                      bool update) {
    // The busy check comes before the run is built, so a refused import does no preparation on the
    // session.
    if (auto refused = busy(app)) return base::unexpected(std::move(*refused));
    auto run = lrjob::CatalogRun::import(app.session(), path, update);
    if (!run) return base::unexpected(run.error().to_string());
    return start(app, std::move(*run));
}

// Nothing is returned for a missing member and for one that is not a boolean, so each caller picks
// its own default.
std::optional<bool> bool_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.is_object() ? params.find(key) : nullptr;
    return v != nullptr && v->is_bool() ? std::optional<bool>(v->as_bool()) : std::nullopt;
}

}  // namespace

// Tests the outcome in the order error, cancelled, success. An error therefore wins even when the
// result also carries a cancelled flag.
std::string message(Kind kind, const json::Value& result) {
    if (const std::string* error = text_member(result, "error")) {
        const std::string* warning = text_member(result, "indexWarning");
        const std::string suffix = warning ? fmt::format("; index warning: {}", *warning) : std::string();
        if (kind == Kind::Import) return kit::i18n::format("Lightroom import failed: {}{}", *error, suffix);
        return kit::i18n::format("Lightroom inspection failed: {}{}", *error, suffix);
    }
    // The flag must be present and true; "cancelled": false falls through to the success texts.
    if (const json::Value* c = result.is_object() ? result.find("cancelled") : nullptr;
        c != nullptr && c->is_bool() && c->as_bool())
        return std::string(kit::i18n::tr(kind == Kind::Import ? "Lightroom import cancelled"
                                                              : "Lightroom inspection cancelled"));
    if (kind == Kind::Import) {
        // The import's counts may sit under "report" or in the result itself, while "indexWarning"
        // is read from the outer result in both cases.
        const json::Value* inner = result.is_object() ? result.find("report") : nullptr;
        const json::Value& r = inner != nullptr ? *inner : result;
        const std::uint64_t imported = count_member(r, "imported");
        const std::uint64_t failed = length_member(r, "failed");
        // An index warning takes the place of the failed count in the text. Without one, 12
        // imported and 2 failed reads "12 photos added, 2 failed".
        if (const std::string* warning = text_member(result, "indexWarning"))
            return kit::i18n::format("Lightroom import complete: {} photos added; index warning: {}",
                                     imported, *warning);
        if (failed == 0) return kit::i18n::format("Lightroom import complete: {} photos added", imported);
        return kit::i18n::format("Lightroom import complete: {} photos added, {} failed", imported, failed);
    }
    const std::uint64_t photos = count_member(result, "photos");
    const std::uint64_t collections = count_member(result, "collections");
    const std::uint64_t missing = length_member(result, "missing");
    return kit::i18n::format("Lightroom catalog inspected: {} photos, {} collections, {} missing", photos,
                             collections, missing);
}

void terminal(shell::VelmoraApp& app, Kind kind, json::Value result) {
    // The text is built first, since the result is moved into LongOps two lines on.
    std::string text = message(kind, result);
    LongOps& ops = long_ops(app);
    ops.lightroom_result = std::move(result);
    ops.lightroom.reset();
    app.toast_for(std::move(text), shell::kErrorToastSeconds);
}

// Does nothing until the job has an ending to take. With no task pending it returns before asking,
// so it can be called on each pass.
void tick(shell::VelmoraApp& app) {
    if (!long_ops(app).lightroom) return;
    auto ending = app.jobs().take_ending<engine::lightroom_job::CatalogRun>();
    if (!ending) return;
    terminal(app, ending->kind, std::move(ending->result));
}

void progress(shell::VelmoraApp& app) {
    // Both checks are needed: the task can still be marked in LongOps when the jobs no longer hold
    // a run to draw.
    if (!long_ops(app).lightroom) return;
    lrjob::CatalogRun* running = app.jobs().job<engine::lightroom_job::CatalogRun>();
    if (running == nullptr) return;
    lrjob::CatalogRun& run = *running;
    const engine::jobs::Progress now = run.progress();
    const std::uint64_t done = now.done;
    const std::uint64_t total = now.total;
    std::string text;
    switch (run.phase()) {
        case Phase::Reading:
            text = total == 0 ? std::string(kit::i18n::tr("Reading Lightroom catalog…"))
                              : kit::i18n::format("Reading Lightroom catalog… {} of {}", done, total);
            break;
        case Phase::Committing:
            text = std::string(kit::i18n::tr("Adding Lightroom photos…"));
            break;
        case Phase::Finalizing:
            text = std::string(kit::i18n::tr("Saving Lightroom import index…"));
            break;
    }
    // The part after ### alone forms the window's id, so the card stays the same window when its
    // title changes. The divisor is at least 1, so an unknown total of 0 does not divide by zero;
    // 50 of 200 gives 0.25. Cancel is enabled only while reading and until it has been asked for
    // once.
    const bool clicked = kit::widgets::task_card(
        {.title = fmt::format("{}###vm-lightroom",
                              kit::i18n::tr(run.kind() == Kind::Inspect ? "Inspecting Lightroom Catalog"
                                                                        : "Importing Lightroom Catalog")),
         .width = kWindowWidth,
         .height = kWindowHeight,
         .raise = kWindowRaise,
         .bar_width = kBarWidth,
         .text = std::move(text),
         .text_colour = kit::Tokens::get().text.packed(),
         .fraction = static_cast<float>(done) / static_cast<float>(std::max<std::uint64_t>(total, 1)),
         .cancel_id = "lightroomCancel",
         .cancel_enabled = run.phase() == Phase::Reading && !run.cancelled()});
    // Cancelling only asks the run to stop. The card stays until tick() has collected the ending.
    if (clicked) {
        run.cancel();
        app.request_repaint();
    }
    // Asks for the next frame itself, so the count moves on without user input.
    app.request_repaint_after(kRepaint);
}

// Gives the reason a new task must not start, or nothing when the way is free. A running import or
// scan blocks a catalog task too.
std::optional<std::string> busy(shell::VelmoraApp& app) {
    const LongOps& ops = long_ops(app);
    if (ops.lightroom) return std::string("a Lightroom catalog task is already running");
    if (ops.import || ops.scan) return std::string("an import is running");
    return std::nullopt;
}

// Blocks the caller while driving the job by hand: each round steps it, then lets tick() clear
// ops.lightroom, which ends the loop. With no task pending it returns the stored result at once,
// or null if there is none.
base::expected<json::Value, std::string> wait_for(shell::VelmoraApp& app, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    LongOps& ops = long_ops(app);
    while (ops.lightroom) {
        app.jobs().step_job<engine::lightroom_job::CatalogRun>(app.session());
        tick(app);
        // The limit is checked after a step, so even a limit of 0 gives the job one round. On a
        // timeout the task is not cancelled; it stays pending and a later call can ask for it.
        if (std::chrono::steady_clock::now() - start >= limit)
            return base::unexpected<std::string>("timed out waiting for Lightroom task");
        std::this_thread::sleep_for(kWaitStep);
    }
    // A task that ended in failure answers with its error; its whole result stays for a status query.
    json::Value result = ops.lightroom_result.value_or(json::Value());
    if (const std::string* error = text_member(result, "error")) return base::unexpected(*error);
    return result;
}

// A call with a path starts a task; a call without one, or with "status" true, speaks to the
// existing task whatever the command name.
base::expected<json::Value, std::string> command(shell::VelmoraApp& app, std::string_view name,
                                                 const json::Value& params) {
    const json::Value* path_value = params.is_object() ? params.find("path") : nullptr;
    const std::string* path =
        path_value != nullptr && path_value->is_string() ? &path_value->as_string() : nullptr;
    const bool wait = bool_param(params, "wait").value_or(false);
    const std::optional<bool> status = bool_param(params, "status");
    LongOps& ops = long_ops(app);
    if (path == nullptr || status == true) {
        lrjob::CatalogRun* run =
            ops.lightroom ? app.jobs().job<engine::lightroom_job::CatalogRun>() : nullptr;
        // Cancel comes before the wait, so "cancel" and "wait" together stop the task and return
        // its ending. With no run there is nothing to cancel and the flag is ignored.
        if (bool_param(params, "cancel").value_or(false) && run != nullptr) run->cancel();
        if (wait) return wait_for(app, kWaitLimit);
        if (run != nullptr) return run->status();
        // With no run to ask, the answer is the last stored result, or null when there is none.
        return ops.lightroom_result.value_or(json::Value());
    }
    // Every name other than the inspect command starts an import.
    auto result = name == "library.inspectLightroom"
                      ? start_inspect(app, *path)
                      : start_import(app, *path, bool_param(params, "updateExisting").value_or(false));
    // A failed start returns its error here. Otherwise wait_for() would answer with the result of
    // an earlier task.
    if (!result || !wait) return result;
    return wait_for(app, kWaitLimit);
}

}  // namespace vm::ui::dialogs::lightroom
