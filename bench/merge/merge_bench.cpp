// The merge's stages on frames cut from a real photo, decoding excluded, against OpenCV's AlignMTB and
// MergeDebevec and Hugin's align_image_stack and enfuse, and the panorama stitch against OpenCV's
// Stitcher and Hugin's tools, on the same frames (written as 8-bit PNG for the peers). Prints wall and
// processor time, and the peak resident size of the large panorama's stitch with that of its peers.
//
//   bench_merge [samples folder] [cases]
//
// cases: a comma-separated list of pano, detect, preview, hdr, dng (all when absent); "nohugin" leaves
// out the Hugin runs, which take minutes on the large frames.

#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <codecs/codecs.hpp>
#include <codecs/encode.hpp>
#include <cstdio>
#include <cstdlib>
#include <engine/merge/merge_outputs.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <merge/align.hpp>
#include <merge/features.hpp>
#include <merge/hdr.hpp>
#include <merge/output.hpp>
#include <merge/stitch.hpp>
#include <numbers>
#include <raster/par_rows.hpp>
#include <raster/resample.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "peer_process.hpp"

namespace {

using namespace vm;
using raster::RgbF;
using Rgb = raster::Image<RgbF>;
namespace fs = std::filesystem;

// Times an in-process photo merge library against external peers on the same pictures. main
// decodes one photo to linear RGB, cuts exposure brackets from it and projects it into overlapping
// views. hdr_case and pano_case time the library on the float frames in memory, then write the
// same frames as sRGB PNGs for the peer scripts, which run as separate processes and report their
// figures as text. In-process stages run through measure or a similar loop that keeps the fastest
// run, and ratios divide the peer's wall time by ours. The temporary folder made in main holds the
// PNGs until the end.
constexpr const char* kPhoto = "heic/immich_IMG_2682_iphone.heic";
constexpr int kRuns = 3;
// The index into this table is the frame number k throughout. As factors 2^ev the three stops are
// 0.25, 1 and 4.
constexpr double kEvs[] = {-2.0, 0.0, 2.0};
// Seconds at 0 EV. With kEvs the bracket stands for 1/240, 1/60 and 1/15 s, and both frame_of and
// the time list given to OpenCV derive their exposures from this value, so the two sides merge the
// same bracket.
constexpr double kBaseShutter = 1.0 / 60.0;

// User plus system time of all threads of this process, so a parallel stage can show more
// processor time than wall time. RUSAGE_SELF leaves child processes out: the peers' work is not
// counted here.
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Timing {
    // The huge starting wall time makes the first run win the comparison, so no special case is
    // needed for it.
    double wall = 1e300, cpu = 0;
};

// Best wall time of kRuns runs of f, with the processor time of that run.
template <class F>
Timing measure(F&& f) {
    Timing t;
    for (int i = 0; i < kRuns; ++i) {
        const double c0 = cpu_ms();
        const auto w0 = bench::Clock::now();
        f();
        const double wall = bench::ms_since(w0), cpu = cpu_ms() - c0;
        if (wall < t.wall) t = {wall, cpu};
    }
    return t;
}

void row(const std::string& what, Timing t) {
    std::printf("%-44s %9.1f ms wall %9.1f ms cpu\n", what.c_str(), t.wall, t.cpu);
}

// A "Name:   123 kB" line of /proc/self/status, in MB.
long status_mb(std::string_view key) {
    // The key is passed with its colon, and the offset steps past it to the padding, which strtol
    // skips before the digits. It stops at " kB", and the division rounds down: "VmRSS:   204800
    // kB" gives 200. Without a matching line the result is 0.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10) / 1024;
    return 0;
}

// The peak resident size starts again from the present one (Linux: 5 into clear_refs).
void reset_peak() {
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // reset has therefore reached the kernel before the caller goes on to the stage it measures.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Set once in main before any case runs, then read by hugin, which returns at once when it is
// false.
bool g_hugin = true;

// Hugin's tools on the PNG frames (hugin_peer.py): "total_ms peak_mb width height", then its steps.
void hugin(const std::string& mode, const std::string& size, const fs::path& work,
           const std::vector<std::string>& args, double ours_ms) {
    if (!g_hugin) return;
    // Mode and work folder come first, then the arguments of that mode: three PNG paths for "hdr",
    // the field of view followed by the view paths for "pano".
    std::vector<std::string> argv{"/usr/bin/python3", VM_MERGE_HUGIN_SCRIPT, mode, work.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto peer = bench::run_peer(argv);
    double ms = 0;
    long peak = 0;
    unsigned long w = 0, h = 0;
    // All four figures must parse. A peer that printed something else is reported as not run, and
    // the benchmark carries on with its other cases.
    if (!peer || std::sscanf(peer->second.c_str(), "%lf %ld %lu %lu", &ms, &peak, &w, &h) != 4) {
        std::printf("Hugin did not run (hugin-tools, enblend, enfuse: scripts/install-deps --bench)\n");
        return;
    }
    std::istringstream lines(peer->second);
    std::string line, steps;
    // Drops the line of totals that sscanf has already read. The remaining lines are the steps,
    // joined with commas into one.
    std::getline(lines, line);
    while (std::getline(lines, line)) steps += (steps.empty() ? "" : ", ") + line;
    // A width of 0 leaves the picture size out of the report.
    std::string shape = w != 0 ? fmt::format(" -> {} x {}", w, h) : std::string();
    std::printf("%-44s %9.1f ms wall, peak %ld MB%s\n  (%s)\n", ("Hugin, " + size).c_str(), ms, peak,
                shape.c_str(), steps.c_str());
    std::printf("%-44s %9.2f\n", "ratio Hugin / ours", ms / ours_ms);
    // The error_code overload keeps a failed removal from throwing. The early returns above skip
    // this step, but the folder lies inside main's temporary folder, which is removed at the end.
    std::error_code ec;
    fs::remove_all(work, ec);
}

// Frame k of a bracket: the scene cut at a shift of (5k, −3k) pixels, times 2^ev, clipped at 1.
merge::Frame frame_of(const Rgb& scene, std::uint64_t w, std::uint64_t h, std::size_t k) {
    merge::Frame f;
    // The origins are (20, 26), (25, 23) and (30, 20) for k = 0, 1, 2, giving the aligner a known
    // small shift to find. The scene must therefore measure at least w + 30 by h + 26, and k must
    // not exceed 2, as the subtraction is unsigned.
    const std::uint64_t x0 = 20 + 5 * k, y0 = 20 + 3 * (2 - k);
    const float gain = static_cast<float>(std::exp2(kEvs[k]));
    // The clip imitates an overexposed sensor: at k = 2 a value of 0.3 becomes 1.2 and is stored
    // as 1, so its detail survives only in the darker frames. At k = 0 the same value is 0.075.
    f.image = scene.crop(x0, y0, w, h).map([gain](const RgbF& p) {
        return RgbF{std::min(p.r * gain, 1.0f), std::min(p.g * gain, 1.0f), std::min(p.b * gain, 1.0f)};
    });
    // A base-2 logarithm of the exposure time, so the frames differ by exactly the stops of kEvs:
    // about −7.91, −5.91 and −3.91.
    f.exposure_value = kEvs[k] + std::log2(kBaseShutter);
    return f;
}

std::vector<merge::Frame> bracket(const Rgb& scene, std::uint64_t w, std::uint64_t h) {
    std::vector<merge::Frame> out;
    for (std::size_t k = 0; k < 3; ++k) out.push_back(frame_of(scene, w, h, k));
    return out;
}

bool write_png8(const Rgb& im, const fs::path& path) {
    // Three interleaved bytes per pixel, with no padding between rows.
    std::vector<std::uint8_t> s(im.pixels.size() * 3);
    for (std::size_t i = 0; i < im.pixels.size(); ++i) {
        const RgbF p = im.pixels[i];
        // The channels are listed blue first, and the index 2 − k below turns them round again, so
        // the bytes land in the order red, green, blue.
        const float c[3] = {p.b, p.g, p.r};
        for (int k = 0; k < 3; ++k) {
            const float v = std::clamp(c[k], 0.0f, 1.0f);
            // The frames are linear while 8-bit PNG readers expect sRGB, so the sRGB curve is
            // applied here. A linear 0.25 becomes about 0.537 and is stored as 137; the clamp
            // before it keeps the rounded value within 0 to 255.
            const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
            s[i * 3 + static_cast<std::size_t>(2 - k)] = static_cast<std::uint8_t>(std::lround(e * 255.0f));
        }
    }
    auto png = codecs::encode_png(
        codecs::EncodeImage{std::span<const std::uint8_t>(s), static_cast<std::uint32_t>(im.width),
                            static_cast<std::uint32_t>(im.height), 3},
        codecs::EncodeMeta{});
    // A failed encoding is reported to the callers, which abort, since a peer without its input
    // could not be compared.
    if (!png) return false;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return true;
}

void hdr_case(const Rgb& scene, std::uint64_t w, std::uint64_t h, const fs::path& tmp) {
    const std::string size = fmt::format("3 x {:.1f} MP", static_cast<double>(w * h) / 1e6);
    // Built once outside the timing, so both deghost settings and the peers work on the same
    // pixels.
    const auto frames = bracket(scene, w, h);
    const Timing ours = measure([&] {
        auto r = merge::hdr::merge_hdr(frames, true, merge::hdr::Deghost::None,
                                       [](float, std::string_view) { return true; });
        // A merge that failed early would look very fast, so the program stops rather than print
        // its time.
        if (!r) std::abort();
    });
    row("HDR core (align, merge), " + size, ours);
    const Timing deghost = measure([&] {
        auto r = merge::hdr::merge_hdr(frames, true, merge::hdr::Deghost::Medium,
                                       [](float, std::string_view) { return true; });
        if (!r) std::abort();
    });
    row("HDR core with deghost medium, " + size, deghost);

    // Debian's interpreter, where python3-opencv installs.
    std::vector<std::string> argv{"/usr/bin/python3", VM_MERGE_PEER_SCRIPT};
    // The exposure times go to the script as one comma-separated argument in seconds. They must
    // stay in the same order as the PNG paths pushed after them.
    std::string times;
    for (std::size_t k = 0; k < 3; ++k) {
        times += fmt::format("{}{}", k ? "," : "", std::exp2(kEvs[k]) * kBaseShutter);
        const fs::path p = tmp / fmt::format("frame{}.png", k);
        // Writing the PNGs lies outside every timed section on our side.
        if (!write_png8(frames[k].image, p)) std::abort();
    }
    argv.push_back(times);
    for (std::size_t k = 0; k < 3; ++k) argv.push_back((tmp / fmt::format("frame{}.png", k)).string());
    const auto peer = bench::run_peer(argv);
    double align_ms = 0, merge_ms = 0;
    if (peer && std::sscanf(peer->second.c_str(), "%lf %lf", &align_ms, &merge_ms) == 2) {
        std::printf("%-44s %9.1f ms wall (AlignMTB %.1f + MergeDebevec %.1f)\n", ("OpenCV, " + size).c_str(),
                    align_ms + merge_ms, align_ms, merge_ms);
        // Compared with the run without deghosting.
        std::printf("%-44s %9.2f\n", "ratio OpenCV / ours", (align_ms + merge_ms) / ours.wall);
    } else {
        std::printf("OpenCV peer did not run (python3-opencv, scripts/install-deps)\n");
    }
    // The three frame paths were pushed last, so the tail of argv is exactly the list that Hugin
    // needs.
    std::vector<std::string> pngs(argv.end() - 3, argv.end());
    hugin("hdr", size, tmp / "hugin-hdr", pngs, ours.wall);
}

// A pinhole view (focal f, principal point at the centre) of a sphere wrapped once with the photo.
Rgb sphere_view(const Rgb& photo, double yaw, double f, std::uint64_t w, std::uint64_t h) {
    Rgb out(w, h);
    // Pixels per radian: the photo's width spans 360° of longitude. The same scale serves
    // latitude, so the photo is not stretched in one direction.
    const double scale = static_cast<double>(photo.width) / (2.0 * std::numbers::pi);
    const double c = std::cos(yaw), s = std::sin(yaw);
    raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<RgbF> row) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            // Half a pixel is added so that the ray goes through the pixel's centre. Divided by
            // the focal length, the ray is (cx, cy, 1) before the turn.
            const double cx = (static_cast<double>(x) + 0.5 - static_cast<double>(w) / 2) / f;
            const double cy = (static_cast<double>(y) + 0.5 - static_cast<double>(h) / 2) / f;
            const double dx = c * cx + s, dz = -s * cx + c;  // turned about the vertical axis
            // On the central column cx is 0, so dx = sin(yaw), dz = cos(yaw) and the longitude
            // equals the yaw. Using hypot for the horizontal length keeps the latitude right away
            // from that column too.
            const double lon = std::atan2(dx, dz), lat = std::atan2(cy, std::hypot(dx, dz));
            // Longitude 0 falls on the middle column of the photo. A longitude of π gives u =
            // width, which fmod turns into 0; fmod keeps the sign of its argument, so a negative
            // remainder is lifted by one width below.
            double u = std::fmod(static_cast<double>(photo.width) / 2 + lon * scale,
                                 static_cast<double>(photo.width));
            if (u < 0) u += static_cast<double>(photo.width);
            row[x] = photo.sample_bilinear(
                static_cast<float>(u),
                static_cast<float>(static_cast<double>(photo.height) / 2 + lat * scale));
        }
    });
    return out;
}

