/*
 * Checks that catch_fault runs a callable and hands back either its value or the text of whatever
 * it threw, and that the fault hook is told on the way. The hook is shared by all threads and
 * set_fault_hook returns the one it replaces. So the tests that install a hook keep the earlier
 * one and put it back before the locals their own hook refers to go away. The last test covers
 * hooks that call each other and a fault raised inside a hook.
 */
#include <gtest/gtest.h>

#include <base/fault.hpp>
#include <base/thread.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vm::base::catch_fault;

TEST(FaultGuard, PassesValuesThrough) {
    EXPECT_EQ(catch_fault([] { return 41 + 1; }).value(), 42);
    int touched = 0;
    EXPECT_TRUE(catch_fault([&] { ++touched; }).has_value());
    EXPECT_EQ(touched, 1);
}

TEST(FaultGuard, TurnsThrowsIntoTheirMessage) {
    // An empty hook keeps the expected faults quiet; `silent` holds the hook that was there
    // before, and goes back after the loop.
    auto silent = vm::base::set_fault_hook([](const vm::base::FaultInfo&) {});
    const struct {
        const char* name;
        void (*work)();
        const char* message;
    } cases[] = {
        {"fault", [] { vm::base::fault("zip_map: size mismatch"); }, "zip_map: size mismatch"},
        {"check", [] { VM_CHECK(1 + 1 == 3, "sample: image has no pixels"); }, "sample: image has no pixels"},
        {"std exception", [] { (void)std::vector<int>{}.at(3); }, nullptr},
        {"runtime_error", [] { throw std::runtime_error("boom"); }, "boom"},
        {"owned text", [] { throw std::string("owned"); }, "owned"},
        {"fixed text", [] { throw "fixed"; }, "fixed"},
        {"other payload", [] { throw 17; }, "unknown panic"},
    };
    for (const auto& c : cases) {
        auto r = catch_fault(c.work);
        ASSERT_FALSE(r.has_value()) << c.name;
        // A null message marks a text worded by the standard library, here that of vector::at, so
        // the test asks only that it is not empty.
        if (c.message)
            EXPECT_EQ(r.error(), c.message) << c.name;
        else
            EXPECT_FALSE(r.error().empty()) << c.name;
    }
    vm::base::set_fault_hook(std::move(silent));
}

TEST(FaultGuard, HookSeesFaultOnFaultingThreadWithLocation) {
    struct Seen {
        std::string message, file, thread;
        std::uint32_t line = 0;
    };
    std::vector<Seen> seen;
    // The hook writes to `seen` without a lock: each of the two threads is joined before the next
    // one starts and before the results are read.
    auto previous = vm::base::set_fault_hook([&](const vm::base::FaultInfo& f) {
        seen.push_back({std::string(f.message), std::string(f.file),
                        std::string(vm::base::current_thread_name().value_or("unnamed")), f.line});
    });
    std::uint32_t line = 0;
    std::thread([&] {
        vm::base::set_thread_name("vm-job-3");
        auto r = catch_fault([&] {
            // __LINE__ + 1 names the line of the fault call just below, so the two must stay on
            // neighbouring lines or the location check fails.
            line = __LINE__ + 1;
            vm::base::fault("broken invariant");
        });
        EXPECT_EQ(r.error(), "broken invariant");
    }).join();
    // This thread never sets a name, so the hook finds none and records "unnamed".
    std::thread([&] { (void)catch_fault([] { throw std::runtime_error("unnamed fault"); }); }).join();
    vm::base::set_fault_hook(std::move(previous));

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "broken invariant");
    EXPECT_EQ(seen[0].thread, "vm-job-3");
    EXPECT_NE(seen[0].file.find("fault_test.cpp"), std::string::npos);
    EXPECT_EQ(seen[0].line, line);
    EXPECT_EQ(seen[1].message, "unnamed fault");
    EXPECT_EQ(seen[1].thread, "unnamed");
}

TEST(FaultGuard, HooksChainAndAFaultInsideAHookIsNotReportedAgain) {
    std::vector<std::string> order;
    auto original = vm::base::set_fault_hook([&](const vm::base::FaultInfo&) { order.push_back("first"); });
    auto first = vm::base::set_fault_hook(nullptr);  // take it back to chain it
    // `first` is captured by copy, so the chained hook owns what it calls; `order` is captured by
    // reference.
    vm::base::set_fault_hook([&, first](const vm::base::FaultInfo& f) {
        first(f);
        order.push_back("second");
        vm::base::fault("fault inside the hook");
    });
    // The hook's own fault must neither run the hook again, which would add more entries to
    // `order`, nor replace "outer" as the error returned.
    auto r = catch_fault([] { vm::base::fault("outer"); });
    vm::base::set_fault_hook(std::move(original));
    EXPECT_EQ(r.error(), "outer");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
