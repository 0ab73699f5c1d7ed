// The program's resident high-water mark under a small memory budget, read from /proc while the built
// program runs without a window: building the previews of many large photos stays within the budget and
// a little more, however many processors the build has.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <base/sanitizers.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <thread>

#include "big_raw.hpp"
#include "driven_library.hpp"

namespace vm::app::budget_peak_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::Remote;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The budget the program runs under: room for one large photo's build beside the caches, not for many.
constexpr std::uint64_t kBudgetMiB = 640;
// What the program may hold beyond its budget at its peak: its code, its heap's free pages, the
// catalog.
constexpr std::uint64_t kAboveBudget = 128 * kMiB;
// Copies of a 12-megapixel phone photo in a file of 0.9 MB, whose decode holds some fifty times the file.
constexpr std::string_view kPhoneSample = "heic/immich_IMG_2682_iphone.heic";
constexpr int kPhones = 16;
// Copies of the 24-megapixel raw.
constexpr int kRaws = 6;
// The program has settled after opening the library (the interface's thumbnails made, the heap trimmed)
// once its resident memory moves less than this in a second, or after the longest wait.
constexpr std::uint64_t kSettled = 4 * kMiB;
constexpr auto kSettleLook = std::chrono::seconds(1);
constexpr auto kSettleAtMost = std::chrono::seconds(20);

// Distinct copies of one file in the library (bytes added after its end: the same picture), the program
// running on it under the small budget.
struct Copies {
    testing::DrivenLibrary lib;
    fs::path folder = lib.home.path / "photos";
    std::optional<Remote> remote;

    bool start(const fs::path& original, std::string_view extension, int count) {
        std::string paths;
        for (int i = 0; i < count; ++i) {
            const fs::path copy = folder / fmt::format("P_{:02}.{}", i, extension);
            fs::copy_file(original, copy);
            std::ofstream(copy, std::ios::app | std::ios::binary) << "copy " << i;
            paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", copy.string());
        }
        const std::string added =
            lib.drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n");
        if (added.find("\"error\"") != std::string::npos) return false;
        remote.emplace(lib);
        if (!remote->client) return false;
        remote->ok("app.memoryBudget", fmt::format(R"({{"mb":{}}})", kBudgetMiB));
        const auto deadline = std::chrono::steady_clock::now() + kSettleAtMost;
        std::uint64_t last = testing::status_bytes(pid(), "VmRSS");
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kSettleLook);
            const std::uint64_t now = testing::status_bytes(pid(), "VmRSS");
            if ((now > last ? now - last : last - now) < kSettled) break;
            last = now;
        }
        return true;
    }
    pid_t pid() const { return remote->program->pid(); }

    // Builds the previews of every photo and checks the resident high-water mark during the build.
    void build_within_budget(int count) {
        const std::uint64_t before = testing::status_bytes(pid(), "VmRSS");
        ASSERT_GT(before, 0U);
        ASSERT_TRUE(testing::reset_high_water(pid()));
        std::string ids;
        for (int i = 1; i <= count; ++i) ids += fmt::format("{}{}", i == 1 ? "" : ",", i);
        const auto started = std::chrono::steady_clock::now();
        const json::Value done =
            remote->ok("library.buildPreviews", fmt::format(R"({{"ids":[{}],"wait":true}})", ids));
        const auto took = std::chrono::steady_clock::now() - started;
        const std::uint64_t peak = testing::status_bytes(pid(), "VmHWM");
        EXPECT_EQ(at(done, {"done"}), json::Value(static_cast<std::uint64_t>(count)))
            << json::to_string(done);
        EXPECT_EQ(at(done, {"failed"}), json::Value(std::uint64_t{0})) << json::to_string(done);
        // Under a sanitizer's heap the resident memory holds its shadow and its quarantine beside the
        // program's own, so the peak says nothing of the budget there.
        if constexpr (!base::kSanitizerHeap) {
            EXPECT_LE(peak, kBudgetMiB * kMiB + kAboveBudget)
                << "resident " << before / kMiB << " MiB before the build, peak " << peak / kMiB
                << " MiB under a budget of " << kBudgetMiB << " MiB; the build took "
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        }
        remote->quit();
    }
};

TEST(BudgetPeakProgram, BuildingThePreviewsOfManyPhonePhotosStaysWithinTheBudget) {
    Copies phones;
    const fs::path sample = testing::sample_dir() / kPhoneSample;
    if (!fs::exists(sample)) GTEST_SKIP() << "sample missing: " << sample;
    fs::create_directories(phones.folder);
    ASSERT_TRUE(phones.start(sample, "heic", kPhones));
    phones.build_within_budget(kPhones);
}

TEST(BudgetPeakProgram, BuildingThePreviewsOfManyBigRawsStaysWithinTheBudget) {
    Copies raws;
    const fs::path big = raws.lib.home.path / "big.dng";
    if (!testing::write_big_dng(big)) GTEST_SKIP() << "sample missing under " << testing::sample_dir();
    fs::create_directories(raws.folder);
    ASSERT_TRUE(raws.start(big, "dng", kRaws));
    raws.build_within_budget(kRaws);
}

}  // namespace
}  // namespace vm::app::budget_peak_program_test
