// Our SQLite reader against libsqlite3: databases the test makes with every page size, reserved
// bytes, the three text encodings, overflow chains, deep trees, short records and rowid aliases;
// every table we read equals what libsqlite3 reads from a copy.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sqlite_oracle.hpp"

namespace vm::formats::lightroom_test {
namespace {

using lightroom_sqlite::Database;
using lightroom_sqlite::Limits;

// Texts of every length class (empty, non-ASCII, several pages long) and integers of every width.
void fill_mixed(Conn& c, int rows) {
    // One transaction holds all the inserts, which saves a commit per row. The key is left out of
    // them, so row i gets id i + 1.
    c.exec(
        "CREATE TABLE mixed (id_local INTEGER PRIMARY KEY, name TEXT, n INTEGER, r REAL, b BLOB, note TEXT);"
        "BEGIN;");
    // SQLite stores an integer in 0, 1, 2, 3, 4, 6 or 8 bytes. The values sit at the edges of
    // these widths: 127 fits one byte and 128 needs two, 8388607 is the largest in three, and
    // 140737488355327 the largest in six.
    static constexpr std::int64_t kInts[] = {0,
                                             1,
                                             -1,
                                             127,
                                             128,
                                             -32768,
                                             8388607,
                                             -2147483648LL,
                                             140737488355327LL,
                                             -140737488355328LL,
                                             4611686018427387904LL,
                                             INT64_MIN};
    for (int i = 0; i < rows; ++i) {
        const std::int64_t n = kInts[static_cast<std::size_t>(i) % std::size(kInts)];
        // 70,000 bytes overflow even a 65,536-byte page, so every layout gets overflow chains;
        // 1,500 overflow pages of 512 and 1,024 bytes but fit one of 4,096. With 400 rows the long
        // case falls on i = 0, 97, 194, 291 and 388.
        const int big = i % 97 == 0 ? 70'000 : (i % 13 == 0 ? 1'500 : 0);
        // The name holds no single quote, so it can go into the SQL text below unescaped.
        const std::string name =
            i % 7 == 0 ? "" : fmt::format("Ñame {} — été 🙂 {}", i, std::string(i % 50, 'x'));
        // The differing divisors mix nulls and values across the columns. Row 1 gets a name, n =
        // 1, r = -39.25, a null blob and 'short'; row 77 would have an empty name, but as a
        // multiple of 11 it gets NULL. A fraction of .25 is exact in binary, so the reals can be
        // compared for equality.
        c.exec(fmt::format("INSERT INTO mixed (name, n, r, b, note) VALUES ({}, {}, {}, {}, {})",
                           i % 11 == 0 ? "NULL" : "'" + name + "'", n,
                           i % 5 == 0 ? "NULL" : fmt::format("{}.25", i - 40),
                           i % 3 == 0 ? fmt::format("randomblob({})", big + i % 20) : "NULL",
                           big ? fmt::format("printf('%.*c', {}, 'z') || 'é'", big) : "'short'"));
    }
    c.exec("COMMIT;");
}

struct Layout {
    int page_size;
    int reserved;
    const char* encoding;
};

class SqliteLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(SqliteLayouts, EveryTableEqualsLibsqlite3) {
    const Layout l = GetParam();
    ScratchDir dir;
    const auto file = dir.path / "t.db";
    {
        Conn c(file);
        // Page size, encoding and reserved bytes must be set before the first table is created, as
        // they are fixed from then on.
        c.exec(fmt::format("PRAGMA page_size={}; PRAGMA encoding='{}';", l.page_size, l.encoding));
        if (l.reserved) c.reserve_bytes(l.reserved);
        // Small pages get more rows so that the tree grows to the three levels checked below.
        fill_mixed(c, l.page_size == 512 ? 3000 : 400);
        // Rows written before a column was added are short: the new column reads as null.
        c.exec(
            "CREATE TABLE grown (a TEXT, b INTEGER); INSERT INTO grown VALUES ('x', 1), ('y', NULL);"
            "ALTER TABLE grown ADD COLUMN c TEXT; INSERT INTO grown VALUES ('z', 3, 'c3');");
    }
    // Taken after the block has closed the connection, so the file is complete. The database never
    // enters log mode, hence the empty log.
    const Image image = snapshot(file);
    ASSERT_EQ(image.wal.size(), 0u);
    expect_same_as_oracle(image);

