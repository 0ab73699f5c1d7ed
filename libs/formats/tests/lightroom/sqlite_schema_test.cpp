// CREATE TABLE statements: the columns and rowid alias they give, or the text they are refused with.
#include <gtest/gtest.h>

#include <formats/lightroom/sqlite.hpp>

namespace vm::formats::lightroom_sqlite {
namespace {

// A statement with its expected outcome. The column list decides which: with names the statement
// must parse, and without any it must be refused.
struct SchemaCase {
    const char* sql;
    std::vector<std::string> columns;  // empty: refused with `error`
    // Index into `columns`, from 0, of the column that stands for the row id; nullopt when the
    // record's own value counts. Refused cases spell out nullopt only to reach `error`, as the
    // fields are filled by position.
    std::optional<std::size_t> alias;
    const char* error = "";
};

// Only the bare word INTEGER makes an alias: INT, INTEGER(8), INTEGER UNSIGNED and the quoted
// "INTEGER" do not. DESC prevents it on the column itself but not in a table constraint, where (id
// DESC) still gives column 1. That constraint finds its column whatever the case, ID for id, while
// duplicates must match exactly: (Name, name) is accepted and (name, name) refused.
const SchemaCase kSchemaCases[] = {
    {"CREATE TABLE t (id_local INTEGER PRIMARY KEY, name)", {"id_local", "name"}, 0},
    {"create table t (id integer not null primary key)", {"id"}, 0},
    {"CREATE TABLE t (id INT PRIMARY KEY)", {"id"}, std::nullopt},
    {"CREATE TABLE t (id INTEGER(8) PRIMARY KEY)", {"id"}, std::nullopt},
    {"CREATE TABLE t (id INTEGER PRIMARY KEY DESC)", {"id"}, std::nullopt},
    {"CREATE TABLE t (id INTEGER PRIMARY KEY ASC)", {"id"}, 0},
    {"CREATE TABLE t (a, id INTEGER PRIMARY KEY AUTOINCREMENT)", {"a", "id"}, 1},
    {"CREATE TABLE t (id \"INTEGER\" PRIMARY KEY)", {"id"}, std::nullopt},
    {"CREATE TABLE t (id INTEGER UNSIGNED PRIMARY KEY)", {"id"}, std::nullopt},
    {"CREATE TABLE t (id INTEGER CHECK (x IN (1, 2)) PRIMARY KEY)", {"id"}, 0},
    {"CREATE TABLE t (a TEXT, id INTEGER, PRIMARY KEY (id))", {"a", "id"}, 1},
    {"CREATE TABLE t (a TEXT, ID INTEGER, PRIMARY KEY (id DESC))", {"a", "ID"}, 1},
    {"CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a, b))", {"a", "b"}, std::nullopt},
    {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a COLLATE nocase))", {"a"}, std::nullopt},
    {"CREATE TABLE t (a TEXT, PRIMARY KEY (a))", {"a"}, std::nullopt},
    // The column's own declaration wins over a table constraint naming another column.
    {"CREATE TABLE t (a INTEGER, b INTEGER PRIMARY KEY, PRIMARY KEY (a))", {"a", "b"}, 1},
    {"CREATE TABLE t (Name, name)", {"Name", "name"}, std::nullopt},
    {"CREATE TABLE t (\"a b\" TEXT, `c``d`, [e]]f], \"g\"\"h\")",
     {"a b", "c`d", "e]f", "g\"h"},
     std::nullopt},
    {"CREATE TABLE t (a, -- one\n /* two */ b DEFAULT 'x,y') -- end", {"a", "b"}, std::nullopt},
    {"CREATE TEMP TABLE t (a)", {"a"}, std::nullopt},
    {"CREATE TEMPORARY TABLE IF NOT EXISTS main.t (a)", {"a"}, std::nullopt},
    {"CREATE TABLE t (a) STRICT", {"a"}, std::nullopt},
    {"CREATE TABLE t (a-b, c/d)", {"a-b", "c/d"}, std::nullopt},
    {"CREATE TABLE t (name, name)", {}, std::nullopt, "duplicate SQLite column name"},
    {"CREATE TABLE t (a) WITHOUT ROWID", {}, std::nullopt, "WITHOUT ROWID tables are unsupported"},
    {"CREATE TABLE t ()", {}, std::nullopt, "empty CREATE TABLE column definition"},
    {"CREATE TABLE t (a,,b)", {}, std::nullopt, "empty CREATE TABLE column definition"},
    {"CREATE TABLE t (a,)", {}, std::nullopt, "empty CREATE TABLE column definition"},
    {"CREATE TABLE t (CHECK (x > 0))", {}, std::nullopt, "CREATE TABLE has no columns"},
    {"CREATE TABLE t ('a')", {}, std::nullopt, "column name is not an identifier"},
    {"CREATE TABLE t (a /* open", {}, std::nullopt, "unterminated SQL comment"},
    {"CREATE TABLE t (\"a)", {}, std::nullopt, "unterminated quoted SQL identifier"},
    {"CREATE TABLE t (a DEFAULT 'x)", {}, std::nullopt, "unterminated SQL string"},
    {"CREATE TABLE t (a", {}, std::nullopt, "unterminated CREATE TABLE column list"},
    {"CREATE TABLE t AS SELECT 1", {}, std::nullopt, "CREATE TABLE has no column list"},
    {"CREATE VIRTUAL TABLE t USING fts5(a)", {}, std::nullopt, "virtual tables are unsupported"},
    {"CREATE INDEX i ON t (a)", {}, std::nullopt, "malformed CREATE TABLE SQL"},
    {"", {}, std::nullopt, "malformed CREATE TABLE SQL"},
    {"\"CREATE\" TABLE t (a)", {}, std::nullopt, "malformed CREATE TABLE SQL"},
};

// Runs every case through parse_create_table alone, with no database behind it.
TEST(SqliteCreateTable, ColumnsAliasesAndRefusals) {
    for (const auto& c : kSchemaCases) {
        // Puts the statement into each failure message, since all cases share the same checks.
        SCOPED_TRACE(c.sql);
        const auto r = parse_create_table(c.sql);
        if (c.columns.empty()) {
            // The result must be known to hold an error before it is read, so a wrong outcome ends
            // the test here, while a differing text below lets the remaining cases run.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            // Compares order and spelling: a column declared as ID must come back as ID, even when
            // the key names it id.
            EXPECT_EQ(r->columns, c.columns);
            EXPECT_EQ(r->alias, c.alias);
        }
    }
}

}  // namespace
}  // namespace vm::formats::lightroom_sqlite
