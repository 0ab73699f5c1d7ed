// "albums.list" through the running program, headless, over its control channel, on a library whose
// smart albums form one chain: album k's rules name album k + 1 (each made before the album it names
// exists, as a user may do), the last album shows every photo, and a few real photos are imported so
// that every count is worked out over them. The library is made once; then each program given runs on a copy
// of it in turn (first the built one, then the others, and again), each time timing the first
// "albums.list" after the library opened and a few more; the replies of every program must agree.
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
constexpr std::string_view kList = R"({"id":3,"method":"command","params":{"command":"albums.list"}})";

using vm::bench::command_line;
using vm::bench::kReplyWait;
using vm::bench::reply_ok;
using Running = vm::bench::RunningProgram;

// The chain, sent a window of requests at a time.
bool make_chain(Running& r, std::uint64_t links) {
    for (std::uint64_t first = 1; first <= links; first += kWindow) {
        const std::uint64_t last = std::min<std::uint64_t>(links, first + kWindow - 1);
        for (std::uint64_t k = first; k <= last; ++k) {
            const std::string rules = k < links ? fmt::format(R"({{"album":{}}})", k + 1) : std::string("{}");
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
    double repeat_ms = 0;  // the median of the repeats
    bool timed_out = false;
    std::string reply;
};

std::optional<Run> list_in(const std::string& binary, const fs::path& home, const fs::path& library) {
    const fs::path copy = library.parent_path() / "Run.vmlx";
    fs::remove_all(copy);
    fs::copy(library, copy, fs::copy_options::recursive);
    Running r(binary, home, copy);
    if (!r.client.connected()) return std::nullopt;
    Run run;
    std::vector<double> repeats;
    for (int i = 0; i <= kRepeats; ++i) {
        const auto t0 = Clock::now();
        auto reply = r.ask(kList);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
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
        if (paths.empty() || !reply_ok(maker.command(
                                 "library.import", fmt::format(R"({{"paths":[{}],"mode":"add"}})", paths)))) {
            std::fprintf(stderr, "no sample photos imported from %s\n", samples.c_str());
            return 1;
        }
        const auto t0 = Clock::now();
        if (!make_chain(maker, links)) return 1;
        std::printf("chain of %llu smart albums made in %.1f s\n", static_cast<unsigned long long>(links),
                    std::chrono::duration<double>(Clock::now() - t0).count());
    }

    std::printf("%-60s %12s %12s\n", "program", "first ms", "repeat ms");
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
                std::printf("%-60s %12.0f %12s (past the program's 60 s wait)\n", binary.c_str(),
                            run->first_ms, "-");
            else
                std::printf("%-60s %12.1f %12.1f\n", binary.c_str(), run->first_ms, run->repeat_ms);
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
