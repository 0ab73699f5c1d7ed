// Renders of real input pinned by the digest of their bytes: the tinydng colour chart developed from its
// raw data and the sample JPEG, under settings that reach every step of the finish (tone map, colour
// operations, looks, vignette, grain, masks, local planes) and the deep output. The GPU render is
// compared with these results bit for bit, so work on the speed of the processor render must leave them
// unchanged: a digest that moves means a result moved. (Digests are of this build's maths library; a
// different libm may round a transcendental function differently and needs the digests taken anew.)
//
// The cases are data, one file each in tests/renders/, read in the order of their names:
//   name      what a failure names
//   settings  the develop settings that differ from the defaults, as stored
//   options   the output's "deep" (0 8-bit, 1 16-bit, 2 float) and "space" (an output space's name)
//   digests   the expected render's digest of each source ("chart", "jpeg"), 16 hexadecimal digits
//   givenUp   whether the render of a source given up to it is checked against that of a kept one
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <develop/json.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <map>
#include <pipeline/lut.hpp>
#include <pipeline/output.hpp>
#include <pipeline/pool.hpp>
#include <pipeline/render.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dng_chart.hpp"
#include "jpeg_sample.hpp"
#include "raw_source.hpp"

namespace vm::pipeline {
namespace {

std::uint64_t fnv(const void* data, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ull) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

std::uint64_t digest(const Rendered& r) {
    std::uint64_t h = fnv(r.image.pixels.data(), r.image.pixels.size() * sizeof(raster::Rgba8));
    if (r.deep) {
        h = fnv(r.deep->u16.data(), r.deep->u16.size() * sizeof(std::uint16_t), h);
        h = fnv(r.deep->f32.data(), r.deep->f32.size() * sizeof(float), h);
    }
    return h;
}

// A 17-point cube that warms the picture, registered once.
void register_look() {
    std::string t = "LUT_3D_SIZE 17\n";
    char line[96];
    for (int b = 0; b < 17; ++b)
        for (int g = 0; g < 17; ++g)
            for (int r = 0; r < 17; ++r) {
                std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::min(1.0, r / 16.0 * 1.05), g / 16.0,
                              b / 16.0 * 0.9);
                t += line;
            }
    auto lut = Lut3d::parse_cube(t);
    ASSERT_TRUE(lut.has_value());
    lut::register_lut("lut:digest-warm", std::make_shared<const Lut3d>(std::move(*lut)));
}

constexpr std::uint64_t kEdge = 900;  // the box every case's output is fitted into
constexpr int kHexBase = 16;
constexpr std::size_t kDigestDigits = 16;
constexpr std::string_view kSources[] = {"chart", "jpeg"};

struct Case {
    std::string name;
    develop::DevelopSettings settings;
    RenderOptions options;  // without the size, which each check sets
    std::map<std::string, std::uint64_t, std::less<>> digests;
    bool given_up = false;
};

std::uint64_t parse_digest(const json::Value& v, const std::string& where) {
    if (!v.is_string() || v.as_string().size() != kDigestDigits)
        throw std::runtime_error(where + ": a digest is 16 hexadecimal digits");
    std::uint64_t d = 0;
    const auto& t = v.as_string();
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d, kHexBase);
    if (ec != std::errc{} || end != t.data() + t.size())
        throw std::runtime_error(where + ": bad digest " + t);
    return d;
}

