// The program's resident memory around single commands, read from /proc while the built program runs
// without a window: what a command takes while it runs goes back to the system once it has answered.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <base/sanitizers.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <json/value.hpp>
#include <string>
#include <thread>

#include "driven_library.hpp"

namespace vm::app::memory_program_test {
namespace {

using testing::Remote;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// How far above its level before a command the program may stay once the command has answered: the
// parameter's text and tree take some 45 MiB while it is read, and all but a little goes back.
constexpr std::uint64_t kKeptAfterCommand = 16 * kMiB;
// Ids "1000000,1000001,…": a parameter of about 3.8 MB.
constexpr std::size_t kArrayItems = 520'000;
constexpr std::uint64_t kFirstId = 1'000'000;
// The program settles after its start within this.
constexpr auto kSettle = std::chrono::seconds(3);
// How long the program may take to give the memory back on a loaded machine.
constexpr auto kGiveBack = std::chrono::seconds(10);
constexpr auto kPollGap = std::chrono::milliseconds(100);

// The resident bytes of process `pid` ("VmRSS" of its status file); 0 when unreadable.
std::uint64_t resident_bytes(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// The resident bytes once they are at most `limit`, or the last reading after kGiveBack.
std::uint64_t resident_within(pid_t pid, std::uint64_t limit) {
    const auto deadline = std::chrono::steady_clock::now() + kGiveBack;
    std::uint64_t now = resident_bytes(pid);
    while (now > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollGap);
        now = resident_bytes(pid);
    }
    return now;
}

// Under a sanitizer's heap, the blocks a command frees wait in the address sanitizer's quarantine (256 MiB
// of them) before they are reused or given back, and its allocator gives free pages back only at an
// interval: the program runs with no quarantine and that interval short, so that the bound measures what
// the command keeps, as in the release tree.
constexpr std::string_view kSanitizerHeapOptions =
    "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=100";

TEST(MemoryProgram, ACommandWithALargeParameterGivesItsMemoryBack) {
    testing::DrivenLibrary lib;
    if constexpr (base::kSanitizerHeap) {
        const char* given = std::getenv("ASAN_OPTIONS");
        lib.env.push_back(
            fmt::format("ASAN_OPTIONS={}{}{}", given ? given : "", given ? ":" : "", kSanitizerHeapOptions));
    }
    Remote remote(lib);
    ASSERT_TRUE(remote.client);
    const pid_t pid = remote.program->pid();
    remote.ok("library.info");
    std::this_thread::sleep_for(kSettle);
    const std::uint64_t before = resident_bytes(pid);
    ASSERT_GT(before, 0U);
    std::string ids;
    ids.reserve(kArrayItems * 8);
    for (std::size_t i = 0; i < kArrayItems; ++i) ids += fmt::format("{}{}", i ? "," : "", kFirstId + i);
    // Each command reads the whole parameter and answers: the journal's list keeps a short copy of it,
    // the preview build finds none of the photos. Each is sent again, so that a later parse takes the
    // heap's trimmed pages; every time the program comes back to where it was before the first.
    struct Case {
        const char* command;
        const char* params;
    };
    const Case cases[] = {
        {"journal.list", R"({{"ids":[{}]}})"},
        {"library.buildPreviews", R"({{"ids":[{}],"wait":true}})"},
    };
    constexpr int kRepeats = 3;
    for (const Case& c : cases) {
        for (int round = 0; round < kRepeats; ++round) {
            const json::Value reply = remote.call(c.command, fmt::format(fmt::runtime(c.params), ids));
            const json::Value* ok = reply.find("ok");
            ASSERT_TRUE(ok && *ok == json::Value(true)) << c.command;
            const std::uint64_t after = resident_within(pid, before + kKeptAfterCommand);
            EXPECT_LE(after, before + kKeptAfterCommand)
                << c.command << " (time " << round + 1 << "): resident " << before / kMiB
                << " MiB before the commands, " << after / kMiB << " MiB after it";
        }
    }
    remote.quit();
}

}  // namespace
}  // namespace vm::app::memory_program_test
