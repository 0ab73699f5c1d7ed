// Colour operations, profiles and cube looks through whole renders of real JPEGs (decoded by the codecs
// library): identity looks and neutral settings change nothing, and results do not depend on threads.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <codecs/codecs.hpp>
#include <filesystem>
#include <fstream>
#include <pipeline/lut.hpp>
#include <pipeline/render.hpp>
#include <sstream>

namespace vm::pipeline {
namespace {

using develop::DevelopSettings;

// Tests pick entries by position, so reordering the list changes which picture each one renders.
constexpr const char* kJpegs[] = {"IMG_5910.jpg", "immich_portrait_mwg_faces.jpg",
                                  "iptc-agency-photographer-example.jpg"};

// Gives an empty result both when the file cannot be opened and when decoding fails, so callers
// skip in either case.
std::optional<raster::Image<raster::RgbF>> decode(const char* name) {
    const auto path = std::filesystem::path(VM_SAMPLES_DIR) / "jpeg" / name;
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                          std::istreambuf_iterator<char>());
    codecs::DecodeOptions o;
    // Fitting into 480 by 480 keeps the many full renders below quick.
    o.fit = std::pair<std::uint32_t, std::uint32_t>{480, 480};
    auto d = codecs::decode(bytes, o);
    if (!d) return std::nullopt;
    return std::move(d->pixels);
}

// Writes a cube whose entry at each grid point is that point's own colour. n must be at least 2,
// because n - 1 is the divisor.
std::shared_ptr<const Lut3d> identity(std::size_t n) {
    std::ostringstream o;
    o << "LUT_3D_SIZE " << n << "\n";
    // Red varies fastest and blue slowest, the order the .cube format requires. The stream prints
    // six significant digits: with 33 points a step is 1/32 = 0.03125 and prints exactly, while
    // with 10 points 1/9 becomes 0.111111, which is a source of the small differences allowed for
    // later.
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r)
                o << double(r) / double(n - 1) << ' ' << double(g) / double(n - 1) << ' '
                  << double(b) / double(n - 1) << '\n';
    return std::make_shared<const Lut3d>(*Lut3d::parse_cube(o.str()));
}

// Renders with the source's own size as the limit and with deep output switched on, so that tests
// can compare float samples rather than 8-bit ones.
Rendered deep_render(const raster::Image<raster::RgbF>& src, const DevelopSettings& s) {
    RenderOptions o;
    o.max_width = src.width;
    o.max_height = src.height;
    o.deep = 2;
    return render(src, SourceInfo{}, s, o);
}

// Largest difference over all samples. Both renders need deep output of equal length, since the
// first one's size drives the index into the second.
float max_diff(const Rendered& a, const Rendered& b) {
    float m = 0.0f;
    for (std::size_t i = 0; i < a.deep->f32.size(); ++i)
        m = std::max(m, std::fabs(a.deep->f32[i] - b.deep->f32[i]));
    return m;
}

TEST(LooksRender, IdentityCubesChangeNothingBeyondRounding) {
    int seen = 0;
    for (const char* name : kJpegs) {
        const auto src = decode(name);
        // A missing sample is passed over; the test counts as skipped when none could be read.
        if (!src) continue;
        ++seen;
        DevelopSettings s;
        // Contrast and vibrance are set in both renders, so the cube is tested together with other
        // colour work.
        s.light.contrast = 20;
        s.color.vibrance = 25;
        const Rendered plain = deep_render(*src, s);
        for (const std::size_t n : {2u, 10u, 33u, 48u}) {
            const std::string id = "lut:identity-" + std::to_string(n);
            // Settings refer to a cube by its id, so it must be registered before the render and
            // stay so until the last render that uses it.
            lut::register_lut(id, identity(n));
            // Mixing a colour with its identical looked-up value gives that colour at any
            // strength, so 200 must match as well as 100.
            for (const double amount : {100.0, 200.0}) {
                s.profile = {id, amount};
                const Rendered looked = deep_render(*src, s);
                ASSERT_EQ(looked.deep->f32.size(), plain.deep->f32.size());
                // Output is linear: the encoded-value rounding of about 1e-7 grows at most ×13 by decoding.
                // Sizes of 2^k + 1 points are exact; 10 and 48 points differ by at most 2.3e-6 here.
                EXPECT_LE(max_diff(looked, plain), 4e-6f) << name << " size " << n << " amount " << amount;
            }
            lut::unregister(id);
        }
    }
    if (seen == 0) GTEST_SKIP() << "JPEG samples missing";
}

