// The write-ahead log: its committed prefix and page images, compared with what libsqlite3 recovers
// from a copy of the same files, for logs copied while a connection still holds them, logs damaged
// byte by byte, and the files of a sqlite3 shell killed inside a long transaction.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "sqlite_oracle.hpp"

extern char** environ;

namespace vm::formats::lightroom_test {
namespace {

using lightroom_catalog::committed_wal_prefix;
using lightroom_sqlite::Database;
using lightroom_sqlite::parse_wal;

constexpr std::uint32_t kPage = 1024;
constexpr std::size_t kFrame = kPage + 24;

// A database switched to the log after its first table: later tables, page 1 included, live only
// in the log, and the main file stays shorter than the last commit.
struct WalDb {
    ScratchDir dir;
    fs::path file = dir.path / "cat.db";
    std::unique_ptr<Conn> conn;

    WalDb() {
        conn = std::make_unique<Conn>(file);
        conn->exec(
            fmt::format("PRAGMA page_size={}; CREATE TABLE base (a INTEGER PRIMARY KEY, b TEXT);"
                        "INSERT INTO base VALUES (1, 'in the file');",
                        kPage));
        conn->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    }
    void commit_rows(const char* table, int from, int count) {
        conn->exec(
            fmt::format("CREATE TABLE IF NOT EXISTS {} (a INTEGER PRIMARY KEY, b TEXT);"
                        "WITH RECURSIVE n(i) AS (SELECT {} UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                        "INSERT INTO {} SELECT i, printf('row %d %.*c', i, 150, 'w') FROM n;",
                        table, from, from + count - 1, table));
    }
};

// A database made with no table in rollback mode, then switched to the log and filled without a
// checkpoint: the main file's header still has schema format 0; the header in use is the log's page 1.
TEST(SqliteWal, SchemaOnlyInTheLog) {
    ScratchDir dir;
    const fs::path file = dir.path / "empty.db";
    auto conn = std::make_unique<Conn>(file);
    conn->exec(
        fmt::format("PRAGMA page_size={}; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", kPage));
    conn->exec(
        "CREATE TABLE later (a INTEGER PRIMARY KEY, b TEXT); INSERT INTO later VALUES (1, 'one');"
        "INSERT INTO later VALUES (2, 'two');");
    const Image image = snapshot(file);
    ASSERT_GT(image.wal.size(), 32u);
    ASSERT_EQ(get_be32(image.db, 44), 0u) << "the main file's schema format is that of an empty database";
    expect_same_as_oracle(image);
    auto db = open_image(image);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(rows_of(image, "later"), 2u);
}

TEST(SqliteWal, CommittedLogOverAShortFile) {
    WalDb w;
    w.commit_rows("later", 1, 300);
    w.conn->exec("UPDATE base SET b = 'from the log' WHERE a = 1;");
    const Image image = snapshot(w.file);
    ASSERT_GT(image.wal.size(), 32u);
    ASSERT_EQ(*committed_wal_prefix(image.wal, image.db), image.wal.size());
    expect_same_as_oracle(image);
    auto db = open_image(image);
    ASSERT_TRUE(db);
    EXPECT_GT(db->page_count(), image.db.size() / kPage)
        << "the last commit makes the database longer than the file";
    auto parsed = parse_wal(image.wal, kPage);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->pages.contains(1)) << "the schema changed in the log";
    EXPECT_EQ(rows_of(image, "later"), 300u);

