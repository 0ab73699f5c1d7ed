// "albums.list" through the running program, headless, over its control channel, on a library whose
// smart albums form one chain: album k's rules name album k + 1 (each made before the album it names
// exists, as a user may do), the last album shows every photo. The photos are a few real ones imported,
// or, with VM_BENCH_PHOTOS set, the seeded synthetic library of that many photos (the big-library
// bench's), so that every count is worked out over them; VM_BENCH_LIBRARY names such a library written
// before (the big-library bench's, of VM_BENCH_PHOTOS photos), copied instead of written again. The library
// is made once; then each program
// given runs on a copy of it in turn (first the built one, then the others, and again), each time timing
// the first "albums.list" after the library opened and a few more; the replies of every program must
// agree. While the first listing runs a second client asks "ui.inspect" again and again: the longest of
// those waits is how long the listing held the frame loop.
//
//   bench_albums_chain [links] [other program ...]
//
// A run of a program built before a change, beside the built one, gives the before and after of one
// run on the same machine. A reply that outlasts the program's own 60 s wait is answered "timeout"
// while the listing goes on; its time is then taken to the end of the listing.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <laps.hpp>
#include <optional>
#include <string>
#include <vector>

#include "frame_probe.hpp"
#include "program_client.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kDefaultLinks = 20000;
constexpr int kRounds = 2;            // each program runs this often, the programs alternating
constexpr int kRepeats = 3;           // listings after the first in one run
constexpr std::size_t kWindow = 256;  // requests on the way before their replies are read
constexpr std::string_view kSamples[] = {"jpeg/IMG_5910.jpg", "jpeg/immich_date-priority.jpg",
                                         "jpeg/immich_gps-datetime.jpg"};
constexpr std::string_view kSnapshotFile = "catalog.snap";
constexpr std::string_view kList = R"({"id":3,"method":"command","params":{"command":"albums.list"}})";

using vm::bench::command_line;
using vm::bench::kReplyWait;
using vm::bench::reply_ok;
using Running = vm::bench::RunningProgram;

// The id the next album made gets: one more than that of a probe album, made and deleted.
std::optional<std::uint64_t> next_album_id(Running& r) {
    const auto made = r.command("album.createSmart", R"({"name":"Probe","rules":{}})");
    const std::string key = R"("id":)";
    const std::size_t result = made ? made->find(R"("result":)") : std::string::npos;
    const std::size_t at = result == std::string::npos ? result : made->find(key, result);
    if (!reply_ok(made) || at == std::string::npos) return std::nullopt;
    const std::uint64_t id = std::strtoull(made->c_str() + at + key.size(), nullptr, 10);
    if (!reply_ok(r.command("album.delete", fmt::format(R"({{"id":{}}})", id)))) return std::nullopt;
    return id + 1;
}

// The chain, sent a window of requests at a time; its albums get the ids from `base` on.
bool make_chain(Running& r, std::uint64_t links, std::uint64_t base) {
    for (std::uint64_t first = 1; first <= links; first += kWindow) {
        const std::uint64_t last = std::min<std::uint64_t>(links, first + kWindow - 1);
        for (std::uint64_t k = first; k <= last; ++k) {
            const std::string rules =
                k < links ? fmt::format(R"({{"album":{}}})", base + k) : std::string("{}");
            if (!r.client.send(command_line("album.createSmart",
                                            fmt::format(R"({{"name":"Link {}","rules":{}}})", k, rules)) +
                               "\n"))
                return false;
        }
        for (std::uint64_t k = first; k <= last; ++k)
            if (auto reply = r.client.line(kReplyWait); !reply_ok(reply)) {
                std::fprintf(stderr, "album.createSmart %llu: %s\n", static_cast<unsigned long long>(k),
                             reply ? reply->substr(0, 300).c_str() : "no reply");
                return false;
            }
    }
    return true;
}

struct Run {
    double first_ms = 0;
    double repeat_ms = 0;        // the median of the repeats
    double longest_wait_ms = 0;  // of a "ui.inspect" sent while the first listing ran
    bool timed_out = false;
    std::string reply;
};

// A copy of the library for one run. The snapshot, which the program only ever replaces whole, is linked
// rather than copied, so that a million-photo library is held on the disk once.
void copy_for_run(const fs::path& library, const fs::path& copy) {
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const fs::directory_entry& entry : fs::directory_iterator(library)) {
        const fs::path to = copy / entry.path().filename();
        if (entry.path().filename() == kSnapshotFile)
            fs::create_hard_link(entry.path(), to);
        else
            fs::copy(entry.path(), to, fs::copy_options::recursive);
    }
}

