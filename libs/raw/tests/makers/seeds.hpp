#pragma once
// Fuzz seed corpora from the test encoders: each seed is a small synthetic file that decodes to the
// samples written. With VM_WRITE_FUZZ_SEEDS set to a folder, every seed checked is also written to
// <folder>/<target>/<name> (the layout of fuzz/<lib>/corpus/).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <raw/probe.hpp>
#include <string>
#include <variant>
#include <vector>

namespace vm::raw::test {

struct Seed {
    std::string name;
    std::vector<std::uint8_t> file;
    std::vector<std::uint16_t> expected;  // the decoded samples; empty: only the decode is checked
};

// Checks that every seed decodes (to its samples when given), in full and header-only, and is at most
// `max_bytes` long; writes the seeds when asked to.
inline void check_and_keep_seeds(const std::string& target, const std::vector<Seed>& seeds,
                                 std::size_t max_bytes = 8192) {
    const char* out = std::getenv("VM_WRITE_FUZZ_SEEDS");
    for (const Seed& s : seeds) {
        EXPECT_LE(s.file.size(), max_bytes) << s.name;
        auto img = decode(s.file);
        ASSERT_TRUE(img) << s.name << ": " << img.error().message();
        EXPECT_EQ(sample_count(img->data), std::size_t{img->width} * img->height * img->channels) << s.name;
        if (!s.expected.empty()) {
            const auto* px = std::get_if<raster::PixelBuffer<std::uint16_t>>(&img->data);
            ASSERT_NE(px, nullptr) << s.name;
            EXPECT_TRUE(std::equal(s.expected.begin(), s.expected.end(), px->begin(), px->end())) << s.name;
        }
        EXPECT_TRUE(decode_with(s.file, true)) << s.name;
        if (out == nullptr || *out == 0) continue;
        const auto dir = std::filesystem::path(out) / target;
        std::filesystem::create_directories(dir);
        std::ofstream f(dir / s.name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(s.file.data()), static_cast<std::streamsize>(s.file.size()));
        EXPECT_TRUE(f.good()) << (dir / s.name).string();
    }
}

}  // namespace vm::raw::test