TEST(LooksRender, NeutralColourSettingsAreBitIdentical) {
    const auto src = decode(kJpegs[0]);
    if (!src) GTEST_SKIP() << "JPEG sample missing";
    const Rendered plain = deep_render(*src, DevelopSettings{});
    DevelopSettings s;
    // At amount 0 a built-in profile contributes nothing.
    s.profile = {"vm.vivid", 0.0};
    s.point_colors.resize(3);  // all shifts and variance 0: dropped
    // A hue without saturation tints nothing, which leaves blending and balance with nothing to
    // weigh.
    s.grading.shadows.hue = 200;
    s.grading.blending = 80;
    s.grading.balance = -30;
    s.bw_mix.red = 50;  // not in black-and-white mode
    s.mixer.red.hue = 0;
    const Rendered same = deep_render(*src, s);
    EXPECT_EQ(same.deep->f32, plain.deep->f32);
    EXPECT_EQ(same.image, plain.image);
    // And the operations do act when set: a built-in profile and a calibration change the picture.
    s.profile = {"vm.cine.teal-amber", 100.0};
    // The threshold is 2500 times the rounding allowance of the identity test, so rounding cannot
    // pass for an effect.
    EXPECT_GT(max_diff(deep_render(*src, s), plain), 0.01f);
    DevelopSettings c;
    c.calibration.red_hue = 60;
    EXPECT_GT(max_diff(deep_render(*src, c), plain), 0.01f);
}

// The plan renders a built-in profile exactly as the same sliders set by hand.
TEST(LooksRender, BuiltInProfileEqualsItsSliders) {
    const auto src = decode(kJpegs[2]);
    if (!src) GTEST_SKIP() << "JPEG sample missing";
    DevelopSettings s;
    s.light.contrast = 10;
    s.profile = {"vm.vivid", 150.0};
    DevelopSettings by_hand;
    // At amount 150 the profile's sliders count one and a half times: contrast 16 becomes 24, -6
    // becomes -9 and both colour values go from 14 to 21. The contrast adds to the user's own 10,
    // giving 34.
    by_hand.light = {0, 10 + 24, 0, 0, 0, -9};
    by_hand.color = {21, 21};
    EXPECT_EQ(deep_render(*src, s).deep->f32, deep_render(*src, by_hand).deep->f32);
}

TEST(LooksRender, SameResultWithOneAndEightThreads) {
    const auto src = decode(kJpegs[1]);
    if (!src) GTEST_SKIP() << "JPEG sample missing";
    const auto cube = std::filesystem::path(VM_SAMPLES_DIR) / "lut" / "kdenlive_CINEMATIC_16.cube";
    std::ifstream f(cube);
    std::ostringstream text;
    text << f.rdbuf();
    auto lut = Lut3d::parse_cube(text.str());
    // A cube file that cannot be opened leaves the text empty, so parsing fails and the test is
    // skipped here.
    if (!lut) GTEST_SKIP() << "cube sample missing";
    lut::register_lut("lut:cinematic", std::make_shared<const Lut3d>(std::move(*lut)));
    DevelopSettings s;
    s.profile = {"lut:cinematic", 80.0};
    s.mixer.orange.sat = 30;
    s.mixer.blue.hue = -40;
    // Eight points 45 degrees apart cover the whole hue circle, from 0 to 315.
    for (int i = 0; i < 8; ++i) {
        develop::PointColor p;
        p.hue = 45.0 * i;
        p.hue_shift = 20;
        p.sat_shift = -10;
        s.point_colors.push_back(p);
    }
    s.grading.shadows = {220, 30, 0};
    s.grading.highlights = {40, 20, 5};
    s.calibration.blue_hue = 20;
    s.color.vibrance = 30;
    Rendered one;
    {
        // TBB applies the lowest limit among the live controls, so this one must end with its
        // block before the limit of 8 can take effect.
        tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
        one = deep_render(*src, s);
    }
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, 8);
    const Rendered eight = deep_render(*src, s);
    // Exact equality on purpose: splitting the work differently must not change even the last bit.
    EXPECT_EQ(one.deep->f32, eight.deep->f32);
    EXPECT_EQ(one.image, eight.image);
    // The look acts; an id nobody registered renders as no look at all.
    DevelopSettings plain = s;
    plain.profile = {"lut:missing", 80.0};
    const Rendered none = deep_render(*src, plain);
    EXPECT_GT(max_diff(one, none), 0.01f);
    plain.profile = {"vm.color", 100.0};
    // This profile at full strength matches the render without a look, sample for sample.
    EXPECT_EQ(deep_render(*src, plain).deep->f32, none.deep->f32);
    // The registry outlives the test, so the id is removed once the renders that use it are done.
    lut::unregister("lut:cinematic");
}

}  // namespace
}  // namespace vm::pipeline
