// A raw source's full-size picture pinned to the bit: the colour chart DNG as it is, and its sensor data
// tiled to 1500 × 1000 with a white level low enough that the bright patches clip (so highlight repair
// runs), decoded with one thread and with eight. Any change to a sample, however small, moves a hash; a
// deliberate change of the development updates the figures here.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cstdint>
#include <preview/decode.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/bits_hash.hpp>
#include <raw/testing/tiled.hpp>

#include "test_files.hpp"

namespace vm::preview {
namespace {

using vm::raw::testing::bits_hash;

// The chart's active sensor data tiled to width × height, with every white level scaled by `white`,
// written as a DNG.
std::vector<std::uint8_t> tiled_dng(const std::vector<std::uint8_t>& chart, std::size_t width,
                                    std::size_t height, float white) {
    raw::RawImage big = vm::raw::testing::tiled(raw::decode(chart).value(), width, height);
    for (float& w : big.white_levels) w *= white;
    return raw::dngwrite::write_dng(big, {}).value();
}

}  // namespace

TEST(DecodePin, RawSourceKeepsEveryBit) {
    const auto chart =
        test::read_file(test::samples_root() / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    if (!chart) GTEST_SKIP() << "colour chart sample not found";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"chart", *chart, 0xd5b8e2842e5d4bcbull},
        {"tiled chart, clipping white level", tiled_dng(*chart, 1500, 1000, 0.3f), 0xfcb4993c494f7850ull},
    };
    for (const Case& c : cases)
        for (std::size_t threads : {1, 8}) {
            oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, threads);
            const auto loaded = files::load_bytes(c.bytes, files::kNoLimit);
            ASSERT_TRUE(loaded.has_value()) << c.name;
            const std::uint64_t h = bits_hash(loaded->picture);
            EXPECT_EQ(h, c.hash) << c.name << ", " << threads << " thread(s): 0x" << std::hex << h;
        }
}

}  // namespace vm::preview
