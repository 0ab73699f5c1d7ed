// The tiled denoise run over a 24-megapixel mosaic made from the tinydng sample's sensor data, with
// the four-level UNet (32 to 256 channels, tiles of 256): seconds, tiles per second, processor time and
// peak memory, against ONNX Runtime running packed tiles of the same mosaic with as many intra-op
// threads as this process has processors. Then the denoised-picture file of the result: write, full
// read and 1/8 read.
//
//   bench_denoise_bayer [ort tiles]

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <denoise/cpu_runner.hpp>
#include <denoise_core/product.hpp>
#include <denoise_core/run.hpp>
#include <filesystem>
#include <fstream>
#include <raw/develop.hpp>
#include <raw/dng.hpp>
#include <raw/testing/tiled.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "model_peer.hpp"

namespace {

namespace dc = vm::denoise_core;
// The manifest and the run settings both take these two values. Their difference, 256 - 32 = 224,
// is also the tile step written as a plain number in the ONNX Runtime part, so a change here has
// to be carried over there.
constexpr std::size_t kTile = 256;
constexpr std::size_t kOverlap = 32;
constexpr std::size_t kWidth = 6000, kHeight = 4000;

// Processor time summed over all threads of this process, so it can exceed the wall time when
// tiles run in parallel. Child processes are not counted.
double cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
double since_s(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
// Linux gives ru_maxrss in KiB, hence the division by 1024. It is a high-water mark that does not
// fall when memory is freed, so decoding the sample and building the mosaic count too.
double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    namespace peer = vm::onnx_test;
    // Text that is not a number reads as 0 and is raised to 1; without an argument 16 tiles are
    // used.
    const std::size_t ort_tiles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const char* samples = std::getenv("VM_SAMPLES_DIR");
    std::ifstream in(std::string(samples ? samples : VM_SAMPLES_DIR) +
                         "/raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
                     std::ios::binary);
    // The empty braces stand for the end-of-stream iterator, so this reads the whole file. A file
    // that did not open gives an empty vector here, and the failure has to come from the decoder.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto src = vm::raw::dng::decode(bytes, false);
    if (!src) {
        fmt::print(stderr, "cannot read the tinydng sample\n");
        return 1;
    }
    auto mosaic = vm::raw::normalized(vm::raw::testing::tiled(*src, kWidth, kHeight));
    // The code below takes one sample per photosite, a fixed 6000 × 4000 size and a colour pattern
    // it dereferences without asking again, so all of that is settled here.
    if (!mosaic || mosaic->channels != 1 || !mosaic->cfa || mosaic->width != kWidth ||
        mosaic->height != kHeight) {
        fmt::print(stderr, "no mosaic\n");
        return 1;
    }
    // Moving the samples out lets the rest of the image go without a copy of its 24 million
    // floats.
    std::vector<float> samples24 = std::move(mosaic->data);
    const auto& c = *mosaic->cfa;
    const auto layout =
        dc::bayer::Layout::from_cell({c.color(0, 0), c.color(0, 1), c.color(1, 0), c.color(1, 1)});
    // Assigning an error destroys the held image. The reference c points into it, so the layout
    // has to be built before this line and c must not be used after it.
    mosaic = vm::raw::fail(vm::raw::RawError::not_raw());  // freed
    if (!layout) return 1;

    const std::string dir = peer::make_temp_dir();
    if (!peer::run_program(
            {"/usr/bin/python3", VM_DENOISE_MODELS_DIR "/make_denoise_models.py", dir, "--bench"})) {
        fmt::print(stderr, "make_denoise_models.py failed\n");
        return 1;
    }
    const std::string model = dir + "/unet4.onnx";
    dc::DenoiserManifest manifest;
    manifest.id = "bench";
    manifest.name = "Bench UNet";
    manifest.version = "1";
    manifest.provenance = "made by make_denoise_models.py";
    manifest.licence.name = "MIT";
    manifest.tile = kTile;
    manifest.overlap = kOverlap;
    auto runner = vm::denoise::CpuRunner::load(model, manifest);
    if (!runner) {
        fmt::print(stderr, "{}\n", runner.error().text());
        return 1;
    }
    const unsigned processors = std::thread::hardware_concurrency();
    dc::run::RunSettings settings;
    settings.tile = kTile;
    settings.overlap = kOverlap;
    settings.at_once = dc::run::kMaxAtOnce;
    settings.highlight_clip = 0.99f;
    std::size_t tiles = 0;
    dc::run::RunProgress progress;
    // The tile count comes from the run itself through this callback; without it tiles stays 0 and
    // the rate below would be 0.
    progress.report = [&](std::size_t, std::size_t total) { tiles = total; };
    const double cpu0 = cpu_s();
    const auto start = std::chrono::steady_clock::now();
    auto picture = dc::run::denoise_bayer(samples24, kWidth, kHeight, *layout, *runner, settings, progress);
    // Declarators are evaluated in order: the wall clock stops first, then the processor clock,
    // which was also started first.
    const double wall = since_s(start), cpu = cpu_s() - cpu0;
    if (!picture) {
        fmt::print(stderr, "{}\n", picture.error().text());
        return 1;
    }
    const double ours_tps = static_cast<double>(tiles) / wall;
    // The peak is read before the packed tiles for the other runtime exist, so they do not add to
    // it.
    fmt::print(
        "denoise_bayer 6000 × 4000, {} tiles of {}, {} at once, {} processors: {:.2f} s, {:.2f} tiles/s, "
        "processor {:.1f} s, peak RSS {:.0f} MiB\n",
        tiles, kTile, settings.at_once, processors, wall, ours_tps, cpu, peak_rss_mib());

    // The same packed tiles through ONNX Runtime.
    if (const auto modules = peer::ort_modules()) {
        std::vector<float> packed;
        // Four planes of 256 × 256 floats: 262,144 values or 1 MiB per tile, so the default 16
        // tiles take 16 MiB.
        std::vector<float> one(4 * kTile * kTile);
        for (std::size_t i = 0; i < ort_tiles; ++i) {
            // Tiles are laid out eight to a row: tile 9 is column 1 of row 1 and starts at (224,
            // 224).
            dc::bayer::pack_tile(samples24, kWidth, kHeight, layout->red_x, layout->red_y, (i % 8) * 224,
                                 (i / 8) * 224, kTile, one);
            packed.insert(packed.end(), one.begin(), one.end());
        }
        peer::write_floats(dir + "/tiles.bin", packed);
        const auto out =
            peer::run_program({"node", VM_DENOISE_BENCH_DIR "/ort_tiles.js", model, dir + "/tiles.bin",
                               std::to_string(kTile), std::to_string(processors)},
                              {"NODE_PATH=" + *modules});
        std::size_t n = 0;
        double seconds = 0;
        // The script's output has to begin with the tile count and the seconds. Requiring a
        // positive time guards the division, and the rate rests on the script's own timing, not on
        // how long the child process lived.
        if (out && (std::istringstream(*out) >> n >> seconds) && seconds > 0) {
            const double ort_tps = static_cast<double>(n) / seconds;
            // The ratio compares rates, so above 1 means our run is faster: 3 against 4 tiles per
            // second prints 0.75.
            fmt::print(
                "ONNX Runtime, {} intra-op threads: {} tiles in {:.2f} s, {:.2f} tiles/s; ours / ORT "
                "{:.2f}\n",
                processors, n, seconds, ort_tps, ours_tps / ort_tps);
        } else {
            fmt::print("ONNX Runtime run failed\n");
        }
    } else {
        fmt::print("ONNX Runtime: onnxruntime-node not installed\n");
    }

    const auto file = std::filesystem::path(dir) / "denoise" / "bench.vmdn";
    const auto w0 = std::chrono::steady_clock::now();
    if (!dc::product::write(file, *picture, "bench@0:0")) return 1;
    const double write_s = since_s(w0);
    // Drops the picture before it is read back, so that two full-size copies are not held at once.
    picture = vm::unexpected(dc::run::Error::message("freed"));
    const auto r0 = std::chrono::steady_clock::now();
    // The key has to be the one given to write. The file was written a moment ago and probably
    // still sits in the page cache, so this time says little about the disk.
    auto whole = dc::product::read(file, "bench@0:0", 1);
    const double read_s = since_s(r0);
    if (!whole) return 1;
    whole = vm::unexpected(dc::ProductError::out_of_date());
    const auto e0 = std::chrono::steady_clock::now();
    auto eighth = dc::product::read(file, "bench@0:0", 8);
    const double eighth_s = since_s(e0);
    if (!eighth) return 1;
    fmt::print(
        "VMDN 6000 × 4000: {:.1f} MiB, write {:.0f} ms, full read {:.0f} ms, 1/8 read {:.0f} ms ({} × {})\n",
        static_cast<double>(std::filesystem::file_size(file)) / (1 << 20), write_s * 1e3, read_s * 1e3,
        eighth_s * 1e3, eighth->width, eighth->height);
    peer::remove_dir(dir);
    return 0;
}
