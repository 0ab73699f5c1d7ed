// "library.inspectLightroom" and "library.importLightroom" through the running program, headless, over
// its control channel, each waited for to its end. The catalog (made with the sqlite3 shell) names
// distinct copies of the real JPEG samples in 100 folders, with develop settings, two keywords per
// photo and ten collections. Each program given inspects it and imports it into a fresh library in
// turn (first the built one, then the others, and again); the reports of every program must agree.
//
//   bench_catalog_import [photos] [other program ...]
//
// A run of a program built before a change, beside the built one, gives the before and after of one
// run on the same machine. The first round is reported apart from the later ones.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <laps.hpp>
#include <lightroom_catalog_sql.hpp>
#include <optional>
#include <string>
#include <vector>

#include "program_client.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultPhotos = 2000;
constexpr int kRounds = 3;  // each program runs this often, the programs alternating
constexpr int kFolders = 100;
constexpr int kFirstFolder = 2000;

using vm::bench::reply_ok;
using Running = vm::bench::RunningProgram;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The catalog's photo files: copies of the samples, each with its number after the picture's end so
// that no two are alike, where the catalog's folders name them.
bool make_files(const fs::path& samples, const fs::path& root, std::int64_t photos) {
    std::vector<fs::path> jpegs;
    for (const auto& e : fs::directory_iterator(samples / "jpeg"))
        if (e.path().extension() == ".jpg") jpegs.push_back(e.path());
    std::sort(jpegs.begin(), jpegs.end());
    if (jpegs.empty()) return false;
    for (int f = 1; f <= kFolders; ++f) fs::create_directories(root / fmt::format("{}", kFirstFolder + f));
    for (std::int64_t i = 1; i <= photos; ++i) {
        const fs::path to =
            root / fmt::format("{}", kFirstFolder + 1 + i % kFolders) / fmt::format("IMG_{:06}.jpg", i);
        fs::copy_file(jpegs[static_cast<std::size_t>(i) % jpegs.size()], to);
        std::ofstream(to, std::ios::app | std::ios::binary) << i;
    }
    return true;
}

bool make_catalog(const fs::path& catalog, const fs::path& root, std::int64_t photos) {
    const fs::path sql = catalog.parent_path() / "catalog.sql";
    std::ofstream(sql) << vm::bench::lightroom_catalog_sql(photos)
                       << fmt::format("UPDATE AgLibraryRootFolder SET absolutePath = '{}/';", root.string())
                       << "UPDATE AgLibraryFile SET idx_filename = printf('IMG_%06d.jpg', id_local);\n";
    const std::string shell = fmt::format("sqlite3 '{}' < '{}'", catalog.string(), sql.string());
    return std::system(shell.c_str()) == 0 && fs::is_regular_file(catalog);
}

struct Run {
    double inspect_ms = 0;
    double import_ms = 0;
    std::string report;
};

std::optional<Run> run_in(const std::string& binary, const fs::path& home, const fs::path& catalog) {
    const fs::path library = home / "Run.vmlx";
    fs::remove_all(library);
    Running r(binary, home, library);
    if (!r.client.connected()) return std::nullopt;
    const std::string params = fmt::format(R"({{"path":"{}","wait":true}})", catalog.string());
    Run run;
    auto t0 = Clock::now();
    auto inspected = r.command("library.inspectLightroom", params);
    run.inspect_ms = ms_since(t0);
    if (!reply_ok(inspected)) {
        std::fprintf(stderr, "inspect: %s\n", inspected ? inspected->substr(0, 300).c_str() : "no reply");
        return std::nullopt;
    }
    t0 = Clock::now();
    auto imported = r.command("library.importLightroom", params);
    run.import_ms = ms_since(t0);
    if (!reply_ok(imported)) {
        std::fprintf(stderr, "import: %s\n", imported ? imported->substr(0, 300).c_str() : "no reply");
        return std::nullopt;
    }
    run.report = *imported;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t photos = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : kDefaultPhotos;
    std::vector<std::string> programs{VELMORA_BINARY};
    for (int i = 2; i < argc; ++i) programs.emplace_back(argv[i]);
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? fs::path(env) : fs::path(VM_SAMPLES_DIR);

    vm::app::testing::TempDir home;
    const fs::path root = home.path / "Photos";
    const fs::path catalog = home.path / "Main.lrcat";
    if (!make_files(samples, root, photos) || !make_catalog(catalog, root, photos)) {
        std::fprintf(stderr, "could not make the catalog (samples in %s, sqlite3 on the path)\n",
                     samples.c_str());
        return 1;
    }
    std::printf("catalog of %lld photos; load before: %s\n", static_cast<long long>(photos),
                vm::bench::load_average().c_str());
    std::printf("%-5s %-52s %12s %12s\n", "round", "program", "inspect ms", "import ms");
    std::optional<std::string> agreed;
    bool same = true;
    for (int round = 0; round < kRounds; ++round)
        for (const std::string& binary : programs) {
            const auto run = run_in(binary, home.path, catalog);
            if (!run) {
                std::printf("%-5d %-52s failed\n", round, binary.c_str());
                return 1;
            }
            std::printf("%-5s %-52s %12.1f %12.1f\n", round == 0 ? "first" : std::to_string(round).c_str(),
                        binary.c_str(), run->inspect_ms, run->import_ms);
            std::fflush(stdout);
            if (!agreed) agreed = run->report;
            same = same && *agreed == run->report;
        }
    std::printf("reports agree: %s\nload after: %s\n", same ? "yes" : "NO",
                vm::bench::load_average().c_str());
    return same ? 0 : 1;
}
