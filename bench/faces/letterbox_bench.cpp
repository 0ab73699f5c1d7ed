// The face detector on a 12-megapixel picture (4000 × 3000 into 640 × 640), one thread: the whole
// `Detector::detect` (letterbox, network, decoding and suppression), the letterbox alone (the
// resampling through the taps, planes blue, green, red) and the network alone on the letterboxed
// tensor. The detector is the YuNet-shaped one of make_models.py's benchmark set (about 60,000
// weights); bench_faces times its network against ONNX Runtime. Each round times the three once, in
// turn, so that a change of the machine's load falls on all three alike; the network's input is copied
// before its clock starts. Prints the best and median wall time and the median processor time of each,
// the median over rounds of the share of detect that is not the network, and of that share the
// letterbox's part and the rest's, with the load average.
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

// One timed call's wall and processor time.
struct Lap {
    double wall = 0, cpu = 0;
};

template <class F>
Lap lap(F&& call) {
    const double c0 = cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    call();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
            cpu_ms() - c0};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Times summary(const std::vector<Lap>& laps) {
    std::vector<double> wall, cpu;
    for (const Lap& l : laps) wall.push_back(l.wall), cpu.push_back(l.cpu);
    return {*std::min_element(wall.begin(), wall.end()), median(wall), median(cpu)};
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
    std::vector<Lap> whole, box, network;
    std::vector<double> outside, letterboxed;
    // Round 0 warms the allocator's pages and the runtime's keep and is not counted.
    for (int r = 0; r <= runs; ++r) {
        const Lap d = lap([&] {
            const auto found = detector->detect(picture, kWidth, kHeight);
            faces = found ? found->size() : 0;
        });
        std::vector<float> planes;
        const Lap b = lap([&] { planes = yunet::letterbox(picture, kWidth, kHeight, kSide).planes; });
        vm::faces::net::Tensor input{{1, 3, kSide, kSide}, std::move(planes)};
        const Lap n = lap([&] { (void)net->run(std::move(input)); });
        if (r == 0) continue;
        whole.push_back(d), box.push_back(b), network.push_back(n);
        outside.push_back((d.cpu - n.cpu) / d.cpu);
        letterboxed.push_back(b.cpu / d.cpu);
    }

    double load[3] = {};
    const int loads = getloadavg(load, 3);
    std::printf("detector on a %ux%u picture into %u x %u, one thread, %d runs, %zu faces, load %.1f\n",
                kWidth, kHeight, kSide, kSide, runs, faces, loads > 0 ? load[0] : -1.0);
    print("detect", summary(whole));
    print("letterbox", summary(box));
    print("network", summary(network));
    const double share = median(outside), part = median(letterboxed);
    std::printf(
        "not the network (letterbox, decoding): %.1f %% of detect's processor time (median of rounds)\n",
        100.0 * share);
    std::printf("  letterbox alone: %.1f %%, the rest (decoding, suppression): %.1f %%\n", 100.0 * part,
                100.0 * (share - part));
    return 0;
}
