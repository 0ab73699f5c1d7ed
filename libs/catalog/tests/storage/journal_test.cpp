// Appends, snapshots and log trimming, with failing system calls and a full disk.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <catalog/journal.hpp>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "journal_fixtures.hpp"
#include "sample_catalog.hpp"
#include "storage_fixtures.hpp"

namespace vm::catalog {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace journal_test {
namespace {

using testing::line_for;
using testing::make_library;
using testing::open_library;
using testing::ops_for;
using testing::read_file;
using testing::ScratchDir;
using testing::ScriptedFaults;
using testing::state_after;

std::string lines(std::uint64_t first, std::uint64_t last) {
    std::string out;
    for (auto s = first; s <= last; ++s) out += line_for(s);
    return out;
}

// A library whose snapshot holds the first `snap` operations and whose log holds up to `last`.
Journal::Opened library_at(const ScratchDir& dir, std::uint64_t snap, std::uint64_t last) {
    make_library(dir.path(), snap, lines(snap + 1, last));
    auto opened = open_library(dir.path());
    EXPECT_TRUE(opened);
    return std::move(*opened);
}

TEST(Journal, AnAppendWritesConsecutiveRecordsInOneWriteAndOneSync) {
    ScratchDir dir;
    auto lib = library_at(dir, 5, 41);
    ScriptedFaults counter;
    ASSERT_TRUE(lib.journal.append(ops_for(42, 44)));
    EXPECT_EQ(counter.calls(sys::Call::Write), 1);
    EXPECT_EQ(counter.calls(sys::Call::Sync), 1);
    EXPECT_EQ(lib.journal.seq(), 44u);
    EXPECT_EQ(lib.journal.records(), 39u);
    EXPECT_EQ(read_file(dir / "catalog.log"), lines(6, 44));
    EXPECT_EQ(lib.journal.bytes(), lines(6, 44).size());
    EXPECT_EQ(lib.journal.stats().appends, 1u);
    ASSERT_TRUE(lib.journal.append({}));
    EXPECT_EQ(lib.journal.stats().appends, 1u);
}

// A failed append leaves the counters as they were and the log at its last good length; the retry
// writes the same sequence numbers, and nothing acknowledged is lost.
TEST(Journal, FailedAppendsAreCutBackAndRetriedWithTheSameNumbers) {
    struct Case {
        const char* name;
        std::vector<std::pair<sys::Call, int>> faults;
        bool cut_back_pending;
    };
    const std::vector<Case> cases = {
        {"the write fails", {{sys::Call::Write, ENOSPC}}, false},
        {"the sync fails after the bytes reached the file", {{sys::Call::Sync, EIO}}, false},
        {"the sync and the cut-back fail", {{sys::Call::Sync, EIO}, {sys::Call::Truncate, EIO}}, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        auto lib = library_at(dir, 5, 41);
        const std::string log_before = lines(6, 41);
        {
            ScriptedFaults faults;
            testing::LogCapture capture;
            for (auto [call, err] : c.faults) faults.fail_on(call, err);
            auto r = lib.journal.append(ops_for(42, 44));
            if (c.cut_back_pending) {
                EXPECT_EQ(capture.lines(),
                          std::vector<std::string>{"ERROR catalog: can't cut the log back after a failed "
                                                   "append: Input/output error (os error 5)"});
            } else {
                EXPECT_TRUE(capture.lines().empty());
            }
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, CatalogError::Kind::Storage) << c.name;
            EXPECT_EQ(lib.journal.seq(), 41u) << c.name;
            EXPECT_EQ(lib.journal.records(), 36u) << c.name;
            EXPECT_EQ(lib.journal.bytes(), log_before.size()) << c.name;
            EXPECT_EQ(lib.journal.cut_back_pending(), c.cut_back_pending) << c.name;
            EXPECT_EQ(lib.journal.stats().appends, 0u);
        }
        if (!c.cut_back_pending) {
            EXPECT_EQ(read_file(dir / "catalog.log"), log_before) << c.name;
        }
        ASSERT_TRUE(lib.journal.append(ops_for(42, 44))) << c.name;
        EXPECT_FALSE(lib.journal.cut_back_pending());
        EXPECT_EQ(read_file(dir / "catalog.log"), lines(6, 44)) << c.name;
        auto again = open_library(dir.path());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->catalog.to_snapshot(), state_after(44)) << c.name;
        EXPECT_EQ(again->report.partial + again->report.torn_bytes, 0u) << c.name;
    }
}

// A real full disk: a small tmpfs holding the library. Appends fail once it is full, the failed
// bytes are cut back, and after space is freed the same operations go in with the same numbers.
TEST(Journal, AFullDiskLosesNothingAcknowledged) {
    ScratchDir outer;
    const auto mount = outer / "disk";
    std::filesystem::create_directory(mount);
    std::string why;
    if (!testing::mount_small_tmpfs(mount, 256 * 1024, why)) GTEST_SKIP() << why;
    struct Unmount {
        std::filesystem::path p;
        ~Unmount() { testing::unmount(p); }
    } unmount{mount};
    testing::write_file(mount / "ballast", std::string(64 * 1024, 'b'));
    auto opened = open_library(mount);
    ASSERT_TRUE(opened);
    Journal& j = opened->journal;
    std::uint64_t acknowledged = 0;
    CatalogResult<void> last;
    const std::string big_folder(3000, 'f');
    auto op_at = [&](std::uint64_t s) {
        return s <= 5 ? testing::op_for(s)
                      : Op{Op::SetBrowsed{fmt::format("{}{}", big_folder, s), std::nullopt}};
    };
    for (std::uint64_t s = 1; s < 1000; ++s) {
        std::vector<Op> one;
        one.push_back(op_at(s));
        last = j.append(one);
        if (!last) break;
        acknowledged = s;
    }
    ASSERT_FALSE(last) << "the disk never filled";
    EXPECT_EQ(last.error().message(), "catalog storage: No space left on device (os error 28)");
    EXPECT_EQ(j.seq(), acknowledged);
    EXPECT_EQ(std::filesystem::file_size(mount / "catalog.log"), j.bytes());
    std::filesystem::remove(mount / "ballast");
    std::vector<Op> retry;
    retry.push_back(op_at(acknowledged + 1));
    ASSERT_TRUE(j.append(retry));
    EXPECT_EQ(j.seq(), acknowledged + 1);
    auto again = open_library(mount);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->journal.seq(), acknowledged + 1);
    EXPECT_EQ(again->report.applied, acknowledged + 1);
    EXPECT_EQ(again->report.torn_bytes + again->report.partial, 0u);
}

TEST(Journal, ABackgroundSnapshotKeepsTheRecordsAppendedMeanwhile) {
    ScratchDir dir;
    auto lib = library_at(dir, 5, 44);
    Catalog cat = testing::catalog_after(44);
    ASSERT_TRUE(lib.journal.snapshot_in_background(cat));
    EXPECT_TRUE(lib.journal.snapshot_running());
    EXPECT_FALSE(lib.journal.snapshot_due());
    ASSERT_TRUE(lib.journal.snapshot_in_background(cat));  // one at a time: nothing happens
    ASSERT_TRUE(lib.journal.append(ops_for(45, 46)));
    EXPECT_TRUE(lib.journal.stats().snapshot_running);
    ASSERT_TRUE(lib.journal.wait());
    EXPECT_FALSE(lib.journal.snapshot_running());
    EXPECT_EQ(read_file(dir / "catalog.log"), lines(45, 46));
    EXPECT_EQ(lib.journal.records(), 2u);
    EXPECT_EQ(lib.journal.bytes(), lines(45, 46).size());
    EXPECT_EQ(lib.journal.snap_seq(), 44u);
    EXPECT_EQ(read_file(dir / "catalog.snap"), journal::snapshot_text(44, cat));
    const PersistStats stats = lib.journal.stats();
    EXPECT_EQ(stats.snapshots, 1u);
    ASSERT_TRUE(stats.last_snapshot);
    EXPECT_TRUE(stats.last_snapshot->background);
    EXPECT_EQ(stats.last_snapshot->records, 39u);
    EXPECT_EQ(stats.last_snapshot->bytes, journal::snapshot_text(44, cat).size());
    auto again = open_library(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->catalog.to_snapshot(), state_after(46));
}

TEST(Journal, PollCompletesASnapshotOnceItsThreadHasEnded) {
    ScratchDir dir;
    auto lib = library_at(dir, 5, 10);
    EXPECT_EQ(lib.journal.poll(), false);
    ASSERT_TRUE(lib.journal.snapshot_in_background(testing::catalog_after(10)));
    bool done = false;
    for (int i = 0; i < 2000 && !done; ++i) {
        auto p = lib.journal.poll();
        ASSERT_TRUE(p);
        done = *p;
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(read_file(dir / "catalog.log"), "");
    EXPECT_EQ(lib.journal.records(), 0u);
}

TEST(Journal, ASnapshotAtOnceCoversTheUnloggedOperations) {
    ScratchDir dir;
    auto lib = library_at(dir, 5, 44);
    ASSERT_TRUE(lib.journal.snapshot_with_unlogged(testing::catalog_after(47), 3));
    EXPECT_EQ(lib.journal.seq(), 47u);
    EXPECT_EQ(lib.journal.snap_seq(), 47u);
    EXPECT_EQ(read_file(dir / "catalog.log"), "");
    EXPECT_EQ(read_file(dir / "catalog.snap"), journal::snapshot_text(47, testing::catalog_after(47)));
    EXPECT_EQ(lib.journal.stats().last_snapshot->records, 39u);
    EXPECT_FALSE(lib.journal.stats().last_snapshot->background);
    ASSERT_TRUE(lib.journal.append(ops_for(48, 48)));
    auto again = open_library(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->catalog.to_snapshot(), state_after(48));
}

// A log that holds only records the snapshot has (a snapshot written, then the log not restarted) is
// emptied by one small write; one with a record past the snapshot, or with a snapshot running, is left
// as it is. The snapshot itself is never written.
TEST(Journal, DroppingFoldedRecordsEmptiesOnlyALogTheSnapshotHolds) {
    struct Case {
        const char* name;
        std::uint64_t snap;
        std::string log;
        bool running;  // a background snapshot under way
        bool dropped;
    };
    const Case cases[] = {
        {"only folded records", 30, lines(6, 30), false, true},
        {"an empty log", 30, "", false, true},
        {"a record past the snapshot", 29, lines(6, 30), false, false},
        {"a snapshot running", 30, lines(6, 30), true, false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        make_library(dir.path(), c.snap, c.log);
        auto lib = open_library(dir.path());
        ASSERT_TRUE(lib) << c.name;
        if (c.running) {
            ASSERT_TRUE(lib->journal.snapshot_in_background(lib->catalog)) << c.name;
        }
        const auto snapshot = read_file(dir / "catalog.snap");
        std::optional<bool> dropped;
        int renames = 0;
        {
            ScriptedFaults counter;
            auto r = lib->journal.drop_folded_records();
            ASSERT_TRUE(r) << c.name;
            dropped = *r;
            renames = counter.calls(sys::Call::Rename);
        }
        ASSERT_TRUE(lib->journal.wait()) << c.name;
        EXPECT_EQ(dropped, c.dropped) << c.name;
        EXPECT_EQ(renames, c.dropped && !c.log.empty() ? 1 : 0) << c.name;
        if (!c.running) {
            EXPECT_EQ(read_file(dir / "catalog.snap"), snapshot) << c.name;
            EXPECT_EQ(read_file(dir / "catalog.log"), c.dropped ? "" : c.log) << c.name;
        }
        if (c.dropped) {
            EXPECT_EQ(lib->journal.records(), 0u) << c.name;
        }
        auto again = open_library(dir.path());
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(again->journal.seq(), 30u) << c.name;
        EXPECT_EQ(again->catalog.to_snapshot(), state_after(30)) << c.name;
    }
}

TEST(Journal, SnapshotDueAtTheRecordAndByteLimits) {
    ScratchDir dir;
    auto lib = library_at(dir, 5, 5);
    ASSERT_TRUE(lib.journal.append(ops_for(6, 2004)));  // 1999 records
    EXPECT_FALSE(lib.journal.snapshot_due());
    ASSERT_TRUE(lib.journal.append(ops_for(2005, 2005)));
    EXPECT_TRUE(lib.journal.snapshot_due());
    ASSERT_TRUE(lib.journal.snapshot(testing::catalog_after(2005)));
    EXPECT_FALSE(lib.journal.snapshot_due());

    // One record one byte short of 16 MiB, then one byte more.
    const std::string probe = journal::encode_record(2006, Op{Op::SetBrowsed{"", std::nullopt}}) + "\n";
    const std::size_t pad = Journal::kMaxBytes - 1 - probe.size();
    std::vector<Op> big;
    big.push_back(Op{Op::SetBrowsed{std::string(pad, 'x'), std::nullopt}});
    ASSERT_TRUE(lib.journal.append(big));
    EXPECT_EQ(lib.journal.bytes(), Journal::kMaxBytes - 1);
    EXPECT_FALSE(lib.journal.snapshot_due());
    std::vector<Op> tiny;
    tiny.push_back(Op{Op::SetBrowsed{"", std::nullopt}});
    ASSERT_TRUE(lib.journal.snapshot(testing::catalog_after(5)));  // back to an empty log
    big[0] = Op{Op::SetBrowsed{std::string(pad + 1, 'x'), std::nullopt}};
    ASSERT_TRUE(lib.journal.append(big));
    EXPECT_EQ(lib.journal.bytes(), Journal::kMaxBytes);
    EXPECT_TRUE(lib.journal.snapshot_due());
}

// A snapshot that cannot be written leaves the log whole and holds off the next try until 2000
// more records, even with a log far beyond 16 MiB.
TEST(Journal, AFailedSnapshotHoldsOffTheNextOne) {
    ScratchDir dir;
    auto lib = library_at(dir, 5, 5);
    ASSERT_TRUE(lib.journal.append(ops_for(6, 2105)));  // 2100 records
    const std::string log = read_file(dir / "catalog.log").value();
    {
        ScriptedFaults faults;
        faults.fail_on(sys::Call::Rename, EIO);
        ASSERT_FALSE(lib.journal.snapshot(testing::catalog_after(2105)));
    }
    EXPECT_EQ(lib.journal.stats().failed_snapshots, 1u);
    EXPECT_EQ(lib.journal.retry_at(), 4100u);
    EXPECT_EQ(read_file(dir / "catalog.log"), log);
    EXPECT_EQ(read_file(dir / "catalog.snap"), journal::snapshot_text(5, testing::catalog_after(5)));
    std::vector<Op> big;
    big.push_back(Op{Op::SetBrowsed{std::string(20u << 20, 'x'), std::nullopt}});
    ASSERT_TRUE(lib.journal.append(big));
    EXPECT_FALSE(lib.journal.snapshot_due());
    ASSERT_TRUE(lib.journal.append(ops_for(2107, 4104)));  // 4099 records
    EXPECT_EQ(lib.journal.records(), 4099u);
    EXPECT_FALSE(lib.journal.snapshot_due());
    ASSERT_TRUE(lib.journal.append(ops_for(4105, 4105)));
    EXPECT_TRUE(lib.journal.snapshot_due());
}

// A background snapshot whose file does not read back as written, or cannot be renamed, never
// replaces the last good snapshot and leaves the log with every record.
TEST(Journal, AFailedBackgroundSnapshotKeepsTheLastGoodOne) {
    struct Case {
        const char* name;
        bool corrupt_read;
    };
    for (const Case c : {Case{"reads back different", true}, Case{"rename fails", false}}) {
        ScratchDir dir;
        auto lib = library_at(dir, 5, 20);
        const std::string snap = read_file(dir / "catalog.snap").value();
        {
            ScriptedFaults faults;
            if (c.corrupt_read)
                faults.on_read = [](char* p, std::size_t n) { p[n / 2] ^= 0x04; };
            else
                faults.fail_on(sys::Call::Rename, EIO);
            ASSERT_TRUE(lib.journal.snapshot_in_background(testing::catalog_after(20)));
            auto r = lib.journal.wait();
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind, CatalogError::Kind::Storage);
        }
        EXPECT_EQ(lib.journal.stats().failed_snapshots, 1u);
        EXPECT_EQ(lib.journal.retry_at(), 15u + Journal::kMaxRecords);
        EXPECT_EQ(read_file(dir / "catalog.snap"), snap) << c.name;
        EXPECT_EQ(read_file(dir / "catalog.log"), lines(6, 20)) << c.name;
        if (c.corrupt_read) {
            EXPECT_FALSE(std::filesystem::exists(dir / "catalog.snap.tmp"));
        }
        auto again = open_library(dir.path());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->catalog.to_snapshot(), state_after(20));
    }
}

TEST(Journal, ALogThatCannotBeTrimmedStillHoldsEveryRecord) {
    ScratchDir dir;
    auto lib = library_at(dir, 5, 20);
    {
        ScriptedFaults faults;
        faults.fail_on(sys::Call::Rename, EIO, 1);  // the snapshot's rename succeeds, the trim's fails
        ASSERT_TRUE(lib.journal.snapshot_in_background(testing::catalog_after(20)));
        ASSERT_TRUE(lib.journal.append(ops_for(21, 22)));
        auto r = lib.journal.wait();
        ASSERT_FALSE(r);
        EXPECT_EQ(faults.calls(sys::Call::Rename), 2);
    }
    EXPECT_EQ(lib.journal.snap_seq(), 20u);
    EXPECT_EQ(lib.journal.retry_at(), 17u + Journal::kMaxRecords);
    EXPECT_EQ(read_file(dir / "catalog.log"), lines(6, 22));
    EXPECT_EQ(read_file(dir / "catalog.snap"), journal::snapshot_text(20, testing::catalog_after(20)));
    auto again = open_library(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->report.snapshot_seq, 20u);
    EXPECT_EQ(again->report.skipped, 15u);
    EXPECT_EQ(again->catalog.to_snapshot(), state_after(22));
}

// Fails every call of one kind, or changes the bytes of every read, once armed, and notes when the
// log's trim begins.
class TrimFaults final : public sys::FaultPlan {
  public:
    TrimFaults(std::optional<sys::Call> call, bool corrupt_reads)
        : call_(call), corrupt_reads_(corrupt_reads) {
        sys::install(this);
    }
    ~TrimFaults() override { sys::install(nullptr); }
    TrimFaults(const TrimFaults&) = delete;
    TrimFaults& operator=(const TrimFaults&) = delete;
    int fail(sys::Call c) override { return armed && call_ == c ? EIO : 0; }
    void after_read(char* p, std::size_t n) override {
        if (armed && corrupt_reads_ && n > 0) p[n / 2] ^= 0x04;
    }
    void point(std::string_view name, std::string_view) override {
        if (name == "log-trim") trim_began = true;
        if (name == "log-trim-more") ++more_parts;
    }
    std::atomic<bool> armed{false};
    std::atomic<bool> trim_began{false};
    std::atomic<int> more_parts{0};

