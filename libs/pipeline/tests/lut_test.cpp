// Cube files: parsing and its error texts, real files, trilinear lookup, non-finite input and the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <pipeline/lut.hpp>
#include <sstream>
#include <string>
#include <thread>

namespace vm::pipeline {
namespace {

// Exercises the .cube parser, the trilinear lookup and the process-wide look registry through
// their public calls. Cube text is built in memory or read from the samples folder, goes through
// Lut3d::parse_cube, and comes back as a table or as an error string that is compared word for
// word. Tables built from an identity cube then feed Lut3d::apply, where a correct lookup returns
// its own input inside the domain. The registry test stores such tables under shared pointers and
// has to remove its names again, because the registry outlives the test.
std::string identity_text(std::size_t n) {
    std::ostringstream o;
    o << "LUT_3D_SIZE " << n << "\n";
    // Red varies fastest and blue slowest, the entry order of a .cube file. With n = 5 the values
    // step by 0.25; n must be at least 2, since n = 1 would divide zero by zero.
    for (std::size_t b = 0; b < n; ++b)
        for (std::size_t g = 0; g < n; ++g)
            for (std::size_t r = 0; r < n; ++r)
                o << double(r) / double(n - 1) << ' ' << double(g) / double(n - 1) << ' '
                  << double(b) / double(n - 1) << '\n';
    return o.str();
}

std::string eight_lines() {
    std::string t;
    for (int i = 0; i < 8; ++i) t += "0 0 0\n";
    return t;
}

// Returns nullopt when the file can't be opened, so the caller decides between skipping and
// failing. Binary mode keeps CRLF line ends as they are in the file.
std::optional<std::string> read(const std::string& name) {
    const auto path = std::filesystem::path(VM_SAMPLES_DIR) / "lut" / name;
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream o;
    o << f.rdbuf();
    return o.str();
}

TEST(CubeParse, ErrorTexts) {
    struct Row {
        std::string text;
        std::string error;
    };
    // A data line is 6 characters, so substr(6) drops exactly one of the eight entries. Sizes 1
    // and 257 parse as integers and fail the range check, while -17, 17.0 and the overlong number
    // are reported as unreadable. Most rows carry no data, so their own error must win over the
    // missing entry count.
    const Row rows[] = {
        {"LUT_3D_SIZE 2\n" + eight_lines().substr(6), "expected 8 entries, found 7"},
        {"LUT_3D_SIZE 1\n", "LUT_3D_SIZE 1 out of range"},
        {"LUT_3D_SIZE 257\n", "LUT_3D_SIZE 257 out of range"},
        {"LUT_3D_SIZE -17\n", "bad LUT_3D_SIZE `-17`"},
        {"LUT_3D_SIZE 17.0\n", "bad LUT_3D_SIZE `17.0`"},
        {"LUT_3D_SIZE\n", "bad LUT_3D_SIZE ``"},
        {"LUT_3D_SIZE 99999999999999999999999\n", "bad LUT_3D_SIZE `99999999999999999999999`"},
        {"LUT_3D_SIZE 2\n  0.1 0.2  \n", "bad line `0.1 0.2`"},
        {"LUT_3D_SIZE 2\nDOMAIN_MIN 0 0\n", "bad DOMAIN_MIN"},
        {"LUT_3D_SIZE 2\nDOMAIN_MAX 1 1 1 1\n", "bad DOMAIN_MAX"},
        {"LUT_1D_SIZE 16\n", "1D LUTs are not supported (only 3D .cube files)"},
        {eight_lines(), "not a 3D .cube LUT (no LUT_3D_SIZE)"},
        {"", "not a 3D .cube LUT (no LUT_3D_SIZE)"},
    };
    for (const Row& r : rows) {
        const auto got = Lut3d::parse_cube(r.text);
        ASSERT_FALSE(got.has_value()) << r.text;
        EXPECT_EQ(got.error(), r.error) << r.text;
    }
}

TEST(CubeParse, AcceptedForms) {
    // Keywords after the data, CRLF, comments, ignored keywords, a trailing comment word, "+17", "nan" lines.
    std::string t = "# comment\r\nTITLE \"first\"\r\nLUT_3D_INPUT_RANGE 0 1\nLUT_IN_VIDEO_RANGE\nnan 1 2\n";
    t += "0.1 0.2 0.3 trailing\n";
    for (int i = 0; i < 7; ++i) t += "  1e-1 +2 -0.5  \n";
    // The later title replaces "first", doubled quotes are stripped, and the last line needs no
    // line end.
    t += "TITLE \"\"second\"\"\nLUT_3D_SIZE 2";
    const auto lut = Lut3d::parse_cube(t);
    ASSERT_TRUE(lut.has_value()) << lut.error();
    EXPECT_EQ(lut->size, 2u);
    EXPECT_EQ(lut->title, "second");
    // Entry 0 is the "0.1 0.2 0.3" line, so the earlier "nan 1 2" line was passed over and not
    // stored.
    EXPECT_EQ(lut->entries[0], (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(lut->entries[7], (std::array<float, 3>{0.1f, 2.0f, -0.5f}));
    // The header "LUT_3D_SIZE 17" and its newline take 15 characters; cutting them leaves only the
    // data for the "+17" header.
    EXPECT_EQ(Lut3d::parse_cube("LUT_3D_SIZE +17\n" + identity_text(17).substr(15))->size, 17u);
    // inf, infinity and nan in any case are numbers.
    std::string n = "LUT_3D_SIZE 2\n-INF Infinity -nan\n";
    for (int i = 0; i < 7; ++i) n += "0 0 0\n";
    const auto nl = Lut3d::parse_cube(n);
    ASSERT_TRUE(nl.has_value()) << nl.error();
    EXPECT_EQ(nl->entries[0][0], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(nl->entries[0][1], std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(nl->entries[0][2]));
}

TEST(CubeParse, RealFiles) {
    const auto three = read("ocio_iridas_3d.cube");
    // Only the first sample may be absent. Once it is found the folder is there, and a missing
    // file further down is a failure.
    if (!three) GTEST_SKIP() << "LUT samples missing";
    const auto lut = Lut3d::parse_cube(*three);
    ASSERT_TRUE(lut.has_value()) << lut.error();
    EXPECT_EQ(lut->title, "A test 3D-LUT.");
    EXPECT_EQ(lut->size, 2u);
    EXPECT_EQ(lut->domain_min, (std::array<float, 3>{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(lut->domain_max, (std::array<float, 3>{2.0f, 2.0f, 1.0f}));
    // The middle of the domain on each axis: (1 − 0) / 2, (1.5 − 1) / 1 and 0.5 / 1 are all 0.5,
    // so the eight corners weigh the same.
    const auto mid = Lut3d::apply(*lut, {1.0f, 1.5f, 0.5f});
    for (float v : mid) EXPECT_FLOAT_EQ(v, 1.0f);
    for (const char* name : {"ocio_iridas_1d.cube", "ocio_resolve_1d3d.cube"}) {
        const auto text = read(name);
        ASSERT_TRUE(text.has_value()) << name;
        const auto r = Lut3d::parse_cube(*text);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error(), "1D LUTs are not supported (only 3D .cube files)") << name;
    }
    for (const auto& [name, size] :
         {std::pair{"kdenlive_CINEMATIC_16.cube", 16u}, {"kdenlive_BLUE_TINT_33.cube", 33u}}) {
        const auto text = read(name);
        ASSERT_TRUE(text.has_value()) << name;
        const auto r = Lut3d::parse_cube(*text);
        ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
        EXPECT_EQ(r->size, size);
        EXPECT_EQ(r->entries.size(), std::size_t(size) * size * size);
    }
}

TEST(CubeApply, TrilinearEdgesAndNonFinite) {
    const auto id = Lut3d::parse_cube(identity_text(5));
    ASSERT_TRUE(id.has_value());
    // Grid nodes lie 0.25 apart: 0.93 × 4 = 3.72 gives cell 3 with fraction 0.72, while 0, 0.25,
    // 0.5 and 1 fall on nodes.
    for (const std::array<float, 3> c : {std::array{0.1f, 0.5f, 0.93f}, std::array{0.0f, 1.0f, 0.25f}}) {
        const auto o = Lut3d::apply(*id, c);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(o[i], c[i], 1e-6);
    }
    // Below the domain: first cell, fraction 0; above: last cell, fraction 1.
    const auto lo = Lut3d::apply(*id, {-3.0f, 7.0f, 1.0f});
    EXPECT_EQ(lo, (std::array<float, 3>{0.0f, 1.0f, 1.0f}));
    // NaN and infinite input never leave the grid: NaN reads the first cell.
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(Lut3d::apply(*id, {nan, inf, -inf}), (std::array<float, 3>{0.0f, 1.0f, 0.0f}));
    // A degenerate domain (min = max) divides by 0.000001 and clamps; an infinite one reads the first cell.
    Lut3d flat = *id;
    flat.domain_min = flat.domain_max = {0.5f, 0.5f, 0.5f};
    // (0.4 − 0.5) / 0.000001 is −100000 and clamps to 0; 0.5 gives 0, and 0.6 clamps to 1.
    EXPECT_EQ(Lut3d::apply(flat, {0.4f, 0.5f, 0.6f}), (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
    Lut3d wild = *id;
    wild.domain_min = {-inf, nan, 0.0f};
    wild.domain_max = {inf, 1.0f, nan};
    const auto w = Lut3d::apply(wild, {0.5f, 0.5f, 0.5f});
    EXPECT_EQ(w, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

TEST(LutRegistry, PrefixSharingAndReplacement) {
    // Different sizes, 2 and 3, tell the two tables apart. The comparisons below are between
    // pointers, so the registry must hand back the same object and not a copy.
    auto a = std::make_shared<const Lut3d>(*Lut3d::parse_cube(identity_text(2)));
    auto b = std::make_shared<const Lut3d>(*Lut3d::parse_cube(identity_text(3)));
    lut::register_lut("lut:", a);
    EXPECT_EQ(lut::get("lut:"), a);
    EXPECT_TRUE(lut::is_lut_profile("lut:"));
    EXPECT_FALSE(lut::is_lut_profile("lut"));
    EXPECT_FALSE(lut::is_lut_profile("LUT:x"));
    lut::register_lut("lut:x", a);
    lut::register_lut("LUT:x", a);
    EXPECT_EQ(lut::get("LUT:x"), nullptr);  // the prefix is case-sensitive
    const auto held = lut::get("lut:x");
    lut::register_lut("lut:x", b);
    EXPECT_EQ(lut::get("lut:x"), b);
    EXPECT_EQ(held, a);  // a fetched look survives its replacement
    // Removing a name twice, or one that was never stored, must do nothing.
    lut::unregister("lut:x");
    lut::unregister("lut:x");
    lut::unregister("lut:");
    lut::unregister("LUT:x");
    EXPECT_EQ(lut::get("lut:x"), nullptr);
    EXPECT_EQ(held->size, 2u);
    // Readers and a writer at once.
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            // Thread 0 registers on even turns and unregisters on odd ones, so its last turn,
            // 1999, leaves the name removed. Readers may get null at any moment, but a table they
            // do get must be whole.
            for (int i = 0; i < 2000; ++i) {
                if (t == 0) {
                    i % 2 ? lut::unregister("lut:busy") : lut::register_lut("lut:busy", a);
                } else if (const auto g = lut::get("lut:busy")) {
                    EXPECT_EQ(g->size, 2u);
                }
            }
        });
    for (auto& t : ts) t.join();
}

}  // namespace
}  // namespace vm::pipeline
