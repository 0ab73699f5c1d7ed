#pragma once
// Test support for the SQLite reader: databases made with libsqlite3 in a scratch folder, the rows
// libsqlite3 itself reads from a copy of a database and its log, and our reader over the same bytes.

#include <filesystem>
#include <formats/lightroom/sqlite.hpp>
#include <string>
#include <vector>

struct sqlite3;

namespace vm::formats::lightroom_test {

namespace fs = std::filesystem;
using lightroom_sqlite::Record;
using ByteVec = std::vector<std::uint8_t>;

// A scratch folder removed with everything in it at the end of the test.
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    fs::path path;
};

ByteVec read_bytes(const fs::path& p);
void write_bytes(const fs::path& p, const ByteVec& bytes);

// An open libsqlite3 connection that fails the test on every error.
class Conn {
  public:
    explicit Conn(const fs::path& file);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    void exec(const std::string& sql);
    // Sets the reserved bytes per page of a database that has no tables yet.
    void reserve_bytes(int n);
    sqlite3* handle() const noexcept { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// A database file and its log as they are on disk now (the log empty when there is none).
struct Image {
    ByteVec db;
    ByteVec wal;
};
Image snapshot(const fs::path& db_file);

// The rows of `table` as libsqlite3 reads them from a copy of `image` in a folder of its own (the
// copy is recovered and checkpointed, never the original): SELECT rowid, * in rowid order, the
// rowid dropped. Text comes as UTF-8 whatever the database's encoding.
std::vector<Record> oracle_rows(const Image& image, const std::string& table);
// The names of the tables libsqlite3 lists in the copy's schema (rowid tables only).
std::vector<std::string> oracle_tables(const Image& image);

// Our reader over the image: the log cut to its committed prefix, then the database opened.
lightroom_sqlite::Result<lightroom_sqlite::Database> open_image(const Image& image,
                                                                const lightroom_sqlite::Limits& limits = {});

// Every table libsqlite3 lists in a copy of the image reads the same with our reader.
void expect_same_as_oracle(const Image& image, const lightroom_sqlite::Limits& limits = {});
// The number of rows our reader finds in `table` of the image (0 when the table is absent).
std::size_t rows_of(const Image& image, const char* table);

// Big-endian 32-bit fields of hand-damaged files.
void put_be32(ByteVec& b, std::size_t at, std::uint32_t v);
std::uint32_t get_be32(const ByteVec& b, std::size_t at);

// Rewrites a little-endian log as a big-endian one (magic and every checksum), or the reverse.
void flip_wal_byte_order(ByteVec& wal, std::uint32_t page_size);

}  // namespace vm::formats::lightroom_test
