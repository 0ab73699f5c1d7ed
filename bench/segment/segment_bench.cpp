// The segmentation backbone's full-size transformer layer (1024 wide, 16 heads, perceptron 4736) on a
// 72 × 72 grid, windowed (nine 576-token windows) and global (5,184 tokens), against ONNX Runtime's CPU
// runtime (onnxruntime-node) with the same thread count on the same graph (make_layer.py), in one run.
// Prints wall and processor time per layer, GFLOP/s beside the sgemm peak of the same process (one
// single-threaded sgemm per thread, all threads at once), the ratio to ONNX Runtime, and the peak RSS.
// With "encode" it also encodes one 1008² picture with the whole backbone (32 layers, full-size weights
// of a checkpoint whose data section is a hole: zeros cost the same arithmetic), once, timed the same way.
//
//   bench_segment [runs] [threads] [encode]      (default 3 runs, 8 threads, no encoding)

#include <cblas.h>
#include <oneapi/tbb/global_control.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <segment/vit.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "checkpoint_writer.hpp"
#include "model_peer.hpp"
#include "model_tensors.hpp"

namespace {

using namespace vm::segment;
namespace peer = vm::onnx_test;

constexpr std::size_t kSgemmSide = 1024;
constexpr int kSgemmRepeats = 6;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Aggregate GFLOP/s of `threads` single-threaded sgemm calls running at once.
double sgemm_peak(int threads) {
    openblas_set_num_threads(1);
    const std::size_t n = kSgemmSide;
    std::vector<std::thread> pool;
    const double start = wall_ms();
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([n] {
            std::vector<float> a(n * n, 0.5f), b(n * n, 0.25f), c(n * n);
            for (int r = 0; r < kSgemmRepeats; ++r) {
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(n), int(n), int(n), 1.0f, a.data(),
                            int(n), b.data(), int(n), 0.0f, c.data(), int(n));
            }
        });
    }
    for (auto& th : pool) th.join();
    const double seconds = (wall_ms() - start) / 1e3;
    return 2.0 * double(n) * double(n) * double(n) * kSgemmRepeats * threads / seconds / 1e9;
}

// Floating-point operations of one layer over `tokens` tokens attending in groups of `group`.
double layer_flops(const Sam3Config& c, double tokens, double group) {
    const double w = double(c.width);
    const double projections = 4.0 * 2.0 * tokens * w * w;
    const double mlp = 2.0 * 2.0 * tokens * w * double(c.mlp);
    const double attention = 2.0 * 2.0 * tokens * group * w;
    return projections + mlp + attention;
}

// Floating-point operations of one encoding: the patch embedding and every layer.
double encode_flops(const Sam3Config& c) {
    const double tokens = double(c.grid * c.grid);
    double flops = 2.0 * tokens * double(3 * c.patch * c.patch) * double(c.width);
    for (std::size_t l = 0; l < c.layers; ++l)
        flops += layer_flops(c, tokens, c.is_global(l) ? tokens : double(c.window * c.window));
    return flops;
}

