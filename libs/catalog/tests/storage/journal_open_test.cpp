// Opening with recovery: every kind of damage a crash or a failing disk leaves, each reopening to
// the state it must give, with the damaged log kept aside where it must be.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <catalog/journal.hpp>

#include "journal_fixtures.hpp"
#include "storage_fixtures.hpp"

namespace vm::catalog {
namespace {

using testing::line_for;
using testing::make_library;
using testing::names_in;
using testing::open_library;
using testing::read_file;
using testing::ScratchDir;
using testing::state_after;
using testing::write_file;

// Joins the log lines in the order given. The numbers need not start at 6 or be new to the
// snapshot, so a test can also write records that the snapshot already holds.
std::string lines(std::initializer_list<std::uint64_t> seqs) {
    std::string out;
    for (auto s : seqs) out += line_for(s);
    return out;
}

// A well-formed record of an operation this version does not know. It is put together by hand
// because encode_record takes an Op, and its checksum is a correct one over the operation's text,
// so that opening meets an intact record with unknown content and not a damaged line.
std::string unknown_line(std::uint64_t seq) {
    const std::string op = R"({"op":"setMood","id":1,"mood":"sunny"})";
    // The inner call with Z_NULL returns zlib's starting value, which the outer call carries on
    // over the bytes of the operation.
    const auto crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(op.data()),
                             static_cast<uInt>(op.size()));
    // Doubled braces are fmt's escape for single ones; the operation goes in as raw JSON, byte for
    // byte the text the checksum was taken over.
    return fmt::format(R"({{"seq":{},"crc":{},"op":{}}})", seq, crc, op) + "\n";
}

// Every file of the folder with its content.
std::map<std::string, std::string> folder(const ScratchDir& dir) {
    // Keyed by name, so comparing two of these maps finds added and removed files as well as
    // changed bytes.
    std::map<std::string, std::string> out;
    for (const auto& n : names_in(dir.path())) out[n] = read_file(dir / n).value_or("");
    return out;
}

TEST(JournalOpen, AnEmptyFolderBecomesANewLibrary) {
    ScratchDir dir;
    auto opened = open_library(dir.path());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->report.created);
    EXPECT_EQ(opened->journal.seq(), 0u);
    // Opening writes the snapshot of operation 0 and no log; the log file is not there before
    // something is appended.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"catalog.snap"});
    EXPECT_EQ(read_file(dir / "catalog.snap"), journal::snapshot_text(0, Catalog{}));
    ASSERT_TRUE(opened->journal.append(testing::ops_for(1, 3)));
    // The first journal is still open here. open_library gives its store no lock, so a test can
    // open the same folder a second time to see what a later start would find.
    auto again = open_library(dir.path());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->report.created);
    EXPECT_EQ(again->report.applied, 3u);
    EXPECT_EQ(again->catalog.to_snapshot(), state_after(3));
    // Replaying three records leaves the revision at 0: it does not count the operations read back
    // from the log.
    EXPECT_EQ(again->catalog.revision, 0u);
}

// The last record cut at every byte: the torn part is dropped, the log is cut back to the end of
// the previous line, and appending goes on from there.
TEST(JournalOpen, TheLastRecordCutAtEveryOffset) {
    const std::string head = lines({6, 7});
    const std::string last = line_for(8);
    // Starts at 1 because a cut of 0 leaves no torn record, and stops at size - 1, where the whole
    // record is there without its line feed.
    for (std::size_t cut = 1; cut < last.size(); ++cut) {
        ScratchDir dir;
        make_library(dir.path(), 5, head + last.substr(0, cut));
        auto opened = open_library(dir.path());
        ASSERT_TRUE(opened) << cut;
        // A record lacking just its line feed is complete, so it is kept and the line feed is
        // added to the file. With a cut of 1, by contrast, one byte is torn, the log returns to
        // head and the state is that of operation 7.
        const bool whole = cut == last.size() - 1;  // only the line feed is missing
        EXPECT_EQ(opened->catalog.to_snapshot(), state_after(whole ? 8 : 7)) << cut;
        EXPECT_EQ(opened->report.torn_bytes, whole ? 0 : cut) << cut;
        EXPECT_FALSE(opened->report.damaged);
        EXPECT_EQ(read_file(dir / "catalog.log"), whole ? head + last : head) << cut;
        // The journal's own byte count has to follow the repair, both when the file shrinks to
        // head and when it grows by the line feed.
        EXPECT_EQ(opened->journal.bytes(), whole ? head.size() + last.size() : head.size());
        // A dropped record 8 was never part of the state, so its number is used again; after a
        // completed record 8 the next number is 9.
        const std::uint64_t next = whole ? 9 : 8;
        ASSERT_TRUE(opened->journal.append(testing::ops_for(next, next)));
        auto again = open_library(dir.path());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->catalog.to_snapshot(), state_after(next)) << cut;
        // The first opening repaired the file itself, so the second finds nothing torn.
        EXPECT_EQ(again->report.torn_bytes, 0u);
    }
}