    // The same log with big-endian checksum words reads the same.
    Image big = image;
    flip_wal_byte_order(big.wal, kPage);
    ASSERT_EQ(get_be32(big.wal, 0), 0x377F0683u);
    EXPECT_EQ(*committed_wal_prefix(big.wal, big.db), big.wal.size());
    expect_same_as_oracle(big);
    // A last commit that claims pages the log lacks: those pages are missing from the file too.
    ByteVec grown(image.wal);
    const std::size_t last = image.wal.size() - kFrame;
    put_be32(grown, last + 4, get_be32(grown, last + 4) + 5);
    auto longer = Database::open_with_wal(image.db, grown);
    ASSERT_TRUE(longer) << longer.error();
    EXPECT_EQ(longer->page(longer->page_count()).error(),
              fmt::format("page {} is truncated", longer->page_count()));
}

// A main file whose first page or length is damaged while the log holds page 1 reads as libsqlite3
// reads it: the log's page 1 in place of the file's, and a length that is not a whole number of pages
// read up to its last whole page, with a warning.
TEST(SqliteWal, ADamagedMainFileIsReadThroughTheLogsFirstPage) {
    // Rows in the main file, then a vacuum in log mode: every page, page 1 included, is in the log.
    ScratchDir dir;
    const fs::path file = dir.path / "full.db";
    auto conn = std::make_unique<Conn>(file);
    conn->exec(fmt::format("PRAGMA page_size={}; CREATE TABLE base (a INTEGER PRIMARY KEY, b TEXT);", kPage));
    conn->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO base SELECT i, printf('row %d %.*c', i, 150, 'w') FROM n;");
    conn->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; VACUUM;");
    const Image image = snapshot(file);
    ASSERT_GT(image.db.size(), 20 * kPage);
    ASSERT_EQ(*committed_wal_prefix(image.wal, image.db), image.wal.size());
    struct Case {
        const char* name;
        std::function<void(ByteVec&)> damage;
        bool warns;
    };
    const Case cases[] = {
        {"signature", [](ByteVec& b) { b[3] ^= 0x40; }, false},
        {"page size", [](ByteVec& b) { b[16] ^= 0x01; }, false},
        {"format fields", [](ByteVec& b) { b[18] ^= 0xFF, b[21] ^= 0x10, b[44] ^= 0x07; }, false},
        {"cut to 10 %", [](ByteVec& b) { b.resize(b.size() / 10); }, true},
        {"cut to 50 %", [](ByteVec& b) { b.resize(b.size() / 2); }, true},
        {"cut to 90 %", [](ByteVec& b) { b.resize(b.size() * 9 / 10); }, true},
    };
    for (const auto& c : cases) {
        Image damaged = image;
        c.damage(damaged.db);
        auto db = open_image(damaged);
        ASSERT_TRUE(db) << c.name << ": " << db.error();
        EXPECT_EQ(!db->warnings().empty(), c.warns && damaged.db.size() % kPage != 0) << c.name;
        EXPECT_EQ(rows_of(damaged, "base"), 300u) << c.name;
        expect_same_as_oracle(damaged);
    }
}

TEST(SqliteWal, TornTransactionAndDamagedFrames) {
    WalDb w;
    w.commit_rows("t", 1, 100);
    w.commit_rows("t", 101, 100);
    // An unfinished transaction whose pages spill into the log before its commit.
    w.conn->exec("PRAGMA cache_size=2; BEGIN;");
    w.commit_rows("t", 201, 2000);
    const Image torn = snapshot(w.file);
    w.conn->exec("ROLLBACK;");
    const std::size_t prefix = *committed_wal_prefix(torn.wal, torn.db);
    ASSERT_LT(prefix, torn.wal.size()) << "the spill left uncommitted frames";
    EXPECT_EQ(rows_of(torn, "t"), 200u);
    expect_same_as_oracle(torn);

    // A partial last frame is ignored; so is everything from a frame whose bytes changed.
    Image cut = torn;
    cut.wal.resize(prefix + kFrame / 2);
    EXPECT_EQ(*committed_wal_prefix(cut.wal, cut.db), prefix);
    expect_same_as_oracle(cut);
    const std::size_t frames = (prefix - 32) / kFrame;
    Image flipped{torn.db, ByteVec(torn.wal.begin(), torn.wal.begin() + static_cast<std::ptrdiff_t>(prefix))};
    const std::size_t victim = 32 + (frames / 2) * kFrame + 24 + 100;
    ASSERT_LT(victim, flipped.wal.size());
    flipped.wal[victim] ^= 0x40;
    EXPECT_LT(*committed_wal_prefix(flipped.wal, flipped.db), victim);
    EXPECT_LT(rows_of(flipped, "t"), 200u);
    expect_same_as_oracle(flipped);
}

TEST(SqliteWal, StaleFramesOfAnEarlierGeneration) {
    WalDb w;
    w.commit_rows("t", 1, 1000);
    w.conn->exec("PRAGMA wal_checkpoint(RESTART);");
    const std::size_t old_size = snapshot(w.file).wal.size();
    w.conn->exec("INSERT INTO t VALUES (5000, 'after the restart');");
    const Image image = snapshot(w.file);
    ASSERT_EQ(image.wal.size(), old_size) << "the new generation overwrote the start of the old log";
    EXPECT_LT(*committed_wal_prefix(image.wal, image.db), image.wal.size() / 2);
    EXPECT_EQ(rows_of(image, "t"), 1001u);
    expect_same_as_oracle(image);
}

TEST(SqliteWal, HeaderAndFrameErrors) {
    WalDb w;
    w.commit_rows("t", 1, 20);
    const Image image = snapshot(w.file);
    const ByteVec& log = image.wal;
    auto prefix_error = [&](ByteVec l, const ByteVec& db) {
        auto r = committed_wal_prefix(l, db);
        return r ? fmt::format("prefix {}", *r) : r.error();
    };
    EXPECT_EQ(prefix_error({}, image.db), "prefix 0");
    EXPECT_EQ(prefix_error(ByteVec(log.begin(), log.begin() + 32), image.db), "prefix 0");
    EXPECT_EQ(prefix_error(ByteVec(log.begin(), log.begin() + 20), image.db), "truncated WAL header");
    ByteVec bad = log;
    bad[3] = 0x80;
    EXPECT_EQ(prefix_error(bad, image.db), "invalid WAL header");
    // A sound log gives the page size: the main file's header is not needed.
    EXPECT_EQ(prefix_error(log, ByteVec(image.db.begin(), image.db.begin() + 17)),
              fmt::format("prefix {}", log.size()));
    bad = log;
    put_be32(bad, 8, 4096);
    EXPECT_EQ(prefix_error(bad, image.db), "WAL page size mismatch");
    bad = log;
    bad[12] ^= 1;
    EXPECT_EQ(prefix_error(bad, image.db), "invalid WAL header checksum");
    // Frames without a commit: prefix 0.
    bad = log;
    for (std::size_t at = 32; at + kFrame <= bad.size(); at += kFrame) put_be32(bad, at + 4, 0);
    EXPECT_EQ(prefix_error(bad, image.db), "prefix 0");

    auto parse_error = [&](const ByteVec& l, lightroom_sqlite::Limits limits = {}) {
        auto r = parse_wal(l, kPage, limits);
        return r ? std::string("parsed") : r.error();
    };
    EXPECT_EQ(parse_error(log), "parsed");
    EXPECT_EQ(parse_error(ByteVec(log.begin(), log.end() - 1)), "WAL ends with a partial frame");
    EXPECT_EQ(parse_error(ByteVec(log.begin(), log.begin() + 31)), "truncated WAL header");
    bad = log;
    bad[0] = 0;
    EXPECT_EQ(parse_error(bad), "invalid WAL magic");
    bad = log;
    put_be32(bad, 4, 3'007'001);
    EXPECT_EQ(parse_error(bad), "invalid WAL page size or format version");
    EXPECT_EQ(parse_wal(log, 2048).error(), "invalid WAL page size or format version");
    bad = log;
    put_be32(bad, 32 + 8, 7);
    EXPECT_EQ(parse_error(bad), "invalid WAL frame page or salt");
    bad = log;
    put_be32(bad, 32, 0);
    EXPECT_EQ(parse_error(bad), "invalid WAL frame page or salt");
    bad = log;
    put_be32(bad, 32 + 4, 16'777'217);
    EXPECT_EQ(parse_error(bad), "WAL commit database size is too large");
    lightroom_sqlite::Limits one_frame;
    one_frame.max_wal_frames = 1;
    EXPECT_EQ(parse_error(log, one_frame), "WAL has too many frames");
    // Page 1 of the log (its last image) must still be a database header.
    const std::size_t frames = (log.size() - 32) / kFrame;
    std::size_t page1 = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (get_be32(log, 32 + i * kFrame) == 1) page1 = 32 + i * kFrame + 24;
    }
    ASSERT_NE(page1, 0u);
    bad = log;
    bad[page1] = 'X';
    auto opened = Database::open_with_wal(image.db, bad);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "invalid SQLite header page in WAL");
    bad = log;
    bad[page1 + 16] = 0x10, bad[page1 + 17] = 0;
    opened = Database::open_with_wal(image.db, bad);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "WAL page 1 changes SQLite page size");
}

