// "library.import" of N distinct real JPEGs (the 712 KB sample with a unique trailer each) through the
// running program, headless, over its control channel; one run, wall and processor time per phase.
// Phases on a fresh library each: "library.importPreview" (probing; its probes stay cached), then
// "library.import" in add mode (the commit and save, the probes reused) or in copy mode (transfer,
// commit and save). Peers on the same files: `exiftool -r -fast2 -json` and `cp -r` + `sync`.
//
//   bench_import_commands [N]

#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "proc_stat.hpp"
#include "program_process.hpp"
#include "socket_client.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDefaultFiles = 1000;
constexpr std::string_view kSample = "jpeg/IMG_5910.jpg";
// Longer than the program's own wait for a reply (60 s), so that its "timeout" answer is the one read.
constexpr auto kReplyWait = std::chrono::seconds(70);
constexpr std::string_view kTimeout = R"("timeout")";
constexpr std::string_view kInspect = R"({"id":2,"method":"ui.inspect","params":{}})";

double cpu_seconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

struct Phase {
    const char* name;
    double wall = 0;
    double cpu = 0;  // this process and its waited-for children; the program's own time is apart
};

template <class F>
Phase timed(const char* name, F run) {
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    run();
    return {name, std::chrono::duration<double>(Clock::now() - t0).count(), cpu_seconds() - c0};
}

struct Running {
    vm::app::testing::Program program;
    vm::app::testing::Client client;
    Running(const fs::path& home, const fs::path& library)
        : program(VELMORA_BINARY, {"--library", library.string(), "--control", "0"},
                  {"HOME=" + home.string(), "VELMORA_HEADLESS=1", "VELMORA_NO_PREFS=1",
                   "VM_LOG_FILTER=warn,velmora*=info,import=debug"}),
          client(*program.control_port()) {}
    // The reply to one request, waited for beyond the program's own limit.
    std::optional<std::string> ask(std::string_view request) {
        if (!client.send(std::string(request) + "\n")) return std::nullopt;
        return client.line(kReplyWait);
    }
    // A command that outlasts the program's wait is answered "timeout" while it goes on on the frame
    // loop; the next request is answered once the loop is free, when the command has ended.
    bool call(const std::string& command, const std::string& params) {
        auto reply = ask(fmt::format(
            R"({{"id":1,"method":"command","params":{{"command":"{}","params":{}}}}})", command, params));
        if (reply && reply->find(kTimeout) != std::string::npos) {
            std::fprintf(stderr, "%s: answered timeout; waiting for the frame loop\n", command.c_str());
            while (reply && reply->find(kTimeout) != std::string::npos) reply = ask(kInspect);
            return reply.has_value();
        }
        const bool ok = reply && reply->find(R"("ok":true)") != std::string::npos;
        if (!ok)
            std::fprintf(stderr, "%s: %s\n", command.c_str(),
                         reply ? reply->substr(0, 300).c_str() : "no reply");
        return ok;
    }
    ~Running() {
        (void)client.call(R"({"method":"app.quit"})");
        (void)program.wait();
    }
};

std::size_t lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
}

// The split the program logs for its last one-call import: preparing (walk, probes, transfers) and
// committing, in seconds; none when it logged none.
std::optional<std::pair<double, double>> logged_split(const std::string& log) {
    constexpr std::string_view kMark = " files: walked, probed and transferred in ";
    const auto at = log.rfind(kMark);
    if (at == std::string::npos) return std::nullopt;
    double preparing = 0, committing = 0;
    if (std::sscanf(log.c_str() + at + kMark.size(), "%lf s; committed in %lf s", &preparing, &committing) !=
        2)
        return std::nullopt;
    return std::pair{preparing, committing};
}

void row(const Phase& p, std::size_t files, double program = -1) {
    std::printf("%-34s %8.2f s wall %8.2f s cpu%s %8.0f files/s\n", p.name, p.wall, p.cpu,
                program >= 0 ? fmt::format(" (+{:.2f} s program)", program).c_str() : "",
                static_cast<double>(files) / p.wall);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kDefaultFiles;
    const char* samples = std::getenv("VM_SAMPLES_DIR") ? std::getenv("VM_SAMPLES_DIR") : VM_SAMPLES_DIR;
    vm::app::testing::TempDir home;
    const fs::path card = home.path / "card";
    fs::create_directories(card);
    {
        std::ifstream in(fs::path(samples) / kSample, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        for (std::size_t i = 0; i < n; ++i)
            std::ofstream(card / fmt::format("IMG_{:05}.jpg", i), std::ios::binary)
                << bytes << "trailer " << i;
    }
    std::system("sync");
    const std::string paths = fmt::format(R"({{"paths":["{}"]}})", card.string());
    const std::string copy =
        fmt::format(R"({{"paths":["{}"],"mode":"copy","organize":"flat"}})", card.string());

    std::printf("%zu files of %s with a unique trailer\n", n, std::string(kSample).c_str());
    row(timed("exiftool -r -fast2 -json",
              [&] {
                  std::system(
                      fmt::format("exiftool -q -r -fast2 -json '{}' > /dev/null", card.string()).c_str());
              }),
        n);
    row(timed("cp -r + sync",
              [&] {
                  std::system(
                      fmt::format("cp -r '{}' '{}' && sync", card.string(), (home.path / "cp").string())
                          .c_str());
              }),
        n);

    for (const bool copying : {false, true}) {
        const fs::path library = home.path / (copying ? "copy.vmlx" : "add.vmlx");
        Running app(home.path, library);
        double before = vm::bench::process_cpu_s(app.program.pid());
        const auto probe = timed("importPreview (probe)", [&] { app.call("library.importPreview", paths); });
        double after = vm::bench::process_cpu_s(app.program.pid());
        row(probe, n, after - before);
        const std::size_t records = lines_of(library / "catalog.log");
        before = after;
        const auto import = timed(copying ? "import copy (transfer + commit)" : "import add (commit + save)",
                                  [&] { app.call("library.import", copying ? copy : paths); });
        after = vm::bench::process_cpu_s(app.program.pid());
        row(import, n, after - before);
        if (auto split = logged_split(app.program.err())) {
            std::printf("  %-32s %8.2f s      %8.0f files/s\n", copying ? "transfer (walk, copies)" : "walk",
                        split->first, static_cast<double>(n) / split->first);
            std::printf("  %-32s %8.2f s      %8.0f files/s\n", "commit", split->second,
                        static_cast<double>(n) / split->second);
            const double rest = import.wall - split->first - split->second;
            std::printf("  %-32s %8.2f s (the command's save and its answer)\n", "rest", rest);
        }
        std::printf("%-34s %zu\n", "journal records of the import",
                    lines_of(library / "catalog.log") - records);
    }
    return 0;
}
