// The face detector on a 12-megapixel picture (4000 × 3000 into 640 × 640), one thread: the whole
// `Detector::detect` (letterbox, network, decoding and suppression), the letterbox alone (the
// resampling through the taps, planes blue, green, red) and the network alone on the letterboxed
// tensor. The detector is the YuNet-shaped one of make_models.py's benchmark set (about 60,000
// weights); bench_faces times its network against ONNX Runtime. Prints the best and median wall time
// and the median processor time of each, the share of the whole that is not the network, and of that
// share the letterbox's part and the rest's.
//
//   bench_faces_letterbox [runs]        (default 20)

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <faces/graph.hpp>
#include <faces/network.hpp>
#include <faces/yunet.hpp>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "model_peer.hpp"

namespace {

constexpr int kDefaultRuns = 20;
constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;
constexpr std::uint32_t kSide = 640;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Times {
    double best = 0, median = 0, cpu = 0;
};

// `runs` timed calls after one untimed call that warms the allocator's pages.
Times timed(int runs, const std::function<void()>& call) {
    call();
    std::vector<double> wall, cpu;
    for (int r = 0; r < runs; ++r) {
        const double c0 = cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        call();
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(cpu_ms() - c0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall.front(), wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

void print(const char* what, const Times& t) {
    std::printf("%-10s best %8.2f ms, median %8.2f ms wall, median %8.2f ms processor\n", what, t.best,
                t.median, t.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    namespace peer = vm::onnx_test;
    namespace yunet = vm::faces::yunet;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRuns;
    std::vector<std::uint8_t> picture(std::size_t{kWidth} * kHeight * 3);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 24);

    const std::string dir = peer::make_temp_dir();
    if (const auto failed = peer::make_models("models", dir, true)) {
        std::fprintf(stderr, "bench_faces_letterbox: %s\n", failed->c_str());
        return 1;
    }
    std::ifstream f(dir + "/yunet640.onnx", std::ios::binary);
    const std::vector<std::uint8_t> model{std::istreambuf_iterator<char>(f), {}};
    peer::remove_dir(dir);
    auto detector = yunet::Detector::create(model);
    auto g = vm::faces::graph::load(model);
    auto net = g ? vm::faces::net::Net::create(std::move(*g)) : vm::unexpected(vm::faces::net::NetError{});
    if (!detector || !net) {
        std::fprintf(stderr, "bench_faces_letterbox: the detector does not load\n");
        return 1;
    }

    std::size_t faces = 0;
    const Times whole = timed(runs, [&] {
        const auto found = detector->detect(picture, kWidth, kHeight);
        faces = found ? found->size() : 0;
    });
    const Times box = timed(runs, [&] { (void)yunet::letterbox(picture, kWidth, kHeight, kSide); });
    const auto planes = yunet::letterbox(picture, kWidth, kHeight, kSide).planes;
    const Times network = timed(runs, [&] {
        (void)net->run(vm::faces::net::Tensor{{1, 3, kSide, kSide}, planes});
    });

    std::printf("detector on a %ux%u picture into %u x %u, one thread, %d runs, %zu faces\n", kWidth, kHeight,
                kSide, kSide, runs, faces);
    print("detect", whole);
    print("letterbox", box);
    print("network", network);
    std::printf("not the network (letterbox, decoding): %.1f %% of detect's median processor time\n",
                100.0 * (whole.cpu - network.cpu) / whole.cpu);
    std::printf("  letterbox alone: %.1f %%, the rest (decoding, suppression): %.1f %%\n",
                100.0 * box.cpu / whole.cpu, 100.0 * (whole.cpu - network.cpu - box.cpu) / whole.cpu);
    return 0;
}
