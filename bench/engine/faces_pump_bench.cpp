// The background face pump at pace "full" over a library of photos made from the real samples (crops,
// flips and scales written by our JPEG encoder), with the YuNet-shaped test detector and the test
// recognition network: total time, photos per second, processor time, and the time of one pump call
// as the interface makes it once a frame. Then "photo.analyze" over the same photos.
//
// VM_FACES_BENCH_PHOTOS sets the number of photos (200 when unset).

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <codecs/encode.hpp>
#include <cstdio>
#include <cstdlib>
#include <engine/faces/state.hpp>
#include <engine/session.hpp>
#include <faces/known.hpp>
#include <faces/manifest.hpp>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <laps.hpp>
#include <preview/fs_hooks.hpp>
#include <raster/resample.hpp>
#include <thread>

#include "../../libs/engine/tests/faces/face_nets.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Picture = raster::Image<raster::Rgba8>;

constexpr std::size_t kDefaultPhotos = 200;
constexpr auto kFrame = std::chrono::milliseconds(16);

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Photo i: a crop of one sample, flipped every other time, scaled to 0.3 .. 4 megapixels.
Picture variant(const Picture& source, std::size_t i) {
    const std::uint64_t cw = source.width * (70 + i % 31) / 100;
    const std::uint64_t ch = source.height * (70 + (i / 3) % 31) / 100;
    const std::uint64_t x0 = (source.width - cw) * (i % 7) / 6;
    const std::uint64_t y0 = (source.height - ch) * (i % 5) / 4;
    Picture crop = Picture::uninitialized(cw, ch);
    const bool flip = i % 2 == 1;
    for (std::uint64_t y = 0; y < ch; ++y)
        for (std::uint64_t x = 0; x < cw; ++x)
            crop.pixels[y * cw + x] = source.pixels[(y0 + y) * source.width + x0 + (flip ? cw - 1 - x : x)];
    const double megapixels = 0.3 + 3.7 * static_cast<double>(i % 11) / 10.0;
    const double scale = std::sqrt(megapixels * 1e6 / static_cast<double>(cw * ch));
    const auto linear = crop.map([](const raster::Rgba8& p) {
        return raster::RgbaF{p.r / 255.0F, p.g / 255.0F, p.b / 255.0F, 1.0F};
    });
    const auto scaled = raster::resample::resize(linear, static_cast<std::uint64_t>(cw * scale),
                                                 static_cast<std::uint64_t>(ch * scale),
                                                 raster::resample::ResampleFilter::Triangle);
    const auto byte = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(v * 255.0F + 0.5F, 0.0F, 255.0F));
    };
    return scaled.map([&](const raster::RgbaF& p) {
        return raster::Rgba8{byte(p.r), byte(p.g), byte(p.b), 255};
    });
}

json::Value run(engine::Session& s, std::string_view name, const std::string& params) {
    auto r = s.execute(name, *json::parse(params));
    if (!r) {
        std::fprintf(stderr, "%s failed: %s\n", std::string(name).c_str(), r.error().to_string().c_str());
        std::exit(1);
    }
    return *r;
}

}  // namespace

int main() {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? env : VM_SAMPLES_DIR;
    const char* count_text = std::getenv("VM_FACES_BENCH_PHOTOS");
    const std::size_t count = count_text ? std::strtoull(count_text, nullptr, 10) : kDefaultPhotos;
    char name[] = "/tmp/vm-bench-faces-XXXXXX";
    const fs::path dir = ::mkdtemp(name);
    const fs::path photos = dir / "photos";
    fs::create_directories(photos);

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
        for (const auto& [id, photo] : s.catalog.photos) {
            auto rendered = s.render_now(id, photo->width, photo->height);
            if (!rendered) return 1;
            sources.push_back(rendered->image);
        }
    }
    const auto made = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const Picture p = variant(sources[i % sources.size()], i);
        auto bytes = codecs::encode_jpeg(codecs::EncodeImage::rgba8(p), 90, codecs::Subsampling::S420, {});
        if (!bytes) return 1;
        write_file(photos / fmt::format("p{:04}.jpg", i),
                   std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    std::printf("%zu photos written in %.0f ms; load average %s; %u hardware threads\n", count,
                ms_since(made), bench::load_average().c_str(), std::thread::hardware_concurrency());

    engine::Session s;
    s.with_fs(preview::files::fs_hooks());
    if (!s.open_library(dir / "lib.vmlx")) return 1;
    s.clock = [] { return std::string("2026-01-31T09:05:07"); };
    run(s, "library.import", fmt::format(R"({{"paths":["{}"]}})", photos.string()));
    const fs::path models = dir / "models";
    engine::faces::state(s).models_dir = models;
    write_file(models / "yunet-2023mar" / "model.onnx", face_test::detector_bytes());
    write_file(models / "yunet-2023mar" / "face-model.json", faces::manifest::write(faces::known::yunet()));
    write_file(dir / "net.onnx", face_test::embedder_bytes());
    run(s, "faces.models.install",
        "{\"acknowledged\":true,\"path\":" + json::to_string(json::Value((dir / "net.onnx").string())) + "}");

    // One pump call a frame until nothing is pending.
    std::vector<double> calls;
    const auto started = Clock::now();
    const double cpu_before = cpu_ms();
    json::Value out;
    for (;;) {
        const auto frame = Clock::now();
        out = run(s, "faces.pump", R"({"pace":"full"})");
        calls.push_back(ms_since(frame));
        if (out.find("pendingPhotos")->as_u64() == 0 && calls.size() > 1) break;
        std::this_thread::sleep_until(frame + kFrame);
    }
    const double wall = ms_since(started);
    const double cpu = cpu_ms() - cpu_before;
    std::sort(calls.begin(), calls.end());
    std::printf(
        "faces.pump full: %zu photos in %.0f ms wall (%.1f photos/s), %.0f ms processor time; "
        "%zu faces indexed, %llu photos searched\n",
        count, wall, static_cast<double>(count) * 1e3 / wall, cpu, out.find("indexedFaces")->as_u64(),
        static_cast<unsigned long long>(out.find("searchedPhotos")->as_u64()));
    std::printf("one pump call: median %.3f ms, 95th percentile %.3f ms, max %.3f ms over %zu calls\n",
                calls[calls.size() / 2], calls[calls.size() * 95 / 100], calls.back(), calls.size());

    const auto analysed = Clock::now();
    const double cpu_analyse = cpu_ms();
    std::string ids;
    for (const auto& entry : s.catalog.photos)
        ids += (ids.empty() ? "" : ",") + std::to_string(entry.first.value);
    const json::Value culled = run(s, "photo.analyze", "{\"ids\":[" + ids + "]}");
    std::printf("photo.analyze: %zu photos in %.0f ms wall, %.0f ms processor time, %llu groups\n",
                culled.find("photos")->as_array().size(), ms_since(analysed), cpu_ms() - cpu_analyse,
                static_cast<unsigned long long>(culled.find("groups")->as_u64()));
    fs::remove_all(dir);
    return 0;
}