std::optional<Run> list_in(const std::string& binary, const fs::path& home, const fs::path& library) {
    const fs::path copy = library.parent_path() / "Run.vmlx";
    copy_for_run(library, copy);
    Running r(binary, home, copy);
    if (!r.client.connected()) return std::nullopt;
    Run run;
    std::vector<double> repeats;
    for (int i = 0; i <= kRepeats; ++i) {
        std::optional<vm::bench::FrameProbe> probe;
        if (i == 0) probe.emplace(r.program.control_port().value_or(0));
        const auto t0 = Clock::now();
        auto reply = r.ask(kList);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (probe) run.longest_wait_ms = probe->stop();
        if (!reply) return std::nullopt;
        if (*reply == "timeout") {
            run.timed_out = true;
        } else if (!reply_ok(reply)) {
            std::fprintf(stderr, "albums.list: %s\n", reply->substr(0, 300).c_str());
            return std::nullopt;
        } else {
            run.reply = *reply;
        }
        if (i == 0)
            run.first_ms = ms;
        else
            repeats.push_back(ms);
        if (run.timed_out) break;  // one listing past the program's wait is enough
    }
    if (!repeats.empty()) {
        std::sort(repeats.begin(), repeats.end());
        run.repeat_ms = repeats[repeats.size() / 2];
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t links = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultLinks;
    std::vector<std::string> programs{VELMORA_BINARY};
    for (int i = 2; i < argc; ++i) programs.emplace_back(argv[i]);
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? fs::path(env) : fs::path(VM_SAMPLES_DIR);

    vm::app::testing::TempDir home;
    const fs::path library = home.path / "Chain.vmlx";
    std::printf("load before: %s\n", vm::bench::load_average().c_str());
    const bool synthetic = std::getenv("VM_BENCH_PHOTOS") != nullptr;
    const char* written = std::getenv("VM_BENCH_LIBRARY");
    if (synthetic && written != nullptr && *written != '\0') {
        std::error_code ec;
        fs::copy(written, library, fs::copy_options::recursive, ec);
        if (ec) {
            std::fprintf(stderr, "%s was not copied: %s\n", written, ec.message().c_str());
            return 1;
        }
        std::printf("library: copied from %s\n", written);
    } else if (synthetic &&
               !vm::bench::write_synthetic_library(library, vm::catalog::synthetic::options_from_env())) {
        std::fprintf(stderr, "the synthetic library was not written\n");
        return 1;
    }
    {
        Running maker(programs.front(), home.path, library);
        if (!maker.client.connected()) {
            std::fprintf(stderr, "the program did not report its control port\n");
            return 1;
        }
        std::string paths;
        for (const std::string_view s : kSamples)
            if (fs::exists(samples / s))
                paths += (paths.empty() ? "" : ",") + fmt::format("\"{}\"", (samples / s).string());
        if (!synthetic && (paths.empty() ||
                           !reply_ok(maker.command(
                               "library.import", fmt::format(R"({{"paths":[{}],"mode":"add"}})", paths))))) {
            std::fprintf(stderr, "no sample photos imported from %s\n", samples.c_str());
            return 1;
        }
        const std::optional<std::uint64_t> base = next_album_id(maker);
        if (!base) {
            std::fprintf(stderr, "no probe album made\n");
            return 1;
        }
        const auto t0 = Clock::now();
        if (!make_chain(maker, links, *base)) return 1;
        std::printf("chain of %llu smart albums made in %.1f s\n", static_cast<unsigned long long>(links),
                    std::chrono::duration<double>(Clock::now() - t0).count());
    }

    std::printf("%-60s %12s %12s %14s\n", "program", "first ms", "repeat ms", "longest wait");
    std::optional<std::string> agreed;
    bool same = true;
    for (int round = 0; round < kRounds; ++round)
        for (const std::string& binary : programs) {
            const auto run = list_in(binary, home.path, library);
            if (!run) {
                std::printf("%-60s failed\n", binary.c_str());
                return 1;
            }
            if (run->timed_out)
                std::printf("%-60s %12.0f %12s %14.1f (past the program's 60 s wait)\n", binary.c_str(),
                            run->first_ms, "-", run->longest_wait_ms);
            else
                std::printf("%-60s %12.1f %12.1f %14.1f\n", binary.c_str(), run->first_ms, run->repeat_ms,
                            run->longest_wait_ms);
            std::fflush(stdout);
            if (!run->reply.empty()) {
                if (!agreed) agreed = run->reply;
                same = same && *agreed == run->reply;
            }
        }
    std::printf("replies agree: %s\nload after: %s\n", same ? "yes" : "NO",
                vm::bench::load_average().c_str());
    return same ? 0 : 1;
}
