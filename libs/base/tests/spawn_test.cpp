#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <base/channel.hpp>
#include <base/spawn.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Seen {
    std::string message, file, thread, kernel;
};

// Collects what the fault hook is told while it lives.
class HookRecord {
  public:
    HookRecord() {
        previous_ = vm::base::set_fault_hook([this](const vm::base::FaultInfo& f) {
            char kernel[32] = {};
            pthread_getname_np(pthread_self(), kernel, sizeof kernel);
            std::lock_guard lock(mutex_);
            seen_.push_back({std::string(f.message), std::string(f.file),
                             std::string(vm::base::current_thread_name().value_or("unnamed")), kernel});
        });
    }
    ~HookRecord() { vm::base::set_fault_hook(std::move(previous_)); }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    vm::base::FaultHook previous_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

enum class Start { joined, jthread, detached, detached_default_stack };

// Runs `body` on a thread started the given way, with `on_fault` as its clean-up, and waits until it
// has ended.
template <class F, class G = vm::base::detail::NoCleanUp>
void run_on(Start how, std::string name, F body, G on_fault = {}) {
    auto [tx, rx] = vm::base::channel<int>();
    auto with_end = [body = std::move(body), tx = std::move(tx)] { body(); };
    switch (how) {
        case Start::joined:
            vm::base::spawn_guarded(name, std::move(with_end), std::move(on_fault)).join();
            return;
        case Start::jthread: {
            std::jthread t =
                vm::base::spawn_guarded<std::jthread>(name, std::move(with_end), std::move(on_fault));
            return;  // joined as it goes away
        }
        case Start::detached:
            ASSERT_TRUE(
                vm::base::spawn_guarded_detached(name, 1U << 20, std::move(with_end), std::move(on_fault)));
            break;
        case Start::detached_default_stack:
            ASSERT_TRUE(vm::base::spawn_guarded_detached(name, std::move(with_end), std::move(on_fault)));
            break;
    }
    // The sender goes away with the body, after the clean-up: the receiver then sees the channel closed.
    EXPECT_EQ(rx.recv_timeout(5s).error(), vm::base::RecvError::disconnected);
}

// Whatever leaves a body ends only its thread and reaches the hook on that thread, under its name.
TEST(SpawnGuarded, AThrowEndsOnlyItsThreadAndIsReportedUnderItsName) {
    struct Throw {
        const char* name;
        void (*raise)();
        const char* message;
        bool at_spawn;  // a foreign exception is reported at the start of the thread
    };
    const Throw throws[] = {
        {"fault", [] { vm::base::fault("broken invariant"); }, "broken invariant", false},
        {"exception", [] { throw std::runtime_error("runtime trouble"); }, "runtime trouble", true},
        {"other", [] { throw 7; }, "unknown panic", true},
    };
    for (Start how : {Start::joined, Start::jthread, Start::detached, Start::detached_default_stack}) {
        for (const Throw& t : throws) {
            HookRecord hook;
            bool after = false;
            run_on(how, "vm-spawn-test-worker", [&] {
                t.raise();
                after = true;
            });
            const auto seen = hook.seen();
            ASSERT_EQ(seen.size(), 1u) << t.name << " start " << static_cast<int>(how);
            EXPECT_FALSE(after);
            EXPECT_EQ(seen[0].message, t.message) << t.name;
            EXPECT_EQ(seen[0].thread, "vm-spawn-test-worker") << t.name;
            EXPECT_EQ(seen[0].kernel, "vm-spawn-test-w") << t.name;
            if (t.at_spawn) {
                EXPECT_NE(seen[0].file.find("spawn_test.cpp"), std::string::npos) << seen[0].file;
            }
        }
    }
}

// The caller's clean-up runs when the body ends in a fault, and only then: on the body's thread, after
// the hook has reported the fault, with its message. A fault of the clean-up's own is reported too and
// ends only the thread.
TEST(SpawnGuarded, TheCleanUpRunsAfterAFaultOnTheBodysThreadWithItsMessage) {
    for (Start how : {Start::joined, Start::jthread, Start::detached, Start::detached_default_stack}) {
        SCOPED_TRACE(static_cast<int>(how));
        for (const bool faults : {false, true}) {
            HookRecord hook;
            std::mutex lock;
            std::vector<std::string> cleaned;  // the message, the thread's name and the reports seen then
            run_on(
                how, "vm-clean-up-test",
                [&] {
                    if (faults) throw std::runtime_error("worker trouble");
                },
                [&](std::string message) {
                    const std::lock_guard held(lock);
                    cleaned = {std::move(message), std::string(vm::base::current_thread_name().value_or("")),
                               std::to_string(hook.seen().size())};
                });
            const std::lock_guard held(lock);
            if (!faults) {
                EXPECT_TRUE(cleaned.empty());
                EXPECT_TRUE(hook.seen().empty());
                continue;
            }
            EXPECT_EQ(cleaned, (std::vector<std::string>{"worker trouble", "vm-clean-up-test", "1"}));
        }
        HookRecord hook;
        run_on(
            how, "vm-clean-up-test", [] { vm::base::fault("first"); },
            [](std::string) { throw std::runtime_error("second"); });
        const auto seen = hook.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].message, "first");
        EXPECT_EQ(seen[1].message, "second");
        EXPECT_EQ(seen[1].thread, "vm-clean-up-test");
    }
}

