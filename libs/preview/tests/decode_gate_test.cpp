// The decoders' memory gate follows the memory budget: one figure decides whether a decode may
// allocate, and a picture whose working image is over it is refused before its pixels are allocated.
#include <gtest/gtest.h>

#include <codecs/codecs.hpp>
#include <codecs/memory_gate.hpp>
#include <cstdint>

#include "largest_allocation.hpp"
#include "preview/decode.hpp"
#include "preview/memory.hpp"
#include "test_files.hpp"

namespace vm::preview {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(DecodeGate, DecodersAllowWhatTheBudgetAllows) {
    // Working pictures take 12 bytes a pixel: 2364² pixels need 67,061,952 bytes, 2365² 67,118,700,
    // against 64 MiB = 67,108,864; 3344² need 134,188,032 and 3345² 134,268,300 against 128 MiB.
    struct Case {
        std::uint64_t budget_mib, width, height;
        bool allowed;
    };
    const Case cases[] = {
        {64, 1, 1, true},
        {64, 2364, 2364, true},
        {64, 2365, 2365, false},
        {128, 2365, 2365, true},
        {128, 3344, 3344, true},
        {128, 3345, 3345, false},
        {64, 1u << 31, 1u << 31, false},
        {1024, UINT64_MAX, 2, false},
    };
    for (const Case& c : cases) {
        memory::set_budget(c.budget_mib * kMiB);
        EXPECT_EQ(codecs::gate_allows(c.width, c.height), c.allowed)
            << c.width << "×" << c.height << " at " << c.budget_mib << " MiB";
        EXPECT_EQ(files::working_bytes(c.width, c.height) <= memory::budget(), c.allowed)
            << "the file decodes' own check disagrees for " << c.width << "×" << c.height;
    }
}

TEST(DecodeGate, RealJpegOverTheBudgetIsRefusedBeforeItsPixelsAreAllocated) {
    // 3840 × 2160: a working picture of 99,532,800 bytes, over a 64 MiB budget and under 128 MiB.
    const auto jpeg = test::read_file(test::samples_root() / "jpeg/libvips_ultra-hdr_gainmap.jpg");
    if (!jpeg) GTEST_SKIP() << "sample jpeg/libvips_ultra-hdr_gainmap.jpg not found";
    memory::set_budget(64 * kMiB);
    test::reset_largest_allocation();
    const auto refused = codecs::decode(*jpeg, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "image too large: 3840×2160");
    // The 8-bit pixels alone would be 24 MiB: nothing of that order was asked for.
    EXPECT_LT(test::largest_allocation(), std::size_t{1} << 20);
    const auto loaded = files::load_bytes(*jpeg, files::kNoLimit);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().starts_with("limit exceeded: ")) << loaded.error();

    memory::set_budget(128 * kMiB);
    const auto decoded = codecs::decode(*jpeg, {});
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_EQ(decoded->width, 3840u);
    EXPECT_EQ(decoded->height, 2160u);
    const auto developed = files::load_bytes(*jpeg, files::kNoLimit);
    ASSERT_TRUE(developed.has_value()) << developed.error();
    EXPECT_EQ(developed->picture.width, 3840u);
}

}  // namespace
}  // namespace vm::preview
