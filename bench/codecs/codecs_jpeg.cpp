// Decoding a 24-megapixel JPEG, full size and at 1/8 scale (the thumbnail decode), against
// libjpeg-turbo and vips on the same file, in one run. The 24-megapixel file is made from a sample with
// vips at start-up and removed at the end.
//
// Two comparisons, each with the same output on both sides:
// - whole processes: bench_codecs_jpeg_to8 (our decode to 8-bit sRGB, written as a PPM) against djpeg
//   (8-bit PPM), both writing to /dev/null, a new process every run; `vips avg` (decodes the file and
//   averages it, writes nothing) is shown beside them;
// - in process, 8-bit RGB in memory: our 8-bit decode (decode_srgb8) against libjpeg-turbo's
//   decompressor (jpeg_read_scanlines into a fresh buffer). The same through the linear picture
//   (decode, then to_srgb8) and our decode to linear Rec.2020 floats, what the program itself uses for
//   rendering, are shown alone: the peers have no such output.
// The sides of a comparison take turns run by run; each side's first run is reported apart from the
// median of the repeats.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>  // needs size_t and FILE declared first
// clang-format on
#include <unistd.h>

#include <algorithm>
#include <codecs/codecs.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "laps.hpp"
#include "peer_process.hpp"

namespace {

namespace fs = std::filesystem;
using vm::bench::Clock;
using vm::bench::ms_since;
constexpr int kRuns = 7;  // repeats per side, after the first run
constexpr unsigned kThumbScale = 8;

// One side of a comparison: a run returns its milliseconds, or none when it failed.
struct Side {
    const char* name;
    std::function<std::optional<double>()> run;
    double first = -1, median = -1;
};

// Runs every side once per round, kRuns + 1 rounds, the side that starts moving by one each round.
void alternate(std::vector<Side>& sides) {
    std::vector<std::vector<double>> t(sides.size());
    std::vector<bool> failed(sides.size(), false);
    for (int round = 0; round <= kRuns; ++round)
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t i = (k + std::size_t(round)) % sides.size();
            if (failed[i]) continue;
            const auto ms = sides[i].run();
            if (!ms)
                failed[i] = true;
            else if (round == 0)
                sides[i].first = *ms;
            else
                t[i].push_back(*ms);
        }
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (failed[i]) continue;
        std::sort(t[i].begin(), t[i].end());
        sides[i].median = t[i][t[i].size() / 2];
    }
}

// The milliseconds f takes, or none when it returns false.
std::optional<double> timed(const std::function<bool()>& f) {
    const auto t = Clock::now();
    if (!f()) return std::nullopt;
    return ms_since(t);
}

// A whole process, its output discarded.
std::optional<double> process(const std::vector<std::string>& argv) {
    const auto r = vm::bench::run_peer(argv, true);
    if (!r) return std::nullopt;
    return r->first;
}

// libjpeg-turbo in process: the file to 8-bit RGB in a fresh buffer, at 1/scale.
bool libjpeg_decode(const std::vector<std::uint8_t>& bytes, unsigned scale) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), bytes.size());
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) return false;
    c.out_color_space = JCS_RGB;
    c.scale_num = 1;
    c.scale_denom = scale;
    jpeg_start_decompress(&c);
    const std::size_t w = c.output_width;
    std::vector<std::uint8_t> px(w * c.output_height * 3);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = px.data() + std::size_t{c.output_scanline} * w * 3;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return !px.empty();
}

void print(const char* title, const std::vector<Side>& sides) {
    std::printf("%s\n", title);
    for (const auto& s : sides) {
        if (s.median < 0)
            std::printf("  %-40s failed or not available\n", s.name);
        else
            std::printf("  %-40s median %8.1f ms, first %8.1f ms, peer / ours %5.2f\n", s.name, s.median,
                        s.first, s.median / sides.front().median);
    }
}

}  // namespace

