// SQLite database files and their write-ahead logs from outside: the log is cut to its committed
// prefix, the database opened and every table read. Nothing may crash or hold more than the limits
// allow, and every record has exactly the columns asked for.
//
// Input: a 4-byte little-endian length n, n bytes of database file, then the log's bytes (an input
// shorter than 4 bytes is a database file alone).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <formats/lightroom/sqlite.hpp>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace sq = vm::formats::lightroom_sqlite;
    const std::span<const std::uint8_t> input(data, size);
    constexpr std::size_t kLengthBytes = 4;
    std::span<const std::uint8_t> db = input, wal;
    if (size >= kLengthBytes) {
        const std::size_t n = std::size_t{data[0]} | (std::size_t{data[1]} << 8) |
                              (std::size_t{data[2]} << 16) | (std::size_t{data[3]} << 24);
        const auto rest = input.subspan(kLengthBytes);
        db = rest.first(std::min(n, rest.size()));
        wal = rest.subspan(db.size());
    }
    // Small limits keep each run fast and make the limit paths reachable.
    sq::Limits limits;
    limits.max_pages = 4096;
    limits.max_records = 20'000;
    limits.max_cells = 100'000;
    limits.max_cell_payload = std::uint64_t{1} << 20;
    limits.max_table_payload = std::uint64_t{8} << 20;
    limits.max_overflow_pages = 4096;
    limits.max_wal_frames = 4096;
    const auto prefix = vm::formats::lightroom_catalog::committed_wal_prefix(wal, db);
    if (!prefix) return 0;
    if (*prefix > wal.size()) std::abort();
    auto opened = sq::Database::open_with_wal(std::vector<std::uint8_t>(db.begin(), db.end()),
                                              wal.first(*prefix), limits);
    if (!opened) return 0;
    if (opened->page_count() == 0 || opened->page_count() > limits.max_pages) std::abort();
    for (const auto& table : opened->tables()) {
        const auto rows = opened->read_table(table.root_page, table.columns.size());
        if (!rows) continue;
        if (rows->size() > limits.max_records) std::abort();
        for (const auto& r : *rows) {
            if (r.size() != table.columns.size()) std::abort();
        }
    }
    return 0;
}
