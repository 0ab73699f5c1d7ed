// The detector's picture preparation on a 12-megapixel picture (4000 × 3000 into 640 × 640): the
// resampling through the taps, planes blue, green, red. Its time is the part of `Detector::detect`
// that does not depend on the network; bench_faces times the network against ONNX Runtime.
// Prints the best and median wall time and the median processor time per call.
//
//   bench_faces_letterbox [runs]        (default 20)

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <faces/yunet.hpp>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRuns;
    std::vector<std::uint8_t> picture(std::size_t{kWidth} * kHeight * 3);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 24);
    std::vector<double> wall, cpu;
    double checksum = 0.0;
    for (int r = 0; r < runs; ++r) {
        const double c0 = cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        const auto box = vm::faces::yunet::letterbox(picture, kWidth, kHeight, kSide);
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(cpu_ms() - c0);
        checksum += box.planes[box.planes.size() / 7];
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf(
        "letterbox %ux%u -> %u: best %.2f ms, median %.2f ms wall, median %.2f ms processor (%d runs, %g)\n",
        kWidth, kHeight, kSide, wall.front(), wall[wall.size() / 2], cpu[cpu.size() / 2], runs, checksum);
    return 0;
}
