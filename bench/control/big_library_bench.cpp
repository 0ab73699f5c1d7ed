// A 100,000-photo library through the running program: the time from the program's start to its
// control port with the library given at launch (a snapshot plus 10,000 log records to replay) and to its
// first reply, the reply times of the work of a session on it (a rating, a drag step of "develop.set"
// inside an interaction, a filter change, a search, "albums.list" of its 320 albums, a sort change and the
// rating sent right after it), resident memory
// after the open and after a scripted session, then "library.compact" (a snapshot written and synced at
// once) with the snapshot's rate against the disk's rate with sync, both measured in the same folder in the
// same run.
//
// The library is the seeded synthetic one (VM_BENCH_PHOTOS sets its size, its stacks in the same share;
// VM_BENCH_PHOTOS=1000000 is the million-photo case), written to a fresh folder under VM_BENCH_DIR (else the
// system's temporary folder). VM_BENCH_LIBRARY names a folder to keep the library in instead: it is written
// there once and read back by later runs of the same size. Every run opens its own copy of the folder.
// VM_BENCH_SESSION_S sets the scripted session's length in seconds (default 60): rounds of ratings, flags,
// drag steps, filter changes, searches, sorts and album lists. VM_BENCH_BEFORE names a second build of the
// program (an earlier one, say): the runs then alternate between the two binaries and both are reported.
// VM_BENCH_RUNS sets the runs per binary (default 3).
//
// The disk's rate is the same number of bytes written in 1 MiB pieces and synced with fdatasync, as
// one plain program would write them, timed once the program of each run has quit; each run prints the time
// of its writes (the system's file cache taking the bytes) apart from that of its sync.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc_stat.hpp"
#include "program_process.hpp"
#include "scratch_dir.hpp"
#include "socket_client.hpp"
#include "synthetic_library.hpp"
#include "temp_dir.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLogRecords = 10'000;
// The generator's stacks per photo at its 100,000-photo default; its 320 albums stay as they are.
constexpr double kStackShare = 0.03;
constexpr int kProbes = 40;  // timed requests of each kind
constexpr double kDefaultSessionS = 60;
constexpr std::uint64_t kPhotoStep = 7919;
constexpr int kRatings = 5;
constexpr int kDefaultRuns = 3;
constexpr std::size_t kDiskPiece = std::size_t{1} << 20;
// The file of a kept library folder that holds the number of photos it was written with.
constexpr std::string_view kPhotoCountFile = "bench-photos";
constexpr double kMB = 1e6;
// A 100,000-photo open and snapshot take seconds; the reply may take longer on a loaded machine.
constexpr auto kReplyLimit = std::chrono::seconds(120);
constexpr auto kStartLimit = std::chrono::seconds(120);

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Ratings, flags and labels in turn on the library's photos.
catalog::Op change(std::uint64_t n, std::size_t photos) {
    const catalog::PhotoId id{1 + n * 7919 % photos};
    switch (n % 3) {
        case 0:
            return catalog::Op{catalog::Op::SetRating{id, static_cast<std::uint8_t>(n % 6)}};
        case 1:
            return catalog::Op{catalog::Op::SetFlag{id, n % 2 ? catalog::Flag::Pick : catalog::Flag::None}};
        default:
            return catalog::Op{catalog::Op::SetLabel{id, catalog::ColorLabel::Blue}};
    }
}

// The number of photos of a library folder written by write_library before, or none.
std::optional<std::size_t> kept_library(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir / catalog::kSnapshotFile, ec) || !fs::exists(dir / catalog::kLogFile, ec))
        return std::nullopt;
    std::FILE* f = std::fopen((dir / kPhotoCountFile).c_str(), "r");
    if (f == nullptr) return std::nullopt;
    unsigned long long photos = 0;
    const bool read = std::fscanf(f, "%llu", &photos) == 1;
    std::fclose(f);
    if (!read || photos != catalog::synthetic::options_from_env().photos) return std::nullopt;
    std::printf("library: %llu photos, kept in %s\n", photos, dir.c_str());
    return static_cast<std::size_t>(photos);
}

