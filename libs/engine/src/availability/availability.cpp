#include <sys/stat.h>

#include <base/fault.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <deque>
#include <engine/availability/availability.hpp>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace vm::engine::originals {

namespace {
constexpr std::string_view kThreadName = "vm-availability";
}

bool fs_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct Availability::State {
    using Clock = std::chrono::steady_clock;
    struct Result {
        bool exists = false;
        Clock::time_point at;
    };

    std::shared_ptr<const ExistsFn> exists_fn;
    Clock::duration fresh;
    std::mutex mutex;
    std::deque<std::string> queue;
    std::unordered_map<std::string, Result> cache;
    std::unordered_set<std::string> pending;
    bool running = false;
    std::shared_ptr<const std::function<void()>> callback;

    // The background thread's body: tests the queued paths one at a time, outside the lock. A fault ends
    // only the test of one path, which then has no result and may be asked again.
    static void test_queued(State* state) {
        for (;;) {
            std::string path;
            std::shared_ptr<const std::function<void()>> call;
            {
                std::lock_guard lock(state->mutex);
                if (state->queue.empty()) {
                    state->running = false;
                    return;
                }
                path = std::move(state->queue.front());
                state->queue.pop_front();
            }
            const auto there = base::catch_fault([&] { return (*state->exists_fn)(path); });
            {
                std::lock_guard lock(state->mutex);
                state->pending.erase(path);
                if (!there) continue;
                auto [entry, fresh_entry] = state->cache.try_emplace(path);
                const bool changed = fresh_entry || entry->second.exists != *there;
                entry->second = {*there, Clock::now()};
                if (changed) call = state->callback;
            }
            if (call && *call) (*call)();
        }
    }
};

Availability::Availability() : Availability(&fs_exists, kFresh) {}

Availability::Availability(ExistsFn exists, std::chrono::steady_clock::duration fresh)
    : state_(std::make_shared<State>()) {
    state_->exists_fn = std::make_shared<const ExistsFn>(std::move(exists));
    state_->fresh = fresh;
}

Availability::~Availability() = default;

void Availability::run_in_background(std::function<void()> callback) {
    auto next = std::make_shared<const std::function<void()>>(std::move(callback));
    std::lock_guard lock(state_->mutex);
    state_->callback = std::move(next);
}

std::optional<bool> Availability::exists(std::string_view path) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.callback) {
            // Direct mode: the test runs on the caller's thread, without the lock.
        } else {
            const auto now = State::Clock::now();
            std::optional<bool> answer;
            const std::string key(path);
            if (auto it = s.cache.find(key); it != s.cache.end()) {
                answer = it->second.exists;
                if (now - it->second.at < s.fresh) return answer;
            }
            if (s.pending.contains(key)) return answer;
            s.pending.insert(key);
            s.queue.push_back(key);
            if (s.running) return answer;
            s.running = true;
            if (!base::spawn_guarded_detached(
                    kThreadName, [state = state_] { State::test_queued(state.get()); },
                    // A fault outside a path's test: the thread ends, and the next new path starts another.
                    [state = state_](std::string) {
                        std::lock_guard lock(state->mutex);
                        state->running = false;
                    }))
                s.running = false;  // the path stays queued; the next new path starts a thread again
            return answer;
        }
    }
    return (*s.exists_fn)(std::string(path));
}

Availability& checker() {
    static Availability checker;
    return checker;
}

}  // namespace vm::engine::originals
