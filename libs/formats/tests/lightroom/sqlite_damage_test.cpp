// Damaged copies of a closed catalog (no log beside it), each read by libsqlite3 and by our reader: every
// copy that libsqlite3 reads whole reads the same here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "sqlite_oracle.hpp"

namespace vm::formats::lightroom_test {
namespace {

constexpr std::uint32_t kCatalogPage = 4096;
constexpr std::size_t kCatalogHeaderBytes = 100;
constexpr std::size_t kPhotos = 60;

// A closed catalog of 4,096-byte pages, as a program leaves it after a checkpoint: a photo table with
// an index, a keyword table, and a table dropped again, so that the file ends in free pages.
Image closed_catalog() {
    ScratchDir dir;
    const fs::path file = dir.path / "catalog.lrcat";
    {
        Conn c(file);
        c.exec(fmt::format("PRAGMA page_size={}; PRAGMA journal_mode=WAL;", kCatalogPage));
        c.exec(
            "CREATE TABLE Adobe_images (id_local INTEGER PRIMARY KEY, captureTime TEXT, rating, pick);"
            "CREATE INDEX by_time ON Adobe_images (captureTime);"
            "CREATE TABLE AgLibraryKeyword (id_local INTEGER PRIMARY KEY, name TEXT);");
        c.exec(fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
            "INSERT INTO Adobe_images SELECT i, printf('2026-05-%02d %.*c', i % 28 + 1, 300, 'x'), i % 6, "
            "(i % 3) - 0.5 FROM n;",
            kPhotos));
        c.exec("INSERT INTO AgLibraryKeyword VALUES (1, 'Zürich'), (2, 'Places');");
        c.exec(
            "CREATE TABLE scratch (a); INSERT INTO scratch SELECT zeroblob(3000) FROM Adobe_images;"
            "DROP TABLE scratch;");
        c.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
    }
    Image image = snapshot(file);
    image.wal.clear();
    return image;
}

// Whether libsqlite3 reads every table of the copy without an error, with the photo table whole.
bool oracle_reads_whole(const Image& image) {
    try {
        for (const auto& name : oracle_tables(image)) {
            const auto rows = oracle_rows(image, name);
            if (name == "Adobe_images" && rows.size() != kPhotos) return false;
        }
        return !oracle_tables(image).empty();
    } catch (const std::runtime_error&) {
        return false;
    }
}

struct Damage {
    std::string name;
    std::function<void(ByteVec&)> apply;
};

// The damage a copied or half-written catalog shows: cut short at a page edge, inside a page or a few
// bytes short; each byte of the header flipped.
std::vector<Damage> damages(std::size_t size) {
    std::vector<Damage> out;
    const std::size_t cuts[] = {
        1, 7, 100, kCatalogPage - 1, kCatalogPage, kCatalogPage + 1, size / 100, size / 50, size / 10};
    for (const std::size_t cut : cuts)
        out.push_back({fmt::format("{} bytes short", cut), [cut](ByteVec& b) { b.resize(b.size() - cut); }});
    for (std::size_t at = 16; at < kCatalogHeaderBytes; ++at)
        out.push_back({fmt::format("byte {} flipped", at), [at](ByteVec& b) { b[at] ^= 0xFF; }});
    return out;
}

// The reserved bytes per page (byte 20), 0 flipped to 255.
constexpr std::string_view kReservedFlipped = "byte 20 flipped";

TEST(SqliteDamage, EveryCopyLibsqliteReadsWholeReadsTheSame) {
    const Image good = closed_catalog();
    ASSERT_TRUE(good.wal.empty());
    ASSERT_GT(good.db.size(), 30u * kCatalogPage);
    ASSERT_TRUE(oracle_reads_whole(good));
    std::size_t read_whole = 0;
    for (const auto& d : damages(good.db.size())) {
        SCOPED_TRACE(d.name);
        Image damaged = good;
        d.apply(damaged.db);
        const bool whole = oracle_reads_whole(damaged);
        auto db = open_image(damaged);
        if (!whole) continue;  // refused or read in part by libsqlite3: our reader may refuse it too
        if (d.name == kReservedFlipped) {
            // libsqlite3 does not check cell pointers against the usable size unless asked to, and reads
            // the cells that now lie in the reserved bytes; our reader refuses such a page.
            EXPECT_FALSE(db);
            continue;
        }
        ++read_whole;
        ASSERT_TRUE(db) << db.error();
        EXPECT_EQ(!db->warnings().empty(), damaged.db.size() % kCatalogPage != 0);
        expect_same_as_oracle(damaged);
    }
    // Most of the damage leaves a copy libsqlite3 reads (76 of the 93 when this was written): the walk
    // compares that many.
    EXPECT_GE(read_whole, 60u);
}

// The damage a closed catalog shows most, each read whole by libsqlite3: a copy cut short, a write
// version that a newer program set, the encoding field's unused bits.
TEST(SqliteDamage, TheCommonDamageOfAClosedCatalogReads) {
    const Image good = closed_catalog();
    const Damage common[] = {
        {"cut to 99 %", [](ByteVec& b) { b.resize(b.size() * 99 / 100); }},
        {"write version 3", [](ByteVec& b) { b[18] = 3; }},
        {"write version flipped", [](ByteVec& b) { b[18] ^= 0xFF; }},
        {"encoding's high byte flipped", [](ByteVec& b) { b[56] ^= 0xFF; }},
        {"encoding 4", [](ByteVec& b) { put_be32(b, 56, 4); }},
    };
    for (const auto& d : common) {
        SCOPED_TRACE(d.name);
        Image damaged = good;
        d.apply(damaged.db);
        ASSERT_TRUE(oracle_reads_whole(damaged)) << "libsqlite3 reads this copy whole";
        EXPECT_EQ(rows_of(damaged, "Adobe_images"), kPhotos);
        expect_same_as_oracle(damaged);
    }
}

}  // namespace
}  // namespace vm::formats::lightroom_test
