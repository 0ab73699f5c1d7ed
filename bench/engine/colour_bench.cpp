// The colour tools' costs in a session on a library folder:
//  1. "pointColor.pick" and one "develop.targeted" step (a band step and a point-curve step) on a
//     24-megapixel JPEG whose tier-0 source the media cache holds: each runs one probe render;
//  2. "profile.import" of one 33³ table (the real kdenlive BLUE_TINT table) and of one 256³ table (the
//     largest the cube reader takes, written here as text);
//  3. "profiles.menu" with 200 imported LUT profiles in 20 groups.
// Medians of wall and processor time per call, with the machine's load.
//
//   bench_engine_colour [runs]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/op.hpp>
#include <codecs/encode.hpp>
#include <cstdio>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <engine/testing/session_setup.hpp>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <laps.hpp>
#include <preview/fs_hooks.hpp>
#include <raster/image.hpp>
#include <string>
#include <timing.hpp>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vm;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
constexpr std::uint8_t kJpegQuality = 90;
// Ten profiles fall into each group.
constexpr std::size_t kMenuProfiles = 200, kMenuGroups = 20;
constexpr std::size_t kBigCube = 256;

// A 6000 × 4000 picture with smooth colour ramps and fine detail, as a quality-90 JPEG.
void write_jpeg(const fs::path& path) {
    raster::Image<raster::Rgba8> im(kWidth, kHeight);
    // Red rises with x and green with y, each reaching 254 at the last pixel because the division
    // is by the full size. Blue alternates between 60 and 150 in squares of 16 pixels, which gives
    // the encoder edges to store.
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            im.pixels[std::size_t{y} * kWidth + x] = {
                static_cast<std::uint8_t>(x * 255 / kWidth), static_cast<std::uint8_t>(y * 255 / kHeight),
                static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 90 + 60), 255};
    const auto bytes =
        codecs::encode_jpeg(codecs::EncodeImage::rgba8(im), kJpegQuality, codecs::Subsampling::S420, {})
            .value();
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // the caller probes it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes an identity table: each entry is its own grid position scaled to 0..1. Red runs fastest
// and blue slowest, the order the .cube format lays down. n has to be at least 2, since the steps
// are divided by n - 1. Each entry takes 27 bytes, so n = 256 gives 16,777,216 lines and about 432
// MiB.
void write_cube(const fs::path& path, std::size_t n) {
    std::ofstream out(path, std::ios::binary);
    out << "TITLE \"Big\"\nLUT_3D_SIZE " << n << "\n";
    std::string line;
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r) {
                line = fmt::format("{:.6f} {:.6f} {:.6f}\n", static_cast<double>(r) / (n - 1),
                                   static_cast<double>(g) / (n - 1), static_cast<double>(b) / (n - 1));
                out << line;
            }
}