// Five 60° views 36° apart (40 % overlap), stitched by us, by OpenCV's Stitcher and by Hugin. A
// preview-sized set also times the preview's DNG and render; a single run of a large set measures the
// peak resident size of the stitch, the frames it is handed included.
void pano_case(const Rgb& photo, std::uint64_t w, std::uint64_t h, int runs, bool preview,
               const fs::path& tmp) {
    constexpr int kViews = 5;
    constexpr double kStep = 36.0, kFov = 60.0;
    // The focal length in pixels that makes w pixels span the field of view: for w = 1024 it is
    // 512 / tan 30°, about 887.
    const double f = static_cast<double>(w) / 2 / std::tan(kFov / 2 * std::numbers::pi / 180);
    std::vector<merge::Frame> frames;
    std::vector<std::string> pngs;
    for (int k = 0; k < kViews; ++k) {
        merge::Frame fr;
        // The yaws are −72°, −36°, 0°, 36° and 72°, so the set covers 204° from edge to edge.
        fr.image = sphere_view(photo, (k - 2) * kStep * std::numbers::pi / 180, f, w, h);
        fr.white_level = merge::frame::white_level(fr.image);
        const fs::path p = tmp / fmt::format("view{}.png", k);
        if (!write_png8(fr.image, p)) std::abort();
        pngs.push_back(p.string());
        frames.push_back(std::move(fr));
    }
    const std::string size = fmt::format("5 x {:.1f} MP", static_cast<double>(w * h) / 1e6);
    std::uint64_t cw = 0, ch = 0;
    // Two separate bests: the fastest stitch and the fastest whole preview may come from different
    // runs.
    Timing ours, previewed;
    long before_mb = 0, peak_mb = 0;
    for (int i = 0; i < runs; ++i) {
        // The last run takes the frames themselves, as the merge job hands its frames over.
        std::vector<merge::Frame> input = i + 1 < runs ? frames : std::move(frames);
        // Read before the reset and with the input already in place, so the figure printed as
        // "resident before" includes the frames.
        before_mb = status_mb("VmRSS:");
        reset_peak();
        // The clocks start after the memory bookkeeping, which keeps the reads and writes under
        // /proc out of the stitch time.
        const double c0 = cpu_ms();
        const auto w0 = bench::Clock::now();
        auto r = merge::pano::stitch(std::move(input), merge::pano::StitchOptions{},
                                     [](float, std::string_view) { return true; });
        const double wall = bench::ms_since(w0), cpu = cpu_ms() - c0;
        // Must be read before the DNG and the preview are made, or their memory could raise the
        // peak. The value of the last run is the one printed.
        peak_mb = status_mb("VmHWM:");
        if (!r) {
            // Leaves the whole case, peers included, because there would be no time of ours to
            // form a ratio with.
            std::printf("stitch failed: %s\n", merge::err(r.error()).c_str());
            return;
        }
        cw = r->image.width;
        ch = r->image.height;
        if (wall < ours.wall) ours = {wall, cpu};
        if (!preview) continue;
        // A second pair of clocks covers the DNG and the render. The stitch's own figures are
        // added below, so the checks and the memory reading in between are not counted.
        const double c1 = cpu_ms();
        const auto w1 = bench::Clock::now();
        auto dng =
            merge::output::write_linear_dng(r->image, r->color, geom::Orientation::Normal, r->metadata,
                                            merge::output::DngSampleFormat::Uint16, r->baseline_exposure);
        auto p = engine::merge::render_preview(*dng, 1024, true, r->crop, nullptr);
        if (!p) std::abort();
        const double total = wall + bench::ms_since(w1);
        // cpu already holds the stitch's processor time, so adding the time since c1 gives the
        // whole path from frames to preview.
        if (total < previewed.wall) previewed = {total, cpu + cpu_ms() - c1};
    }
    row(fmt::format("panorama stitch, {} -> {} x {}", size, cw, ch), ours);
    if (preview)
        row(fmt::format("preview panorama merge {} (stitch, DNG, render)", size), previewed);
    else
        std::printf("%-44s %6ld MB (resident before %ld MB)\n", "peak resident size during the stitch",
                    peak_mb, before_mb);
    // The script is told the same number of runs as our own loop made.
    std::vector<std::string> argv{"/usr/bin/python3", VM_MERGE_STITCH_SCRIPT, std::to_string(runs)};
    argv.insert(argv.end(), pngs.begin(), pngs.end());
    const auto peer = bench::run_peer(argv);
    double ms = 0;
    unsigned long pw = 0, ph = 0;
    long pmb = 0;
    // Here the size precedes the peak, unlike in Hugin's line. If the text does not parse, what
    // the script printed is shown as the reason.
    if (peer && std::sscanf(peer->second.c_str(), "%lf %lu %lu %ld", &ms, &pw, &ph, &pmb) == 4) {
        std::printf("%-44s %9.1f ms wall (%lu x %lu), peak %ld MB\n", ("OpenCV Stitcher, " + size).c_str(),
                    ms, pw, ph, pmb);
        std::printf("%-44s %9.2f\n", "ratio OpenCV / ours", ms / ours.wall);
    } else {
        std::printf("OpenCV Stitcher did not run: %s\n", peer ? peer->second.c_str() : "(python3-opencv)");
    }
    // Hugin is given the horizontal field of view, 60, ahead of the paths.
    std::vector<std::string> hugin_args{fmt::format("{}", kFov)};
    hugin_args.insert(hugin_args.end(), pngs.begin(), pngs.end());
    hugin("pano", size, tmp / "hugin-pano", hugin_args, ours.wall);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    const fs::path samples = argc > 1 ? fs::path(argv[1]) : fs::path(VM_SAMPLES_DIR);
    std::ifstream in(samples / kPhoto, std::ios::binary);
    // The file is read whole. If it cannot be opened the vector is empty, and that is what decode
    // receives.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto decoded = codecs::decode(bytes, codecs::DecodeOptions{});
    if (!decoded) {
        std::fprintf(stderr, "cannot decode %s\n", (samples / kPhoto).c_str());
        return 1;
    }
    // The factor 1.5 pushes values above 2/3 past 1, so the 0 EV frame of a bracket has clipped
    // highlights as well, not just the +2 EV one.
    const Rgb photo = codecs::Decoded::to_working(*decoded).map([](const RgbF& p) { return p * 1.5f; });
    // The process id keeps the frames of two benchmarks running at once apart.
    const fs::path tmp = fs::temp_directory_path() / fmt::format("vm-merge-bench-{}", ::getpid());
    fs::create_directories(tmp);

    // The transparent comparator lets contains take a string_view without building a string.
    std::set<std::string, std::less<>> cases;
    if (argc > 2) {
        std::istringstream list(argv[2]);
        for (std::string c; std::getline(list, c, ',');) cases.insert(c);
    }
    // "nohugin" is a switch, not a case. It has to leave the set before wanted is used, since an
    // empty set means all cases: "nohugin" alone then runs everything without Hugin.
    g_hugin = !cases.contains("nohugin");
    cases.erase("nohugin");
    const auto wanted = [&](std::string_view c) { return cases.empty() || cases.contains(c); };

    // Panoramas: a preview-sized set and a full-sized one (5 × 17 MP, one run).
    if (wanted("pano")) {
        pano_case(photo, 1024, 683, kRuns, true, tmp);
        // With a single run the frames are moved, not copied, into the stitch, so no second set of
        // them inflates the peak resident size.
        pano_case(photo, 5040, 3360, 1, false, tmp);
    }

    // Features of a working image of 1,200 × 800.
    const Rgb small = raster::resample::resize(photo, 1200, 900, raster::resample::ResampleFilter::Box)
                          .crop(0, 50, 1200, 800);
    // Prepared outside the timing, so that the row below measures the detection alone. The crop
    // above takes rows 50 to 849 of 900, the middle of the picture.
    const auto work = merge::align::work_image(small, 1200, 1.0f);
    // Stays 0 when "detect" is not asked for, and the closing line then prints 0 keypoints.
    std::size_t found = 0;
    if (wanted("detect"))
        row("features::detect 1200 x 800, 1500 wanted",
            measure([&] { found = merge::features::detect(work.image, 1500).keypoints.size(); }));

    // Preview merge: frames bounded to 1,024, then the DNG and the preview render.
    const Rgb preview_scene = raster::resample::fit(photo, 1100, 1100, raster::resample::ResampleFilter::Box);
    // The largest horizontal offset in frame_of is 30, so a width of 1024 needs 1054 of the
    // scene's pixels, within the bound of 1100.
    const auto preview_frames = bracket(preview_scene, 1024, 740);
    if (wanted("preview"))
        row("preview HDR merge 3 x 1024 x 740 (merge, DNG, render)", measure([&] {
                // Each run repeats the whole chain, and the render starts from the DNG's bytes
                // rather than from the merged picture.
                auto r = merge::hdr::merge_hdr(preview_frames, true, merge::hdr::Deghost::None,
                                               [](float, std::string_view) { return true; });
                auto dng = merge::output::write_linear_dng(r->image, r->color, r->orientation, r->metadata,
                                                           merge::output::DngSampleFormat::Float16, 0);
                auto p = engine::merge::render_preview(*dng, 1024, true, std::nullopt, nullptr);
                if (!p) std::abort();
            }));

    // With the offsets of frame_of the decoded photo must be at least 3990 × 2986 pixels for this
    // size.
    if (wanted("hdr")) hdr_case(photo, 3960, 2960, tmp);
    std::size_t written = 0;
    // The enlargement to 28 MP is costly and shared by two cases, so it is made once and just when
    // one of them is wanted.
    if (wanted("hdr") || wanted("dng")) {
        const Rgb large =
            raster::resample::resize(photo, 6100, 4575, raster::resample::ResampleFilter::Triangle);
        // These frames reach 6030 × 4026 into the scene of 6100 × 4575.
        if (wanted("hdr")) hdr_case(large, 6000, 4000, tmp);
        // Half-float DNG of 24 MP.
        const Rgb image = large.crop(0, 0, 6000, 4000);
        if (wanted("dng"))
            row("write_linear_dng half float, 24 MP", measure([&] {
                    // As half floats the three channels of 6000 × 4000 pixels come to 144 MB of
                    // samples before any compression.
                    auto dng = merge::output::write_linear_dng(image, color::Mat3{},
                                                               geom::Orientation::Normal, meta::Metadata{},
                                                               merge::output::DngSampleFormat::Float16, 0);
                    // Carried out of the lambda for the closing line; it stays 0 when "dng" is not
                    // asked for.
                    written = dng->size();
                }));
    }
    std::printf("(%zu keypoints; DNG of %.1f MB)\n", found, static_cast<double>(written) / 1e6);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
