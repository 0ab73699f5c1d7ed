// Camera cards under temporary volume roots, the watch's listener, launch arguments as import sources,
// and the availability checker with slow and vanishing files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <base/fault.hpp>
#include <chrono>
#include <engine/availability/availability.hpp>
#include <engine/devices/devices.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds a fresh temporary directory for one test. The destructor removes the whole tree, also when
// a failed ASSERT leaves the test early.
struct RootsDir {
    fs::path path;
    RootsDir() {
        std::string pattern = (fs::temp_directory_path() / "vm-devices-XXXXXX").string();
        // mkdtemp writes the final name over the X's in the buffer it is given, so the pattern has
        // to be a mutable string and not the path's own text.
        path = ::mkdtemp(pattern.data());
    }
    ~RootsDir() { fs::remove_all(path); }
};

// Waits up to two seconds for `ready`.
template <class F>
bool eventually(F ready) {
    for (int i = 0; i < 200; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, for a condition that turned true during the final 10 ms sleep.
    return ready();
}

TEST(Devices, CardsUnderTheConfiguredRoots) {
    RootsDir t;
    const fs::path a = t.path / "a";
    const fs::path b = t.path / "b";
    fs::create_directories(a / "CARD" / "DCIM");
    fs::create_directories(a / "OTHER" / "Dcim");  // found by listing, in its own spelling
    fs::create_directories(a / "PLAIN" / "Pictures");
    // Both spellings in one volume must still give one device; the expected entry below carries
    // the DCIM path.
    fs::create_directories(a / "BOTH" / "DCIM");
    fs::create_directories(a / "BOTH" / "dcim");
    fs::create_directory_symlink(a / "CARD", a / "LINK");  // links are not volumes
    fs::create_directories(b / "CAM" / "dcim");
    ::setenv("VELMORA_DEVICE_ROOTS", (a.string() + ":" + b.string() + ":" + a.string()).c_str(), 1);
    // The variable belongs to the whole process, so it is unset straight after the scan, before an
    // ASSERT could return and leave it set for other tests.
    const auto found = devices::scan();
    ::unsetenv("VELMORA_DEVICE_ROOTS");
    // ASSERT and not EXPECT, because the lines below index the four entries.
    ASSERT_EQ(found.size(), 4u);  // the root given twice lists its devices once
    EXPECT_EQ(found[0], (devices::Device{"BOTH", (a / "BOTH" / "DCIM").string(), (a / "BOTH").string()}));
    EXPECT_EQ(found[1], (devices::Device{"CARD", (a / "CARD" / "DCIM").string(), (a / "CARD").string()}));
    EXPECT_EQ(found[2], (devices::Device{"OTHER", (a / "OTHER" / "Dcim").string(), (a / "OTHER").string()}));
    // CAM sorts between BOTH and CARD by name, yet comes last: devices are ordered by name within
    // a root, and the roots keep the order in which they were configured. PLAIN is absent because
    // it has no DCIM folder.
    EXPECT_EQ(found[3], (devices::Device{"CAM", (b / "CAM" / "dcim").string(), (b / "CAM").string()}));
    EXPECT_EQ(json::to_string(devices::to_json({found[1]})),
              "[{\"name\":\"CARD\",\"path\":\"" + (a / "CARD" / "DCIM").string() + "\",\"root\":\"" +
                  (a / "CARD").string() + "\"}]");

    ::setenv("VELMORA_DEVICE_ROOTS", "", 1);
    // A variable that is set but empty names no root, so the scan finds nothing.
    EXPECT_TRUE(devices::scan().empty());
    ::unsetenv("VELMORA_DEVICE_ROOTS");
}

TEST(Devices, TheListenerHearsOfChangesOnly) {
    // The scan lambda reads this plain vector by reference, from the watch's own thread on the
    // first scan. The test changes it only after the listener has reported that scan.
    std::vector<devices::Device> shown{{"CARD", "/v/CARD/DCIM", "/v/CARD"}};
    // Atomic, because the first scan and its listener call run on another thread while the test
    // polls the counts.
    std::atomic<int> scans{0};
    std::atomic<int> heard{0};
    devices::DeviceWatch watch([&] {
        ++scans;
        return shown;
    });
    watch.set_listener([&] { ++heard; });
    EXPECT_TRUE(watch.get().empty());  // never scanned: the first rescan starts in the background
    ASSERT_TRUE(eventually([&] { return heard == 1; }));
    EXPECT_EQ(watch.get().size(), 1u);
    EXPECT_EQ(scans, 1);  // within 2 s: no new rescan
    // Called directly, the scan is over and any listener call made by the time it returns, so the
    // counts are checked without waiting.
    watch.scan_now();
    EXPECT_EQ(heard, 1);  // the same list
    shown.clear();
    watch.scan_now();
    EXPECT_EQ(heard, 2);  // the card went away
}

TEST(Devices, AFaultingScanEndsOnlyThatScan) {
    std::atomic<int> scans{0};
    std::atomic<int> heard{0};
    devices::DeviceWatch watch([&]() -> std::vector<devices::Device> {
        // The post-increment yields the old count: the first scan sees 0 and faults, the second
        // sees 1 and returns the card.
        if (scans++ == 0) base::fault("the scan broke");
        return {{"CARD", "/v/CARD/DCIM", "/v/CARD"}};
    });
    watch.set_listener([&] { ++heard; });
    EXPECT_TRUE(watch.get().empty());  // starts the scan that faults
    // The poll has to call get() itself. The faulted scan never reaches the listener, and it is a
    // later get() that starts the next scan.
    ASSERT_TRUE(eventually([&] {
        watch.get();  // asks again once the faulted scan is no longer running
        return heard == 1;
    }));
    // One faulted scan and one good one: the many polls in between started no others.
    EXPECT_EQ(scans, 2);
    EXPECT_EQ(watch.get().size(), 1u);
}

// A listener that throws ends its call, not the program: the scan's thread runs under the guard.
TEST(Devices, AThrowingListenerLeavesTheProgramRunning) {
    // In this style the child process runs the test binary afresh instead of going on from a fork,
    // which matters where threads are in use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only if the child exits with code 0 and its error output contains the listener's
    // message. An exception escaping a thread would call std::terminate, and the child would end
    // by a signal instead.
    EXPECT_EXIT(
        {
            std::atomic<int> heard{0};
            devices::DeviceWatch watch([] {
                return std::vector<devices::Device>{{"CARD", "/v/CARD/DCIM", "/v/CARD"}};
            });
            watch.set_listener([&] {
                // Counted before the throw, so the waiting side can see 1 while the exception is
                // still on its way; the pause after the wait covers that gap.
                ++heard;
                throw std::runtime_error("the listener broke");
            });
            (void)watch.get();
            const bool called = eventually([&] { return heard == 1; });
            std::this_thread::sleep_for(100ms);  // the throw has left the listener
            std::exit(called && watch.get().size() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "the listener broke");
}

TEST(LaunchPath, ArgumentsBecomeSourcesOrRefusals) {
    using Kind = import::LaunchPathOutcome::Kind;
    RootsDir t;
    // Passed in as the home folder, so the refusal of a whole home does not depend on who runs the
    // test.
    const fs::path home = t.path / "home";
    fs::create_directories(home);
    struct Row {
        std::string argument;
        std::optional<fs::path> working;
        import::LaunchPathOutcome want;
    };
    // A blank argument gives the default outcome. Paths are tidied as text, since the named
    // folders need not exist: /Users/me/Pictures/a/../b/./ becomes /Users/me/Pictures/b. The
    // refusals for the home folder and the root also carry the tidied path.
    for (const Row& r : std::initializer_list<Row>{
             {"   ", std::nullopt, {}},
             {"photos/a.jpg",
              std::nullopt,
              {Kind::Refused, "photos/a.jpg", "a relative path, and the working folder is unknown"}},
             {"photos/a.jpg", fs::path("/w"), {Kind::Import, "/w/photos/a.jpg", ""}},
             {"/Users/me/Pictures/a/../b/./", std::nullopt, {Kind::Import, "/Users/me/Pictures/b", ""}},
             {home.string() + "/", std::nullopt, {Kind::Refused, home.string(), "the whole home folder"}},
             {"/", std::nullopt, {Kind::Refused, "/", "a whole drive"}},
         })
        EXPECT_EQ(import::launch_path(r.argument, r.working, home), r.want) << r.argument;
}

TEST(Availability, DirectAnswersAtOnceAndTheBackgroundNeverBlocks) {
    RootsDir t;
    const fs::path file = t.path / "a.jpg";
    std::ofstream(file) << "x";
    // Without run_in_background the test runs inside the call, so the very first question gets a
    // real answer.
    originals::Availability direct;
    EXPECT_EQ(direct.exists(file.string()), true);
    EXPECT_TRUE(direct.is_offline((t.path / "gone.jpg").string()));
    // The link itself exists but its target does not, and that counts as offline.
    fs::create_symlink(t.path / "nowhere", t.path / "broken.jpg");
    EXPECT_TRUE(direct.is_offline((t.path / "broken.jpg").string()));

    // A test that takes a second: asking never waits for it, and a path asked many times is tested once.
    std::atomic<int> tests{0};
    std::atomic<int> called{0};
    originals::Availability slow(
        [&](const std::string&) {
            ++tests;
            std::this_thread::sleep_for(1s);
            return true;
        },
        originals::Availability::kFresh);
    slow.run_in_background([&] { ++called; });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(slow.exists("/slow.jpg"), std::nullopt);
    // No answer yet is not the same as missing: a path counts as offline only after a test has
    // said no.
    EXPECT_FALSE(slow.is_offline("/slow.jpg"));
    // The limit is half of one test's duration, so a single call that waited for the test would
    // break it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    ASSERT_TRUE(eventually([&] { return called == 1; }));
    EXPECT_EQ(slow.exists("/slow.jpg"), true);
    EXPECT_EQ(tests, 1);
}

TEST(Availability, AVanishedFileTurnsNoOnceItsResultIsOld) {
    RootsDir t;
    const fs::path file = t.path / "a.jpg";
    std::ofstream(file) << "x";
    std::atomic<int> called{0};
    constexpr auto kFreshForTest = 300ms;  // stands in for the 15 s
    originals::Availability checker(&originals::fs_exists, kFreshForTest);
    checker.run_in_background([&] { ++called; });
    EXPECT_EQ(checker.exists(file.string()), std::nullopt);
    ASSERT_TRUE(eventually([&] { return called == 1; }));
    // Removed only after the first result is in, so that result is a yes.
    fs::remove(file);
    EXPECT_EQ(checker.exists(file.string()), true);  // still fresh
    std::this_thread::sleep_for(kFreshForTest);
    // An old result is still handed out while the new test runs. The no shows only after the
    // second callback.
    EXPECT_EQ(checker.exists(file.string()), true);  // old: answered, and tested again
    ASSERT_TRUE(eventually([&] { return called == 2; }));
    EXPECT_EQ(checker.exists(file.string()), false);
    EXPECT_TRUE(checker.is_offline(file.string()));
}

TEST(Availability, AFaultingTestLeavesThePathUnansweredAndTheCheckerWorking) {
    std::atomic<int> called{0};
    originals::Availability checker(
        [&](const std::string& path) {
            if (path == "/bad.jpg") base::fault("the test broke");
            return true;
        },
        originals::Availability::kFresh);
    checker.run_in_background([&] { ++called; });
    EXPECT_EQ(checker.exists("/bad.jpg"), std::nullopt);
    // A faulted test makes no callback, so there is nothing to poll for and a fixed pause has to
    // do.
    std::this_thread::sleep_for(100ms);  // the thread has met the fault
    EXPECT_EQ(checker.exists("/good.jpg"), std::nullopt);
    // The count is 1 and not 2: only the good path's test reported. That it ran at all shows the
    // thread outlived the fault.
    ASSERT_TRUE(eventually([&] { return called == 1; }));
    EXPECT_EQ(checker.exists("/good.jpg"), true);
    EXPECT_EQ(checker.exists("/bad.jpg"), std::nullopt);  // asked again, still no result
}

}  // namespace
}  // namespace vm::engine
