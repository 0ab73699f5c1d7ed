// The background face pump at pace "full" over a library of photos made from the real samples (crops,
// flips and scales from 0.3 to 12 megapixels written by our JPEG encoder, every fourth with two more
// faces pasted in), with the YuNet-shaped 640 × 640 detector and the SFace-sized 112 × 112 recognition
// network of make_models.py: total time, photos per second, processor time, and the time of one pump
// call as the interface makes it once a frame (median, 95th and 99th percentiles, largest, calls over 1 ms),
// and of the calls that took in a whole result of the most faces a search gives, wall and the calling
// thread's own processor time apart; then the pump's call once a frame with a rating changed before each
// call, the library indexed. Then "photo.analyze" over the same photos.
//
// Before the pump, one pass over every VM_FACES_BENCH_SPLIT_EVERY-th photo (25th when unset) on one thread
// splits a photo's work into render, detection, alignment and embedding, and runs the two networks on the
// same detector inputs and face crops by our runtime and by ONNX Runtime's CPU runtime (onnxruntime-node, one
// thread), in turns of kPeerBatch photos: the sums of the inference times, their ratio and the largest output
// differences.
//
// VM_FACES_BENCH_PHOTOS sets the number of photos (1,000 when unset).

#include <fmt/format.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <codecs/encode.hpp>
#include <cstdio>
#include <cstdlib>
#include <engine/commands/faces/face_detect.hpp>
#include <engine/commands/faces/face_recognize.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/area_states.hpp>
#include <faces/align.hpp>
#include <faces/graph.hpp>
#include <faces/known.hpp>
#include <faces/manifest.hpp>
#include <faces/network.hpp>
#include <faces/runtime.hpp>
#include <faces/yunet.hpp>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <laps.hpp>
#include <preview/fs_hooks.hpp>
#include <raster/resample.hpp>
#include <sstream>
#include <thread>

#include "model_peer.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;
namespace peer = vm::onnx_test;
namespace recognize = engine::cmd::face_recognize;
using Clock = std::chrono::steady_clock;
using Picture = raster::Image<raster::Rgba8>;
using Linear = raster::Image<raster::RgbaF>;

constexpr std::size_t kDefaultPhotos = 1'000;
constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr double kFrameGoalMs = 1.0;  // what one pump call may take of a frame
constexpr std::size_t kSlowestShown = 5;
constexpr std::size_t kChangedFrames = 200;  // frames with a catalog change before the pump call
constexpr double kMinMegapixels = 0.3;
constexpr double kMegapixelSpan = 11.7;  // up to 12 megapixels
constexpr std::size_t kScaleSteps = 11;
constexpr std::size_t kPasteEvery = 4;          // every fourth photo gets two more faces
constexpr std::uint64_t kPasteFraction = 4;     // a pasted picture is a quarter of the photo's width
constexpr std::size_t kPeerBatch = 2;           // photos of the split pass between peer turns
constexpr std::size_t kDefaultSplitEvery = 25;  // the split pass takes every 25th photo
constexpr double kMinViewSide = 0.005;
constexpr int kJpegQuality = 90;
// What the face worker asks of the detector, and the score a new face needs.
constexpr std::size_t kDetectMaxFaces = 200;
constexpr float kDetectScore = 0.5F;
constexpr float kDetectOverlap = 0.3F;
constexpr float kNewFaceScore = 0.6F;

constexpr const char* kNameOutputs = R"(import onnx, sys
m = onnx.load(sys.argv[1])
names = [f"{h}_{s}" for s in (8, 16, 32) for h in ("cls", "obj", "bbox", "kps")]
for out, name in zip(m.graph.output, names):
    for node in m.graph.node:
        for k, x in enumerate(node.output):
            if x == out.name:
                node.output[k] = name
    out.name = name
onnx.save(m, sys.argv[2])
)";

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// The calling thread's context switches so far: those where it waited (voluntary) and those where it
// was preempted.
std::pair<long, long> thread_switches() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return {u.ru_nvcsw, u.ru_nivcsw};
}

// The processor time of the calling thread alone, in milliseconds.
double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

Linear linear(const Picture& p) {
    return p.map([](const raster::Rgba8& c) {
        return raster::RgbaF{c.r / 255.0F, c.g / 255.0F, c.b / 255.0F, 1.0F};
    });
}

