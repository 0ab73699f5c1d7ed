// A test-only child process for the crash tests: it opens a library, does one kind of work, and
// kills itself with SIGKILL when the work reaches a named point (or is killed from outside).
//
//   storage_child <dir> snapshot-now <point> <file>         a snapshot at once
//   storage_child <dir> snapshot-background <point> <file>  a background snapshot, two appends, the wait
//   storage_child <dir> drop-folded <point> <file>          the log emptied of the records the snapshot has
//   storage_child <dir> append-loop <seed>                  appends until killed, writing each
//                                                           acknowledged sequence number to stdout
//   storage_child <dir> append-once -                       one append and a snapshot at once
#include <unistd.h>

#include <atomic>
#include <catalog/journal.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "journal_fixtures.hpp"
#include "sys_calls.hpp"

namespace {

using namespace vm::catalog;

// How long a kill point of the background snapshot waits for the appends it is to come after.
constexpr auto kAppendWait = std::chrono::seconds(10);

class KillAt final : public sys::FaultPlan {
  public:
    KillAt(std::string name, std::string file) : name_(std::move(name)), file_(std::move(file)) {}
    void point(std::string_view name, std::string_view file) override {
        if (name != name_ || file != file_) return;
        // The background snapshot's thread can reach its point before the appends made beside it: the
        // kill comes after them, as the case has it, however the threads are scheduled.
        const auto until = std::chrono::steady_clock::now() + kAppendWait;
        while (after_appends_ && !appended_.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(::getpid(), SIGKILL);
    }
    // The kill waits for `appended` (the background snapshot's cases).
    void come_after_appends() { after_appends_ = true; }
    void appended() { appended_.store(true); }

  private:
    std::string name_;
    std::string file_;
    bool after_appends_ = false;
    std::atomic<bool> appended_{false};
};

int fail(const char* what) {
    std::fprintf(stderr, "storage_child: %s\n", what);
    return 2;
}

// Appends operation after operation in batches of 1 to 4, starts a background snapshot now and
// then, and reports each acknowledged sequence number on stdout.
int append_loop(Journal::Opened& lib, std::uint64_t seed) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (std::uint64_t round = 0;; ++round) {
        const std::uint64_t first = lib.journal.seq() + 1;
        const std::uint64_t last = first + next() % 4;
        std::vector<Op> ops = testing::ops_for(first, last);
        if (!lib.journal.append(ops)) return fail("append failed");
        for (auto s = first; s <= last; ++s) {
            if (!lib.catalog.apply_inner(testing::op_for(s))) return fail("apply failed");
        }
        const std::string ack = std::to_string(last) + "\n";
        if (::write(1, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size()))
            return fail("pipe closed");
        if (round % 9 == 4) {
            if (!lib.journal.snapshot_in_background(lib.catalog)) return fail("snapshot did not start");
        }
        if (!lib.journal.poll()) return fail("snapshot failed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return fail("usage: storage_child <dir> <mode> <args>");
    const std::string dir = argv[1], mode = argv[2];
    auto opened = testing::open_library(dir);
    if (!opened) return fail("open failed");
    if (mode == "append-loop") return append_loop(*opened, std::strtoull(argv[3], nullptr, 10));
    if (mode == "append-once") {
        const std::uint64_t next = opened->journal.seq() + 1;
        if (!opened->journal.append(testing::ops_for(next, next))) return fail("append failed");
        if (!opened->catalog.apply_inner(testing::op_for(next))) return fail("apply failed");
        if (!opened->journal.snapshot(opened->catalog)) return fail("snapshot failed");
        return 0;
    }
    if (argc < 5) return fail("a point and a file are needed");
    KillAt plan(argv[3], argv[4]);
    sys::install(&plan);
    Journal& j = opened->journal;
    if (mode == "snapshot-now") {
        if (!j.snapshot(opened->catalog)) return fail("snapshot failed");
    } else if (mode == "snapshot-background") {
        plan.come_after_appends();
        if (!j.snapshot_in_background(opened->catalog)) return fail("snapshot did not start");
        const std::uint64_t first = j.seq() + 1;
        if (!j.append(testing::ops_for(first, first + 1))) return fail("append failed");
        plan.appended();
        if (!j.wait()) return fail("snapshot failed");
    } else if (mode == "drop-folded") {
        auto dropped = j.drop_folded_records();
        if (!dropped || !*dropped) return fail("log not emptied");
    } else {
        return fail("unknown mode");
    }
    return 0;
}