Case read_case(const std::filesystem::path& file) {
    const std::string where = file.filename().string();
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto tree = json::parse(text);
    if (!tree || !tree->is_object()) throw std::runtime_error(where + ": not a JSON object");
    const auto member = [&](std::string_view key) -> const json::Value& {
        const json::Value* v = tree->find(key);
        if (v == nullptr) throw std::runtime_error(where + ": no \"" + std::string(key) + "\"");
        return *v;
    };
    Case c;
    c.name = member("name").as_string();
    auto settings = develop::merged(develop::DevelopSettings{}, member("settings"));
    if (!settings) throw std::runtime_error(where + ": " + settings.error().to_string());
    c.settings = std::move(*settings);
    const json::Value& options = member("options");
    if (const json::Value* deep = options.find("deep"))
        c.options.deep = static_cast<std::uint8_t>(deep->as_u64());
    if (const json::Value* space = options.find("space")) {
        const auto named = output_space_from_name(space->as_string());
        if (!named) throw std::runtime_error(where + ": unknown space " + space->as_string());
        c.options.space = *named;
    }
    const json::Value& digests = member("digests");
    for (const std::string_view source : kSources) {
        const json::Value* d = digests.find(source);
        if (d == nullptr) throw std::runtime_error(where + ": no digest of " + std::string(source));
        c.digests.emplace(std::string(source), parse_digest(*d, where));
    }
    c.given_up = member("givenUp").as_bool();
    return c;
}

// Every case file, in the order of the files' names.
std::vector<Case> read_cases() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(VM_PIPELINE_RENDER_CASES))
        if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Case> cases;
    for (const auto& f : files) cases.push_back(read_case(f));
    return cases;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = read_cases();
    return all;
}

void check(const raster::Image<raster::RgbF>& source, const SourceInfo& info, std::string_view what) {
    register_look();
    ASSERT_FALSE(cases().empty()) << VM_PIPELINE_RENDER_CASES;
    for (const Case& c : cases()) {
        RenderOptions o = c.options;
        o.max_width = kEdge;
        o.max_height = kEdge;
        const auto d = digest(render(source, info, c.settings, o));
        EXPECT_EQ(d, c.digests.find(what)->second)
            << what << ", " << c.name << ": " << fmt::format("{:016x}", d);
    }
}

// A source given up to the render gives the bytes of the same render of a kept source, at the source's own
// size (the lin stages then run on the given image in place: one pooled image fewer) and scaled down.
void check_given_up(const raster::Image<raster::RgbF>& source, const SourceInfo& info, const char* what) {
    register_look();
    for (const bool native : {true, false}) {
        for (const Case& c : cases()) {
            if (!c.given_up) continue;
            RenderOptions o = c.options;
            o.max_width = native ? source.width : source.width / 2;
            o.max_height = native ? source.height : source.height / 2;
            const auto takes = [] { return pool::stats().fresh + pool::stats().reused; };
            const auto before = takes();
            const auto kept = digest(render(source, info, c.settings, o));
            const auto between = takes();
            raster::Image<raster::RgbF> copy = source;
            const auto given = digest(render(std::move(copy), info, c.settings, o));
            EXPECT_EQ(given, kept) << what << ", " << c.name << (native ? ", native size" : ", half size");
            if (native) {
                EXPECT_EQ(takes() - between + 1, between - before) << what << ", " << c.name;
            }
        }
    }
}

TEST(RenderDigest, ColourChartFromRaw) {
    const auto src = testing::load_raw_source(testing::chart_dng());
    if (!src) GTEST_SKIP() << "sample missing: " << testing::chart_dng();
    check(src->image, src->info, "chart");
}

TEST(RenderDigest, SampleJpeg) {
    const auto im = testing::load_jpeg(testing::sample_jpeg());
    if (!im) GTEST_SKIP() << "sample missing: " << testing::sample_jpeg();
    check(*im, SourceInfo{}, "jpeg");
}

TEST(RenderDigest, GivenUpSourceGivesTheSameBytes) {
    const auto src = testing::load_raw_source(testing::chart_dng());
    if (!src) GTEST_SKIP() << "sample missing: " << testing::chart_dng();
    check_given_up(src->image, src->info, "chart");
    const auto im = testing::load_jpeg(testing::sample_jpeg());
    if (!im) GTEST_SKIP() << "sample missing: " << testing::sample_jpeg();
    check_given_up(*im, SourceInfo{}, "jpeg");
}

}  // namespace
}  // namespace vm::pipeline
