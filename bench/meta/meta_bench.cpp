// Metadata reading speed: container walk + EXIF (+ IPTC, XMP) of the sample files in process, then
// whole-process runs of our meta_dump against `exiftool -j -n` and `exiv2 -pa` on the same files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <meta/extract.hpp>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Measures metadata extraction twice: in process with Google Benchmark, on files already in
// memory, and as whole processes, where a small dump program competes with exiftool and exiv2.
// main registers one benchmark per sample file before it runs them, then starts the process
// comparison if the dump program lies beside the benchmark. Both halves take their files from
// sample_files, below the folder that an environment variable can override, with one DNG singled
// out for more runs.
fs::path samples() {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    return env && *env ? fs::path(env) : fs::path(VM_SAMPLES_DIR);
}

// Opened at its end so that tellg gives the size, then rewound for the read. A file that cannot be
// opened gives an empty vector, which BM_Extract reports as a missing sample.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return out;
}

// Relative to the samples folder. compare_processes gives this file the full number of runs and
// skips it when it comes up again in the list.
const char* kDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

std::vector<fs::path> sample_files() {
    std::vector<fs::path> out;
    const fs::path root = samples();
    for (const char* sub : {"jpeg", "raw", "tiff", "webp", "gpx"}) {
        std::error_code ec;
        // For a missing subfolder ec is set and the loop does not start, so a partial set of
        // samples still works.
        for (auto it = fs::recursive_directory_iterator(root / sub, ec);
             !ec && it != fs::recursive_directory_iterator(); ++it) {
            const auto ext = it->path().extension().string();
            if (it->is_regular_file() && ext != ".gpx" &&
                it->path().string().find("malformed") == std::string::npos)
                out.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting keeps the rows in the same order from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

void BM_Extract(benchmark::State& state, fs::path file) {
    // Loaded before the loop, so disk access is not part of the measured time.
    const auto bytes = read_file(file);
    if (bytes.empty()) {
        state.SkipWithError("sample not found");
        return;
    }
    for (auto _ : state) {
        auto m = vm::meta::extract(bytes);
        // Keeps the compiler from dropping an extraction whose result nothing else uses.
        benchmark::DoNotOptimize(m);
    }
    // The rate counts the file's full size, however little of it the extraction had to visit.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}

// Runs a program (no shell), output discarded; false when it could not run.
bool run_quiet(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // execvp wants an array of mutable pointers that ends in null. The strings belong to argv,
        // which the child keeps until the new program replaces it.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached when execvp fails. 127 is the shell's code for a command not found, and _exit
        // leaves the stdio buffers copied from the parent unflushed, so no text appears twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Other exit codes count as having run, so a tool that rejects a file is still timed.
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

// Mean milliseconds per process run, or a negative number when the tool is missing.
double time_runs(std::vector<std::string> argv, int runs) {
    // This run is not timed. It finds out whether the tool exists and also warms the file cache
    // for the runs that count.
    if (!run_quiet(argv)) return -1;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) run_quiet(argv);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / runs;
}

void compare_processes(const std::string& meta_dump) {
    const int dng_runs = std::getenv("VM_BENCH_RUNS") ? std::atoi(std::getenv("VM_BENCH_RUNS")) : 50;
    // A tenth of the DNG's runs for the other files, but at least one: 50 gives 5.
    const int each_runs = std::max(1, dng_runs / 10);
    std::printf("\nWhole-process runs (mean ms per run; ratio = peer / meta_dump)\n");
    std::printf("process start baseline (/bin/true): %.2f ms\n", time_runs({"/bin/true"}, dng_runs));
    std::printf("%-58s %5s %10s %10s %10s %8s %8s\n", "file", "runs", "meta_dump", "exiftool", "exiv2", "xET",
                "xEX2");
    double sum_ours = 0, sum_et = 0, sum_ex = 0;
    auto row = [&](const fs::path& f, int runs) {
        // The three programs run one after another, so they do not compete for the processor.
        double ours = time_runs({meta_dump, f.string()}, runs);
        double et = time_runs({"exiftool", "-j", "-n", f.string()}, runs);
        double ex = time_runs({"exiv2", "-pa", f.string()}, runs);
        sum_ours += ours;
        // A missing tool returns −1, which is printed as it stands in its column but adds nothing
        // to the sum, and its ratio shows 0.
        sum_et += et > 0 ? et : 0;
        sum_ex += ex > 0 ? ex : 0;
        std::printf("%-58s %5d %10.2f %10.2f %10.2f %8.1f %8.1f\n",
                    f.lexically_relative(samples()).string().c_str(), runs, ours, et, ex,
                    et > 0 ? et / ours : 0.0, ex > 0 ? ex / ours : 0.0);
    };
    row(samples() / kDng, dng_runs);
    for (const auto& f : sample_files())
        if (f != samples() / kDng) row(f, each_runs);
    std::printf("%-58s %5s %10.2f %10.2f %10.2f %8.1f %8.1f\n", "sum of means", "", sum_ours, sum_et, sum_ex,
                sum_et / sum_ours, sum_ex / sum_ours);
}

}  // namespace

int main(int argc, char** argv) {
    // The DNG gets a short fixed name here and appears a second time under its file name if
    // sample_files finds it.
    benchmark::RegisterBenchmark("extract/dng_tiny", BM_Extract, samples() / kDng)
        ->Unit(benchmark::kMicrosecond);
    for (const auto& f : sample_files())
        benchmark::RegisterBenchmark(("extract/" + f.filename().string()).c_str(), BM_Extract, f)
            ->Unit(benchmark::kMicrosecond);
    // Takes the library's own flags out of the arguments, and has to come before the run for
    // filters to apply.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const fs::path dump = fs::path(argv[0]).parent_path() / "meta_dump";
    // The variable counts by its presence, so even an empty value turns the comparison off.
    if (std::getenv("VM_BENCH_NO_PROCESSES") == nullptr) {
        if (fs::exists(dump))
            compare_processes(dump.string());
        else
            std::printf("meta_dump not found next to the benchmark: process comparison skipped\n");
    }
    return 0;
}
