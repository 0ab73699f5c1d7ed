#include "preview/memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <pipeline/pool.hpp>
#include <thread>

namespace vm::preview::memory {
namespace {

using namespace std::chrono_literals;

TEST(Budget, EnvironmentValue) {
    struct Row {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    const Row rows[] = {
        {"63", std::nullopt},
        {"64", 67108864ULL},
        {" 2048 ", 2048ULL << 20},
        {"+128", 128ULL << 20},
        {"2G", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"\xff"
         "100",
         std::nullopt},
        {"\t4096\n", 4096ULL << 20},
    };
    for (const Row& row : rows) EXPECT_EQ(budget_from_env(row.text), row.bytes) << "'" << row.text << "'";
}

TEST(Budget, PhysicalMemoryDefault) {
    struct Row {
        std::optional<std::uint64_t> physical;
        std::uint64_t budget;
    };
    const Row rows[] = {
        {16ULL << 30, 1536 * kMiB},  {2ULL << 30, 512 * kMiB},  {512 * kMiB, 256 * kMiB},
        {1ULL << 30, 256 * kMiB},    {6ULL << 30, 1536 * kMiB}, {4ULL << 30, 1024 * kMiB},
        {std::nullopt, 1536 * kMiB}, {0, 256 * kMiB},
    };
    for (const Row& row : rows) EXPECT_EQ(budget_from_physical(row.physical), row.budget);
    EXPECT_TRUE(physical_memory().has_value());
}

TEST(Budget, AvailableMemoryFromMeminfo) {
    const struct {
        std::string_view text;
        std::optional<std::uint64_t> bytes;
    } rows[] = {
        {"MemTotal:       24678000 kB\nMemFree:  100 kB\nMemAvailable:    3000000 kB\n", 3000000ULL << 10},
        {"MemAvailable: 0 kB", 0},
        {"MemTotal: 5 kB\nMemFree: 4 kB\n", std::nullopt},
        {"MemAvailable: 12 MB\n", std::nullopt},
        {"MemAvailable: lots kB\n", std::nullopt},
        {"MemAvailable: 99999999999999999999 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(available_from_meminfo(row.text), row.bytes) << row.text;
    const std::optional<std::uint64_t> now = available_memory();
    ASSERT_TRUE(now.has_value());
    EXPECT_LE(*now, *physical_memory());
}

TEST(Budget, DefaultReadsTheEnvironment) {
    ::setenv("VELMORA_MEMORY_MB", " 2048 ", 1);
    EXPECT_EQ(default_budget(), 2048ULL << 20);
    ::setenv("VELMORA_MEMORY_MB", "63", 1);
    EXPECT_EQ(default_budget(), budget_from_physical(physical_memory()));
    ::unsetenv("VELMORA_MEMORY_MB");
    EXPECT_EQ(default_budget(), budget_from_physical(physical_memory()));
}

TEST(Budget, SetBudgetRaisesAndMovesTheGateLimit) {
    WorkGate& gate = work_gate();
    EXPECT_EQ(gate.usage().limit, budget() / 4);
    EXPECT_EQ(set_budget(0), 64 * kMiB);
    EXPECT_EQ(budget(), 64 * kMiB);
    EXPECT_EQ(gate.usage().limit, 16 * kMiB);
    EXPECT_EQ(set_budget(1ULL << 30), 1ULL << 30);
    EXPECT_EQ(gate.usage().limit, 256 * kMiB);
}

// The budget also bounds what the program keeps for reuse: the render pool's frames to a sixteenth of
// it.
TEST(Budget, SetBudgetBoundsWhatIsKeptForReuse) {
    const std::uint64_t was = budget();
    set_budget(640 * kMiB);
    EXPECT_EQ(pipeline::pool::held_limit(), 40 * kMiB);
    set_budget(1536 * kMiB);
    EXPECT_EQ(pipeline::pool::held_limit(), 96 * kMiB);
    set_budget(was);
}

// Photos run side by side as many as wanted while the budget holds them beside the caches and
// what is kept for reuse, at least
// one; a size not known leaves the number wanted.
TEST(Budget, PhotosSideBySideFitTheWorkShare) {
    struct Row {
        std::size_t wanted;
        std::uint64_t each;
        std::uint64_t budget;
        std::size_t want;
    };
    const Row rows[] = {
        {15, 40 * kMiB, 1536 * kMiB, 12},  // the budget binds: 480 MiB of work
        {8, 40 * kMiB, 1536 * kMiB, 8},    // the processors bind
        {15, 147 * kMiB, 1536 * kMiB, 3},  // 12-megapixel photos
        {15, 147 * kMiB, 640 * kMiB, 1},   // not even two fit in 200 MiB: one at a time
        {4, 2048 * kMiB, 1536 * kMiB, 1},  // larger than the whole budget: one at a time
        {0, 30 * kMiB, 1536 * kMiB, 1},    // never none
        {6, 0, 1536 * kMiB, 6},            // not known
    };
    for (const Row& r : rows)
        EXPECT_EQ(photos_side_by_side(r.wanted, r.each, r.budget), r.want)
            << r.wanted << " wanted, " << r.each / kMiB << " MiB each, budget " << r.budget / kMiB << " MiB";
    // A 12-megapixel photo rendered into a 2048-pixel box: its decoded source beside the render.
    EXPECT_EQ(photo_work_bytes(4032, 3024, 50 * kMiB), std::uint64_t{4032} * 3024 * 8 + 50 * kMiB);
    EXPECT_EQ(photo_work_bytes(std::uint64_t{1} << 40, std::uint64_t{1} << 40, 1),
              std::numeric_limits<std::uint64_t>::max());
}

// Starts a background acquire on its own thread; `admitted` turns true once it holds its permit.
struct Waiter {
    std::atomic<bool> admitted{false};
    std::atomic<bool> done{false};
    std::thread thread;
    Waiter(WorkGate& gate, std::uint64_t bytes) {
        thread = std::thread([this, &gate, bytes] {
            as_background([&] {
                Permit p = std::move(gate.acquire(bytes).value());
                admitted = true;
                while (!done) std::this_thread::sleep_for(1ms);
            });
        });
    }
    bool admitted_within(std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        while (!admitted && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return admitted;
    }
    ~Waiter() {
        done = true;
        thread.join();
    }
};

TEST(WorkGate, AcquireWaitsForRoom) {
    WorkGate gate(100);
    Permit sixty = std::move(gate.acquire(60).value());
    {
        Waiter w(gate, 50);
        EXPECT_FALSE(w.admitted_within(50ms));
        sixty.reset();
        EXPECT_TRUE(w.admitted_within(5s));
        EXPECT_EQ(gate.usage(), (GateUsage{50, 100}));
    }
    EXPECT_EQ(gate.usage().held, 0u);
}

TEST(WorkGate, LargeRequestRunsAlone) {
    WorkGate gate(100);
    {
        Permit big = std::move(gate.acquire(300).value());
        EXPECT_EQ(gate.usage(), (GateUsage{300, 100}));
        Waiter w(gate, 1);
        EXPECT_FALSE(w.admitted_within(30ms));
        big.reset();
        EXPECT_TRUE(w.admitted_within(5s));
    }
    EXPECT_EQ(gate.usage().held, 0u);
}

// A request larger than the whole budget (four times the limit) is refused with nothing held, by both
// forms, and takes nothing; the whole budget itself still runs alone.
TEST(WorkGate, RequestLargerThanTheWholeBudgetIsRefused) {
    WorkGate gate(100);
    EXPECT_EQ(gate.most(), 400u);
    for (const bool wait : {true, false}) {
        const auto refused = wait ? gate.acquire(401) : gate.admit(401);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().need, 401u);
        EXPECT_EQ(refused.error().budget, 400u);
        EXPECT_EQ(gate.usage().held, 0u);
    }
    EXPECT_TRUE(gate.acquire(400).has_value());
    EXPECT_FALSE(gate.acquire(UINT64_MAX).has_value());
    // Work on a file read whole asks for its estimate held to the whole budget, never less than the file.
    EXPECT_EQ(gate.file_request(30, 10), 30u);
    EXPECT_EQ(gate.file_request(1000, 50), 400u);
    EXPECT_EQ(gate.file_request(1000, 500), 500u);
    EXPECT_FALSE(gate.acquire(gate.file_request(1000, 500)).has_value());
    WorkGate huge(UINT64_MAX / 2);
    EXPECT_EQ(huge.most(), UINT64_MAX);
    EXPECT_TRUE(huge.admit(UINT64_MAX).has_value());
    // A waiting request is refused once the limit falls below a quarter of it.
    Permit sixty = std::move(gate.acquire(60).value());
    std::optional<bool> admitted;
    std::thread waiter([&] { admitted = gate.acquire(300).has_value(); });
    std::this_thread::sleep_for(30ms);
    gate.set_limit(50);
    waiter.join();
    EXPECT_EQ(admitted, std::optional<bool>(false));
    EXPECT_EQ(gate.usage().held, 60u);
}

// The one wording of a size refused for the memory budget: the need rounded up to a MiB, the budget
// down.
TEST(WorkGate, OverBudgetText) {
    EXPECT_EQ(over_budget_text("BIG.psd", std::uint64_t{8} << 30, 1536 * kMiB),
              "BIG.psd needs 8192 MiB, over the memory budget of 1536 MiB");
    EXPECT_EQ((OverBudget{256 * kMiB + 1, 256 * kMiB}).text("a.jpg"),
              "a.jpg needs 257 MiB, over the memory budget of 256 MiB");
}

TEST(WorkGate, AdmitNeverWaitsButCountsAgainstWaiters) {
    WorkGate gate(100);
    Permit sixty = std::move(gate.acquire(60).value());
    Permit eighty = std::move(gate.admit(80).value());
    EXPECT_EQ(gate.usage().held, 140u);
    {
        Waiter w(gate, 30);
        sixty.reset();  // 80 held: 80 + 30 > 100
        EXPECT_FALSE(w.admitted_within(30ms));
        eighty.reset();
        EXPECT_TRUE(w.admitted_within(5s));
    }
    EXPECT_EQ(gate.usage().held, 0u);
}

TEST(WorkGate, RaisingTheLimitWakesWaiters) {
    WorkGate gate(100);
    Permit sixty = std::move(gate.acquire(60).value());
    Waiter w(gate, 50);
    EXPECT_FALSE(w.admitted_within(30ms));
    gate.set_limit(200);
    EXPECT_TRUE(w.admitted_within(5s));
}

TEST(WorkGate, PermitMovesReturnBytesOnce) {
    WorkGate gate(100);
    Permit a = std::move(gate.acquire(40).value());
    Permit b = std::move(a);
    EXPECT_EQ(a.bytes(), 0u);
    EXPECT_EQ(b.bytes(), 40u);
    a.reset();
    EXPECT_EQ(gate.usage().held, 40u);
    b = std::move(gate.acquire(10).value());  // the 40 go back when b is replaced
    EXPECT_EQ(gate.usage().held, 10u);
}

TEST(Memory, ReleaseHookAndBackgroundFlag) {
    release();  // nothing registered: does nothing
    // The hook stays registered for the rest of the process (later tests release too), so it counts
    // into statics rather than into this test's frame.
    static int first = 0, second = 0;
    set_release_hook([] { ++first; });
    set_release_hook([] { ++second; });
    release();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    // Inside `releasing_once` the releases this thread asks for are held back and made once at the end
    // of the outermost scope; one asked for on another thread meanwhile is made at once.
    const int held = releasing_once([] {
        release();
        release();
        releasing_once([] { release(); });
        EXPECT_EQ(first, 1);
        std::thread([] { release(); }).join();
        EXPECT_EQ(first, 2);
        return 5;
    });
    EXPECT_EQ(held, 5);
    EXPECT_EQ(first, 3);
    releasing_once([] {});  // nothing asked for: nothing released
    EXPECT_EQ(first, 3);
    release();
    EXPECT_EQ(first, 4);

    EXPECT_FALSE(is_background());
    const int r = as_background([] {
        EXPECT_TRUE(is_background());
        as_background([] { EXPECT_TRUE(is_background()); });
        EXPECT_TRUE(is_background());
        return 7;
    });
    EXPECT_EQ(r, 7);
    EXPECT_FALSE(is_background());
}

}  // namespace
}  // namespace vm::preview::memory