// Each byte of a middle record changed, its line feed included (which joins it to the next line):
// the log is kept as "catalog.log.damaged-6", the state is that of the records before it, a snapshot
// holds it and the log restarts.
TEST(JournalOpen, EachByteOfAMiddleRecordFlipped) {
    const std::string before = lines({6});
    const std::string middle = line_for(7);
    // Two records are needed after the middle one. When the line feed of record 7 is changed,
    // records 7 and 8 share a line, and record 9 is then the good record behind it that makes this
    // damage and not a torn end.
    const std::string after = lines({8, 9});
    for (std::size_t at = 0; at < middle.size(); ++at) {
        ScratchDir dir;
        std::string log = before + middle + after;
        // Flipping the lowest bit changes every byte to a different one; the line feed 0x0A
        // becomes 0x0B, which no longer ends the line.
        log[before.size() + at] ^= 0x01;
        make_library(dir.path(), 5, log);
        auto opened = open_library(dir.path());
        ASSERT_TRUE(opened) << at;
        EXPECT_EQ(opened->catalog.to_snapshot(), state_after(6)) << at;
        // The number in the name is the last operation recovered, 6, and not that of the damaged
        // record.
        EXPECT_EQ(opened->report.damaged, "catalog.log.damaged-6") << at;
        EXPECT_EQ(read_file(dir / "catalog.log.damaged-6"), log) << at;
        // Records 8 and 9 are intact but are not replayed, since 7 is missing before them; they
        // live on only in the copy kept aside.
        EXPECT_EQ(read_file(dir / "catalog.log"), "");
        EXPECT_EQ(read_file(dir / "catalog.snap"), journal::snapshot_text(6, testing::catalog_after(6)));
        // The new snapshot must reach operation 6, because record 6 is no longer in the emptied
        // log.
        EXPECT_EQ(opened->journal.snap_seq(), 6u);
        // Whatever was repaired, the next append continues at record 7 and reopens cleanly.
        ASSERT_TRUE(opened->journal.append(testing::ops_for(7, 7)));
        auto again = open_library(dir.path());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->catalog.to_snapshot(), state_after(7)) << at;
        EXPECT_FALSE(again->report.damaged);
    }
}