// One timed encoding of a picture of zeros; false when the backbone cannot be built.
bool time_encode(const Sam3Config& c, const std::string& dir, double peak) {
    const std::string path = dir + "/backbone.safetensors";
    vm::segment::testing::write_sparse_checkpoint(path,
                                                  vm::segment::testing::backbone_tensors(c, "backbone"));
    auto weights = Weights::open(path);
    if (!weights) return false;
    auto vit = Vit::load(nn::Scope(Backend(*weights), "backbone"), c);
    if (!vit) {
        std::fprintf(stderr, "%s\n", vit.error().text().c_str());
        return false;
    }
    const Tensor input =
        *Tensor::from_values({1, 3, c.image, c.image}, std::vector<float>(3 * c.image * c.image));
    const double w0 = wall_ms(), c0 = cpu_ms();
    auto map = vit->forward(input);
    const double wall = wall_ms() - w0, cpu = cpu_ms() - c0;
    if (!map) return false;
    const double gflops = encode_flops(c) / (wall / 1e3) / 1e9;
    std::printf("encode    %12.1f %12.1f %10.1f %7.0f%%   (%.2f TFLOP)\n", wall, cpu, gflops,
                100.0 * gflops / peak, encode_flops(c) / 1e12);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    const bool encode = argc > 3 && std::string(argv[3]) == "encode";
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
    std::ifstream load("/proc/loadavg");
    std::string load_text;
    std::getline(load, load_text);
    std::printf("load average at start: %s; %d threads, %d runs\n", load_text.c_str(), threads, runs);

    const std::string dir = peer::make_temp_dir();
    if (!peer::run_program({"/usr/bin/python3", VM_SEGMENT_ORACLES_DIR "/make_layer.py", dir})) {
        std::fprintf(stderr, "make_layer.py failed (python3-onnx needed)\n");
        return 1;
    }
    const Sam3Config c;
    auto weights = Weights::open(dir + "/layer.safetensors");
    if (!weights) {
        std::fprintf(stderr, "%s\n", weights.error().text().c_str());
        return 1;
    }
    const nn::Scope scope(Backend(*weights), "layer");
    const Tensor x = *Tensor::from_values({1, c.grid, c.grid, c.width}, peer::read_floats(dir + "/x.bin"));
    const double peak = sgemm_peak(threads);
    std::printf("sgemm peak (%d × single-threaded %zu³ at once): %.1f GFLOP/s\n", threads, kSgemmSide, peak);

    const auto ort = peer::ort_modules();
    const std::string dims = "1,72,72,1024";
    std::printf("%-9s %12s %12s %10s %8s %14s %8s\n", "layer", "wall ms", "cpu ms", "GFLOP/s", "of peak",
                "ORT median ms", "ratio");
    for (const std::size_t window : {c.window, std::size_t{0}}) {
        auto layer = Vit::Layer::load(scope, c, window);
        if (!layer) return 1;
        const std::size_t n = window == 0 ? c.grid * c.grid : window * window;
        const RopeTables tables = rope_tables(window == 0 ? c.grid : window,
                                              window == 0 ? c.rope_global_scale() : 1.0, c.head_width());
        (void)n;
        (void)layer->forward(x, tables);  // untimed first run
        std::vector<double> walls, cpus;
        for (int r = 0; r < runs; ++r) {
            const double w0 = wall_ms(), c0 = cpu_ms();
            auto y = layer->forward(x, tables);
            walls.push_back(wall_ms() - w0);
            cpus.push_back(cpu_ms() - c0);
            if (!y) return 1;
        }
        std::sort(walls.begin(), walls.end());
        std::sort(cpus.begin(), cpus.end());
        const double wall = walls[walls.size() / 2];
        const double flops =
            layer_flops(c, double(c.grid * c.grid), double(window == 0 ? c.grid * c.grid : window * window));
        const double gflops = flops / (wall / 1e3) / 1e9;
        double ort_ms = 0;
        if (ort) {
            const std::string model = dir + (window == 0 ? "/layer_global.onnx" : "/layer_window.onnx");
            if (auto out =
                    peer::run_program({"node", VM_SEGMENT_ORACLES_DIR "/ort_time.js", model, dir + "/x.bin",
                                       dims, std::to_string(threads), std::to_string(runs)},
                                      {"NODE_PATH=" + *ort})) {
                std::istringstream s(*out);
                double best = 0;
                s >> best >> ort_ms;
            }
        }
        std::printf("%-9s %12.1f %12.1f %10.1f %7.0f%% %14.1f %8.2f\n", window == 0 ? "global" : "windowed",
                    wall, cpus[cpus.size() / 2], gflops, 100.0 * gflops / peak, ort_ms,
                    ort_ms > 0 ? wall / ort_ms : 0.0);
    }
    if (encode && !time_encode(c, dir, peak)) std::printf("encode failed\n");
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::getline(std::ifstream("/proc/loadavg") >> std::ws, load_text);
    std::printf("peak RSS %.0f MiB; load average at end: %s\n", double(u.ru_maxrss) / 1024.0,
                load_text.c_str());
    peer::remove_dir(dir);
    return 0;
}
