// The raw decode's profiling line: its wording, its stages in order, and the same picture to the bit
// as without profiling (the pinned hashes of the decode's own tests). Profiling is decided once per
// process, so this runs in a process of its own with it switched on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <pipeline/profile.hpp>
#include <preview/decode.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/bits_hash.hpp>
#include <raw/testing/tiled.hpp>
#include <regex>
#include <string>

#include "test_files.hpp"

namespace vm::preview {
namespace {

// Switched on before any test asks.
const int g_profile_on = (setenv("VELMORA_PROFILE", "1", 1), 0);

TEST(DecodeProfile, RawSourceLineNamesTheStagesAfterDecode) {
    ASSERT_EQ(g_profile_on, 0);
    ASSERT_TRUE(pipeline::profiling());
    const auto chart =
        test::read_file(test::samples_root() / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    if (!chart) GTEST_SKIP() << "colour chart sample not found";
    raw::RawImage big = vm::raw::testing::tiled(raw::decode(*chart).value(), 1500, 1000);
    for (float& w : big.white_levels) w *= 0.3f;  // the bright patches clip: highlight repair runs
    const auto tiled = raw::dngwrite::write_dng(big, {}).value();
    static const std::regex line(
        R"(^\[profile\] raw source ([0-9]+)×([0-9]+) \(max ([0-9]+), ms after decode\): develop [0-9]+\.[0-9], )"
        R"(transform [0-9]+\.[0-9], highlights [0-9]+\.[0-9], colour [0-9]+\.[0-9], fit [0-9]+\.[0-9], )"
        R"(orient [0-9]+\.[0-9]\n$)");
    const struct {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        std::uint64_t max;
        std::uint64_t hash;  // of the picture, as pinned without profiling (0: not pinned)
    } cases[] = {
        {"chart", *chart, files::kNoLimit, 0xd5b8e2842e5d4bcbull},
        {"tiled chart, clipping white level", tiled, files::kNoLimit, 0xfcb4993c494f7850ull},
        {"chart fitted into 700", *chart, 700, 0},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        const auto loaded = files::load_bytes(c.bytes, c.max);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded.has_value()) << c.name;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(err, m, line)) << c.name << ": " << err;
        EXPECT_EQ(m[1].str(), std::to_string(loaded->picture.width)) << c.name;
        EXPECT_EQ(m[2].str(), std::to_string(loaded->picture.height)) << c.name;
        EXPECT_EQ(m[3].str(), std::to_string(c.max)) << c.name;
        if (c.hash != 0) {
            EXPECT_EQ(vm::raw::testing::bits_hash(loaded->picture), c.hash) << c.name;
        }
    }
}

}  // namespace
}  // namespace vm::preview