// A sqlite3 shell writing a long transaction is killed; whatever its files hold then is read the
// way libsqlite3 recovers them.
TEST(SqliteWal, ShellKilledInsideATransaction) {
    ScratchDir dir;
    const fs::path file = dir.path / "killed.db";
    const fs::path script = dir.path / "script.sql";
    {
        Conn c(file);
        c.exec(fmt::format("PRAGMA page_size={}; CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT);", kPage));
    }
    {
        std::ofstream s(script);
        s << "PRAGMA journal_mode=WAL;\nPRAGMA wal_autocheckpoint=0;\nPRAGMA cache_size=4;\n"
             "INSERT INTO t(b) SELECT printf('committed %d', value) FROM generate_series(1, 500);\n"
             "BEGIN;\nWITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000000) "
             "INSERT INTO t(b) SELECT printf('%.*c', 300, 'x') FROM n;\nCOMMIT;\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string prog = "sqlite3", arg = file.string();
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ), 0)
        << "sqlite3 shell not found";
    posix_spawn_file_actions_destroy(&actions);
    const fs::path wal = fs::path(file.string() + "-wal");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    auto log_size = [&] {
        const auto n = fs::file_size(wal, ec);
        return ec ? std::uintmax_t{0} : n;
    };
    while (std::chrono::steady_clock::now() < deadline && log_size() < (std::uintmax_t{4} << 20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the shell ended before it was killed";
    const Image image = snapshot(file);
    ASSERT_GT(image.wal.size(), std::size_t{4} << 20);
    EXPECT_LT(*committed_wal_prefix(image.wal, image.db), image.wal.size());
    EXPECT_EQ(rows_of(image, "t"), 500u);
    expect_same_as_oracle(image);
}

}  // namespace
}  // namespace vm::formats::lightroom_test