Picture bytes_of(const Linear& p) {
    const auto byte = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(v * 255.0F + 0.5F, 0.0F, 255.0F));
    };
    return p.map([&](const raster::RgbaF& c) { return raster::Rgba8{byte(c.r), byte(c.g), byte(c.b), 255}; });
}

// `source` scaled to a quarter of `into`'s width, drawn with its top-left corner at (x0, y0).
void paste(Picture& into, const Picture& source, std::uint64_t x0, std::uint64_t y0) {
    const std::uint64_t w = std::max<std::uint64_t>(1, into.width / kPasteFraction);
    const std::uint64_t h = std::max<std::uint64_t>(1, source.height * w / source.width);
    const Picture small =
        bytes_of(raster::resample::resize(linear(source), w, h, raster::resample::ResampleFilter::Triangle));
    for (std::uint64_t y = 0; y < h && y0 + y < into.height; ++y)
        for (std::uint64_t x = 0; x < w && x0 + x < into.width; ++x)
            into.pixels[(y0 + y) * into.width + x0 + x] = small.pixels[y * w + x];
}

// Photo i: a crop of one sample, flipped every other time, scaled to 0.3 .. 12 megapixels; every fourth
// has two other samples pasted in, top right and bottom left.
Picture variant(const std::vector<Picture>& sources, std::size_t i) {
    const Picture& source = sources[i % sources.size()];
    const std::uint64_t cw = source.width * (70 + i % 31) / 100;
    const std::uint64_t ch = source.height * (70 + (i / 3) % 31) / 100;
    const std::uint64_t x0 = (source.width - cw) * (i % 7) / 6;
    const std::uint64_t y0 = (source.height - ch) * (i % 5) / 4;
    Picture crop = Picture::uninitialized(cw, ch);
    const bool flip = i % 2 == 1;
    for (std::uint64_t y = 0; y < ch; ++y)
        for (std::uint64_t x = 0; x < cw; ++x)
            crop.pixels[y * cw + x] = source.pixels[(y0 + y) * source.width + x0 + (flip ? cw - 1 - x : x)];
    const double megapixels =
        kMinMegapixels + kMegapixelSpan * static_cast<double>(i % kScaleSteps) / (kScaleSteps - 1);
    const double scale = std::sqrt(megapixels * 1e6 / static_cast<double>(cw * ch));
    Picture out = bytes_of(raster::resample::resize(linear(crop), static_cast<std::uint64_t>(cw * scale),
                                                    static_cast<std::uint64_t>(ch * scale),
                                                    raster::resample::ResampleFilter::Triangle));
    if (i % kPasteEvery == kPasteEvery - 1) {
        const std::uint64_t w = out.width / kPasteFraction;
        paste(out, sources[(i + 1) % sources.size()], out.width - w - w / 8, out.height / 16);
        paste(out, sources[(i + 2) % sources.size()], w / 8, out.height / 2);
    }
    return out;
}

json::Value run(engine::Session& s, std::string_view name, const std::string& params) {
    auto r = s.execute(name, *json::parse(params));
    if (!r) {
        std::fprintf(stderr, "%s failed: %s\n", std::string(name).c_str(), r.error().to_string().c_str());
        std::exit(1);
    }
    return *r;
}

std::optional<faces::net::Net> load_net(const fs::path& path) {
    const std::string text = read_file(path);
    auto g = faces::graph::load(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!g) return std::nullopt;
    auto n = faces::net::Net::create(std::move(*g));
    if (!n) return std::nullopt;
    return std::move(*n);
}

std::string dims_of(const faces::net::Sizes& sizes) {
    std::string out;
    for (const auto d : sizes) out += (out.empty() ? "" : ",") + std::to_string(d);
    return out;
}

// Wall and processor milliseconds summed over many calls.
struct Spent {
    double wall = 0.0, cpu = 0.0;
    std::size_t calls = 0;
    template <class F>
    auto time(F f) {
        const auto start = Clock::now();
        const double cpu0 = cpu_ms();
        auto r = f();
        wall += ms_since(start);
        cpu += cpu_ms() - cpu0;
        ++calls;
        return r;
    }
};

