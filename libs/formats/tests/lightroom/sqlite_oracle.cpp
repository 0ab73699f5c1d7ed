/*
 * Runs the same database bytes through two readers and compares the results row by row. An image
 * holds a database and its log in memory; libsqlite3 reads it from a fresh copy on disk, while our
 * reader gets the bytes directly, with the log cut to its last commit. Each oracle call makes its
 * own copy, so recovery or a checkpoint there cannot change the image the next call gets. The byte
 * helpers at the end edit such images by hand, and the last one recomputes a log's whole checksum
 * chain.
 */
#include "sqlite_oracle.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace vm::formats::lightroom_test {

using lightroom_sqlite::Blob;
using lightroom_sqlite::Null;

ScratchDir::ScratchDir() {
    std::random_device rd;
    // Two random numbers in the name keep tests that run at the same time out of each other's
    // folders.
    path = fs::temp_directory_path() / ("vm-sqlite-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form does not throw when a file cannot be removed; an exception leaving a
    // destructor would end the test program.
    fs::remove_all(path, ec);
}

ByteVec read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as empty, which is how snapshot gets an empty log when
    // there is no -wal file.
    if (!in) return {};
    return ByteVec(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const ByteVec& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Conn::Conn(const fs::path& file) {
    // A handle is made even when the open or the first statement fails: closed before the throw, as the
    // destructor of an object whose constructor threw does not run.
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
        sqlite3_close(db_);
        throw std::runtime_error("sqlite3_open failed");
    }
    try {
        // No file syncs: what is written stays the same, the tests only run faster.
        exec("PRAGMA synchronous=OFF;");
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

Conn::~Conn() {
    sqlite3_close(db_);
}

void Conn::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before the buffer is freed, as the exception outlives it.
        const std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error("sqlite3_exec: " + text + " in " + sql.substr(0, 200));
    }
}

void Conn::reserve_bytes(int n) {
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_RESERVE_BYTES, &n) != SQLITE_OK) {
        throw std::runtime_error("SQLITE_FCNTL_RESERVE_BYTES failed");
    }
}

Image snapshot(const fs::path& db_file) {
    return {read_bytes(db_file), read_bytes(fs::path(db_file.string() + "-wal"))};
}

