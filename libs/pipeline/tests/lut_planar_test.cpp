// The planar cube lookup against the per-colour one, bit for bit, on real cube files (one with a −2..2
// domain) and a small synthetic cube, over values inside, on and outside the domain and non-finite ones.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <pipeline/lut.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace vm::pipeline {
namespace {

std::optional<Lut3d> cube_file(const char* name) {
    std::ifstream f(std::filesystem::path(VM_SAMPLES_DIR) / "lut" / name, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream t;
    t << f.rdbuf();
    auto lut = Lut3d::parse_cube(t.str());
    if (!lut) return std::nullopt;
    return std::move(*lut);
}

Lut3d small_cube() {
    std::string t = "LUT_3D_SIZE 2\n";
    for (const char* line :
         {"0 0 0.1", "0.9 0 0", "0 1 0", "1 0.8 0", "0 0.2 1", "1 0 1", "0 1 1", "0.7 1 1"})
        t += std::string(line) + "\n";
    auto lut = Lut3d::parse_cube(t);
    EXPECT_TRUE(lut.has_value());
    return std::move(*lut);
}

std::vector<float> values() {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> v = {nan, inf, -inf, -0.0f, 0.0f, 1.0f, -2.0f, 2.0f, 1e-30f, 0.99999994f, 1.0000001f};
    for (int i = -300; i <= 300; ++i) v.push_back(static_cast<float>(i) / 97.0f);
    for (int i = 0; i <= 64; ++i) v.push_back(static_cast<float>(i) / 64.0f);  // cell edges of common sizes
    return v;
}

TEST(LutPlanar, SameBitsAsThePerColourLookup) {
    std::vector<std::pair<std::string, Lut3d>> luts;
    luts.emplace_back("2-point synthetic", small_cube());
    for (const char* name : {"ocio_iridas_3d.cube", "kdenlive_BLUE_TINT_33.cube"})
        if (auto l = cube_file(name)) luts.emplace_back(name, std::move(*l));
    if (luts.size() < 3) std::cout << "some sample cubes are missing; the synthetic cube runs alone\n";
    const auto v = values();
    // Colours from three staggered passes over the values, so that every channel meets every value.
    std::vector<float> r, g, b;
    for (std::size_t i = 0; i < v.size() * 3; ++i) {
        r.push_back(v[i % v.size()]);
        g.push_back(v[(i * 7 + 3) % v.size()]);
        b.push_back(v[(i * 13 + 5) % v.size()]);
    }
    const std::size_t n = r.size();
    for (const auto& [name, lut] : luts) {
        std::vector<float> orr(n), og(n), ob(n);
        Lut3d::apply_planar(lut, r.data(), g.data(), b.data(), orr.data(), og.data(), ob.data(), n);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto want = Lut3d::apply(lut, {r[i], g[i], b[i]});
            const float got[3] = {orr[i], og[i], ob[i]};
            for (int q = 0; q < 3; ++q)
                if (std::bit_cast<std::uint32_t>(got[q]) != std::bit_cast<std::uint32_t>(want[q])) ++differ;
        }
        EXPECT_EQ(differ, 0u) << name;
    }
}

}  // namespace
}  // namespace vm::pipeline