  private:
    std::optional<sys::Call> call_;
    bool corrupt_reads_;
};

// Polls while the running snapshot goes on, until `reached` holds; fails when a poll fails or
// completes the snapshot first, or after 5 s.
template <class Reached>
::testing::AssertionResult poll_until(Journal& journal, const Reached& reached) {
    for (int i = 0; i < 5000 && !reached(); ++i) {
        auto p = journal.poll();
        if (!p) return ::testing::AssertionFailure() << "a poll failed";
        if (*p) return ::testing::AssertionFailure() << "the snapshot completed first";
        if (!reached()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!reached()) return ::testing::AssertionFailure() << "not reached within 5 s";
    return ::testing::AssertionSuccess();
}

// Polls until the running snapshot completes or a poll fails (5 s at most): the last poll's result.
CatalogResult<bool> poll_to_end(Journal& journal) {
    CatalogResult<bool> done = false;
    for (int i = 0; i < 5000 && done && !*done; ++i) {
        done = journal.poll();
        if (done && !*done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done;
}

// Once the snapshot is written, poll has the trimmed log prepared on a thread of its own while
// records are still appended to the log; a later poll adds them and puts the trimmed log in place.
// A failure anywhere in that (on either thread) leaves every record in the log.
TEST(Journal, ALogTrimmedOnItsOwnThreadKeepsTheRecordsAppendedMeanwhile) {
    struct Case {
        const char* name;
        std::optional<sys::Call> fails;
        bool corrupt_reads;
    };
    const Case cases[] = {
        {"no fault", std::nullopt, false},          {"write fails", sys::Call::Write, false},
        {"sync fails", sys::Call::Sync, false},     {"open fails", sys::Call::Open, false},
        {"rename fails", sys::Call::Rename, false}, {"reads back different", std::nullopt, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        auto lib = library_at(dir, 5, 20);
        TrimFaults faults(c.fails, c.corrupt_reads);
        ASSERT_TRUE(lib.journal.snapshot_in_background(testing::catalog_after(20)));
        ASSERT_TRUE(lib.journal.append(ops_for(21, 22)));
        ASSERT_TRUE(poll_until(lib.journal, [&] { return faults.trim_began.load(); })) << c.name;
        EXPECT_TRUE(lib.journal.snapshot_running()) << c.name;
        ASSERT_TRUE(lib.journal.append(ops_for(23, 24)));
        EXPECT_EQ(read_file(dir / "catalog.log"), lines(6, 24)) << c.name;
        faults.armed = true;
        const CatalogResult<bool> done = poll_to_end(lib.journal);
        faults.armed = false;
        EXPECT_FALSE(lib.journal.snapshot_running()) << c.name;
        EXPECT_EQ(lib.journal.snap_seq(), 20u) << c.name;
        if (!c.fails && !c.corrupt_reads) {
            ASSERT_TRUE(done && *done) << c.name;
            EXPECT_EQ(read_file(dir / "catalog.log"), lines(21, 24));
            EXPECT_EQ(lib.journal.records(), 4u);
            EXPECT_EQ(lib.journal.bytes(), lines(21, 24).size());
            const PersistStats stats = lib.journal.stats();
            EXPECT_EQ(stats.snapshots, 1u);
            EXPECT_EQ(stats.last_snapshot->records, 15u);
            EXPECT_TRUE(stats.last_snapshot->background);
        } else {
            ASSERT_FALSE(done) << c.name;
            EXPECT_EQ(done.error().kind, CatalogError::Kind::Storage) << c.name;
            EXPECT_EQ(read_file(dir / "catalog.log"), lines(6, 24)) << c.name;
            EXPECT_EQ(lib.journal.retry_at(), 19u + Journal::kMaxRecords) << c.name;
        }
        ASSERT_TRUE(lib.journal.append(ops_for(25, 25)));
        auto again = open_library(dir.path());
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(again->report.snapshot_seq, 20u) << c.name;
        EXPECT_EQ(again->catalog.to_snapshot(), state_after(25)) << c.name;
    }
}

// Records appended during the trim beyond what the journal's thread adds itself go to the trimmed log
// on the trim's thread, in as many parts as they keep coming; a failure in such a part leaves every
// record in the log.
TEST(Journal, ManyRecordsAppendedDuringATrimAreAddedOnItsThread) {
    struct Case {
        const char* name;
        std::optional<sys::Call> fails;
        bool corrupt_reads;
    };
    const Case cases[] = {
        {"no fault", std::nullopt, false},
        {"write fails", sys::Call::Write, false},
        {"sync fails", sys::Call::Sync, false},
        {"reads back different", std::nullopt, true},
    };
    // A record larger than the remainder the journal's thread writes.
    const Op big =
        Op::SetBrowsed{"/big/" + std::string(Journal::kTrimRemainderMax, 'b'), "2026-01-02T03:04:05"};
    Catalog expected = testing::catalog_after(22);
    ASSERT_TRUE(expected.apply(big.clone()));
    for (const Op& op : ops_for(24, 24)) ASSERT_TRUE(expected.apply(op.clone()));
    const std::string big_line = journal::encode_record(23, big) + "\n";
    for (const Case& c : cases) {
        ScratchDir dir;
        auto lib = library_at(dir, 5, 20);
        TrimFaults faults(c.fails, c.corrupt_reads);
        ASSERT_TRUE(lib.journal.snapshot_in_background(testing::catalog_after(20)));
        ASSERT_TRUE(lib.journal.append(ops_for(21, 22)));
        ASSERT_TRUE(poll_until(lib.journal, [&] { return faults.trim_began.load(); })) << c.name;
        ASSERT_TRUE(lib.journal.append(std::span<const Op>(&big, 1)));
        // Once the first part is written, the big record goes to the thread: nothing is complete yet.
        ASSERT_TRUE(poll_until(lib.journal, [&] { return faults.more_parts > 0; })) << c.name;
        ASSERT_EQ(faults.more_parts, 1) << c.name;
        EXPECT_TRUE(lib.journal.snapshot_running()) << c.name;
        ASSERT_TRUE(lib.journal.append(ops_for(24, 24)));
        EXPECT_EQ(read_file(dir / "catalog.log"), lines(6, 22) + big_line + line_for(24)) << c.name;
        faults.armed = true;
        const CatalogResult<bool> done = poll_to_end(lib.journal);
        faults.armed = false;
        EXPECT_FALSE(lib.journal.snapshot_running()) << c.name;
        const std::string all = lines(6, 22) + big_line + line_for(24);
        if (!c.fails && !c.corrupt_reads) {
            ASSERT_TRUE(done && *done) << c.name;
            EXPECT_EQ(read_file(dir / "catalog.log"), lines(21, 22) + big_line + line_for(24)) << c.name;
            EXPECT_EQ(lib.journal.records(), 4u) << c.name;
            EXPECT_EQ(lib.journal.bytes(), (lines(21, 22) + big_line + line_for(24)).size()) << c.name;
        } else {
            ASSERT_FALSE(done) << c.name;
            EXPECT_EQ(done.error().kind, CatalogError::Kind::Storage) << c.name;
            EXPECT_EQ(read_file(dir / "catalog.log"), all) << c.name;
        }
        auto again = open_library(dir.path());
        ASSERT_TRUE(again) << c.name;
        EXPECT_EQ(again->catalog.to_snapshot(), expected.to_snapshot()) << c.name;
    }
}

TEST(Journal, StatisticsJson) {
    PersistStats s;
    s.appends = 3;
    s.last_append_ms = 1.5;
    s.snapshot_running = true;
    EXPECT_EQ(
        to_json(s),
        R"({"appends":3,"lastAppendMs":1.5,"maxAppendMs":0.0,"snapshots":0,"lastSnapshot":null,"maxSnapshotMs":0.0,)"
        R"("maxBlockingMs":0.0,"snapshotRunning":true,"failedSnapshots":0})");
    SnapshotTiming t;
    t.total_ms = 2.25;
    t.bytes = 10;
    EXPECT_EQ(
        to_json(t),
        R"({"serializeMs":0.0,"writeSyncMs":0.0,"resetMs":0.0,"totalMs":2.25,"blockingMs":0.0,"background":false,)"
        R"("bytes":10,"records":0})");
}

// Settings that several records of one append hold through one handle are written once and copied;
// the log holds the bytes each record has when written on its own, and settings equal in value but
// not in text (a negative zero) keep their own text.
TEST(Journal, SettingsSharedByRecordsAreLoggedAsEachRecordAlone) {
    ScratchDir dir;
    auto lib = library_at(dir, 5, 5);
    DevelopSettings warm;
    warm.light.exposure = 0.5;
    warm.wb.temp = 6100.0;
    DevelopSettings negative_zero;
    negative_zero.light.exposure = -0.0;
    const SettingsHandle shared = make_settings(warm);
    const SettingsHandle signed_zero = make_settings(negative_zero);
    const SettingsHandle plain = make_settings(DevelopSettings{});
    constexpr std::uint64_t kPhotos = 5;
    Op::Batch batch;
    for (std::uint64_t id = 1; id <= kPhotos; ++id) {
        const SettingsHandle& s = id == 2 ? signed_zero : id == 3 ? plain : shared;
        batch.ops.emplace_back(Op::SetDevelop{PhotoId{id}, s, "Paste", "2024-05-18T10:00:00"});
        batch.ops.emplace_back(Op::PushHistory{PhotoId{id}, HistoryStep{"Paste", s}});
    }
    Photo added = testing::sample_photo(kPhotos + 1);
    added.develop = shared;
    added.import_look = signed_zero;
    const std::vector<Op> ops = {Op{std::move(batch)}, Op{Op::AddPhoto{std::move(added)}},
                                 Op{Op::SetDevelop{PhotoId{1}, shared, "Undo", std::nullopt}}};
    ASSERT_TRUE(lib.journal.append(ops));
    std::string alone;
    for (std::size_t i = 0; i < ops.size(); ++i) alone += journal::encode_record(6 + i, ops[i]) + "\n";
    EXPECT_EQ(read_file(dir / "catalog.log"), alone);
    EXPECT_NE(alone.find(R"("exposure":-0.0)"), std::string::npos);

    auto again = open_library(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->report.failed, 0u);
    ASSERT_TRUE(again->catalog.photo(PhotoId{kPhotos + 1}));
    EXPECT_EQ(*again->catalog.photo(PhotoId{kPhotos + 1})->develop, warm);
    EXPECT_TRUE(std::signbit(again->catalog.photo(PhotoId{2})->develop->light.exposure));
}

// Records of megabytes (grown past the heap part of the append buffer by remapping), the small ones
// written after them into the same memory over stale bytes, and those kept for a snapshot running
// meanwhile (the first taken as it is, the later ones copied) are logged as each record alone.
TEST(Journal, LargeRecordsAndTheSmallOnesAfterThemAreLoggedAsEachRecordAlone) {
    constexpr std::size_t kFolderBytes = 1000;
    const auto marks = [](char fill, std::size_t count) {
        Op::Batch batch;
        for (std::size_t i = 0; i < count; ++i)
            batch.ops.emplace_back(
                Op::SetBrowsed{std::string(kFolderBytes, fill) + std::to_string(i), "2024-05-18T10:00:00"});
        return Op{std::move(batch)};
    };
    const auto small = [](std::string_view folder) {
        return Op{Op::SetBrowsed{std::string(folder), std::nullopt}};
    };
    ScratchDir dir;
    auto lib = library_at(dir, 5, 5);
    Catalog cat = testing::catalog_after(5);
    std::uint64_t seq = 5;
    std::string log;
    const auto append = [&](const std::vector<Op>& ops) {
        ASSERT_TRUE(lib.journal.append(ops));
        for (const Op& op : ops) {
            log += journal::encode_record(++seq, op) + "\n";
            ASSERT_TRUE(cat.apply(op.clone()));
        }
        EXPECT_EQ(read_file(dir / "catalog.log"), log);
    };
    append({marks('a', 3000)});
    append({small("x")});
    append({marks('b', 5000), small("y")});
    append({small("z")});

    ASSERT_TRUE(lib.journal.snapshot_in_background(cat));
    const std::uint64_t snapped = seq;
    const std::size_t before = log.size();
    append({marks('c', 4000)});
    append({marks('d', 2500)});
    append({small("w")});
    ASSERT_TRUE(lib.journal.wait());
    EXPECT_EQ(lib.journal.snap_seq(), snapped);
    EXPECT_EQ(read_file(dir / "catalog.log"), log.substr(before));
    auto again = open_library(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->report.failed, 0u);
    EXPECT_EQ(again->catalog.to_snapshot(), cat.to_snapshot());
}

}  // namespace
}  // namespace journal_test
}  // namespace vm::catalog
