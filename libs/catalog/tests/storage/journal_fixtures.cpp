/*
 * Derives each operation, log line, catalog and library from operation numbers alone, so a test
 * can work out what it expects without keeping a history. op_for is the root: catalog_after
 * replays it from 1, line_for encodes it, and the rest build on these. Equal numbers therefore
 * give equal operations in the files written and in the states compared.
 */
#include "journal_fixtures.hpp"

#include "sample_catalog.hpp"
#include "storage_fixtures.hpp"

namespace vm::catalog::testing {

Op op_for(std::uint64_t seq) {
    if (seq <= 5) return Op{Op::AddPhoto{sample_photo(seq)}};
    // Operation 7 gives photo 1 + 7 % 5 = 3 the rating 7 % 6 = 1; the photo is one of 1 to 5,
    // which the first five operations have added.
    return Op{Op::SetRating{PhotoId{1 + seq % 5}, static_cast<std::uint8_t>(seq % 6)}};
}

std::vector<Op> ops_for(std::uint64_t first, std::uint64_t last) {
    std::vector<Op> ops;
    for (std::uint64_t s = first; s <= last; ++s) ops.push_back(op_for(s));
    return ops;
}

Catalog catalog_after(std::uint64_t n) {
    Catalog cat;
    for (std::uint64_t s = 1; s <= n; ++s) {
        auto r = cat.apply_inner(op_for(s));
        EXPECT_TRUE(r) << "operation " << s << ": " << r.error().message();
    }
    return cat;
}

std::string state_after(std::uint64_t n) {
    return catalog_after(n).to_snapshot();
}

std::string line_for(std::uint64_t seq) {
    return journal::encode_record(seq, op_for(seq)) + "\n";
}

CatalogResult<Journal::Opened> open_library(const std::filesystem::path& dir) {
    return Journal::open(std::make_unique<FsStore>(dir));
}

void make_library(const std::filesystem::path& dir, std::uint64_t snapshot_seq, std::string_view log) {
    write_file(dir / "catalog.snap", journal::snapshot_text(snapshot_seq, catalog_after(snapshot_seq)));
    write_file(dir / "catalog.log", log);
}

}  // namespace vm::catalog::testing