// One network's inputs of a batch for both runtimes: the job lines, and our outputs to compare.
struct PeerRuns {
    std::string jobs;
    std::vector<std::pair<std::vector<std::vector<float>>, std::string>> ours;  // outputs, ORT prefix
    Spent inference;                                                            // our runtime's
    double ort_ms = 0.0;
    double max_diff = 0.0, max_value = 0.0;
    std::size_t inputs = 0;
    bool ort_ok = true;

    void add(const faces::net::Net& net, faces::net::Tensor input, const fs::path& file) {
        peer::write_floats(file.string() + ".bin", input.data);
        const std::string dims = dims_of(input.shape);
        auto out = inference.time([&] { return net.run(std::move(input)); });
        if (!out) {
            std::fprintf(stderr, "our runtime failed: %s\n", out.error().message().c_str());
            std::exit(1);
        }
        std::vector<std::vector<float>> values;
        for (auto& [name, tensor] : *out) values.push_back(std::move(tensor.data));
        ours.emplace_back(std::move(values), file.string() + ".ort");
        jobs += fmt::format("{} {}.bin {} {}.ort\n", net_path, file.string(), dims, file.string());
        ++inputs;
    }

    // Runs ONNX Runtime on the batch (each job once, then once timed), compares and removes the files.
    void flush(const std::optional<std::string>& modules, const fs::path& dir, const std::string& name) {
        if (jobs.empty()) return;
        const fs::path list = dir / (name + "-jobs.txt");
        write_file(list, jobs);
        if (modules) {
            const auto out = peer::run_ort(*modules, list.string(), 1);
            if (!out) {
                ort_ok = false;
            } else {
                std::stringstream lines(*out);
                std::string model;
                double best = 0, median = 0;
                while (lines >> model >> best >> median) ort_ms += median;
            }
            for (const auto& [values, prefix] : ours)
                for (std::size_t k = 0; k < values.size(); ++k) {
                    const auto theirs = peer::read_floats(prefix + "." + std::to_string(k) + ".bin");
                    if (theirs.size() != values[k].size()) {
                        ort_ok = false;
                        continue;
                    }
                    for (std::size_t j = 0; j < theirs.size(); ++j) {
                        max_diff = std::max(max_diff, double{std::fabs(values[k][j] - theirs[j])});
                        max_value = std::max(max_value, double{std::fabs(theirs[j])});
                    }
                }
        }
        for (const auto& [values, prefix] : ours) {
            fs::remove(prefix.substr(0, prefix.size() - 4) + ".bin");
            for (std::size_t k = 0; k < values.size(); ++k)
                fs::remove(prefix + "." + std::to_string(k) + ".bin");
        }
        jobs.clear();
        ours.clear();
    }

    std::string net_path;
};

// The embedder's input tensor for a crop, as the recognition runtime makes it.
faces::net::Tensor crop_tensor(const faces::runtime::Embedder& embedder, std::span<const std::uint8_t> crop) {
    constexpr std::size_t kChannels = 3;
    const std::size_t pixels = std::size_t{embedder.width()} * embedder.height();
    const auto& in = embedder.manifest().input;
    std::vector<float> planes(pixels * kChannels);
    for (std::size_t c = 0; c < kChannels; ++c) {
        const std::size_t from = in.colour == faces::Colour::Rgb ? c : kChannels - 1 - c;
        for (std::size_t k = 0; k < pixels; ++k)
            planes[c * pixels + k] =
                (static_cast<float>(crop[k * kChannels + from]) - in.mean[c]) / in.std[c];
    }
    return *faces::net::Tensor::make({1, kChannels, embedder.height(), embedder.width()}, std::move(planes));
}

// The distribution of the wall times of calls: median, 95th and 99th percentiles, the largest, and how
// many went over the frame goal.
void print_calls(const char* what, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](std::size_t percent) {
        return ms[std::min(ms.size() - 1, ms.size() * percent / 100)];
    };
    const auto over = std::count_if(ms.begin(), ms.end(), [](double v) { return v > kFrameGoalMs; });
    std::printf(
        "%s: median %.3f ms, 95th percentile %.3f ms, 99th percentile %.3f ms, max %.3f ms; %td of %zu calls "
        "over %.0f ms\n",
        what, at(50), at(95), at(99), ms.back(), over, ms.size(), kFrameGoalMs);
}