// Each row is one log over a snapshot of operation 5. The rows differ in where the bad bytes
// stand, which decides between skipping them, cutting them off and setting the whole log aside.
TEST(JournalOpen, DamageCases) {
    struct Case {
        const char* name;
        std::string log;
        std::uint64_t state;  // operations in the reopened catalog
        const char* damaged;  // the name of the damaged copy, or null
        // What the report must count: records replayed, records already held, bytes cut from the
        // end, and stretches of bad bytes skipped in front of a good record.
        std::uint64_t applied, skipped, torn_bytes, partial;
        std::string log_after;  // the log afterwards; empty: unchanged, or emptied after a repair
    };
    const std::string l6 = line_for(6), l7 = line_for(7), l8 = line_for(8), l9 = line_for(9);
    // Puts two carriage returns before the line feed, so a reader that strips only one would still
    // fail on the line.
    auto crlf = [](std::string l) { return l.substr(0, l.size() - 1) + "\r\r\n"; };
    auto no_lf = [](std::string l) { return l.substr(0, l.size() - 1); };
    // Bad bytes directly in front of a good record on the same line count as partial and the log
    // stays unchanged. A bad last line is torn: record 9 straight after 7 is cut off with all its
    // bytes. The same gap with record 10 behind it is damage, and the state stops at 7. Records
    // already held are skipped: of 3, 4, 5 and 6 over snapshot 5, three are skipped and one is
    // applied.
    const std::vector<Case> cases = {
        {"partial record in front of the next one", l6 + "garbage" + l7 + l8, 8, nullptr, 3, 0, 0, 1, ""},
        {"partial record cut from the same record", l6 + l7.substr(0, 20) + l7 + l8, 8, nullptr, 3, 0, 0, 1,
         ""},
        {"a gap followed by a good record", l6 + l7 + l9 + line_for(10), 7, "catalog.log.damaged-7", 2, 0, 0,
         0, ""},
        {"a gap as the last line", l6 + l7 + l9, 7, nullptr, 2, 0, l9.size(), 0, l6 + l7},
        {"a repeated record", l6 + l6 + l7, 7, nullptr, 2, 1, 0, 0, ""},
        {"records the snapshot holds", lines({3, 4, 5, 6}), 6, nullptr, 1, 3, 0, 0, ""},
        {"carriage returns before the line feeds", crlf(l6) + crlf(l7), 7, nullptr, 2, 0, 0, 0, ""},
        {"blank lines", "\n  \n" + l6 + "\r\n\n" + l7, 7, nullptr, 2, 0, 0, 0, ""},
        {"a line of other white space", l6 + "\u00a0\u3000\t\n" + l7, 7, nullptr, 2, 0, 0, 0, ""},
        {"no final line feed", l6 + no_lf(l7), 7, nullptr, 2, 0, 0, 0, l6 + l7},
        {"a line that is not UTF-8 followed by a good record", l6 + "\xff\xfe\n" + l7 + l8, 6,
         "catalog.log.damaged-6", 1, 0, 0, 0, ""},
        {"bytes that are not UTF-8 in front of a record", l6 + "\xff\xfe" + l7 + l8, 8, nullptr, 3, 0, 0, 1,
         ""},
        {"rubbish after the last record", l6 + l7 + "\x01\x02{\"se", 7, nullptr, 2, 0, 6, 0, l6 + l7},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        make_library(dir.path(), 5, c.log);
        auto opened = open_library(dir.path());
        ASSERT_TRUE(opened) << c.name << ": " << opened.error().message();
        // Starts from the defaults and sets only what the row names; snapshot_seq is 5 because
        // make_library wrote that snapshot.
        OpenReport expected;
        if (c.damaged) expected.damaged = c.damaged;
        expected.snapshot_seq = 5;
        expected.applied = c.applied;
        expected.skipped = c.skipped;
        expected.torn_bytes = c.torn_bytes;
        expected.partial = c.partial;
        EXPECT_EQ(opened->catalog.to_snapshot(), state_after(c.state)) << c.name;
        EXPECT_EQ(opened->report, expected) << c.name;
        EXPECT_EQ(opened->journal.seq(), c.state) << c.name;
        // After damage the log is empty; otherwise an empty log_after means the log keeps its
        // original bytes, and a filled one gives the repaired text, such as l6 + l7 where the
        // final line feed was missing.
        const std::string log_after = c.damaged ? "" : c.log_after.empty() ? c.log : c.log_after;
        EXPECT_EQ(read_file(dir / "catalog.log"), log_after) << c.name;
        if (c.damaged) {
            EXPECT_EQ(read_file(dir / c.damaged), c.log) << c.name;
        }
    }
}

