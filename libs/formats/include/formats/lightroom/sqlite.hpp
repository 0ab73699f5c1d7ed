#pragma once
// A read-only reader of SQLite 3 database files held whole in memory, with the committed part of a
// write-ahead log laid over them: table B-trees, records, overflow pages and the three text
// encodings. No SQL is run; a caller reads a whole table by its root page. Every count and length
// read from the bytes is checked against `Limits` before it drives allocation or recursion.

#include <base/expected.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vm::formats::lightroom_sqlite {

using Bytes = std::span<const std::uint8_t>;
template <class T>
using Result = base::expected<T, std::string>;

inline constexpr std::uint32_t kMaxPages = 16'777'216;
inline constexpr std::size_t kMaxColumns = 16'384;

// What one database may make the reader hold or walk. The defaults are the product's; smaller
// values make the limit paths reachable in tests and fuzzing.
struct Limits {
    std::uint32_t max_pages = kMaxPages;  // pages of the file and visible pages
    std::uint32_t max_depth = 64;         // B-tree depth below the root
    std::size_t max_records = 1'000'000;  // records of one table
    std::size_t max_cells = 5'000'000;    // records collected plus cells of the page being entered
    std::uint64_t max_cell_payload = std::uint64_t{64} << 20;
    std::uint64_t max_table_payload = std::uint64_t{256} << 20;
    std::uint32_t max_overflow_pages = 1'048'576;  // overflow pages of one cell
    std::uint64_t max_wal_frames = 4'000'000;
};

enum class TextEncoding : std::uint8_t { Utf8, Utf16Le, Utf16Be };

using Null = std::monostate;
using Blob = std::vector<std::uint8_t>;
// One field: null, a signed 64-bit integer, a finite double, UTF-8 text or a blob.
using Value = std::variant<Null, std::int64_t, double, std::string, Blob>;
// One row, as many values as the column count the table was read with.
using Record = std::vector<Value>;

struct LiveTable {
    std::string name;
    std::vector<std::string> columns;  // as declared, quotes removed
    std::uint32_t root_page = 0;
};

// The columns of one CREATE TABLE statement and the index of its rowid-alias column.
struct CreateTable {
    std::vector<std::string> columns;
    std::optional<std::size_t> alias;
};

// The committed page images of a write-ahead log and the database size of its last commit.
struct ParsedWal {
    std::optional<std::uint32_t> commit_size;
    std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> pages;
};

// One opened database; never changed after opening.
class Database {
  public:
    // `bytes` is the whole database file; `wal` the committed part of its log (see
    // committed_wal_prefix) or empty. The first failure's text, e.g. "truncated SQLite header".
    static Result<Database> open_with_wal(std::vector<std::uint8_t> bytes, Bytes wal,
                                          const Limits& limits = {});

    // Every row of the table rooted at `root_page` in ascending row id, each with `column_count`
    // values; the row id fills the table's INTEGER PRIMARY KEY column where it stores null.
    Result<std::vector<Record>> read_table(std::uint32_t root_page, std::size_t column_count) const;
    // One page, from the log when the log holds it, else from the file.
    Result<Bytes> page(std::uint32_t n) const;

    const std::vector<LiveTable>& tables() const noexcept { return tables_; }
    // The table of that exact name, or null.
    const LiveTable* table(std::string_view name) const noexcept;
    const std::unordered_map<std::uint32_t, std::size_t>& rowid_aliases() const noexcept {
        return rowid_aliases_;
    }
    std::uint32_t page_size() const noexcept { return page_size_; }
    std::uint32_t reserved() const noexcept { return reserved_; }
    std::uint32_t page_count() const noexcept { return page_count_; }
    TextEncoding encoding() const noexcept { return encoding_; }
    // What was read past: a file that ends inside a page.
    const std::vector<std::string>& warnings() const noexcept { return warnings_; }

  private:
    // One table walk: the records so far, the pages entered and the payload bytes read.
    struct WalkState {
        std::vector<Record> records;
        std::vector<bool> visited;
        std::uint64_t payload_total = 0;
    };
    Database() = default;
    Result<void> visit_table(std::uint32_t p, std::size_t column_count, std::optional<std::size_t> alias,
                             std::uint32_t depth, WalkState& walk) const;
    Result<Blob> payload(Bytes page, std::size_t offset, std::uint64_t length) const;
    Result<void> parse_schema();

    std::vector<std::uint8_t> bytes_;
    std::vector<LiveTable> tables_;
    std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> wal_pages_;
    std::unordered_map<std::uint32_t, std::size_t> rowid_aliases_;
    std::uint32_t page_size_ = 0;
    std::uint32_t reserved_ = 0;
    std::uint32_t page_count_ = 0;
    TextEncoding encoding_ = TextEncoding::Utf8;
    Limits limits_;
    std::vector<std::string> warnings_;
};

// The SQLite varint at `pos`, which moves past it; "truncated SQLite varint".
Result<std::uint64_t> read_varint(Bytes bytes, std::size_t& pos);
// Big-endian reads; "truncated SQLite integer" when the value does not lie inside `bytes`.
Result<std::uint16_t> be_u16(Bytes bytes, std::size_t offset);
Result<std::uint32_t> be_u32(Bytes bytes, std::size_t offset);
// The page size of the 16-bit header field (1 stands for 65,536); "invalid SQLite page size".
Result<std::uint32_t> sqlite_page_size(std::uint16_t raw);
// The checks of the header's format fields (the header is at least 100 bytes); returns the
// reserved bytes per page.
Result<std::uint32_t> validate_header_fields(Bytes header, std::uint32_t page_size);
// One record's values, padded with nulls up to `column_count`. A non-finite real reads as null.
Result<Record> decode_record(Bytes payload, std::size_t column_count, TextEncoding encoding);
// Text in the database's encoding as UTF-8. UTF-8 text is given as stored, even when it is not valid
// UTF-8: the reader of the table repairs it and can say where it was.
Result<std::string> decode_text(Bytes bytes, TextEncoding encoding);

// The column names and rowid alias of a CREATE TABLE statement, read by a small tokenizer (the
// statement is never run); the refusal's text, e.g. "WITHOUT ROWID tables are unsupported".
Result<CreateTable> parse_create_table(std::string_view sql);

// The write-ahead log's page images and last commit size ("invalid WAL magic", ...). Checksums
// are not verified: the log is expected to be cut by committed_wal_prefix first.
Result<ParsedWal> parse_wal(Bytes wal, std::uint32_t page_size, const Limits& limits = {});

}  // namespace vm::formats::lightroom_sqlite

namespace vm::formats::lightroom_catalog {

struct WalChecksum {
    std::uint32_t s1 = 0;
    std::uint32_t s2 = 0;
    bool operator==(const WalChecksum&) const = default;
};

// The log checksum continued over `bytes` (a multiple of 8 long), words read big-endian when
// `big_endian` is set.
WalChecksum wal_checksum(lightroom_sqlite::Bytes bytes, bool big_endian, WalChecksum seed = {});

// The length of the log's prefix that ends with its last valid commit frame (0 for none): the
// checksum chain and salts are checked frame by frame and the first bad frame ends the log.
lightroom_sqlite::Result<std::size_t> committed_wal_prefix(lightroom_sqlite::Bytes wal,
                                                           lightroom_sqlite::Bytes catalog);

}  // namespace vm::formats::lightroom_catalog
