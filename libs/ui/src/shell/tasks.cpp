/*
 * Runs slow work on detached threads and brings each outcome back to the thread that owns the app.
 * spawn() starts a Work, which returns a Handler through a channel; poll() receives that Handler
 * and calls it with the app, so app state is touched only there and not by the worker. The
 * periodic auto import and the search for missing photos are built on this pair. Something must
 * keep calling poll(), which is why workers wake the frame loop when they end and poll() asks for
 * another frame while tasks remain.
 */
#include <fmt/format.h>

#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <engine/commands/files/missing.hpp>
#include <engine/commands/library/library_import.hpp>
#include <engine/session/session.hpp>
#include <thread>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/registry.hpp>
#include <ui/shell/tasks.hpp>
#include <ui/shell/toast.hpp>

namespace vm::ui::shell::tasks {
namespace {

using base::log::Level;

constexpr std::string_view kLogTarget = "velmora_ui::tasks";
constexpr auto kPollDelay = std::chrono::milliseconds(100);
constexpr auto kWaitStep = std::chrono::milliseconds(2);
constexpr auto kAutoImportDelay =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(kAutoImportEvery));

// Runs in poll(), after the worker has made the plan: the command that applies it needs the app.
// Each failure ends in a toast and leaves `find_missing_result` empty.
void found_missing(VelmoraApp& app, const base::expected<engine::cmd::missing::FindPlan, std::string>& plan) {
    if (!plan) {
        app.toast_for(plan.error(), kConfirmToastSeconds);
        return;
    }
    auto result = app.run("library.findMissing", plan->to_json());
    if (!result) {
        app.toast_for(result.error(), kConfirmToastSeconds);
        return;
    }
    app.toast_for(find_missing_summary(*result), kConfirmToastSeconds);
    // Stored after the toast because the move empties `result`. find_missing() picks it up here
    // when it waits.
    app.tasks().find_missing_result = std::move(*result);
}

// Passes the worker's listing to the scan command as [path, size] pairs and starts an import if
// the scan offers one. Failures raise no toast, since this repeats periodically.
void auto_listed(VelmoraApp& app, const base::expected<engine::cmd::library::Listing, std::string>& listing) {
    if (!listing) {
        base::log::record(Level::Debug, kLogTarget, "auto import: {}", listing.error());
        return;
    }
    json::Array entries;
    entries.reserve(listing->size());
    for (const auto& [path, size] : *listing) {
        json::Array entry;
        entry.reserve(2);
        entry.emplace_back(path);
        entry.emplace_back(size);
        entries.emplace_back(std::move(entry));
    }
    json::Value params = json::Value::object();
    params.set("listing", json::Value(std::move(entries)));
    params.set("start", false);
    auto scanned = app.session().execute("library.autoImportScan", std::move(params));
    if (!scanned) return;  // dropped: the next listing tries again
    const json::Value* offer = scanned->find("import");
    // Checked again because an import may have begun while the folder was being listed.
    if (offer == nullptr || !offer->is_object() || registry().import_running(app)) return;
    std::vector<std::string> paths;
    if (const json::Value* list = offer->find("paths"); list != nullptr && list->is_array())
        for (const auto& p : list->as_array())
            if (p.is_string()) paths.push_back(p.as_string());
    registry().start_auto_import(app, std::move(paths), *offer);
}

}  // namespace

// A task counts as running until poll() removes it, even if its thread has already finished.
bool Tasks::is_running(std::string_view name) const {
    for (const auto& t : tasks)
        if (t.name == name) return true;
    return false;
}

std::vector<std::string> Tasks::labels() const {
    std::vector<std::string> out;
    out.reserve(tasks.size());
    for (const auto& t : tasks) out.push_back(t.name);
    return out;
}

// An error means that no thread started and no task was recorded. Otherwise the outcome, good or
// bad, arrives through a later poll().
base::expected<void, std::string> spawn(VelmoraApp& app, std::string name, Work work) {
    auto [tx, rx] = base::channel<Handler>();
    const std::string thread_name = fmt::format("vm-task-{}", name);
    auto started = base::spawn_guarded_detached(
        thread_name,
        [work = std::move(work), tx = std::move(tx), waker = app.waker()]() mutable {
            {
                // The inner scope destroys the sender before the wake-up below, so the poll it
                // triggers finds either the handler or a closed channel. If work() throws,
                // unwinding closes the channel without a message.
                const base::Sender<Handler> sender = std::move(tx);
                (void)sender.send(work());  // the receiver may be gone
            }
            waker->request();
        },
        // The sender went away with the body: the next poll toasts the task's failure.
        [thread_name, waker = app.waker()](std::string message) {
            base::log::record(Level::Error, kLogTarget, "{}: {}", thread_name, message);
            waker->request();
        });
    if (!started) return base::unexpected(fmt::format("{}: could not start: {}", name, started.error()));
    app.tasks().tasks.push_back(Task{std::move(name), std::move(rx)});
    return {};
}