// Median, 99th percentile and largest of the calls whose indices are listed, read from `ms`.
void print_some(const char* what, const std::vector<double>& ms, const std::vector<std::size_t>& which) {
    std::vector<double> some;
    some.reserve(which.size());
    for (const std::size_t i : which) some.push_back(ms[i]);
    std::sort(some.begin(), some.end());
    const auto at = [&](std::size_t percent) {
        return some[std::min(some.size() - 1, some.size() * percent / 100)];
    };
    std::printf("  %s: median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", what, at(50), at(99),
                some.back());
}

void print_spent(const char* what, const Spent& s, double total) {
    std::printf("  %-28s %9.0f ms wall %9.0f ms processor %6zu calls  %5.1f%% of the pass\n", what, s.wall,
                s.cpu, s.calls, total > 0 ? 100.0 * s.wall / total : 0.0);
}

}  // namespace

int main() {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? env : VM_SAMPLES_DIR;
    const char* count_text = std::getenv("VM_FACES_BENCH_PHOTOS");
    const std::size_t count = count_text ? std::strtoull(count_text, nullptr, 10) : kDefaultPhotos;
    const char* every_text = std::getenv("VM_FACES_BENCH_SPLIT_EVERY");
    const std::size_t split_every =
        std::max<std::size_t>(1, every_text ? std::strtoull(every_text, nullptr, 10) : kDefaultSplitEvery);
    if (!peer::have_python_onnx()) {
        std::fprintf(stderr, "faces pump bench: /usr/bin/python3 has no onnx module\n");
        return 1;
    }
    char name[] = "/tmp/vm-bench-faces-XXXXXX";
    const fs::path dir = ::mkdtemp(name);
    const fs::path photos = dir / "photos";
    const fs::path nets = dir / "nets";
    fs::create_directories(photos);
    fs::create_directories(nets);
    if (auto e = peer::make_models("models", nets.string(), true)) {
        std::fprintf(stderr, "faces pump bench: %s\n", e->c_str());
        return 1;
    }
    // The detector's outputs, anonymous in make_models.py, get the names YuNet gives them (heads in the
    // order class, objectness, box, landmarks for each stride).
    const fs::path detector_file = nets / "yunet640-named.onnx";
    if (!peer::run_program({"/usr/bin/python3", "-c", kNameOutputs, (nets / "yunet640.onnx").string(),
                            detector_file.string()})) {
        std::fprintf(stderr, "faces pump bench: naming the detector's outputs failed\n");
        return 1;
    }
    const fs::path embedder_file = nets / "sface112.onnx";

    // The sample pictures, decoded once through a session.
    std::vector<Picture> sources;
    {
        engine::Session s;
        s.with_fs(preview::files::fs_hooks());
        if (!s.open_library(dir / "decode.vmlx")) return 1;
        const fs::path in = dir / "in";
        fs::create_directories(in);
        for (const char* sample : {"jpeg/immich_portrait_mwg_faces.jpg", "jpeg/IMG_5910.jpg",
                                   "jpeg/iptc-staff-photographer-example.jpg", "faces/skimage_astronaut.png"})
            fs::copy_file(samples / sample, in / fs::path(sample).filename());
        run(s, "library.import", fmt::format(R"({{"paths":["{}"]}})", in.string()));
        for (const auto& [id, photo] : s.catalog().photos) {
            auto rendered = s.render_now(id, photo->width, photo->height);
            if (!rendered) return 1;
            sources.push_back(rendered->image);
        }
    }
    const auto made = Clock::now();
    {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> makers;
        for (unsigned t = 0; t < std::max(1U, std::thread::hardware_concurrency()); ++t)
            makers.emplace_back([&] {
                for (std::size_t i = next++; i < count; i = next++) {
                    const Picture p = variant(sources, i);
                    auto bytes = codecs::encode_jpeg(codecs::EncodeImage::rgba8(p), kJpegQuality,
                                                     codecs::Subsampling::S420, {});
                    if (!bytes) {
                        failed = true;
                        return;
                    }
                    write_file(photos / fmt::format("p{:04}.jpg", i),
                               std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
                }
            });
        for (auto& t : makers) t.join();
        if (failed) return 1;
    }
    std::printf("%zu photos written in %.0f ms; load average %s; %u hardware threads\n", count,
                ms_since(made), bench::load_average().c_str(), std::thread::hardware_concurrency());

    engine::Session s;
    s.with_fs(preview::files::fs_hooks());
    if (!s.open_library(dir / "lib.vmlx")) return 1;
    s.use_clock([] { return std::string("2026-01-31T09:05:07"); });
    run(s, "library.import", fmt::format(R"({{"paths":["{}"]}})", photos.string()));
    const fs::path models = dir / "models";
    engine::testing::use_face_models(s, models);
    write_file(models / "yunet-2023mar" / "model.onnx", read_file(detector_file));
    write_file(models / "yunet-2023mar" / "face-model.json", faces::manifest::write(faces::known::yunet()));
    run(s, "faces.models.install",
        "{\"acknowledged\":true,\"path\":" + json::to_string(json::Value(embedder_file.string())) + "}");
    run(s, "faces.enable", R"({"enabled":true})");

    // The split pass: one thread, one photo after another, nothing indexed.
    auto embedder = recognize::indexing::current_with(s, "faces.pump", false);
    auto detector_net = load_net(detector_file);
    auto embedder_net = load_net(embedder_file);
    if (auto d = engine::cmd::face_detect::detector(s); !d) {
        std::fprintf(stderr, "faces pump bench: %s\n", d.error().c_str());
        return 1;
    }
    if (!embedder || !detector_net || !embedder_net) {
        std::fprintf(stderr, "faces pump bench: the networks do not load\n");
        return 1;
    }
    const auto ort = peer::ort_modules();
    if (!ort) std::fprintf(stderr, "faces pump bench: onnxruntime-node is not installed; no peer figures\n");
    const fs::path batch = dir / "peer";
    fs::create_directories(batch);
    Spent render, detection, alignment, embedding;
    PeerRuns detector_runs, embedder_runs;
    detector_runs.net_path = detector_file.string();
    embedder_runs.net_path = embedder_file.string();
    std::vector<catalog::PhotoId> ids;
    for (const auto& entry : s.catalog().photos) ids.push_back(entry.first);
    const auto pass = Clock::now();
    std::size_t crops = 0, photo_index = 0, seen = 0;
    for (const catalog::PhotoId id : ids) {
        if (seen++ % split_every != 0) continue;
        auto job = recognize::indexing::prepare(s, id, true);
        if (!job || !job->detector) continue;
        auto picture = render.time([&] { return engine::cmd::face_detect::render_rgb(std::move(job->job)); });
        if (!picture) continue;
        faces::yunet::DetectOptions options;
        options.max_faces = kDetectMaxFaces;
        options.score = kDetectScore;
        options.nms_iou = kDetectOverlap;
        auto found = detection.time(
            [&] { return job->detector->detect(picture->rgb, picture->width, picture->height, options); });
        if (!found) continue;
        const std::uint32_t side = job->detector->side();
        auto planes = faces::yunet::letterbox(picture->rgb, picture->width, picture->height, side);
        detector_runs.add(*detector_net,
                          *faces::net::Tensor::make({1, 3, side, side}, std::move(planes.planes)),
                          batch / fmt::format("d{}", photo_index));
        const faces::align::Picture view{picture->rgb, picture->width, picture->height};
        for (const auto& face : *found) {
            if (!(face.score >= kNewFaceScore)) continue;
            if (!std::all_of(face.bbox.begin(), face.bbox.end(), [](float v) { return std::isfinite(v); }) ||
                !(std::clamp(face.bbox[2], 0.0F, 1.0F) - std::clamp(face.bbox[0], 0.0F, 1.0F) >
                      kMinViewSide &&
                  std::clamp(face.bbox[3], 0.0F, 1.0F) - std::clamp(face.bbox[1], 0.0F, 1.0F) > kMinViewSide))
                continue;  // the worker leaves out boxes too small to show
            std::array<faces::align::Point, faces::align::kLandmarks> points;
            for (std::size_t k = 0; k < faces::align::kLandmarks; ++k)
                points[k] = {face.landmarks[2 * k] * static_cast<float>(picture->width),
                             face.landmarks[2 * k + 1] * static_cast<float>(picture->height)};
            auto crop = alignment.time([&] {
                return faces::align::align_to_template(view, points, (*embedder)->width(),
                                                       (*embedder)->height());
            });
            if (!crop) continue;
            (void)embedding.time([&] { return (*embedder)->embed(*crop); });
            embedder_runs.add(*embedder_net, crop_tensor(**embedder, *crop),
                              batch / fmt::format("e{}", crops));
            ++crops;
        }
        if (++photo_index % kPeerBatch == 0) {
            detector_runs.flush(ort, batch, "detector");
            embedder_runs.flush(ort, batch, "embedder");
        }
    }
    detector_runs.flush(ort, batch, "detector");
    embedder_runs.flush(ort, batch, "embedder");
    const double pass_ms = ms_since(pass);
    std::printf(
        "split pass, one thread, every %zu. photo: %zu photos, %zu face crops in %.0f ms wall; load average "
        "%s\n",
        split_every, photo_index, crops, pass_ms, bench::load_average().c_str());
    print_spent("decode and render", render, pass_ms);
    print_spent("detection (all of detect)", detection, pass_ms);
    print_spent("alignment", alignment, pass_ms);
    print_spent("embedding (all of embed)", embedding, pass_ms);
    const double inference = detector_runs.inference.wall + embedder_runs.inference.wall;
    const double stages = render.wall + detection.wall + alignment.wall + embedding.wall;
    std::printf(
        "  our inference alone (same tensors): detector %.0f ms, embedder %.0f ms; everything else "
        "%.0f ms = %.1f%% of the four stages\n",
        detector_runs.inference.wall, embedder_runs.inference.wall, stages - inference,
        stages > 0 ? 100.0 * (stages - inference) / stages : 0.0);
    for (const PeerRuns* r : {&detector_runs, &embedder_runs})
        std::printf(
            "  %-8s %5zu inputs: ours %9.0f ms (processor %9.0f ms), ONNX Runtime %9.0f ms, ratio %.2fx, "
            "max |diff| %.3g beside ORT max %.3g%s\n",
            r == &detector_runs ? "detector" : "embedder", r->inputs, r->inference.wall, r->inference.cpu,
            r->ort_ms, r->ort_ms > 0 ? r->inference.wall / r->ort_ms : 0.0, r->max_diff, r->max_value,
            r->ort_ok ? "" : " (ONNX Runtime failed on some inputs)");
    if (ort && detector_runs.ort_ms + embedder_runs.ort_ms > 0)
        std::printf("  both networks: ours %.0f ms, ONNX Runtime %.0f ms, ratio %.2fx\n", inference,
                    detector_runs.ort_ms + embedder_runs.ort_ms,
                    inference / (detector_runs.ort_ms + embedder_runs.ort_ms));

    // One pump call a frame until nothing is pending.
    std::vector<double> calls;
    std::vector<double> call_cpu;            // the calling thread's processor time of each call
    std::vector<bool> call_waited;           // whether the calling thread waited during the call
    std::vector<bool> call_preempted;        // whether the system took the processor from it during the call
    std::vector<std::size_t> whole_results;  // the calls that embedded a search's most faces or more
    std::vector<std::size_t> one_result;     // of these, those that embedded fewer than twice as many
    std::printf("pump starts; load average %s\n", bench::load_average().c_str());
    const auto started = Clock::now();
    const double cpu_before = cpu_ms();
    json::Value out;
    for (;;) {
        const auto frame = Clock::now();
        const double thread_before = thread_cpu_ms();
        const auto switches_before = thread_switches();
        out = run(s, "faces.pump", R"({"pace":"full"})");
        calls.push_back(ms_since(frame));
        call_cpu.push_back(thread_cpu_ms() - thread_before);
        const auto switches_after = thread_switches();
        call_waited.push_back(switches_after.first != switches_before.first);
        call_preempted.push_back(switches_after.second != switches_before.second);
        if (const std::uint64_t faces = out.find("embedded")->as_u64(); faces >= kDetectMaxFaces) {
            whole_results.push_back(calls.size() - 1);
            if (faces < 2 * kDetectMaxFaces) one_result.push_back(calls.size() - 1);
        }
        if (out.find("pendingPhotos")->as_u64() == 0 && calls.size() > 1) break;
        std::this_thread::sleep_until(frame + kFrame);
    }
    const double wall = ms_since(started);
    const double cpu = cpu_ms() - cpu_before;
    std::vector<std::pair<double, std::size_t>> slowest;
    for (std::size_t i = 0; i < calls.size(); ++i) slowest.emplace_back(calls[i], i);
    std::sort(slowest.rbegin(), slowest.rend());
    slowest.resize(std::min<std::size_t>(slowest.size(), kSlowestShown));
    const auto over = std::count_if(calls.begin(), calls.end(), [](double ms) { return ms > kFrameGoalMs; });
    std::size_t over_waited = 0, over_preempted = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!(calls[i] > kFrameGoalMs)) continue;
        over_waited += call_waited[i];
        over_preempted += !call_waited[i] && call_preempted[i];
    }
    std::printf(
        "faces.pump full: %zu photos in %.0f ms wall (%.1f photos/s), %.0f ms processor time; "
        "%zu faces indexed, %llu photos searched; load average %s\n",
        count, wall, static_cast<double>(count) * 1e3 / wall, cpu, out.find("indexedFaces")->as_u64(),
        static_cast<unsigned long long>(out.find("searchedPhotos")->as_u64()), bench::load_average().c_str());
    print_calls("one pump call", calls);
    std::printf(
        "calls over %.0f ms: %td; the slowest (call number: ms wall / ms of its thread's processor time):",
        kFrameGoalMs, over);
    for (const auto& [ms, i] : slowest) std::printf(" %zu: %.1f / %.2f", i, ms, call_cpu[i]);
    std::printf("\n");
    std::printf(
        "  of these, calls in which the thread waited (a voluntary switch): %zu; preempted (an involuntary "
        "switch): %zu; neither (the time went to interrupts or to the machine's host): %td\n",
        over_waited, over_preempted, over - static_cast<std::ptrdiff_t>(over_waited + over_preempted));
    const auto over_cpu =
        std::count_if(call_cpu.begin(), call_cpu.end(), [](double ms) { return ms > kFrameGoalMs; });
    std::printf("calls whose thread used over %.0f ms of processor time: %td; the most %.3f ms\n",
                kFrameGoalMs, over_cpu, *std::max_element(call_cpu.begin(), call_cpu.end()));
    if (!whole_results.empty()) {
        std::printf("calls that embedded %zu faces or more (a whole search result taken in): %zu\n",
                    kDetectMaxFaces, whole_results.size());
        print_some("wall", calls, whole_results);
        print_some("the thread's own processor time", call_cpu, whole_results);
        if (!one_result.empty()) {
            std::printf("  of these, calls that embedded fewer than %zu faces (one such result): %zu\n",
                        2 * kDetectMaxFaces, one_result.size());
            print_some("  wall", calls, one_result);
            print_some("  the thread's own processor time", call_cpu, one_result);
        }
    }

    // The library indexed, the interface goes on calling the pump once a frame while the catalog changes
    // between frames (a rating set on one photo after another), as while the user culls.
    std::vector<double> after_change;
    for (std::size_t i = 0; i < kChangedFrames; ++i) {
        const auto frame = Clock::now();
        run(s, "photo.rate",
            fmt::format(R"({{"rating":{},"ids":[{}]}})", i % 2 + 1, ids[i % ids.size()].value));
        const auto pumped = Clock::now();
        (void)run(s, "faces.pump", R"({"pace":"full"})");
        after_change.push_back(ms_since(pumped));
        std::this_thread::sleep_until(frame + kFrame);
    }
    print_calls("one pump call after a catalog change, the library indexed", after_change);

    const auto analysed = Clock::now();
    const double cpu_analyse = cpu_ms();
    std::string id_list;
    for (const auto& entry : s.catalog().photos)
        id_list += (id_list.empty() ? "" : ",") + std::to_string(entry.first.value);
    const json::Value culled = run(s, "photo.analyze", "{\"ids\":[" + id_list + "]}");
    std::printf(
        "photo.analyze: %zu photos in %.0f ms wall, %.0f ms processor time, %llu groups; load average %s\n",
        culled.find("photos")->as_array().size(), ms_since(analysed), cpu_ms() - cpu_analyse,
        static_cast<unsigned long long>(culled.find("groups")->as_u64()), bench::load_average().c_str());
    fs::remove_all(dir);
    return 0;
}
