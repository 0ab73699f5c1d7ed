// Lightroom catalogs: our SQLite reader against the sqlite3 shell, and the catalog reader.
//
//   table    a 500,000-row table (integer key, two texts, an integer, a real; about 45 MB) read whole:
//            ours (file read, open, read_table) against `sqlite3 FILE 'SELECT * FROM t'` writing to
//            /dev/null. Each side runs in a child process of its own, so its wall time, processor
//            time and peak resident memory are its own (the shell's include its start and printing).
//   catalog  read_with_progress over a generated catalog of 100,000 photos (a settings text and two
//            keywords each, ten collections holding them all), in a child process.
//   import   lightroom_catalog::import of the same catalog into a new library folder, in a child
//            process: the originals are on a volume that is not there, so every photo is made from
//            the catalog (mapping, develop translation, one batch commit, the journal write, the
//            source archive and the index); the library's journal and the archive are measured after.
// Best of `runs` (argument 1, default 3); the files are made with the sqlite3 shell first.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <engine/lightroom/catalog.hpp>
#include <engine/lightroom/job.hpp>
#include <engine/lightroom/run.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <formats/lightroom/sqlite.hpp>
#include <functional>
#include <json/value.hpp>
#include <lightroom_catalog_sql.hpp>
#include <peer_process.hpp>
#include <string>
#include <vector>

namespace {

using namespace vm;
namespace fs = std::filesystem;

constexpr int kTableRows = 500'000;
constexpr int kCatalogPhotos = 100'000;

struct Usage {
    double wall_ms = 0;
    double cpu_ms = 0;
    double peak_mib = 0;
};

double ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// Runs `body` in a child process (its exit status 0 on success) and measures it.
Usage in_child(const std::function<bool()>& body) {
    const auto start = bench::Clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const double wall = bench::ms_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print(stderr, "child failed\n");
        std::exit(1);
    }
    return {wall, ms(ru.ru_utime) + ms(ru.ru_stime), static_cast<double>(ru.ru_maxrss) / 1024.0};
}

Usage best(int runs, const std::function<Usage()>& f) {
    Usage b{1e300, 1e300, 0};
    for (int i = 0; i < runs; ++i) {
        const Usage u = f();
        if (u.wall_ms < b.wall_ms) b = u;
    }
    return b;
}

void shell(const fs::path& db, const std::string& sql) {
    if (!bench::run_peer({"sqlite3", db.string(), sql}, true)) {
        fmt::print(stderr, "sqlite3 failed on {}\n", db.string());
        std::exit(1);
    }
}

bool read_ours(const fs::path& db) {
    auto bytes = engine::lightroom_catalog::bytes(db);
    if (!bytes) return false;
    auto opened = formats::lightroom_sqlite::Database::open_with_wal(std::move(*bytes), {});
    if (!opened) return false;
    const auto* t = opened->table("t");
    auto rows =
        t ? opened->read_table(t->root_page, t->columns.size()) : base::unexpected(std::string("no t"));
    return rows && rows->size() == kTableRows;
}

Usage peer_select(const fs::path& db) {
    return in_child([&] {
        const std::string path = db.string();
        const int out = ::open("/dev/null", O_WRONLY);
        dup2(out, 1);
        execlp("sqlite3", "sqlite3", path.c_str(), "SELECT * FROM t", static_cast<char*>(nullptr));
        return false;
    });
}

void row(const char* name, const Usage& u) {
    fmt::print("  {:<28} wall {:8.1f} ms   cpu {:8.1f} ms   peak {:7.1f} MiB\n", name, u.wall_ms, u.cpu_ms,
               u.peak_mib);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path dir = fs::temp_directory_path() / fmt::format("vm-lightroom-bench-{}", getpid());
    fs::create_directories(dir);

    const fs::path table = dir / "table.db";
    shell(table,
          fmt::format("PRAGMA page_size=4096; CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, "
                      "r REAL, note TEXT); WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s "
                      "WHERE i < {}) INSERT INTO t SELECT i, printf('IMG_%06d.CR2', i), i * 7919 % 100003, "
                      "i / 3.0, printf('note %d %.*c', i, i % 40, 'x') FROM s;",
                      kTableRows));
    fmt::print("500,000-row table, {:.1f} MB, best of {}\n", static_cast<double>(fs::file_size(table)) / 1e6,
               runs);
    const Usage ours = best(runs, [&] { return in_child([&] { return read_ours(table); }); });
    const Usage peer = best(runs, [&] { return peer_select(table); });
    row("ours (read + open + table)", ours);
    row("sqlite3 'SELECT * FROM t'", peer);
    fmt::print("  ratio ours/sqlite3: wall {:.2f}, cpu {:.2f}, peak memory {:.2f}\n",
               ours.wall_ms / peer.wall_ms, ours.cpu_ms / peer.cpu_ms, ours.peak_mib / peer.peak_mib);

    const fs::path catalog = dir / "Big.lrcat";
    shell(catalog, bench::lightroom_catalog_sql(kCatalogPhotos));
    fmt::print("\n100,000-photo catalog, {:.1f} MB, best of {}\n",
               static_cast<double>(fs::file_size(catalog)) / 1e6, runs);
    const Usage read = best(runs, [&] {
        return in_child([&] {
            std::atomic<bool> cancel{false};
            std::atomic<std::uint64_t> total{0}, done{0};
            auto r = engine::lightroom_catalog::read_with_progress(catalog, cancel, total, done);
            return r && r->photos.size() == kCatalogPhotos;
        });
    });
    row("read_with_progress", read);

    int library_number = 0;
    fs::path last_library;
    const Usage imported = best(runs, [&] {
        last_library = dir / fmt::format("lib-{}.vmlx", library_number++);
        return in_child([&] {
            engine::Session s;
            if (!s.open_library(last_library)) return false;
            auto run = engine::lightroom_job::CatalogRun::import(s, catalog.string(), false);
            if (!run) return false;
            auto r = run->run_on_this_thread(s);
            return r && r->find("photos")->as_u64() == kCatalogPhotos &&
                   s.catalog().photos.size() == kCatalogPhotos;
        });
    });
    row("CatalogRun::import", imported);
    std::uint64_t journal = 0, archive = 0;
    for (const auto& e : fs::recursive_directory_iterator(last_library)) {
        if (!e.is_regular_file()) continue;
        const bool interop = e.path().parent_path().filename() == "Interop";
        (interop ? archive : journal) += e.file_size();
    }
    fmt::print("  library files after the import: {:.1f} MB; Interop (archive and index): {:.1f} MB\n",
               static_cast<double>(journal) / 1e6, static_cast<double>(archive) / 1e6);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
