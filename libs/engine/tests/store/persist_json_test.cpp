/*
 * Checks the JSON value tree that to_value builds from journal statistics against the text
 * catalog::to_json writes for the same structs. One test feeds hand-filled structs and compares
 * both exact text and parsed trees. The other reads the statistics of a real library in a
 * temporary folder, before and after a compaction, so the journal itself fills in the numbers.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <catalog/journal.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <engine/store/persist_json.hpp>
#include <filesystem>

#include "parse_json.hpp"
#include "session/open_library.hpp"

namespace vm::engine {
namespace {

using test_json::parse;

// The value tree and the catalog's text form agree, "lastSnapshot" null before the first snapshot
// included; whole durations keep their fraction.
TEST(PersistJson, StatisticsTreesMatchTheTextForm) {
    catalog::PersistStats none;
    none.appends = 3;
    none.last_append_ms = 1.5;
    none.snapshot_running = true;
    // Copied from `none`, so the second row keeps 3 appends and the running flag and differs only
    // in its snapshot fields.
    catalog::PersistStats after = none;
    after.snapshots = 1;
    after.max_snapshot_ms = 12.0;
    after.last_snapshot = catalog::SnapshotTiming{.serialize_ms = 4.0,
                                                  .write_sync_ms = 7.5,
                                                  .reset_ms = 0.5,
                                                  .total_ms = 12.0,
                                                  .blocking_ms = 0.25,
                                                  .background = true,
                                                  .bytes = 4096,
                                                  .records = 17};
    struct Row {
        // Refers to the locals above, which must outlive the table.
        const catalog::PersistStats& stats;
        const char* text;
    };
    const Row rows[] = {
        {none, R"({"appends":3,"failedSnapshots":0,"lastAppendMs":1.5,"lastSnapshot":null,"maxAppendMs":0.0,)"
               R"("maxBlockingMs":0.0,"maxSnapshotMs":0.0,"snapshotRunning":true,"snapshots":0})"},
        {after,
         R"({"appends":3,"failedSnapshots":0,"lastAppendMs":1.5,"lastSnapshot":{"background":true,)"
         R"("blockingMs":0.25,"bytes":4096,"records":17,"resetMs":0.5,"serializeMs":4.0,"totalMs":12.0,)"
         R"("writeSyncMs":7.5},"maxAppendMs":0.0,"maxBlockingMs":0.0,"maxSnapshotMs":12.0,)"
         R"("snapshotRunning":true,"snapshots":1})"},
    };
    for (const Row& r : rows) {
        const json::Value tree = to_value(r.stats);
        // Pins the exact spelling: keys in alphabetical order, doubles such as 12.0 with their
        // fraction, counters such as 4096 without one. The next check ignores spelling and
        // compares the parsed trees.
        EXPECT_EQ(json::to_string(tree), r.text);
        EXPECT_EQ(tree, parse(catalog::to_json(r.stats)));
    }
    EXPECT_EQ(to_value(*after.last_snapshot), parse(catalog::to_json(*after.last_snapshot)));
}

// A library's own statistics: no snapshot while it is new, an object once one completed.
TEST(PersistJson, OpenLibraryStatistics) {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string,
    // and `root` may be taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "vm-persist-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    {
        // The inner scope destroys the session before the folder is removed under it.
        Session s;
        ASSERT_TRUE(s.open_library(root / "Lib.vmlx"));
        const auto& library = OpenLibrary{s}.record();
        ASSERT_TRUE(library && library->journal);
        const json::Value before = to_value(library->journal->stats());
        // Looks for the key itself; its null value is pinned by the first row of the test above.
        ASSERT_TRUE(before.find("lastSnapshot"));
        ASSERT_TRUE(s.compact_library());
        const json::Value after = to_value(library->journal->stats());
        ASSERT_TRUE(after.find("lastSnapshot") && after.find("lastSnapshot")->is_object())
            << json::to_string(after);
        EXPECT_GT(after.find("lastSnapshot")->find("bytes")->as_u64(), 0u);
        // A lower bound, so a further snapshot taken by the library does not fail the test.
        EXPECT_GE(after.find("snapshots")->as_u64(), 1u);
        ASSERT_TRUE(s.close_library());
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vm::engine