// Builds the import command's parameter, an object whose "paths" is a list holding the one path.
json::Value paths_param(const fs::path& p) {
    json::Value v = json::Value::object();
    json::Array list;
    list.push_back(p.string());
    v.set("paths", std::move(list));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? env : VM_SAMPLES_DIR;
    std::string pattern = (fs::temp_directory_path() / "vm-bench-colour-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so pattern holds the real folder
    // name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    std::printf("load before: %s\n", bench::load_average().c_str());

    const fs::path jpeg = root / "big-24mp.jpg";
    write_jpeg(jpeg);
    engine::Session s;
    if (!s.open_library(root / "Bench.vmlx")) return 1;
    // The same hooks serve the session and the probe below, which supplies the format and size for
    // the photo record.
    const preview::files::FsHooks hooks = preview::files::fs_hooks();
    s.with_fs(hooks);
    const auto probe = hooks.prober(jpeg.string());
    if (!probe) return 1;
    catalog::Photo p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file(jpeg.string()),
                                            "big-24mp.jpg", probe->format, probe->width, probe->height, "");
    // The id is copied out first because the record is moved into the operation on the next line.
    const catalog::PhotoId id = p.id;
    if (!s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}})) return 1;
    // The commands timed below name no photo in their parameters, so the selection has to be in
    // place before them.
    s.select(engine::Selection::single(id));
    // Fetches the tier-0 source ahead of the timed calls, so that decoding the JPEG does not fall
    // into the first of them.
    const auto held = s.source_now(id, 0);
    if (!held) return 1;
    std::printf("photo %u x %u, tier-0 source %llu x %llu\n", kWidth, kHeight,
                static_cast<unsigned long long>((*held)->width),
                static_cast<unsigned long long>((*held)->height));

    const auto at = json::parse(R"({"x": 0.3, "y": 0.6})").value();
    const auto remove = json::parse(R"({"index": 0})").value();
    bench::time_runs(
        runs, [&] { return s.execute("pointColor.pick", at).has_value(); }, {},
        [&] { (void)s.execute("pointColor.delete", remove); })  // untimed: keeps the list short
        .report("pointColor.pick (24 MP, tier 0 held)");
    // Nothing resets the settings between runs, so every step is applied on top of the one before.
    // The curve steps below follow on from these in the same way.
    const auto band = json::parse(R"({"target": "sat", "x": 0.3, "y": 0.6, "delta": 1})").value();
    bench::time_runs(runs, [&] {
        return s.execute("develop.targeted", band).has_value();
    }).report("develop.targeted sat");
    const auto curve = json::parse(R"({"channel": "master", "x": 0.3, "y": 0.6, "delta": 1})").value();
    bench::time_runs(runs, [&] {
        return s.execute("develop.targeted", curve).has_value();
    }).report("develop.targeted point curve");

    const fs::path cube33 = samples / "lut" / "kdenlive_BLUE_TINT_33.cube";
    // Yields true only when exactly one table was reported as imported; a call that succeeds but
    // imports nothing does not pass.
    bench::time_runs(runs, [&] {
        const auto r = s.execute("profile.import", paths_param(cube33));
        return r && r->find("imported")->as_array().size() == 1;
    }).report("profile.import 33^3 (896 kB)");
    const fs::path cube256 = root / "big256.cube";
    write_cube(cube256, kBigCube);
    // Just one run, so the reported median is that single time. The table was written beforehand
    // and its writing is not timed; the shift by 20 turns the file size into whole MiB.
    bench::time_runs(1, [&] {
        const auto r = s.execute("profile.import", paths_param(cube256));
        return r && r->find("imported")->as_array().size() == 1;
    }).report(fmt::format("profile.import 256^3 ({} MB)", fs::file_size(cube256) >> 20).c_str());

    // Writes the list straight into the preferences, first clearing the tables imported above so
    // that exactly 200 remain. Profile 27 becomes "lut:g7-p27" in "Group 7", as 27 % 20 = 7. All
    // entries share a placeholder path, so no table files are made for them.
    const auto listed = s.edit_prefs([](engine::PrefsFile& p) {
        p.lut_profiles.clear();
        for (std::size_t i = 0; i < kMenuProfiles; ++i)
            p.lut_profiles.push_back({fmt::format("lut:g{}-p{}", i % kMenuGroups, i), fmt::format("P{}", i),
                                      fmt::format("Group {}", i % kMenuGroups), "/nowhere.cube"});
    });
    if (!listed) {
        std::fprintf(stderr, "the profile list was not written\n");
        return 1;
    }
    // The "lut:" ids have to match the pattern used above, group = index % 20: p42 belongs to g2.
    // The two "vm." ids are not among the 200 entries.
    engine::testing::set_profile_lists(s, {"lut:g3-p3", "vm.mono", "lut:g7-p27"},
                                       {"lut:g1-p1", "vm.vivid", "lut:g2-p42"});
    const json::Value none = json::Value::object();
    // Takes twenty times the usual number of runs, 300 by default.
    bench::time_runs(runs * 20, [&] {
        return s.execute("profiles.menu", none).has_value();
    }).report("profiles.menu (200 imported LUTs)");

    // Read before the clean-up, so that closing the library and deleting the large files do not
    // weigh on the figure.
    std::printf("load after: %s\n", bench::load_average().c_str());
    (void)s.edit_prefs([](engine::PrefsFile& p) { p.lut_profiles.clear(); });
    (void)s.close_library();  // the folder goes next
    fs::remove_all(root);
    return 0;
}
