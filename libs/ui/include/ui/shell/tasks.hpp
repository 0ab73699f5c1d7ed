#pragma once
// Named background tasks: a short piece of blocking work run on a thread of its own ("vm-task-{name}"),
// whose result handler runs later on the UI thread; and the two kinds the interface starts: the
// automatic import of a watched folder and the search for missing photos.

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <chrono>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}

namespace vm::ui::shell::tasks {

// A result handler with its result bound in, run once on the UI thread.
using Handler = std::function<void(VelmoraApp&)>;
// The work of a task, run on its thread: it computes the result and binds it into the handler.
using Work = std::function<Handler()>;

struct Task {
    std::string name;
    base::Receiver<Handler> results;
};

struct Tasks {
    std::vector<Task> tasks;              // in start order
    double auto_import_checked_at = 0.0;  // input time of the last automatic-import listing
    std::optional<json::Value> find_missing_result;

    bool is_running(std::string_view name) const;
    std::vector<std::string> labels() const;
};

inline constexpr std::string_view kAutoImport = "Auto Import";
inline constexpr std::string_view kFindMissing = "Find Missing Photos";
// The automatic import lists its folder at most this often, in seconds of input time.
inline constexpr double kAutoImportEvery = 3.0;
// The waiting form of the missing-photo search waits at most this long: less than the control
// channel's reply time (60 s), so that a client that asked receives the answer, not a time-out.
inline constexpr std::chrono::milliseconds kFindMissingWaitLimit{50'000};

// Starts the task; "{name}: could not start: {reason}" when the thread cannot be made.
base::expected<void, std::string> spawn(VelmoraApp& app, std::string name, Work work);
// Runs the handlers of the finished tasks, in start order; a task that ended without a result toasts
// "{name} failed".
void poll(VelmoraApp& app);
// Polls every 2 ms until no task is left (true) or more than `limit` passed (false).
bool wait(VelmoraApp& app, std::chrono::milliseconds limit);

// Starts the automatic-import listing when it is due (once per frame, at input time `now`).
void auto_import_step(VelmoraApp& app, double now);
// "file.findMissing" with {"folder", "wait"}: {"background": true}, or with "wait" the search's result.
base::expected<json::Value, std::string> find_missing(VelmoraApp& app, const std::string& folder, bool wait);

// The summary of a "library.findMissing" result, in the current language.
std::string find_missing_summary(const json::Value& result);

}  // namespace vm::ui::shell::tasks