// The library folder: the snapshot at seq 1 and the log records after it; its number of photos, or none.
std::optional<std::size_t> write_library(const fs::path& dir) {
    if (auto kept = kept_library(dir)) return kept;
    catalog::synthetic::Options options = catalog::synthetic::options_from_env();
    options.stacks = static_cast<std::size_t>(static_cast<double>(options.photos) * kStackShare);
    const catalog::Catalog cat = catalog::synthetic::to_catalog(catalog::synthetic::make_library(options));
    fs::create_directories(dir);
    catalog::FsStore store(dir);
    auto written = catalog::journal::store_snapshot(store, 1, cat);
    if (!written) return std::nullopt;
    std::string log;
    for (std::uint64_t s = 2; s < 2 + kLogRecords; ++s)
        log += catalog::journal::encode_record(s, change(s, cat.photos.size())) + "\n";
    if (!store.write_atomic(catalog::kLogFile, log)) return std::nullopt;
    if (!store.write_atomic(kPhotoCountFile, std::to_string(cat.photos.size()))) return std::nullopt;
    std::printf("library: %zu photos, snapshot %.1f MB, log %llu records %.1f MB\n", cat.photos.size(),
                static_cast<double>(*written) / kMB, static_cast<unsigned long long>(kLogRecords),
                static_cast<double>(log.size()) / kMB);
    std::fflush(stdout);
    return cat.photos.size();
}

// The times of a plain writer: its writes (into the system's file cache) and its closing sync.
struct DiskTimes {
    double write_ms = 0;
    double sync_ms = 0;
};

// `bytes` written to a fresh file in `dir` in 1 MiB pieces and synced, or nullopt.
std::optional<DiskTimes> disk_write_ms(const fs::path& dir, std::uint64_t bytes) {
    const fs::path file = dir / "disk-rate.bin";
    const std::string piece(kDiskPiece, 'x');
    const auto t0 = Clock::now();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    bool ok = true;
    for (std::uint64_t left = bytes; ok && left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kDiskPiece));
        ok = ::write(fd, piece.data(), n) == static_cast<ssize_t>(n);
        left -= n;
    }
    DiskTimes t;
    t.write_ms = ms_since(t0);
    ok = ok && ::fdatasync(fd) == 0;
    ::close(fd);
    t.sync_ms = ms_since(t0) - t.write_ms;
    fs::remove(file);
    if (!ok) return std::nullopt;
    return t;
}

double number(const json::Value* v) {
    return v != nullptr && v->is_number() ? v->number_as_f64() : 0.0;
}

// The median, 90th percentile and longest of one kind of request, in milliseconds.
struct Spread {
    double median = 0;
    double p90 = 0;
    double max = 0;
};

Spread spread(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.back()};
}

std::string command(std::string_view name, std::string_view params) {
    return std::string(R"({"id":1,"method":"command","params":{"command":")") + std::string(name) +
           R"(","params":)" + std::string(params) + "}}";
}

