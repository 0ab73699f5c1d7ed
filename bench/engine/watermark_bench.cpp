// Watermarks on a 24-megapixel picture (6000 × 4000): a two-line text (the default size, 140 px lines,
// with its shadow) and a logo 20 % of the width, on the 8-bit and the float picture. Beside it, libvips
// draws the same text on the same picture: `vips text` (Inter SemiBold at the same line height) then
// `vips composite2` of a white layer with the text as alpha over the picture, each step a process of
// its own on vips files. Wall and processor time of each side, and the pixels the drawing visited.
//
//   bench_engine_watermark [runs]   best of `runs` (5 by default)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <codecs/encode.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <formats/export/watermark.hpp>
#include <fstream>
#include <peer_process.hpp>
#include <pipeline/output.hpp>
#include <raster/image.hpp>
#include <string>
#include <vector>

#include "export/watermark_draw.hpp"
#include "fonts/font.hpp"

namespace {

namespace fs = std::filesystem;
using vm::bench::Clock;
using vm::bench::ms_since;
using Picture = vm::raster::Image<vm::raster::Rgba8>;

constexpr std::uint64_t kWidth = 6000;
constexpr std::uint64_t kHeight = 4000;
constexpr const char* kText = "© Velmora 2026\nAll rights reserved";
constexpr const char* kFontFile = "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf";
// write_logo hard-codes half of these two sizes as the centre and radii of its ellipse. Its colour
// ramps also fit a byte only up to a width of 512 and a height of 256, so a new size has to be
// carried over there.
constexpr std::uint64_t kLogoWidth = 500;
constexpr std::uint64_t kLogoHeight = 250;

// Counts the processor time of every thread of this process, so it can exceed the wall time when
// work runs in parallel. Child processes are not in it.
double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A running total over children that have ended and been waited for, so callers take the
// difference of two readings around the processes they measure.
double children_cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    const auto ms = [](const timeval& v) {
        return static_cast<double>(v.tv_sec) * 1e3 + static_cast<double>(v.tv_usec) / 1e3;
    };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

Picture picture() {
    // The storage starts without defined values, so the loops below must write every pixel. The
    // ramps multiply before dividing: x = 3000 gives 3000 * 255 / 6000 = 127, and the last column
    // gives 254.
    Picture im = Picture::uninitialized(kWidth, kHeight);
    for (std::uint64_t y = 0; y < kHeight; ++y)
        for (std::uint64_t x = 0; x < kWidth; ++x)
            im.pixels[y * kWidth + x] = {static_cast<std::uint8_t>(x * 255 / kWidth),
                                         static_cast<std::uint8_t>(y * 255 / kHeight), 90, 255};
    return im;
}

vm::pipeline::DeepImage floats(const Picture& im) {
    vm::pipeline::DeepImage d;
    d.format = vm::pipeline::DeepImage::Format::F32;
    d.width = im.width;
    d.height = im.height;
    // Three floats a pixel, with alpha dropped: 72,000,000 values for the full picture. Bytes are
    // only scaled to 0..1 (90 becomes about 0.353); no tone curve is undone.
    d.f32.resize(im.pixels.size() * 3);
    for (std::size_t i = 0; i < im.pixels.size(); ++i) {
        d.f32[i * 3] = static_cast<float>(im.pixels[i].r) / 255.0f;
        d.f32[i * 3 + 1] = static_cast<float>(im.pixels[i].g) / 255.0f;
        d.f32[i * 3 + 2] = static_cast<float>(im.pixels[i].b) / 255.0f;
    }
    return d;
}

void write_ppm(const fs::path& path, const Picture& im) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << im.width << ' ' << im.height << "\n255\n";
    // One buffer is reused for all rows, so the stream gets one write of 18,000 bytes per row
    // rather than one per pixel. The format has no alpha, so only three bytes a pixel go out.
    std::vector<char> row(im.width * 3);
    for (std::uint64_t y = 0; y < im.height; ++y) {
        for (std::uint64_t x = 0; x < im.width; ++x) {
            const auto p = im.pixels[y * im.width + x];
            row[x * 3] = static_cast<char>(p.r);
            row[x * 3 + 1] = static_cast<char>(p.g);
            row[x * 3 + 2] = static_cast<char>(p.b);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

void write_logo(const fs::path& path) {
    Picture logo(kLogoWidth, kLogoHeight);
    for (std::uint64_t y = 0; y < kLogoHeight; ++y)
        for (std::uint64_t x = 0; x < kLogoWidth; ++x) {
            // Distance from the centre scaled by the half axes: 0 in the middle, 1 on the
            // ellipse's edge. Alpha is (1 - r) * 1000 clamped to a byte, so r = 0.9 gives about
            // 100, r below 0.745 is opaque and r of 1 or more is clear. The clamp has to precede
            // the cast, as converting an out-of-range double is undefined.
            const double r =
                std::hypot((static_cast<double>(x) - 250) / 250, (static_cast<double>(y) - 125) / 125);
            logo.pixels[y * kLogoWidth + x] = {
                static_cast<std::uint8_t>(x / 2), 200, static_cast<std::uint8_t>(y),
                static_cast<std::uint8_t>(std::clamp((1 - r) * 1000, 0.0, 255.0))};
        }
    const auto bytes = vm::codecs::encode_png(vm::codecs::EncodeImage::rgba8(logo), vm::codecs::EncodeMeta{});
    if (bytes)
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

struct Timing {
    double first = 0;  // wall ms of the first run
    double best = 0;   // best wall ms
    double cpu = 0;    // processor ms of the best run
    // The count from the last run; it stays 0 for the vips rows and for the whole public call,
    // which report none.
    std::uint64_t visited = 0;
};

template <class Make, class Draw>
Timing time_ours(int runs, Make&& make, Draw&& draw) {
    // The huge starting value makes the first run the best so far; this relies on main passing at
    // least one run.
    Timing t{0, 1e300, 0, 0};
    for (int i = 0; i < runs; ++i) {
        // A fresh target for each run, made before the clocks start: the copy is not timed and no
        // run draws over an earlier watermark.
        auto target = make();
        const double c0 = cpu_ms();
        const auto w0 = Clock::now();
        const auto visited = draw(target);
        const double wall = ms_since(w0);
        const double cpu = cpu_ms() - c0;
        if (!visited) {
            std::fprintf(stderr, "the watermark was not drawn: %s\n", visited.error().c_str());
            std::exit(1);
        }
        t.visited = *visited;
        if (i == 0) t.first = wall;
        // The processor time is taken from the run with the best wall time, so the two figures
        // describe the same run; it need not be the lowest processor time seen.
        if (wall < t.best) {
            t.best = wall;
            t.cpu = cpu;
        }
    }
    return t;
}

// Runs one vips operation as its own process; steps hand their results on through the files named
// in the arguments.
bool vips(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"vips"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vm::bench::run_peer(argv, true).has_value();
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and is raised to 1, as are negative counts.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string load;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char buf[128] = {};
        if (std::fgets(buf, sizeof buf, f) != nullptr) load = buf;
        std::fclose(f);
    }
    // No newline in the format, because fgets keeps the one at the end of the line it read.
    std::printf("load average at start: %s", load.c_str());

    // The process id keeps the files of benchmarks running at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("vm-watermark-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Picture base = picture();
    const vm::pipeline::DeepImage base_float = floats(base);
    const fs::path logo = dir / "logo.png";
    write_logo(logo);

    // Parsed once, outside the timed part, and shared by the draw_with and draw_deep_with cases;
    // only the public call below pays for its own fonts.
    const std::vector<vm::formats::fonts::Font> fonts = vm::formats::fonts::watermark_fonts();
    vm::formats::exports::Watermark text;
    text.text = kText;
    vm::formats::exports::Watermark mark;
    mark.image = logo.string();

    namespace wm = vm::formats::exports::watermark;
    const Timing text8 = time_ours(
        runs, [&] { return base; }, [&](Picture& p) { return wm::draw_with(p, text, fonts); });
    const Timing textf = time_ours(
        runs, [&] { return base_float; },
        [&](vm::pipeline::DeepImage& p) { return wm::draw_deep_with(p, text, fonts); });
    // The table labels the first run of this case as the one that decodes the logo, so it should
    // stay ahead of any other draw of that logo.
    const Timing logo8 = time_ours(
        runs, [&] { return base; }, [&](Picture& p) { return wm::draw_with(p, mark, fonts); });
    const Timing logof = time_ours(
        runs, [&] { return base_float; },
        [&](vm::pipeline::DeepImage& p) { return wm::draw_deep_with(p, mark, fonts); });
    // The whole public call, fonts parsed anew as every export does.
    const Timing text8_call = time_ours(
        runs, [&] { return base; },
        [&](Picture& p) {
            using Visited = vm::base::expected<std::uint64_t, std::string>;
            // draw_watermark yields no pixel count, so its result is wrapped with a count of 0 to
            // fit what time_ours expects; an error is passed on and ends the program there.
            if (auto drawn = vm::formats::exports::draw_watermark(p, text); !drawn)
                return Visited(vm::base::unexpected(std::move(drawn.error())));
            return Visited(std::uint64_t{0});
        });

    // libvips: the picture as a vips file (untimed), then text and composite per run.
    const fs::path ppm = dir / "base.ppm";
    write_ppm(ppm, base);
    const std::string v = (dir / "base.v").string();
    const std::string vf = (dir / "basef.v").string();
    bool peer = vips({"copy", ppm.string(), v, "--interpretation", "srgb"}) &&
                vips({"cast", v, (dir / "cast.v").string(), "float"}) &&
                vips({"copy", (dir / "cast.v").string(), vf, "--interpretation", "srgb"});
    // The same line height: px (140) spans Inter's ascender to descender, 1.2106 em.
    const double em = 140.0 / ((2728.0 + 680.0) / 2816.0);
    // em is 140 / 1.2102, about 115.68. With the text rendered at 72 dpi a point equals a pixel,
    // so this size can be given directly as the point size.
    const std::string font = "Inter SemiBold " + std::to_string(em);
    const auto peer_run = [&](const std::string& picture, Timing& t, int i) {
        const std::string mask = (dir / "mask.v").string();
        const std::string white = (dir / "white.v").string();
        const std::string joined = (dir / "joined.v").string();
        const std::string overlay = (dir / "overlay.v").string();
        const double c0 = children_cpu_ms();
        const auto w0 = Clock::now();
        // The text mask becomes the alpha of a white overlay: multiplying by 0 and adding 255
        // gives a white band of the mask's size, and three of those joined with the mask make
        // RGBA. The copy tags it as sRGB before it is laid with its top left corner at (4900,
        // 3620). A failed step skips the rest.
        const bool ok = vips({"text", mask, kText, "--font", font, "--fontfile", kFontFile, "--dpi", "72"}) &&
                        vips({"linear", mask, white, "0", "255", "--uchar"}) &&
                        vips({"bandjoin", white + " " + white + " " + white + " " + mask, joined}) &&
                        vips({"copy", joined, overlay, "--interpretation", "srgb"}) &&
                        vips({"composite2", picture, overlay, (dir / "out.v").string(), "over", "--x", "4900",
                              "--y", "3620"});
        const double wall = ms_since(w0);
        const double cpu = children_cpu_ms() - c0;
        if (i == 0) t.first = wall;
        // A failed run can land here too, but its figures are not printed, since the result
        // returned below clears peer.
        if (wall < t.best) {
            t.best = wall;
            t.cpu = cpu;
        }
        return ok;
    };
    Timing vips8{0, 1e300, 0, 0};
    Timing vipsf{0, 1e300, 0, 0};
    // Each round runs the 8-bit picture, then the float one; the first failure ends the loop and
    // drops both vips rows from the table.
    for (int i = 0; i < runs && peer; ++i) peer = peer_run(v, vips8, i) && peer_run(vf, vipsf, i);

    std::printf("%-34s %10s %10s %10s %14s\n", "case", "first ms", "best ms", "cpu ms", "pixels visited");
    const auto row = [](const char* name, const Timing& t) {
        std::printf("%-34s %10.2f %10.2f %10.2f %14llu\n", name, t.first, t.best, t.cpu,
                    static_cast<unsigned long long>(t.visited));
    };
    row("text, 8-bit", text8);
    row("text, float", textf);
    row("text, 8-bit, with font parsing", text8_call);
    row("logo 20 %, 8-bit (first: decode)", logo8);
    row("logo 20 %, float", logof);
    if (peer) {
        row("vips text + composite2, 8-bit", vips8);
        row("vips text + composite2, float", vipsf);
        // Above 1 means our drawing is faster: 300 ms against 20 ms prints 15.0. The vips side
        // includes starting five processes and their file traffic, while ours draws in memory.
        std::printf("ratio vips / ours (best wall), text 8-bit: %.1f, text float: %.1f\n",
                    vips8.best / text8.best, vipsf.best / textf.best);
    } else {
        std::printf("vips: not run (libvips-tools missing or a step failed)\n");
    }
    // 24,000,000, the yardstick for the visited column: it shows what share of the picture a draw
    // touched.
    std::printf("picture pixels: %llu\n", static_cast<unsigned long long>(kWidth * kHeight));
    fs::remove_all(dir);
    return 0;
}
