// The preparation of N distinct real JPEGs (IMG_5910.jpg, each with its own trailer after the end marker)
// in copy mode, probes already cached by a scan as the import dialog has them: one `prepare_files` call
// over every file, as "library.import" prepares, against consecutive slices of `batch_size` files, as the
// dialog's worker prepares, each slice's copies all finished before the next slice starts. No commit and
// no interface: the difference is the slicing alone. The two ways alternate, each on a fresh library.
//
//   bench_import_slices [N] [rounds]   (the cores are those the process may run on: use taskset)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/import/job.hpp>
#include <engine/import/one_call.hpp>
#include <engine/import/options.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <preview/fs_hooks.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vm::engine;
using Clock = std::chrono::steady_clock;

constexpr const char* kPhoto = "jpeg/IMG_5910.jpg";
constexpr std::size_t kDefaultFiles = 1000;
constexpr int kRounds = 3;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Lap {
    double ms = 0.0;
    std::size_t ready = 0;  // files copied and ready to commit
};

// Copies the files of `shots` into a fresh library, in slices of `slice` files (0: all at once).
Lap prepare(const fs::path& shots, const fs::path& library, std::size_t slice) {
    Lap lap;
    Session session;
    if (!session.open_library(library)) return lap;
    session.with_fs(vm::preview::files::fs_hooks());
    (void)import::scan(session, {shots.string()});  // the probes the dialog's scan leaves behind
    import::ImportOptions options;
    options.mode = import::ImportMode::Copy;
    auto job = import::ImportJob::make(session, options);
    if (!job) return lap;
    const std::atomic<bool> never{false};
    const auto t0 = Clock::now();
    const auto files = import::ImportJob::expand(*job, {shots}).files;
    const std::size_t step = slice == 0 ? std::max<std::size_t>(files.size(), 1) : slice;
    for (std::size_t at = 0; at < files.size(); at += step) {
        const auto end = files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), at + step));
        const std::vector<fs::path> part(files.begin() + static_cast<std::ptrdiff_t>(at), end);
        const auto prepared = import::ImportJob::prepare_files(*job, part, never);
        for (const auto& item : prepared.items)
            lap.ready += std::holds_alternative<std::unique_ptr<import::ReadyFile>>(item) ? 1 : 0;
    }
    lap.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return lap;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : kDefaultFiles;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kRounds;
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? fs::path(env) : fs::path(VM_SAMPLES_DIR);
    std::ifstream in(samples / kPhoto, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    if (jpeg.empty()) {
        std::fprintf(stderr, "sample missing: %s\n", (samples / kPhoto).c_str());
        return 1;
    }
    const fs::path tmp = fs::temp_directory_path() / fmt::format("vm-import-slices-bench-{}", ::getpid());
    const fs::path shots = tmp / "shots";
    fs::create_directories(shots);
    for (std::size_t i = 0; i < n; ++i)
        std::ofstream(shots / fmt::format("IMG_{:05}.jpg", i), std::ios::binary)
            << jpeg << fmt::format("import benchmark photo {}", i);
    const std::size_t slice = import::batch_size();
    std::printf("%zu distinct JPEGs of %zu bytes copied, probes cached, %d rounds alternating\n", n,
                jpeg.size(), rounds);
    std::vector<double> whole_ms, sliced_ms;
    bool complete = true;
    for (int r = 0; r < rounds; ++r) {
        const Lap whole = prepare(shots, tmp / fmt::format("whole-{}.vmlx", r), 0);
        const Lap sliced = prepare(shots, tmp / fmt::format("sliced-{}.vmlx", r), slice);
        std::printf("round %d: one call %.0f ms (%zu ready), slices of %zu %.0f ms (%zu ready)\n", r,
                    whole.ms, whole.ready, slice, sliced.ms, sliced.ready);
        complete = complete && whole.ready == n && sliced.ready == n;
        whole_ms.push_back(whole.ms);
        sliced_ms.push_back(sliced.ms);
        std::error_code ec;
        fs::remove_all(tmp / fmt::format("whole-{}.vmlx", r), ec);
        fs::remove_all(tmp / fmt::format("sliced-{}.vmlx", r), ec);
    }
    const double whole = median(whole_ms), sliced = median(sliced_ms);
    std::printf("median: one call %.0f ms (%.0f files/s), slices %.0f ms (%.0f files/s), ratio %.3f\n", whole,
                static_cast<double>(n) * 1e3 / whole, sliced, static_cast<double>(n) * 1e3 / sliced,
                sliced / whole);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return complete ? 0 : 1;
}
