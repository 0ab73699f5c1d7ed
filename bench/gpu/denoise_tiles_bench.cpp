// Tiles per second of the denoise runner on the card against the processor runner, in one run: a UNet
// of four levels (32 to 256 channels, seeded weights) on 256 × 256 packed tiles, the processor runner
// on one thread per core and the card's runner from as many threads (two tiles on the card at a
// time). Wall and processor time per side. A software adapter (lavapipe) is for correctness only: its
// figures are not timings of a graphics card.
//
//   bench_gpu_denoise_tiles [tiles]

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <denoise/net_runner.hpp>
#include <gpu/nn.hpp>
#include <thread>
#include <vector>

#include "net_builders.hpp"

namespace {

using namespace denoise_test;

constexpr std::uint64_t kTile = 256;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

net::Net four_levels() {
    return make({
        conv(0, 4, 32, 3, 1, 0.1f),
        conv(1, 32, 32, 3, 2, 0.1f),
        pool(2),
        conv(3, 32, 64, 3, 3, 0.1f),
        conv(4, 64, 64, 3, 4, 0.1f),
        pool(5),
        conv(6, 64, 128, 3, 5, 0.1f),
        conv(7, 128, 128, 3, 6, 0.1f),
        pool(8),
        conv(9, 128, 256, 3, 7, 0.1f),
        conv(10, 256, 256, 3, 8, 0.1f),
        up(11, 256, 128, 9, 0.1f),
        conv(12, 256, 128, 3, 10, 0.1f, 8),
        up(13, 128, 64, 11, 0.1f),
        conv(14, 128, 64, 3, 12, 0.1f, 5),
        up(15, 64, 32, 13, 0.1f),
        conv(16, 64, 32, 3, 14, 0.1f, 2),
        conv(17, 32, 12, 1, 15),
        d2s(18),
    });
}

struct Figures {
    double wall = 0, cpu = 0;
    std::size_t failed = 0;
};

// `tiles` runs spread over `threads` threads.
Figures measure(const vm::denoise_core::TileRunner& runner, const std::vector<float>& tile, std::size_t tiles,
                std::size_t threads) {
    std::atomic<std::size_t> next{0}, failed{0};
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < threads; ++k)
        pool.emplace_back([&] {
            while (next.fetch_add(1) < tiles)
                if (!runner.run(tile)) ++failed;
        });
    for (auto& t : pool) t.join();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - t0;
    return {wall.count(), cpu_seconds() - c0, failed.load()};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t tiles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 32;
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    const net::Net n = four_levels();
    auto gpu = vm::gpu::nn::runner(n, kTile);
    if (!gpu) {
        fmt::print(stderr, "no denoise runner on the card: {}\n", gpu.error());
        return 1;
    }
    auto cpu = vm::denoise::cpu::NetRunner::create(n, kTile);
    if (!cpu) {
        fmt::print(stderr, "no processor runner: {}\n", cpu.error().text());
        return 1;
    }
    const std::vector<float> tile = seeded(4 * kTile * kTile, 42);
    // First runs (kernel compilation, first touches) are left out of the figures.
    if (!(*gpu)->run(tile) || !cpu->run(tile)) {
        fmt::print(stderr, "a first run failed\n");
        return 1;
    }
    fmt::print("{} tiles of {}², {} threads; card: {}\n", tiles, kTile, threads, (*gpu)->adapter());
    const Figures g = measure(**gpu, tile, tiles, threads);
    const Figures c = measure(*cpu, tile, tiles, threads);
    const auto line = [&](const char* name, const Figures& f) {
        fmt::print("{:<10} {:8.2f} tiles/s  wall {:7.3f} s  processor {:7.3f} s  failed {}\n", name,
                   static_cast<double>(tiles) / f.wall, f.wall, f.cpu, f.failed);
    };
    line("card", g);
    line("processor", c);
    fmt::print("card / processor: {:.2f}× the tiles per second\n", c.wall / g.wall);
    return g.failed + c.failed == 0 ? 0 : 1;
}
