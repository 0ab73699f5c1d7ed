/*
 * Answers file-system questions at once from the last known result and refreshes it through the
 * given spawner, so that slow queries can run on another thread. Each pair of kind and path has
 * one shared entry, whose lock guards the value and the mark that keeps two queries from
 * overlapping. A finished query calls the repaint callback, so that a later call can pick up its
 * answer.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <mutex>
#include <ui/kit/fs_cached.hpp>
#include <ui/kit/toolkit.hpp>

namespace vm::ui::kit {
namespace {

constexpr int kBackgroundNice = 10;
// The threads name themselves once their work is known.
constexpr std::string_view kFsThread = "vm-fs";

struct Entry {
    std::mutex lock;
    fs_detail::Answer value;
    std::optional<double> started;
    bool running = false;
};

// The NUL bytes keep pairs apart: without them kind "ab" with path "c" would give the same name as
// kind "a" with path "bc".
std::uint64_t entry_key(std::string_view kind, std::string_view path) {
    std::string name("fs-cached");
    name += '\0';
    name += kind;
    name += '\0';
    name += path;
    return memory_key(name);
}

}  // namespace

bool spawn_thread(std::function<void()> body) {
    return base::spawn_guarded_detached(kFsThread, std::move(body)).has_value();
}

bool spawn_background_thread(std::function<void()> body) {
    return spawn_thread([body = std::move(body)] {
        // The nice value belongs to the calling thread alone; best effort.
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
        body();
    });
}

namespace fs_detail {

Answer cached(std::string_view kind, std::string_view path, double now, double max_age, Query query,
              std::function<void()> repaint, const Spawn& spawn) {
    auto& slot = kit::toolkit::memory().get_or_default<std::shared_ptr<Entry>>(entry_key(kind, path));
    if (!slot) slot = std::make_shared<Entry>();
    const std::shared_ptr<Entry> entry = slot;
    bool due = false;
    {
        std::lock_guard guard(entry->lock);
        // With max_age 2 and a start at 10, a call at 11.5 is not due and one at 12 is. A clock
        // that went backwards also makes it due.
        due =
            !entry->running && (!entry->started || now < *entry->started || now - *entry->started >= max_age);
        if (due) {
            entry->running = true;
            entry->started = now;
        }
    }
    if (due) {
        auto body = [entry, p = std::string(path), query = std::move(query), repaint = std::move(repaint)] {
            base::set_thread_name("vm-fs-list");
            auto answer = base::catch_fault([&] { return query(p); });
            {
                std::lock_guard guard(entry->lock);
                // A failed query leaves the previous answer in place.
                if (answer)
                    entry->value = std::move(*answer);
                else
                    base::log::record(base::log::Level::Warn, "velmora_ui",
                                      "file-system query of {} failed: {}", p, answer.error());
                entry->running = false;
            }
            if (repaint) repaint();
        };
        // The lock is released by now, as a spawner that runs the body inline would block on it.
        // After a failed spawn `started` stays set, so the next try waits for max_age.
        if (!spawn(std::move(body))) {
            std::lock_guard guard(entry->lock);
            entry->running = false;
        }
    }
    std::lock_guard guard(entry->lock);
    return entry->value;
}

}  // namespace fs_detail
}  // namespace vm::ui::kit