TEST(JournalOpen, RepairsAreLogged) {
    const std::string l6 = line_for(6), l7 = line_for(7);
    struct Case {
        std::string log;
        bool snapshot;
        std::vector<std::string> lines;
    };
    // The numbers in the messages come from the logs: 9 bytes kept of record 7, 7 bytes of
    // "1234567" before it, and damage starting right behind record 6, at byte l6.size(). The last
    // row has a log and no snapshot, which is format v0.
    const std::vector<Case> cases = {
        {l6 + l7.substr(0, 9), true, {"WARN catalog log: dropped a torn final record (9 bytes)"}},
        {l6 + "1234567" + l7,
         true,
         {"WARN catalog log: skipped a partial record (7 bytes) left by a failed write"}},
        {l6 + "x\n" + l7,
         true,
         {fmt::format(
             "WARN catalog log damaged at byte {}; kept as catalog.log.damaged-6; state recovered up to op 6",
             l6.size())}},
        {lines({1, 2}), false, {"INFO catalog: upgraded from format v0 to v3"}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        if (c.snapshot)
            make_library(dir.path(), 5, c.log);
        else
            write_file(dir / "catalog.log", c.log);
        // Set up after the files are written, so that it holds the lines of the opening. They are
        // compared as a whole list, and an additional message fails the test too.
        testing::LogCapture capture;
        auto opened = open_library(dir.path());
        ASSERT_TRUE(opened);
        EXPECT_EQ(capture.lines(), c.lines);
    }
}

TEST(JournalOpen, ARecordTheCatalogRefusesIsCountedAndReplayGoesOn) {
    ScratchDir dir;
    // The record is intact and has the right number, but it rates photo 99 and the snapshot holds
    // only photos 1 to 5.
    const std::string refused = journal::encode_record(6, Op{Op::SetRating{PhotoId{99}, 1}}) + "\n";
    make_library(dir.path(), 5, refused + line_for(7));
    auto opened = open_library(dir.path());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->report.failed, 1u);
    EXPECT_EQ(opened->report.applied, 1u);
    // The refused record still uses up number 6; otherwise record 7 would look like a gap and be
    // dropped.
    EXPECT_EQ(opened->journal.seq(), 7u);
}

// A record or snapshot of a newer version refuses the library and changes nothing in the folder.
TEST(JournalOpen, NewerVersionsAreRefusedAndNothingChanges) {
    const std::string l6 = line_for(6), l7 = line_for(7);
    const std::string newer_record =
        "this library was written by a newer version of Kestrane Ruzidav (catalog.log record 7 holds a "
        "change this "
        "version doesn't know; this version reads catalog format v3 and older); update Kestrane Ruzidav to "
        "open it. "
        "The library was left unchanged.";
    struct Case {
        const char* name;
        std::string snap;
        std::string log;
        std::string message;
    };
    const std::string snap5 = journal::snapshot_text(5, testing::catalog_after(5));
    std::string snap_v4 = snap5;
    // The 11 characters replaced are exactly "version":3 with its quotes, so the rest of the
    // snapshot stays valid and only the version differs.
    snap_v4.replace(snap_v4.find("\"version\":3"), 11, "\"version\":4");
    // The catalog in it cannot be read, as photos is a number. The expected message still names
    // the version, so the version has to be judged before the catalog is parsed.
    std::string snap_v5_broken = R"({"format":"velmora-catalog","version":5,"seq":1,"catalog":{"photos":7}})";
    // The unknown record stands before damage, at the very end and after damage in turn. Repairing
    // first would cut it off or move it aside with the log, so the whole log has to be searched
    // for such a record before anything is changed.
    const Case cases[] = {
        {"before damage", snap5, l6 + unknown_line(7) + "rubbish\n" + line_for(8), newer_record},
        {"as the last line", snap5, l6 + unknown_line(7), newer_record},
        {"after damage", snap5, l6 + "rubbish\n" + unknown_line(7), newer_record},
        {"a snapshot of version 4", snap_v4, l6,
         "this library was written by a newer version of Kestrane Ruzidav (catalog.snap is catalog format "
         "v4; this "
         "version reads catalog format v3 and older); update Kestrane Ruzidav to open it. The library was "
         "left "
         "unchanged."},
        {"a snapshot of version 5 whose catalog does not read", snap_v5_broken, "",
         "this library was written by a newer version of Kestrane Ruzidav (catalog.snap is catalog format "
         "v5; this "
         "version reads catalog format v3 and older); update Kestrane Ruzidav to open it. The library was "
         "left "
         "unchanged."},
        {"another program's snapshot", R"({"format":"lightroom \"x\"","version":3})", "",
         "corrupt catalog data: catalog.snap: not a Kestrane Ruzidav catalog (format \"lightroom "
         "\\\"x\\\"\")"},
        {"a snapshot that is not JSON", "{\"format\":", "",
         "corrupt catalog data: catalog.snap: EOF while parsing a value at line 1 column 10"},
        {"a snapshot without its catalog", R"({"format":"velmora-catalog","version":3,"seq":1})", "",
         "corrupt catalog data: catalog.snap: missing field `catalog` at line 1 column 48"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // Both files are written directly because make_library can only produce a snapshot in the
        // current format.
        write_file(dir / "catalog.snap", c.snap);
        write_file(dir / "catalog.log", c.log);
        const auto before = folder(dir);
        auto opened = open_library(dir.path());
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().message(), c.message) << c.name;
        // Comparing the whole folder also shows that no damaged copy was made and no snapshot was
        // rewritten before the refusal.
        EXPECT_EQ(folder(dir), before) << c.name;
    }
}

