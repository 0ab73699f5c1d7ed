// A process killed at every step of a snapshot and of a log trim, and at random while appending:
// every reopen succeeds and holds every acknowledged change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <catalog/journal.hpp>
#include <csignal>
#include <random>

#include "journal_fixtures.hpp"
#include "storage_fixtures.hpp"

extern char** environ;

namespace vm::catalog {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace journal_crash_test {
namespace {

using testing::line_for;
using testing::make_library;
using testing::open_library;
using testing::read_file;
using testing::ScratchDir;
using testing::state_after;

// A running child process with its stdout on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

// Starts the child with `args`; its output stream `fd` (1 or 2) goes to the pipe, and `env` replaces
// the environment when given.
Child spawn(const std::vector<std::string>& args, int fd = 1, char** env = environ) {
    int pipefd[2];
    EXPECT_EQ(::pipe(pipefd), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], fd);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<char*> argv;
    std::string exe = VM_STORAGE_CHILD;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    EXPECT_EQ(posix_spawn(&c.pid, exe.c_str(), &actions, nullptr, argv.data(), env), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    c.out = pipefd[0];
    return c;
}

// Waits for the child; true when it died by SIGKILL.
bool killed(Child& c) {
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ::close(c.out);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::string lines(std::uint64_t first, std::uint64_t last) {
    std::string out;
    for (auto s = first; s <= last; ++s) out += line_for(s);
    return out;
}

void expect_reopens_to(const ScratchDir& dir, std::uint64_t seq, const std::string& why) {
    auto opened = open_library(dir.path());
    ASSERT_TRUE(opened) << why << ": " << opened.error().message();
    EXPECT_EQ(opened->journal.seq(), seq) << why;
    EXPECT_EQ(opened->catalog.to_snapshot(), state_after(seq)) << why;
    EXPECT_FALSE(opened->report.damaged) << why;
    EXPECT_EQ(opened->report.torn_bytes + opened->report.partial, 0u) << why;
}

TEST(JournalCrash, KilledDuringASnapshotAtOnce) {
    struct Case {
        const char* point;
        const char* file;
        std::uint64_t snapshot_seq;  // of the snapshot found afterwards
    };
    const Case cases[] = {
        {"temp-written", "catalog.snap", 5},  // the new snapshot in its temporary file only
        {"renamed", "catalog.snap", 30},      // renamed, before the folder sync
        {"log-reset", "catalog.log", 30},     // after the snapshot, before the log restarts
        {"temp-written", "catalog.log", 30},  // the empty log in its temporary file only
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        make_library(dir.path(), 5, lines(6, 30));
        Child child = spawn({dir.path().string(), "snapshot-now", c.point, c.file});
        const std::string why = std::string(c.point) + " " + c.file;
        ASSERT_TRUE(killed(child)) << why;
        auto snap = read_file(dir / "catalog.snap");
        ASSERT_TRUE(snap);
        EXPECT_EQ(*snap, journal::snapshot_text(c.snapshot_seq, testing::catalog_after(c.snapshot_seq)))
            << why;
        expect_reopens_to(dir, 30, why);
    }
}

TEST(JournalCrash, KilledWhileTrimmingAfterABackgroundSnapshot) {
    struct Case {
        const char* point;
        const char* file;
        std::string log;  // the log found afterwards
    };
    const Case cases[] = {
        {"renamed", "catalog.snap", lines(6, 32)},      // the snapshot in place, the log untouched
        {"log-trim", "catalog.log", lines(6, 32)},      // before the trim
        {"temp-written", "catalog.log", lines(6, 32)},  // during the trim
        {"renamed", "catalog.log", lines(31, 32)},      // the trimmed log in place
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        make_library(dir.path(), 5, lines(6, 30));
        Child child = spawn({dir.path().string(), "snapshot-background", c.point, c.file});
        const std::string why = std::string(c.point) + " " + c.file;
        ASSERT_TRUE(killed(child)) << why;
        EXPECT_EQ(read_file(dir / "catalog.log"), c.log) << why;
        expect_reopens_to(dir, 32, why);
    }
}

// Emptying a log of records the snapshot already has, killed at each step: the reopen holds them all.
TEST(JournalCrash, KilledWhileDroppingFoldedRecords) {
    struct Case {
        const char* point;
        const char* file;
        std::string log;  // the log found afterwards
    };
    const Case cases[] = {
        {"log-reset", "catalog.log", lines(6, 30)},     // before the empty log is written
        {"temp-written", "catalog.log", lines(6, 30)},  // the empty log in its temporary file only
        {"renamed", "catalog.log", ""},                 // the empty log in place
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        make_library(dir.path(), 30, lines(6, 30));
        Child child = spawn({dir.path().string(), "drop-folded", c.point, c.file});
        const std::string why = std::string(c.point) + " " + c.file;
        ASSERT_TRUE(killed(child)) << why;
        EXPECT_EQ(read_file(dir / "catalog.log"), c.log) << why;
        EXPECT_EQ(read_file(dir / "catalog.snap"), journal::snapshot_text(30, testing::catalog_after(30)))
            << why;
        expect_reopens_to(dir, 30, why);
    }
}

// A child appends and reports every acknowledged change; it is killed at random moments (also
// during background snapshots and trims). Every reopen succeeds, repairs nothing but a torn last
// record, and holds every acknowledged change.
TEST(JournalCrash, RandomKillsLoseNothingAcknowledged) {
    ScratchDir dir;
    std::mt19937 rng(20261216);
    std::uint64_t acknowledged = 0;
    std::uint64_t reopened = 0;  // the last reopen's sequence number
    for (int run = 0; run < 12; ++run) {
        Child child = spawn({dir.path().string(), "append-loop", std::to_string(run)});
        // The kill falls at a random moment after the first acknowledged change, so that it hits
        // appends and snapshots rather than the opening.
        std::string received;
        char buf[4096];
        auto read_some = [&](int timeout_ms) {
            pollfd p{child.out, POLLIN, 0};
            if (::poll(&p, 1, timeout_ms) <= 0) return false;
            const ssize_t n = ::read(child.out, buf, sizeof buf);
            if (n <= 0) return false;
            received.append(buf, static_cast<std::size_t>(n));
            return true;
        };
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (received.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
            if (!read_some(100) && ::waitpid(child.pid, nullptr, WNOHANG) != 0) break;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(rng() % 40);
        while (std::chrono::steady_clock::now() < deadline) read_some(1);
        ::kill(child.pid, SIGKILL);
        for (ssize_t n; (n = ::read(child.out, buf, sizeof buf)) > 0;)
            received.append(buf, static_cast<std::size_t>(n));
        ASSERT_TRUE(killed(child)) << "run " << run << ": the child ended on its own";
        for (std::size_t at = 0, end; (end = received.find('\n', at)) != std::string::npos; at = end + 1)
            acknowledged = std::max<std::uint64_t>(acknowledged, std::stoull(received.substr(at, end - at)));

        auto opened = open_library(dir.path());
        ASSERT_TRUE(opened) << "run " << run << ": " << opened.error().message();
        EXPECT_FALSE(opened->report.damaged) << "run " << run;
        EXPECT_EQ(opened->report.partial, 0u) << "run " << run;
        EXPECT_GE(opened->journal.seq(), acknowledged) << "run " << run;
        // Beyond that, at most the one batch (of up to four) that was durable when the child died unreported.
        EXPECT_LE(opened->journal.seq(), std::max(acknowledged, reopened) + 4) << "run " << run;
        reopened = opened->journal.seq();
        EXPECT_EQ(opened->catalog.to_snapshot(), state_after(opened->journal.seq())) << "run " << run;
    }
    EXPECT_GT(acknowledged, 12u);
}

// VELMORA_PROFILE set, even to the empty text, prints a timing line per append and per snapshot.
TEST(JournalCrash, ProfilingLinesWhenAskedFor) {
    for (bool set : {true, false}) {
        ScratchDir dir;
        make_library(dir.path(), 5, "");
        std::string profile = "VELMORA_PROFILE=";
        std::vector<char*> env = {profile.data(), nullptr};
        if (!set) env[0] = nullptr;
        Child child = spawn({dir.path().string(), "append-once", "-"}, 2, env.data());
        std::string err;
        char buf[4096];
        for (ssize_t n; (n = ::read(child.out, buf, sizeof buf)) > 0;)
            err.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.out);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        const bool append_line =
            err.find("catalog: append 1 op(s), " + std::to_string(line_for(6).size()) + " B: ") == 0;
        const bool snapshot_line = err.find("\ncatalog: snapshot of 1 records, ") != std::string::npos &&
                                   err.find(", blocking ") != std::string::npos;
        EXPECT_EQ(append_line, set) << err;
        EXPECT_EQ(snapshot_line, set) << err;
        if (!set) {
            EXPECT_EQ(err, "");
        }
    }
}

}  // namespace
}  // namespace journal_crash_test
}  // namespace vm::catalog