// The request of the `i`-th step of each timed kind.
std::string rate_line(std::uint64_t i, std::size_t photos) {
    return command("photo.rate", R"({"ids":[)" + std::to_string(1 + i * kPhotoStep % photos) +
                                     R"(],"rating":)" + std::to_string(1 + i % kRatings) + "}");
}
std::string flag_line(std::uint64_t i, std::size_t photos) {
    return command("photo.flag", R"({"ids":[)" + std::to_string(1 + i * kPhotoStep % photos) +
                                     R"(],"flag":")" + (i % 2 ? "pick" : "none") + R"("})");
}
std::string drag_line(std::uint64_t i) {
    char v[32];
    std::snprintf(v, sizeof v, "%.3f", 0.01 * static_cast<double>(i % 200));
    return command("develop.set", std::string(R"({"control":"light.exposure","value":)") + v + "}");
}
std::string filter_line(std::uint64_t i) {
    return command("library.filter", R"({"text":"","rating":)" + std::to_string(i % kRatings) + "}");
}
constexpr std::array<std::string_view, 4> kSearches{"heron", "paris", "canon", "mariage"};
std::string search_line(std::uint64_t i) {
    return command("library.filter", std::string(R"({"rating":0,"text":")") +
                                         std::string(kSearches[i % kSearches.size()]) + R"("})");
}
constexpr std::array<std::string_view, 3> kSortKeys{"rating", "captureDate", "fileName"};
std::string sort_line(std::uint64_t i) {
    return command("library.sort",
                   std::string(R"({"key":")") + std::string(kSortKeys[i % kSortKeys.size()]) + R"("})");
}

struct Run {
    double start_ms = 0;        // spawn to the control port's line
    double first_reply_ms = 0;  // spawn to the first reply (the library open)
    Spread rate, drag, filter, search, albums;
    Spread sort, after_sort;  // a sort change's reply, then the next command's (a rating)
    double rss_open_mib = 0;
    double rss_session_mib = 0;
    double session_s = 0;
    int session_requests = 0;
    double compact_ms = 0;  // the "library.compact" round trip
    double serialize_ms = 0;
    double write_sync_ms = 0;
    double snapshot_mbs = 0;  // the snapshot's bytes over its serialising, writing and syncing
    double disk_mbs = 0;      // the same bytes written and synced by a plain writer
    DiskTimes disk;
};

std::optional<Run> run_once(const std::string& binary, const fs::path& source, const fs::path& work,
                            std::size_t photos, double session_s) {
    const fs::path lib = work / "run.vmlx";
    std::error_code ec;
    fs::remove_all(lib, ec);
    fs::create_directories(lib);
    for (const std::string_view name : {catalog::kSnapshotFile, catalog::kLogFile})
        fs::copy_file(source / name, lib / name, fs::copy_options::overwrite_existing);
    ::sync();  // the copy's dirty pages are not the program's to write

    app::testing::TempDir home;
    Run r;
    const auto t0 = Clock::now();
    app::testing::Program program(binary, {"--library", lib.string(), "--control", "0"},
                                  {"HOME=" + home.path.string(), "VELMORA_HEADLESS=1", "VELMORA_NO_PREFS=1"});
    auto port = program.wait_for("control server listening on 127\\.0\\.0\\.1:([0-9]+)",
                                 std::chrono::duration_cast<std::chrono::milliseconds>(kStartLimit));
    if (!port) {
        std::fprintf(stderr, "%s: no control port\n", binary.c_str());
        return std::nullopt;
    }
    r.start_ms = ms_since(t0);
    app::testing::Client client(static_cast<std::uint16_t>(std::stoul(*port)));
    const auto call = [&](const std::string& request) -> std::optional<json::Value> {
        if (!client.send(std::string(request) + "\n")) return std::nullopt;
        auto line = client.line(kReplyLimit);
        if (!line) return std::nullopt;
        auto v = json::parse(*line);
        if (!v || v->find("result") == nullptr) {
            std::fprintf(stderr, "%s: %s", binary.c_str(), line->c_str());
            return std::nullopt;
        }
        return std::move(*v->find("result"));
    };
    // The library is open and shown before the rest is timed.
    if (!call(R"({"id":1,"method":"command","params":{"command":"library.info"}})")) return std::nullopt;
    r.first_reply_ms = ms_since(t0);
    r.rss_open_mib = bench::status_mib(program.pid(), "VmRSS");
    const auto timed = [&](auto&& line_of, Spread& out) -> bool {
        std::vector<double> ms;
        for (int i = 0; i < kProbes; ++i) {
            const std::string line = line_of(static_cast<std::uint64_t>(i));
            const auto q0 = Clock::now();
            if (!call(line)) return false;
            ms.push_back(ms_since(q0));
        }
        out = spread(std::move(ms));
        return true;
    };
    if (!timed([&](std::uint64_t i) { return rate_line(i, photos); }, r.rate)) return std::nullopt;
    if (!call(command("library.select", R"({"ids":[1],"active":1})")) ||
        !call(command("develop.beginInteraction", R"({"label":"Exposure"})")))
        return std::nullopt;
    if (!timed(drag_line, r.drag) || !call(command("develop.endInteraction", "{}"))) return std::nullopt;
    if (!timed(filter_line, r.filter) || !timed(search_line, r.search) ||
        !call(command("library.clearFilter", "{}")))
        return std::nullopt;
    if (!timed([](std::uint64_t) { return command("albums.list", "{}"); }, r.albums)) return std::nullopt;
    {
        std::vector<double> sort_ms;
        std::vector<double> after_ms;
        for (int i = 0; i < kProbes; ++i) {
            const auto k = static_cast<std::uint64_t>(i);
            auto q0 = Clock::now();
            if (!call(sort_line(k))) return std::nullopt;
            sort_ms.push_back(ms_since(q0));
            q0 = Clock::now();
            if (!call(rate_line(k, photos))) return std::nullopt;
            after_ms.push_back(ms_since(q0));
        }
        r.sort = spread(std::move(sort_ms));
        r.after_sort = spread(std::move(after_ms));
    }
    // The scripted session: rounds of a person's work until its time is up.
    const auto s0 = Clock::now();
    for (std::uint64_t i = 0; ms_since(s0) < session_s * 1e3; ++i) {
        const std::vector<std::string> round{
            rate_line(i, photos),
            flag_line(i, photos),
            command("library.select", R"({"ids":[)" + std::to_string(1 + i * kPhotoStep % photos) +
                                          R"(],"active":)" + std::to_string(1 + i * kPhotoStep % photos) +
                                          "}"),
            command("develop.beginInteraction", R"({"label":"Exposure"})"),
            drag_line(i),
            drag_line(i + 1),
            command("develop.endInteraction", "{}"),
            filter_line(i),
            search_line(i),
            command("library.clearFilter", "{}"),
            sort_line(i),
            command("albums.list", "{}")};
        for (const std::string& line : round) {
            if (!call(line)) return std::nullopt;
            ++r.session_requests;
        }
    }
    r.session_s = ms_since(s0) / 1e3;
    r.rss_session_mib = bench::status_mib(program.pid(), "VmRSS");
    const auto c0 = Clock::now();
    if (!call(command("library.compact", "{}"))) return std::nullopt;
    r.compact_ms = ms_since(c0);
    auto info = call(command("library.info", "{}"));
    const json::Value* persistence = info ? info->find("persistence") : nullptr;
    const json::Value* last = persistence ? persistence->find("lastSnapshot") : nullptr;
    if (last == nullptr) return std::nullopt;
    r.serialize_ms = number(last->find("serializeMs"));
    r.write_sync_ms = number(last->find("writeSyncMs"));
    const double bytes = number(last->find("bytes"));
    r.snapshot_mbs = bytes / kMB / ((r.serialize_ms + r.write_sync_ms) / 1e3);
    (void)client.send(R"({"id":4,"method":"app.quit"})"
                      "\n");
    (void)program.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kReplyLimit));
    if (auto disk = disk_write_ms(work, static_cast<std::uint64_t>(bytes))) {
        r.disk = *disk;
        r.disk_mbs = bytes / kMB / ((disk->write_ms + disk->sync_ms) / 1e3);
    }
    fs::remove_all(lib, ec);
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const std::string& label, const std::vector<Run>& runs) {
    auto col = [&](double Run::*m) {
        std::vector<double> v;
        for (const Run& r : runs) v.push_back(r.*m);
        return v;
    };
    const double snap = median(col(&Run::snapshot_mbs));
    const double disk = median(col(&Run::disk_mbs));
    std::printf(
        "%-8s runs %zu: start to port %.0f ms (first %.0f), compact %.0f ms (serialise %.0f, write+sync "
        "%.0f), "
        "snapshot %.0f MB/s, disk %.0f MB/s, %.0f %% of the disk\n",
        label.c_str(), runs.size(), median(col(&Run::start_ms)), runs.empty() ? 0.0 : runs.front().start_ms,
        median(col(&Run::compact_ms)), median(col(&Run::serialize_ms)), median(col(&Run::write_sync_ms)),
        snap, disk, disk > 0 ? 100.0 * snap / disk : 0.0);
    const auto mid = [&](Spread Run::*m) {
        std::vector<double> v;
        for (const Run& r : runs) v.push_back((r.*m).median);
        return median(v);
    };
    std::printf(
        "%-8s first reply %.0f ms, rating %.2f ms, drag step %.2f ms, filter change %.2f ms, search %.2f ms, "
        "albums.list %.2f ms, sort change %.2f ms, rating after it %.2f ms, resident %.0f MiB after the "
        "open, "
        "%.0f MiB after the session\n",
        label.c_str(), median(col(&Run::first_reply_ms)), mid(&Run::rate), mid(&Run::drag), mid(&Run::filter),
        mid(&Run::search), mid(&Run::albums), mid(&Run::sort), mid(&Run::after_sort),
        median(col(&Run::rss_open_mib)), median(col(&Run::rss_session_mib)));
}

}  // namespace