int main(int, char** argv) {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env != nullptr ? fs::path(env) : fs::path(VM_SAMPLES_DIR);
    const fs::path source = samples / "jpeg/IMG_5910.jpg";
    const std::string driver =
        (fs::canonical("/proc/self/exe").parent_path() / "bench_codecs_jpeg_to8").string();
    char dir_template[] = "/tmp/vm_bench_codecs_XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return 1;
    const fs::path dir(dir_template);
    const fs::path big = dir / "24mp.jpg";
    // 6000 × 4000 from the sample, quality 92.
    if (!process({"vips", "thumbnail", source.string(), big.string() + "[Q=92]", "6000", "--height", "4000",
                  "--size", "force"})) {
        std::fprintf(stderr, "vips could not make the 24-megapixel file from %s\n", source.c_str());
        fs::remove_all(dir);
        return 1;
    }
    std::ifstream f(big, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
    const auto h = vm::codecs::read_header(bytes);
    if (!h) return 1;
    std::printf("file: %u x %u (%.1f MP), %zu bytes; load average %s\n", h->width, h->height,
                h->width * double(h->height) / 1e6, bytes.size(), vm::bench::load_average().c_str());
    std::printf(
        "median of %d repeats and the first run, ms; ratio = peer time / our time (above 1: ours "
        "faster)\n",
        kRuns);
    (void)argv;

    const std::string p = big.string();
    const std::string scale = "1/" + std::to_string(kThumbScale);
    std::vector<Side> whole_full{{"ours (bench_codecs_jpeg_to8)",
                                  [&] {
                                      return process({driver, "-outfile", "/dev/null", p});
                                  }},
                                 {"djpeg",
                                  [&] {
                                      return process({"djpeg", "-outfile", "/dev/null", p});
                                  }},
                                 {"vips avg (no output written)", [&] {
                                      return process({"vips", "avg", p});
                                  }}};
    std::vector<Side> whole_thumb{{"ours (bench_codecs_jpeg_to8 -scale 1/8)",
                                   [&] {
                                       return process({driver, "-scale", scale, "-outfile", "/dev/null", p});
                                   }},
                                  {"djpeg -scale 1/8",
                                   [&] {
                                       return process({"djpeg", "-scale", scale, "-outfile", "/dev/null", p});
                                   }},
                                  {"vips avg [shrink=8]", [&] {
                                       return process({"vips", "avg", p + "[shrink=8]"});
                                   }}};
    vm::codecs::DecodeOptions thumb;
    thumb.fit = std::pair<std::uint32_t, std::uint32_t>{h->width / kThumbScale, h->height / kThumbScale};
    std::vector<Side> in_full{{"ours, decode_srgb8",
                               [&] {
                                   return timed([&] {
                                       auto d = vm::codecs::decode_srgb8(bytes, {});
                                       return d && d->width == h->width;
                                   });
                               }},
                              {"libjpeg-turbo, jpeg_read_scanlines RGB",
                               [&] { return timed([&] { return libjpeg_decode(bytes, 1); }); }}};
    std::vector<Side> in_thumb{{"ours 1/8, decode_srgb8",
                                [&] {
                                    return timed([&] {
                                        auto d = vm::codecs::decode_srgb8(bytes, thumb);
                                        return d && !d->empty();
                                    });
                                }},
                               {"libjpeg-turbo 1/8, RGB",
                                [&] { return timed([&] { return libjpeg_decode(bytes, kThumbScale); }); }}};
    std::vector<Side> ours_float{
        {"ours, decode + to_srgb8 (through the floats)",
         [&] {
             return timed([&] {
                 auto d = vm::codecs::decode(bytes, {});
                 return d && vm::codecs::Decoded::to_srgb8(*d).width == h->width;
             });
         }},
        {"ours, decode to linear floats",
         [&] { return timed([&] { return vm::codecs::decode(bytes, {}).has_value(); }); }},
        {"ours, decode + to_working (Rec.2020)", [&] {
             return timed([&] {
                 auto d = vm::codecs::decode(bytes, {});
                 return d && vm::codecs::Decoded::to_working(*d).width == h->width;
             });
         }}};
    for (auto* sides : {&whole_full, &whole_thumb, &in_full, &in_thumb, &ours_float}) alternate(*sides);
    print("whole process, full size, 8-bit PPM to /dev/null:", whole_full);
    print("whole process, 1/8 scale, 8-bit PPM to /dev/null:", whole_thumb);
    print("in process, full size, 8-bit RGB in memory:", in_full);
    print("in process, 1/8 scale, 8-bit RGB in memory:", in_thumb);
    print("in process, ours alone (ratio: each / the first):", ours_float);
    std::printf("load average after: %s\n", vm::bench::load_average().c_str());
    fs::remove_all(dir);
    return 0;
}