TEST(SpawnGuarded, BodiesThatOnlyMoveAndTheStackTheyAskFor) {
    auto owned = std::make_unique<int>(41);
    int got = 0;
    vm::base::spawn_guarded("vm-move", [owned = std::move(owned), &got] { got = *owned + 1; }).join();
    EXPECT_EQ(got, 42);

    constexpr std::size_t kStack = 8U << 20;
    auto [tx, rx] = vm::base::channel<std::size_t>();
    auto owned_too = std::make_unique<int>(0);
    ASSERT_TRUE(vm::base::spawn_guarded_detached("vm-stack", kStack,
                                                 [tx = std::move(tx), o = std::move(owned_too)]() mutable {
                                                     pthread_attr_t attr;
                                                     std::size_t bytes = 0;
                                                     if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                                                         pthread_attr_getstacksize(&attr, &bytes);
                                                         pthread_attr_destroy(&attr);
                                                     }
                                                     (void)tx.send(bytes);
                                                 }));
    const auto bytes = rx.recv_timeout(5s);
    ASSERT_TRUE(bytes);
    EXPECT_GE(*bytes, kStack);
}

// The program's end waits for its detached threads: a thread counts as running until its body and what
// the body holds are gone (what it holds may use the libraries too), and one still running past the wait
// is named. Both ways of starting one are counted; a thread started with spawn_guarded and detached by
// its caller is not.
TEST(SpawnGuarded, TheEndWaitsForDetachedThreadsUntilWhatTheyHoldIsGone) {
    ASSERT_TRUE(vm::base::wait_for_detached(5s).empty()) << "a detached thread of another test still runs";
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> held_gone{0};
    struct Holder {
        explicit Holder(std::atomic<int>& g) : gone(g) {}
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder() {
            std::this_thread::sleep_for(50ms);  // a release that takes a while is still waited for
            gone.fetch_add(1);
        }
        std::atomic<int>& gone;
    };
    const auto body = [&] {
        return [released, holder = std::make_shared<Holder>(held_gone)] { released.wait(); };
    };
    ASSERT_TRUE(vm::base::spawn_guarded_detached("vm-held-a", body()));
    ASSERT_TRUE(vm::base::spawn_guarded_detached("vm-held-b", 1U << 20, body()));
    std::promise<void> uncounted_release;
    std::thread uncounted =
        vm::base::spawn_guarded("vm-uncounted", [f = uncounted_release.get_future().share()] { f.wait(); });
    uncounted.detach();

    std::vector<std::string> running = vm::base::wait_for_detached(20ms);
    std::ranges::sort(running);
    EXPECT_EQ(running, (std::vector<std::string>{"vm-held-a", "vm-held-b"}));
    release.set_value();
    EXPECT_TRUE(vm::base::wait_for_detached(5s).empty());
    EXPECT_EQ(held_gone.load(), 2) << "a thread counted as ended before what its body held was gone";
    uncounted_release.set_value();
}

}  // namespace
