// A UNet of four levels (32 to 256 channels) on one 256 × 256 packed tile, one thread: our executor
// against ONNX Runtime (one intra-op thread) on the same tile, best and median of the repeats, wall
// and processor time.
//
//   bench_denoise_unet [repeats]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <denoise/net_runner.hpp>
#include <denoise/onnx.hpp>
#include <sstream>
#include <string>

#include "model_peer.hpp"

namespace {

constexpr std::uint64_t kTile = 256;

// Covers every thread of the process, so a runner that used more than one would show more
// processor time than wall time.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    namespace peer = vm::onnx_test;
    // At least one repeat is needed: the code below divides by this number and takes the front of
    // the list of times.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string dir = peer::make_temp_dir();
    if (!peer::run_program(
            {"/usr/bin/python3", VM_DENOISE_MODELS_DIR "/make_denoise_models.py", dir, "--bench"})) {
        fmt::print(stderr, "make_denoise_models.py failed\n");
        return 1;
    }
    const std::string model = dir + "/unet4.onnx";
    auto net = vm::denoise::onnx::read(model);
    if (!net) {
        fmt::print(stderr, "{}\n", net.error().text());
        return 1;
    }
    auto runner = vm::denoise::cpu::NetRunner::create(*net, kTile);
    if (!runner) {
        fmt::print(stderr, "{}\n", runner.error().text());
        return 1;
    }
    std::vector<float> tile(4 * kTile * kTile);
    // A fixed pattern from 0.30 to 0.46 that starts again every 17 values: index 16 gives 0.46,
    // index 17 gives 0.30. As 256 = 15 × 17 + 1, each row is shifted by one against the row
    // before.
    for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = 0.3f + 0.01f * static_cast<float>(i % 17);
    peer::write_floats(dir + "/tile.bin", tile);
    // First run apart: it builds the workspace.
    const auto first_start = std::chrono::steady_clock::now();
    if (!runner->run(tile)) return 1;
    const double first_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first_start).count();
    std::vector<double> wall;
    // Read after the first run, so building the workspace does not enter the average.
    const double cpu_start = cpu_ms();
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!runner->run(tile)) return 1;
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // A mean over the repeats, unlike the best and median given for wall time.
    const double cpu_per_run = (cpu_ms() - cpu_start) / repeats;
    std::sort(wall.begin(), wall.end());
    // For an even count this is the upper of the two middle values: with 10 repeats, the sixth
    // smallest.
    const double ours_best = wall.front(), ours_median = wall[wall.size() / 2];
    fmt::print("ours: first {:.1f} ms, best {:.1f} ms, median {:.1f} ms, processor {:.1f} ms per run\n",
               first_ms, ours_best, ours_median, cpu_per_run);
    const auto modules = peer::ort_modules();
    if (!modules) {
        fmt::print("ONNX Runtime: onnxruntime-node not installed\n");
        // Our own figures are already printed, so a missing peer still counts as success.
        return 0;
    }
    const std::string jobs = dir + "/jobs.txt";
    FILE* f = std::fopen(jobs.c_str(), "w");
    // One job on one line, its fields parted by spaces: model, input file, shape 1,4,256,256 and a
    // path under the temporary folder.
    fmt::print(f, "{} {} 1,4,{},{} {}/ort\n", model, dir + "/tile.bin", kTile, kTile, dir);
    // Closing flushes the buffered line to the file, which has to happen before the peer is
    // started on it.
    std::fclose(f);
    const auto out = peer::run_ort(*modules, jobs, repeats);
    if (!out) {
        fmt::print(stderr, "ort_run.js failed\n");
        return 1;
    }
    std::istringstream line(*out);
    std::string name;
    double ort_best = 0, ort_median = 0;
    line >> name >> ort_best >> ort_median;
    fmt::print("ONNX Runtime (1 thread): best {:.1f} ms, median {:.1f} ms\n", ort_best, ort_median);
    // These are ratios of times, so below 1 means ours is faster: 80 ms against 100 ms prints
    // 0.80.
    fmt::print("ratio ours / ONNX Runtime: best {:.2f}, median {:.2f}\n", ours_best / ort_best,
               ours_median / ort_median);
    peer::remove_dir(dir);
    return 0;
}