    auto db = open_image(image);
    ASSERT_TRUE(db) << db.error();
    // A size of 65,536 does not fit the header's two-byte field and is stored there as 1; the
    // reader must still report the real size.
    EXPECT_EQ(db->page_size(), static_cast<std::uint32_t>(l.page_size));
    EXPECT_EQ(db->reserved(), static_cast<std::uint32_t>(l.reserved));
    if (l.page_size == 512) {
        // The mixed table is three levels deep: a walk limited to one level below the root fails.
        const auto* t = db->table("mixed");
        auto root = db->page(t->root_page);
        ASSERT_TRUE(root);
        // Type 5 marks an interior table page, so the root holds child pointers and no rows.
        EXPECT_EQ((*root)[0], 5);
        Limits shallow;
        shallow.max_depth = 1;
        auto limited = open_image(image, shallow);
        ASSERT_TRUE(limited) << limited.error();
        EXPECT_EQ(limited->read_table(t->root_page, t->columns.size()).error(), "SQLite B-tree is too deep");
        // The root counts as level 0, so the leaves of a three-level tree lie at depth 2, the
        // smallest limit that reads them.
        shallow.max_depth = 2;
        limited = open_image(image, shallow);
        EXPECT_TRUE(limited->read_table(t->root_page, t->columns.size()));
    }
}

// 512 with 32 reserved leaves 480 usable bytes, the least SQLite allows; 255 is the most that the
// one-byte reserved field can hold.
INSTANTIATE_TEST_SUITE_P(, SqliteLayouts,
                         ::testing::Values(Layout{512, 0, "UTF-8"}, Layout{512, 32, "UTF-8"},
                                           Layout{1024, 0, "UTF-16le"}, Layout{1024, 7, "UTF-16be"},
                                           Layout{4096, 0, "UTF-8"}, Layout{8192, 0, "UTF-16le"},
                                           Layout{65536, 0, "UTF-8"}, Layout{65536, 255, "UTF-16be"}),
                         [](const auto& info) {
                             // Test names may not contain a dash, so "UTF-16le" with 1,024-byte
                             // pages becomes p1024_r0_UTF16le.
                             std::string enc = info.param.encoding;
                             std::erase(enc, '-');
                             return fmt::format("p{}_r{}_{}", info.param.page_size, info.param.reserved, enc);
                         });

// Rowid aliases as SQLite decides them: an alias column reads back the row id, other primary keys
// keep what the record stores, and WITHOUT ROWID tables are left out.
TEST(SqliteRowidAliases, FollowTheDeclarations) {
    ScratchDir dir;
    const auto file = dir.path / "t.db";
    {
        Conn c(file);
        c.exec(R"(
            CREATE TABLE plain (id_local INTEGER PRIMARY KEY, v TEXT);
            CREATE TABLE nn_key ("id" INTEGER NOT NULL PRIMARY KEY /* comment */, v TEXT) STRICT;
            CREATE TABLE desckey (id INTEGER PRIMARY KEY DESC, v TEXT);
            CREATE TABLE intkey (id INT PRIMARY KEY, v TEXT);
            CREATE TABLE tablekey (v TEXT, Id INTEGER, PRIMARY KEY (id ASC)); -- trailing comment
            CREATE TABLE pairkey (a INTEGER, b INTEGER, PRIMARY KEY (a, b));
            CREATE TABLE [odd name] ([col one] INTEGER PRIMARY KEY AUTOINCREMENT, "say ""hi""" TEXT, `x` BLOB);
            CREATE TABLE norowid (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID;
        )");
        // The values tell an alias from a stored key. In desckey the keys 7 and 2 get row ids 1
        // and 2, so a reader that took the column for an alias would return the wrong numbers. In
        // tablekey the 42 is the row id and the record itself stores null. A NULL key in plain
        // becomes 6, one past the largest.
        c.exec(R"(
            INSERT INTO plain VALUES (5, 'five'), (NULL, 'six');
            INSERT INTO nn_key VALUES (-3, 'neg');
            INSERT INTO desckey VALUES (7, 'seven'), (2, 'two');
            INSERT INTO intkey VALUES (9, 'nine'), (4, 'four');
            INSERT INTO tablekey VALUES ('t', 42);
            INSERT INTO pairkey VALUES (1, 2);
            INSERT INTO [odd name] VALUES (NULL, 'q', x'00ff');
            INSERT INTO norowid VALUES ('k', 'v');
        )");
    }
    const Image image = snapshot(file);
    expect_same_as_oracle(image);
    auto db = open_image(image);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->table("norowid"), nullptr);
    // The map goes from root page to column index, counted from 0. An absent table gives nullopt
    // too, but the comparison above has already required each rowid table to be there.
    auto alias = [&](const char* name) -> std::optional<std::size_t> {
        const auto* t = db->table(name);
        if (!t) return std::nullopt;
        auto it = db->rowid_aliases().find(t->root_page);
        return it == db->rowid_aliases().end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(alias("plain"), 0u);
    EXPECT_EQ(alias("nn_key"), 0u);
    EXPECT_EQ(alias("desckey"), std::nullopt);
    EXPECT_EQ(alias("intkey"), std::nullopt);
    EXPECT_EQ(alias("tablekey"), 1u);
    EXPECT_EQ(alias("pairkey"), std::nullopt);
    EXPECT_EQ(alias("odd name"), 0u);
    // Names come back without their quotes or brackets, and a doubled quote inside counts as one.
    EXPECT_EQ(db->table("odd name")->columns, (std::vector<std::string>{"col one", "say \"hi\"", "x"}));
}

// The record limit: exactly the limit is read, one more fails.
TEST(SqliteLimits, RecordCountIsBounded) {
    ScratchDir dir;
    const auto file = dir.path / "t.db";
    {
        Conn c(file);
        c.exec(
            "CREATE TABLE t (a); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
            "500) "
            "INSERT INTO t SELECT i FROM n;");
    }
    const Image image = snapshot(file);
    Limits limits;
    limits.max_records = 500;
    auto db = open_image(image, limits);
    ASSERT_TRUE(db);
    // The root page is kept by value: the table record belongs to the database, which is reopened below.
    const std::uint32_t root = db->table("t")->root_page;
    EXPECT_EQ(db->read_table(root, 1)->size(), 500u);
    // The database is opened again for each change because the limits are passed when it opens.
    limits.max_records = 499;
    db = open_image(image, limits);
    EXPECT_EQ(db->read_table(root, 1).error(), "SQLite table contains more than one million records");
    limits.max_table_payload = 100;
    db = open_image(image, limits);
    // The limit of 499 records still holds, but each record takes at least two bytes, so 100 bytes
    // are passed within 51 rows and the payload error comes first.
    EXPECT_EQ(db->read_table(root, 1).error(), "SQLite table payload exceeds bounded import size");
    EXPECT_EQ(db->read_table(root, 16'385).error(), "table has too many columns");
    // Pages count from 1, so page_count() is the last one and the next number is the first
    // outside. Both this and the column count are refused even though the payload limit would also
    // stop the read.
    EXPECT_EQ(db->read_table(db->page_count() + 1, 1).error(), "table root page is outside database");
}

}  // namespace
}  // namespace vm::formats::lightroom_test