int main() {
    const vm::bench::ScratchDir scratch("vm-big-library-");
    if (scratch.path().empty()) return 1;
    const char* kept = std::getenv("VM_BENCH_LIBRARY");
    const fs::path source =
        kept != nullptr && *kept != '\0' ? fs::path(kept) : scratch.path() / "source.vmlx";
    const std::optional<std::size_t> photos = write_library(source);
    if (!photos || *photos == 0) {
        std::fprintf(stderr, "could not write the library\n");
        return 1;
    }
    const char* session_env = std::getenv("VM_BENCH_SESSION_S");
    const double session_s =
        session_env != nullptr && std::atof(session_env) >= 0 ? std::atof(session_env) : kDefaultSessionS;
    const char* runs_env = std::getenv("VM_BENCH_RUNS");
    const int runs = runs_env != nullptr && std::atoi(runs_env) > 0 ? std::atoi(runs_env) : kDefaultRuns;
    std::vector<std::pair<std::string, std::string>> binaries{{"program", VELMORA_BINARY}};
    if (const char* before = std::getenv("VM_BENCH_BEFORE"); before != nullptr && *before != '\0')
        binaries.insert(binaries.begin(), {"before", before});
    std::vector<std::vector<Run>> results(binaries.size());
    for (int i = 0; i < runs; ++i) {
        // The binaries take turns going first.
        for (std::size_t k = 0; k < binaries.size(); ++k) {
            const std::size_t b = (k + static_cast<std::size_t>(i)) % binaries.size();
            auto r = run_once(binaries[b].second, source, scratch.path(), *photos, session_s);
            if (!r) return 1;
            const auto ms = [](const char* what, const Spread& v) {
                std::printf("%s %.2f ms (p90 %.2f, longest %.2f)", what, v.median, v.p90, v.max);
            };
            std::printf("  %-8s first reply %.0f ms, resident %.0f MiB after the open",
                        binaries[b].first.c_str(), r->first_reply_ms, r->rss_open_mib);
            ms("\n    rating", r->rate);
            ms("\n    drag step", r->drag);
            ms("\n    filter change", r->filter);
            ms("\n    search", r->search);
            ms("\n    albums.list", r->albums);
            ms("\n    sort change", r->sort);
            ms("\n    rating after a sort change", r->after_sort);
            std::printf("\n    resident %.0f MiB after a %.0f s session of %d requests\n", r->rss_session_mib,
                        r->session_s, r->session_requests);
            std::printf(
                "  %-8s start %.0f ms, compact %.0f ms, snapshot %.0f MB/s, disk %.0f MB/s (writes %.0f ms, "
                "sync "
                "%.0f ms)\n",
                binaries[b].first.c_str(), r->start_ms, r->compact_ms, r->snapshot_mbs, r->disk_mbs,
                r->disk.write_ms, r->disk.sync_ms);
            std::fflush(stdout);
            results[b].push_back(*r);
        }
    }
    for (std::size_t b = 0; b < binaries.size(); ++b) report(binaries[b].first, results[b]);
    return 0;
}