// Handles each task's channel without blocking: a handler is run, an empty channel is left for
// later, and a closed one is reported as a failure.
void poll(VelmoraApp& app) {
    auto& list = app.tasks().tasks;
    for (std::size_t i = 0; i < list.size();) {
        auto got = list[i].results.try_recv();
        if (got) {
            // Removed before the handler runs, so the handler may start a task of the same name.
            // The index stays put because the next task slides into this place.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            (*got)(app);  // may append tasks; `list` is read afresh each turn
        } else if (got.error() == base::RecvError::empty) {
            ++i;
        } else {
            const std::string name = std::move(list[i].name);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            app.toast_for(kit::i18n::format("{} failed", name), kConfirmToastSeconds);
        }
    }
    if (!list.empty()) app.waker()->request_after(kPollDelay);
}

// Blocks the calling thread until no task is left, not just one particular task. Handlers run
// inside this call. It polls at least once, even with a limit of zero, and false means that some
// tasks are still going.
bool wait(VelmoraApp& app, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    poll(app);
    while (true) {
        if (app.tasks().tasks.empty()) return true;
        if (std::chrono::steady_clock::now() - start > limit) return false;
        std::this_thread::sleep_for(kWaitStep);
        poll(app);
    }
}

// Meant to be called repeatedly with `now` in seconds. Without a folder it returns before asking
// for a wake-up, so the feature causes no frames while it is off.
void auto_import_step(VelmoraApp& app, double now) {
    const auto& folder = app.session().prefs().import.auto_folder;
    if (!folder) return;
    Tasks& ops = app.tasks();
    if (now - ops.auto_import_checked_at >= kAutoImportEvery && !registry().import_running(app)) {
        if (!ops.is_running(kAutoImport)) {
            // Set before the thread starts, so a failed start also waits a full interval. While an
            // import or an earlier listing runs, the time is left alone and the next call tries
            // again.
            ops.auto_import_checked_at = now;
            // The folder is copied into the worker, which must not read preferences that may
            // change meanwhile.
            auto started = spawn(app, std::string(kAutoImport), [folder = *folder]() -> Handler {
                auto listing = engine::cmd::library::list_auto_import_folder(folder);
                return [listing = std::move(listing)](VelmoraApp& a) { auto_listed(a, listing); };
            });
            if (!started) base::log::record(Level::Warn, "velmora_ui_egui", "{}", started.error());
        }
    }
    app.waker()->request_after(kAutoImportDelay);
}

base::expected<json::Value, std::string> find_missing(VelmoraApp& app, const std::string& folder,
                                                      bool wait_for) {
    Tasks& ops = app.tasks();
    if (ops.is_running(kFindMissing))
        return base::unexpected(std::string("Find Missing Photos is already searching"));
    // The catalog is read here, on the caller's thread; the worker gets only the finished
    // candidates.
    auto candidates = engine::cmd::missing::find_candidates(app.session().catalog());
    // Cleared so that a result from an earlier search cannot be returned as this one's.
    ops.find_missing_result.reset();
    auto started =
        spawn(app, std::string(kFindMissing), [candidates = std::move(candidates), folder]() -> Handler {
            auto plan = engine::cmd::missing::plan_find_missing(candidates, folder);
            return [plan = std::move(plan)](VelmoraApp& a) { found_missing(a, plan); };
        });
    if (!started) return base::unexpected(std::move(started.error()));
    if (!wait_for) {
        json::Value out = json::Value::object();
        out.set("background", true);
        return out;
    }
    (void)wait(app, kFindMissingWaitLimit);
    // Null after a timeout or a failed search. After a timeout the task stays listed, and a later
    // poll() still delivers its outcome.
    return ops.find_missing_result ? *ops.find_missing_result : json::Value();
}

// With 3 found, 2 missing and 1 ambiguous, the English text is "Found 3 missing photos; 2 still
// missing (1 with several look-alike files: use Locate)". Absent or mistyped fields count as 0.
std::string find_missing_summary(const json::Value& result) {
    const json::Value* found = result.find("found");
    const json::Value* missing = result.find("missing");
    const json::Value* ambiguous = result.find("ambiguous");
    const std::uint64_t n = found != nullptr && found->is_array() ? found->as_array().size() : 0;
    const std::uint64_t m = missing != nullptr && missing->kind() == json::Kind::U64 ? missing->as_u64() : 0;
    const std::uint64_t a = ambiguous != nullptr && ambiguous->is_array() ? ambiguous->as_array().size() : 0;
    std::string suffix;
    if (a > 0) suffix = kit::i18n::format(" ({} with several look-alike files: use Locate)", a);
    return kit::i18n::format("Found {} missing photo{}; {} still missing{}", n, n == 1 ? "" : "s", m, suffix);
}

}  // namespace vm::ui::shell::tasks
