// The reader over damaged and hand-made bytes: header checks, page counts, records, text, B-tree
// and overflow damage, each with the exact text it fails with.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "sqlite_oracle.hpp"

namespace vm::formats::lightroom_test {
namespace {

using lightroom_sqlite::Blob;
using lightroom_sqlite::Database;
using lightroom_sqlite::decode_record;
using lightroom_sqlite::Null;
using lightroom_sqlite::Record;
using lightroom_sqlite::TextEncoding;

// A small rollback-journal database of 4,096-byte pages: one table, two rows, one of them with a
// 10,000-byte payload with an overflow chain of two pages.
ByteVec small_database() {
    ScratchDir dir;
    const auto file = dir.path / "t.db";
    {
        Conn c(file);
        c.exec(
            "PRAGMA page_size=4096; CREATE TABLE t (id INTEGER PRIMARY KEY, v);"
            "INSERT INTO t VALUES (1, 'one'), (2, zeroblob(9995));");
    }
    return read_bytes(file);
}

std::string open_error(ByteVec bytes) {
    auto db = Database::open_with_wal(std::move(bytes), {});
    return db ? std::string("opened") : db.error();
}

TEST(SqliteHeader, ChecksInOrder) {
    const ByteVec good = small_database();
    ASSERT_EQ(open_error(good), "opened");
    struct Case {
        const char* name;
        std::function<void(ByteVec&)> damage;
        const char* error;
    };
    const Case cases[] = {
        {"99 bytes", [](ByteVec& b) { b.resize(99); }, "truncated SQLite header"},
        {"signature", [](ByteVec& b) { b[15] = '!'; }, "invalid SQLite header signature"},
        {"page size 0", [](ByteVec& b) { b[16] = 0, b[17] = 0; }, "invalid SQLite page size"},
        {"page size 256", [](ByteVec& b) { b[16] = 1, b[17] = 0; }, "invalid SQLite page size"},
        {"page size 511", [](ByteVec& b) { b[16] = 1, b[17] = 0xFF; }, "invalid SQLite page size"},
        {"page size 1000", [](ByteVec& b) { b[16] = 0x03, b[17] = 0xE8; }, "invalid SQLite page size"},
        {"read version", [](ByteVec& b) { b[19] = 3; }, "unsupported SQLite file format version"},
        {"fractions", [](ByteVec& b) { b[22] = 31; }, "invalid SQLite payload fractions"},
        {"schema format", [](ByteVec& b) { put_be32(b, 44, 5); }, "unsupported SQLite schema format"},
        {"100 bytes", [](ByteVec& b) { b.resize(100); }, "SQLite image is not a whole number of pages"},
        {"trusted size beyond the file", [](ByteVec& b) { put_be32(b, 28, 9); },
         "SQLite header page count exceeds image"},
        {"index page", [](ByteVec& b) { b[100] = 10; }, "SQLite index B-trees are unsupported"},
        {"page type 0", [](ByteVec& b) { b[100] = 0; }, "unsupported SQLite B-tree page type 0x00"},
        {"cell pointer", [](ByteVec& b) { b[108] = 0, b[109] = 1; }, "invalid B-tree cell pointer"},
        {"pointer array", [](ByteVec& b) { b[103] = 0x08, b[104] = 0; }, "truncated B-tree pointer array"},
    };
    for (const auto& c : cases) {
        ByteVec b = good;
        c.damage(b);
        EXPECT_EQ(open_error(b), c.error) << c.name;
    }
}

TEST(SqliteHeader, PageCountRulesAndReservedBytes) {
    const ByteVec good = small_database();
    const std::uint32_t pages = static_cast<std::uint32_t>(good.size() / 4096);
    // A change counter of 0 ignores the in-header size.
    ByteVec b = good;
    put_be32(b, 24, 0);
    put_be32(b, 28, 999);
    auto db = Database::open_with_wal(b, {});
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(db->page_count(), pages);
    // A counter that differs from version-valid-for leaves the size untrusted too.
    b = good;
    put_be32(b, 92, get_be32(b, 24) + 1);
    put_be32(b, 28, 999);
    EXPECT_EQ(Database::open_with_wal(b, {})->page_count(), pages);
    // A trusted size of 0 uses the file's count.
    b = good;
    put_be32(b, 28, 0);
    EXPECT_EQ(Database::open_with_wal(b, {})->page_count(), pages);
    // A smaller trusted size hides the trailing pages.
    b = good;
    put_be32(b, 28, 1);
    db = Database::open_with_wal(b, {});
    ASSERT_TRUE(db);
    EXPECT_EQ(db->read_table(2, 2).error(), "table root page is outside database");
    EXPECT_EQ(db->page(2).error(), "page 2 is outside database");
    EXPECT_EQ(db->page(0).error(), "page 0 is outside database");

    // Reserved 32 with 512-byte pages leaves 480 usable bytes; 33 is refused.
    ByteVec header(512, 0);
    std::memcpy(header.data(), "SQLite format 3", 16);
    header[16] = 2, header[18] = 1, header[19] = 1, header[21] = 64, header[22] = 32, header[23] = 32;
    put_be32(header, 44, 4);
    header[20] = 32;
    EXPECT_EQ(lightroom_sqlite::validate_header_fields(header, 512), 32u);
    header[20] = 33;
    EXPECT_EQ(lightroom_sqlite::validate_header_fields(header, 512).error(),
              "SQLite usable page size is below 480 bytes");
    EXPECT_EQ(lightroom_sqlite::sqlite_page_size(1), 65536u);
}

// A record payload: header (its length varint, then one serial type each) and body bytes.
ByteVec record(std::initializer_list<std::uint8_t> types, std::initializer_list<std::uint8_t> body) {
    ByteVec out{static_cast<std::uint8_t>(types.size() + 1)};
    out.insert(out.end(), types);
    out.insert(out.end(), body);
    return out;
}

TEST(SqliteRecords, SerialTypesPaddingAndFailures) {
    auto dec = [](const ByteVec& p, std::size_t n, TextEncoding e = TextEncoding::Utf8) {
        return decode_record(p, n, e);
    };
    EXPECT_EQ(*dec(record({5}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 1), (Record{std::int64_t{-1}}));
    EXPECT_EQ(*dec(record({5}, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 1),
              (Record{std::int64_t{140737488355327}}));
    EXPECT_EQ(*dec(record({8, 9, 0}, {}), 5),
              (Record{std::int64_t{0}, std::int64_t{1}, Null{}, Null{}, Null{}}));
    EXPECT_EQ(*dec(record({1, 14, 17}, {0x80, 0xAB, 'h', 'i'}), 3),
              (Record{std::int64_t{-128}, Blob{0xAB}, "hi"}));
    EXPECT_EQ(dec(record({10}, {}), 1).error(), "reserved SQLite serial type");
    EXPECT_EQ(dec(record({1, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6}), 5).error(),
              "SQLite record has more columns than table schema");
    EXPECT_EQ(dec(record({4}, {1, 2}), 1).error(), "SQLite record body is truncated");
    EXPECT_EQ(dec({0x05, 0x01}, 1).error(), "invalid SQLite record header length");
    EXPECT_EQ(dec({0x00}, 1).error(), "invalid SQLite record header length");
    EXPECT_EQ(dec({0x02, 0x81}, 1).error(), "truncated SQLite varint");
    EXPECT_EQ(dec({0x03, 0x01, 0x81, 0x01}, 2).error(), "SQLite record header is malformed");
    EXPECT_EQ(dec(record({15}, {0xC3}), 1).value(), (Record{std::string("\xC3")}));
    EXPECT_EQ(dec(record({25}, {0x00, 'a', 0xD8, 0x3D, 0xDE, 0x42}), 1, TextEncoding::Utf16Be).value(),
              (Record{"a\xF0\x9F\x99\x82"}));
    EXPECT_EQ(dec(record({25}, {'a', 0x00, 0x3D, 0xD8, 0x42, 0xDE}), 1, TextEncoding::Utf16Le).value(),
              (Record{"a\xF0\x9F\x99\x82"}));
    EXPECT_EQ(dec(record({19}, {0, 'a', 0}), 1, TextEncoding::Utf16Be).error(),
              "odd-length UTF-16 SQLite text");
    EXPECT_EQ(dec(record({17}, {0xD8, 0x3D}), 1, TextEncoding::Utf16Be).error(),
              "invalid UTF-16 SQLite text");
    EXPECT_EQ(dec(record({17}, {0xDE, 0x42}), 1, TextEncoding::Utf16Be).error(),
              "invalid UTF-16 SQLite text");
    // A stored infinity or NaN reads as null instead of failing the table; finite reals are kept.
    auto real = [](double d) {
        const auto bits = std::bit_cast<std::uint64_t>(d);
        ByteVec p{2, 7};
        for (int i = 7; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        return p;
    };
    EXPECT_EQ(*dec(real(HUGE_VAL), 1), (Record{Null{}}));
    EXPECT_EQ(*dec(real(std::nan("")), 1), (Record{Null{}}));
    EXPECT_EQ(*dec(real(-2.5), 1), (Record{-2.5}));
}

TEST(SqliteRecords, VarintsAndIntegers) {
    const ByteVec nine(9, 0xFF);
    std::size_t pos = 0;
    EXPECT_EQ(lightroom_sqlite::read_varint(nine, pos), ~std::uint64_t{0});
    EXPECT_EQ(pos, 9u);
    const ByteVec two{0x81, 0x00};
    pos = 0;
    EXPECT_EQ(lightroom_sqlite::read_varint(two, pos), 128u);
    EXPECT_EQ(lightroom_sqlite::be_u32(two, 0).error(), "truncated SQLite integer");
    EXPECT_EQ(lightroom_sqlite::be_u16(two, 1).error(), "truncated SQLite integer");
    EXPECT_EQ(lightroom_sqlite::be_u16(two, 0), 0x8100);
}

// Damage inside the tree: the overflow chain of the long row and the interior structure.
TEST(SqliteTree, OverflowAndInteriorDamage) {
    const ByteVec good = small_database();
    auto db = Database::open_with_wal(good, {});
    ASSERT_TRUE(db);
    // The root page is kept by value: the table record belongs to the database, which is reopened below.
    const std::uint32_t root = db->table("t")->root_page;
    auto rows = db->read_table(root, 2);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(std::get<Blob>((*rows)[1][1]), Blob(9995, 0));
    const std::size_t root_at = (root - 1) * 4096;
    // Cell pointer of the second cell, then its first overflow page number after 1,816 local bytes.
    const std::size_t cell = root_at + ((good[root_at + 10] << 8) | good[root_at + 11]);
    std::size_t pos = cell;
    std::uint64_t length = *lightroom_sqlite::read_varint(good, pos);
    (void)lightroom_sqlite::read_varint(good, pos);
    // 10,000 bytes of payload (a 5-byte record header and the blob) on 4,096-byte pages keep
    // K = 489 + (9,511 mod 4,092) = 1,816 bytes locally; the rest spans two overflow pages.
    ASSERT_EQ(length, 10000u);
    const std::size_t link = pos + 1816;
    const std::uint32_t first = get_be32(good, link);
    const std::size_t first_at = (first - 1) * std::size_t{4096};

    ByteVec b = good;
    put_be32(b, first_at, first);  // the chain points back at itself
    db = Database::open_with_wal(b, {});
    EXPECT_EQ(db->read_table(root, 2).error(), "invalid or cyclic SQLite overflow chain");
    b = good;
    put_be32(b, first_at, 0);  // the chain ends early
    db = Database::open_with_wal(b, {});
    EXPECT_EQ(db->read_table(root, 2).error(), "invalid or cyclic SQLite overflow chain");
    b = good;
    put_be32(b, link, 999);
    db = Database::open_with_wal(b, {});
    EXPECT_EQ(db->read_table(root, 2).error(), "page 999 is outside database");

    // Turn the table's root into an interior page whose children are damaged.
    b = good;
    b[root_at] = 5;
    put_be32(b, root_at + 8, 0);
    b[root_at + 3] = 0, b[root_at + 4] = 0;
    db = Database::open_with_wal(b, {});
    EXPECT_EQ(db->read_table(root, 2).error(), "interior B-tree has null right child");
    put_be32(b, root_at + 8, root);
    db = Database::open_with_wal(b, {});
    EXPECT_EQ(db->read_table(root, 2).error(), "SQLite B-tree contains a cycle or shared page");
}

}  // namespace
}  // namespace vm::formats::lightroom_test

namespace vm::formats::lightroom_test {
namespace {

// The rest of the reader's texts, each from one change to the small database or one limit.
TEST(SqliteTree, EveryDamageHasItsText) {
    const ByteVec good = small_database();
    auto db = Database::open_with_wal(good, {});
    ASSERT_TRUE(db);
    const std::uint32_t root = db->table("t")->root_page;
    const std::size_t at = (root - 1) * std::size_t{4096};
    auto read_error = [&](const ByteVec& b, lightroom_sqlite::Limits limits = {}, std::size_t columns = 2) {
        auto opened = Database::open_with_wal(b, {}, limits);
        if (!opened) return opened.error();
        auto rows = opened->read_table(root, columns);
        return rows ? std::string("read") : rows.error();
    };
    auto interior = [&](std::uint16_t cells, std::uint16_t first_pointer) {
        ByteVec b = good;
        b[at] = 5;
        b[at + 3] = static_cast<std::uint8_t>(cells >> 8), b[at + 4] = static_cast<std::uint8_t>(cells);
        put_be32(b, at + 8, 3);
        b[at + 12] = static_cast<std::uint8_t>(first_pointer >> 8),
               b[at + 13] = static_cast<std::uint8_t>(first_pointer);
        put_be32(b, at + 200, 0);
        return b;
    };
    EXPECT_EQ(read_error(interior(2043, 200)), "truncated interior B-tree pointer array");
    EXPECT_EQ(read_error(interior(1, 0)), "invalid interior B-tree cell pointer");
    EXPECT_EQ(read_error(interior(1, 4096)), "invalid interior B-tree cell pointer");
    EXPECT_EQ(read_error(interior(1, 200)), "interior B-tree cell has null child");

    lightroom_sqlite::Limits limits;
    limits.max_cells = 1;
    EXPECT_EQ(read_error(good, limits), "SQLite B-tree contains too many cells");
    limits = {};
    limits.max_cell_payload = 100;
    EXPECT_EQ(read_error(good, limits), "SQLite record payload is too large");
    limits = {};
    limits.max_pages = 2;
    EXPECT_EQ(read_error(good, limits), "invalid SQLite image page count");

    // One leaf cell placed where its payload (or its overflow pointer) runs past the page.
    auto one_cell = [&](std::uint16_t pointer, std::initializer_list<std::uint8_t> head) {
        ByteVec b = good;
        b[at + 3] = 0, b[at + 4] = 1;
        b[at + 8] = static_cast<std::uint8_t>(pointer >> 8), b[at + 9] = static_cast<std::uint8_t>(pointer);
        std::copy(head.begin(), head.end(), b.begin() + static_cast<std::ptrdiff_t>(at + pointer));
        return b;
    };
    EXPECT_EQ(read_error(one_cell(4093, {0x05, 0x01})), "truncated SQLite cell payload");
    // 10,000 bytes keep 1,816 locally: from 2,278 to 4,094, leaving 2 bytes for a 4-byte pointer.
    EXPECT_EQ(read_error(one_cell(2275, {0xCE, 0x10, 0x01})),
              "SQLite overflow pointer is in reserved page bytes");
    EXPECT_EQ(read_error(one_cell(4095, {0x81})), "truncated SQLite varint");

    // The first row (NULL, 'one') with its record header cut to no field at all: read with no
    // column, the rowid alias (column 0) has no place; read with one, the second row has too many.
    ByteVec b = good;
    const std::size_t first = at + ((b[at + 8] << 8) | b[at + 9]);
    ASSERT_EQ(b[first + 2], 3) << "record header of (NULL, 'one')";
    b[first + 2] = 1;
    EXPECT_EQ(read_error(b, {}, 0), "INTEGER PRIMARY KEY column is missing from record");
    EXPECT_EQ(read_error(b, {}, 1), "SQLite record has more columns than table schema");

    // The schema row of t: its type and its name stored as blobs end the open.
    const std::size_t schema_cell = (std::size_t{b[108]} << 8) | b[109];
    ASSERT_EQ(good[schema_cell + 3], 13 + 2 * 5) << "type 'table'";
    ASSERT_EQ(good[schema_cell + 4], 13 + 2 * 1) << "name 't'";
    b = good;
    b[schema_cell + 3] -= 1;
    EXPECT_EQ(Database::open_with_wal(b, {}).error(), "sqlite_schema row has invalid type");
    b = good;
    b[schema_cell + 4] -= 1;
    EXPECT_EQ(Database::open_with_wal(b, {}).error(), "sqlite_schema row has invalid name");
}

}  // namespace
}  // namespace vm::formats::lightroom_test