TEST(JournalOpen, OlderFormatsAreRewrittenInTheCurrentOne) {
    {
        ScratchDir dir;
        // A log without a snapshot is the oldest layout, reported as version 0. Its records count
        // from 1, so replay starts from an empty catalog.
        write_file(dir / "catalog.log", lines({1, 2, 3}));
        auto opened = open_library(dir.path());
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->report.upgraded_from, 0u);
        EXPECT_EQ(opened->catalog.to_snapshot(), state_after(3));
        EXPECT_EQ(read_file(dir / "catalog.snap"), journal::snapshot_text(3, testing::catalog_after(3)));
        EXPECT_EQ(read_file(dir / "catalog.log"), "");
    }
    ScratchDir dir;
    std::string v2 = journal::snapshot_text(5, testing::catalog_after(5));
    v2.replace(v2.find("\"version\":3"), 11, "\"version\":2");
    write_file(dir / "catalog.snap", v2);
    write_file(dir / "catalog.log", lines({6}));
    auto opened = open_library(dir.path());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->report.upgraded_from, 2u);
    // The rewritten snapshot takes in record 6 from the log as well, so its number is 6 and not
    // the 5 of the old file.
    EXPECT_EQ(read_file(dir / "catalog.snap"), journal::snapshot_text(6, testing::catalog_after(6)));
    // A snapshot in the current format with a log it already holds is left as it is.
    const auto before = folder(dir);
    auto again = open_library(dir.path());
    ASSERT_TRUE(again);
    // The first opening already wrote the current format, so the second has nothing to upgrade.
    EXPECT_FALSE(again->report.upgraded_from);
    EXPECT_EQ(folder(dir), before);
}

TEST(JournalOpen, AnEarlierDamagedCopyWithTheSameNumberIsReplaced) {
    ScratchDir dir;
    // The last good record before the rubbish is 7, which gives the copy the same name as the file
    // already there. Record 9 behind the rubbish makes it damage; without it the rubbish would be
    // a torn end and no copy would be made.
    const std::string log = lines({6, 7}) + "rubbish\n" + line_for(9);
    make_library(dir.path(), 5, log);
    write_file(dir / "catalog.log.damaged-7", "an older copy");
    auto opened = open_library(dir.path());
    ASSERT_TRUE(opened);
    EXPECT_EQ(read_file(dir / "catalog.log.damaged-7"), log);
}

// Failing storage while opening: nothing is lost, and a failed repair leaves the log as it was.
TEST(JournalOpen, StorageFailuresWhileRepairing) {
    {
        ScratchDir dir;
        // Ten bytes of record 7 are a torn end, which is repaired by truncating the log, the very
        // call that is made to fail below.
        const std::string log = lines({6}) + line_for(7).substr(0, 10);
        make_library(dir.path(), 5, log);
        testing::ScriptedFaults faults;
        faults.fail_on(sys::Call::Truncate, EIO);
        auto opened = open_library(dir.path());
        // A repair that fails makes the whole opening fail; no journal is handed out over a log
        // that still has its torn end.
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, CatalogError::Kind::Storage);
        EXPECT_EQ(read_file(dir / "catalog.log"), log);
    }
    ScratchDir dir;
    // This time a good record follows the rubbish, so opening takes the path for damage, where the
    // log has to be kept aside.
    const std::string log = lines({6}) + "rubbish\n" + line_for(8);
    make_library(dir.path(), 5, log);
    testing::ScriptedFaults faults;
    // The inner block above has ended, and its ScriptedFaults with it, so only this failure is set
    // for the second opening.
    faults.fail_on(sys::Call::Rename, ENOSPC);
    auto opened = open_library(dir.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "catalog storage: No space left on device (os error 28)");
    EXPECT_EQ(read_file(dir / "catalog.log"), log);
    // With the rename refused, the log keeps its bytes under its own name and nothing appears
    // under the damaged one, so a later opening finds the same input again.
    EXPECT_FALSE(std::filesystem::exists(dir / "catalog.log.damaged-6"));
}

}  // namespace
}  // namespace vm::catalog