namespace {

// A copy of the image in a scratch folder of its own, opened by libsqlite3.
struct OracleCopy {
    explicit OracleCopy(const Image& image) {
        const fs::path file = dir.path / "copy.db";
        write_bytes(file, image.db);
        // The log must carry the database's name plus "-wal" and be on disk before the connection
        // opens, or libsqlite3 would not recover from it.
        if (!image.wal.empty()) write_bytes(fs::path(file.string() + "-wal"), image.wal);
        conn = std::make_unique<Conn>(file);
    }
    // Declared before the connection and so destroyed after it: the files are closed before their
    // folder is removed.
    ScratchDir dir;
    std::unique_ptr<Conn> conn;
};

std::string quoted(const std::string& name) {
    std::string out = "\"";
    // A quote inside the name is doubled: a"b becomes "a""b".
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

}  // namespace

std::vector<Record> oracle_rows(const Image& image, const std::string& table) {
    OracleCopy copy(image);
    sqlite3_stmt* st = nullptr;
    // Rowid order is the order of the table's B-tree, so expect_same_as_oracle can compare the two
    // results index by index.
    const std::string sql = "SELECT rowid, * FROM " + quoted(table) + " ORDER BY rowid";
    if (sqlite3_prepare_v2(copy.conn->handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(copy.conn->handle()));
    }
    std::vector<Record> rows;
    int rc = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Record r;
        for (int i = 1; i < sqlite3_column_count(st); ++i) {
            switch (sqlite3_column_type(st, i)) {
                case SQLITE_INTEGER:
                    r.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
                    break;
                case SQLITE_FLOAT:
                    r.emplace_back(sqlite3_column_double(st, i));
                    break;
                case SQLITE_TEXT: {
                    // The text is fetched before its length: this call may convert UTF-16 to
                    // UTF-8, and the byte count must be that of the converted text.
                    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                    r.emplace_back(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
                    break;
                }
                case SQLITE_BLOB: {
                    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
                    // An empty blob comes back as a null pointer with length 0, which still makes
                    // a valid empty range.
                    r.emplace_back(Blob(p, p + sqlite3_column_bytes(st, i)));
                    break;
                }
                default:
                    r.emplace_back(Null{});
            }
        }
        rows.push_back(std::move(r));
    }
    // Finalized before the throw, since a connection with a live statement does not close. A
    // damaged page may show up only after some rows were read, so anything but SQLITE_DONE
    // discards them all.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error("step failed");
    return rows;
}

std::vector<std::string> oracle_tables(const Image& image) {
    OracleCopy copy(image);
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND wr = 0 "
        "AND name <> 'sqlite_schema'";
    if (sqlite3_prepare_v2(copy.conn->handle(), sql, -1, &st, nullptr) != SQLITE_OK) {
        throw std::runtime_error("prepare failed");
    }
    std::vector<std::string> names;
    while (sqlite3_step(st) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
}

lightroom_sqlite::Result<lightroom_sqlite::Database> open_image(const Image& image,
                                                                const lightroom_sqlite::Limits& limits) {
    auto prefix = lightroom_catalog::committed_wal_prefix(image.wal, image.db);
    // A log whose header is refused fails here with its own error. An empty log gives prefix 0, so
    // a database without a log takes the same path.
    if (!prefix) return base::unexpected(prefix.error());
    return lightroom_sqlite::Database::open_with_wal(image.db, std::span(image.wal).first(*prefix), limits);
}

void expect_same_as_oracle(const Image& image, const lightroom_sqlite::Limits& limits) {
    auto db = open_image(image, limits);
    // The limits bind our reader only. A failed ASSERT leaves just this function, and the calling
    // test goes on.
    ASSERT_TRUE(db) << db.error();
    const auto names = oracle_tables(image);
    for (const auto& name : names) {
        const auto* t = db->table(name);
        ASSERT_NE(t, nullptr) << name;
        auto rows = db->read_table(t->root_page, t->columns.size());
        ASSERT_TRUE(rows) << name << ": " << rows.error();
        const auto expected = oracle_rows(image, name);
        ASSERT_EQ(rows->size(), expected.size()) << name;
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ((*rows)[i], expected[i]) << name << " row " << i;
    }
}

std::size_t rows_of(const Image& image, const char* table) {
    auto db = open_image(image);
    // ASSERT macros need a void function, so a failure is recorded with EXPECT and 0 is returned.
    // An absent table gives 0 without a failure.
    EXPECT_TRUE(db) << db.error();
    if (!db) return 0;
    const auto* t = db->table(table);
    if (!t) return 0;
    auto rows = db->read_table(t->root_page, t->columns.size());
    EXPECT_TRUE(rows) << rows.error();
    return rows ? rows->size() : 0;
}

void put_be32(ByteVec& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::uint32_t get_be32(const ByteVec& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

namespace {

std::uint32_t get32(const ByteVec& b, std::size_t o, bool big) {
    return big ? (std::uint32_t{b[o]} << 24) | (std::uint32_t{b[o + 1]} << 16) |
                     (std::uint32_t{b[o + 2]} << 8) | b[o + 3]
               : (std::uint32_t{b[o + 3]} << 24) | (std::uint32_t{b[o + 2]} << 16) |
                     (std::uint32_t{b[o + 1]} << 8) | b[o];
}

// The log checksum as the file format describes it, written apart from the reader's.
void sum_over(const ByteVec& b, std::size_t from, std::size_t to, bool big, std::uint32_t& s1,
              std::uint32_t& s2) {
    // Takes eight bytes a step, so the range must be a multiple of eight long. The sums wrap at 32
    // bits and carry over from call to call. From 0, 0 the words 1, 2 give s1 = 1, s2 = 3; then 3,
    // 4 give s1 = 1 + 3 + 3 = 7, s2 = 3 + 4 + 7 = 14.
    for (std::size_t i = from; i < to; i += 8) {
        s1 += get32(b, i, big) + s2;
        s2 += get32(b, i + 4, big) + s1;
    }
}

}  // namespace

void flip_wal_byte_order(ByteVec& wal, std::uint32_t page_size) {
    const bool to_big = get32(wal, 0, true) == 0x377F0682;
    // Set before summing, as the header checksum covers the magic. The magic decides only how
    // words are read for the sums; the fields themselves stay big-endian in both forms.
    put_be32(wal, 0, to_big ? 0x377F0683 : 0x377F0682);
    std::uint32_t s1 = 0, s2 = 0;
    sum_over(wal, 0, 24, to_big, s1, s2);
    put_be32(wal, 24, s1);
    put_be32(wal, 28, s2);
    const std::size_t frame = page_size + 24;
    // With 1,024-byte pages the frames start at 32, 1080, 2128 and so on; a partial last frame is
    // left as it is.
    for (std::size_t at = 32; at + frame <= wal.size(); at += frame) {
        // Each frame continues the sums of the one before. Only the page number and commit size of
        // its header count, then the page; the salts and the checksum itself are skipped.
        sum_over(wal, at, at + 8, to_big, s1, s2);
        sum_over(wal, at + 24, at + frame, to_big, s1, s2);
        put_be32(wal, at + 16, s1);
        put_be32(wal, at + 20, s2);
    }
}

}  // namespace vm::formats::lightroom_test
