// The memory one full-size export of a 24-megapixel raw takes, read from /proc while the built program runs
// without a window: the decoded picture, the one image colour noise reduction needs beside it, and the
// planes and the 8-bit result cut out of that image's memory, not a copy per stage; and what it gives
// back once it has answered.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <thread>

#include "big_raw.hpp"
#include "driven_library.hpp"

namespace vm::app::export_memory_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::Remote;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::size_t kWidth = testing::kBigRawWidth;
constexpr std::size_t kHeight = testing::kBigRawHeight;
// One full-size float frame: three 4-byte samples a pixel.
constexpr std::uint64_t kFrame = std::uint64_t{kWidth} * kHeight * 12;
// The most the export may add to the program's peak, in full-size float frames: the picture, the
// noise reduction's image and the encoder's few megabytes (a stage per copy took six).
constexpr double kFramesAtMost = 3.0;
constexpr auto kSettle = std::chrono::seconds(2);
// How far above its level before the export the program may stay once the export has answered, and how
// long it may take to come back there on a loaded machine.
constexpr std::uint64_t kKeptAfterExport = 64 * kMiB;
constexpr auto kGiveBack = std::chrono::seconds(10);
constexpr auto kPollGap = std::chrono::milliseconds(100);

// The program with the big raw imported and its thumbnail and preview made, so that an export runs alone.
struct BigRawLibrary {
    testing::DrivenLibrary lib;
    fs::path dng = lib.home.path / "photos" / "big.dng";
    bool written = testing::write_big_dng(dng);
    std::optional<Remote> remote;

    // False when the sample is missing or the program did not start.
    bool start() {
        if (!written) return false;
        remote.emplace(lib);
        if (!remote->client) return false;
        remote->ok("library.import", fmt::format(R"({{"paths":["{}"],"mode":"add"}})", dng.string()));
        remote->ok("library.buildPreviews", R"({"ids":[1],"wait":true})");
        std::this_thread::sleep_for(kSettle);
        return true;
    }
    pid_t pid() const { return remote->program->pid(); }
    json::Value export_full_size() {
        return remote->ok("app.export",
                          fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg","quality":90}})",
                                      (lib.home.path / "out").string()));
    }
};

TEST(ExportMemoryProgram, AFullSizeRawExportAtTheDefaultLookTakesAtMostThreeFrames) {
    BigRawLibrary big;
    if (!big.written) GTEST_SKIP() << "sample missing under " << testing::sample_dir();
    ASSERT_TRUE(big.start());
    const std::uint64_t before = testing::status_bytes(big.pid(), "VmRSS");
    ASSERT_GT(before, 0U);

    const json::Value done = big.export_full_size();
    const std::uint64_t peak = testing::status_bytes(big.pid(), "VmHWM");
    const json::Value files = at(done, {"files"});
    ASSERT_TRUE(files.is_array() && files.as_array().size() == 1) << json::to_string(done);
    const json::Value& file = files.as_array()[0];
    EXPECT_EQ(at(file, {"width"}).number_as_f64(), double{kWidth}) << json::to_string(done);
    EXPECT_EQ(at(file, {"height"}).number_as_f64(), double{kHeight}) << json::to_string(done);
    EXPECT_GT(fs::file_size(big.lib.home.path / "out" / "big.jpg"), 0U);
    const double frames = static_cast<double>(peak - std::min(peak, before)) / static_cast<double>(kFrame);
    EXPECT_LE(frames, kFramesAtMost) << "resident " << before / kMiB << " MiB before the export, peak "
                                     << peak / kMiB << " MiB: " << frames << " full-size float frames";
    big.remote->quit();
}

// The frames of the render, the decoded picture and the encoder's buffers are not kept once the export
// has answered and nothing asks for them: a second export of the same photo would reuse them, but a
// program left idle must not hold several full-size frames.
TEST(ExportMemoryProgram, AFullSizeRawExportGivesItsMemoryBack) {
    BigRawLibrary big;
    if (!big.written) GTEST_SKIP() << "sample missing under " << testing::sample_dir();
    ASSERT_TRUE(big.start());
    const std::uint64_t before = testing::status_bytes(big.pid(), "VmRSS");
    ASSERT_GT(before, 0U);
    big.export_full_size();
    const auto deadline = std::chrono::steady_clock::now() + kGiveBack;
    std::uint64_t after = testing::status_bytes(big.pid(), "VmRSS");
    while (after > before + kKeptAfterExport && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollGap);
        after = testing::status_bytes(big.pid(), "VmRSS");
    }
    EXPECT_LE(after, before + kKeptAfterExport)
        << "resident " << before / kMiB << " MiB before the export, " << after / kMiB << " MiB "
        << kGiveBack.count() << " s after it, peak " << testing::status_bytes(big.pid(), "VmHWM") / kMiB
        << " MiB";
    big.remote->quit();
}

}  // namespace
}  // namespace vm::app::export_memory_program_test
