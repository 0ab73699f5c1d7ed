// The program's resident high-water mark while it opens a library whose snapshot file is large against
// what the open catalog holds, read from /proc while the built program runs without a window: the open's
// peak, the snapshot's mapped pages included, stays near the resident size once the library is open.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <base/sanitizers.hpp>
#include <catalog/catalog.hpp>
#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <catalog/model.hpp>
#include <cstdint>
#include <filesystem>
#include <json/value.hpp>
#include <memory>
#include <string>
#include <vector>

#include "big_raw.hpp"
#include "driven_library.hpp"

namespace vm::app::open_peak_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Photos whose history steps all hold the same settings: each step's settings are written out in the
// snapshot, while the open catalog holds one shared copy of them, so the file is several times what the
// records take once read.
constexpr std::uint64_t kPhotos = 60'000;
constexpr std::size_t kSteps = 3;
// The open's resident peak may be this much above the resident size after it.
constexpr double kPeakOverAfter = 1.25;

// A snapshot of kPhotos photos at sequence 1 in `dir`; its size in bytes, or 0.
std::uint64_t write_snapshot(const fs::path& dir) {
    catalog::Catalog cat;
    for (std::uint64_t i = 1; i <= kPhotos; ++i) {
        const catalog::PhotoId id{i};
        catalog::Photo photo = catalog::Photo::make(
            id, catalog::Source::file(fmt::format("{}/photos/IMG_{:06}.jpg", dir.parent_path().string(), i)),
            fmt::format("IMG_{:06}.jpg", i), "jpeg", 6000, 4000, "2026-05-01T10:00:00");
        photo.history.assign(kSteps, catalog::HistoryStep{"Exposure", photo.develop});
        cat.photos.emplace(id, std::make_shared<catalog::Photo>(std::move(photo)));
    }
    cat.next_photo = kPhotos + 1;
    fs::create_directories(dir);
    catalog::FsStore store(dir);
    auto written = catalog::journal::store_snapshot(store, 1, cat);
    return written ? *written : 0;
}

TEST(OpenPeakProgram, OpeningALibraryWithALargeSnapshotPeaksNearWhatItHoldsAfterward) {
    testing::DrivenLibrary lib;
    const std::uint64_t snapshot_bytes = write_snapshot(lib.dir);
    ASSERT_GT(snapshot_bytes, 0U);
    Remote remote(lib);
    ASSERT_TRUE(remote.client);
    // The reply comes once the library is open.
    const json::Value info = remote.ok("library.info");
    ASSERT_NE(info.find("photos"), nullptr) << json::to_string(info);
    EXPECT_EQ(info.find("photos")->as_u64(), kPhotos);
    const std::uint64_t peak = testing::status_bytes(remote.program->pid(), "VmHWM");
    const std::uint64_t after = testing::status_bytes(remote.program->pid(), "VmRSS");
    ASSERT_GT(after, 0U);
    // The file is large against the open program: holding it all at once would show in the peak.
    ASSERT_GT(static_cast<double>(snapshot_bytes), (kPeakOverAfter - 1) * 2 * static_cast<double>(after))
        << "snapshot " << snapshot_bytes / kMiB << " MiB, resident " << after / kMiB << " MiB";
    // Under a sanitizer's heap the resident memory holds its shadow and its quarantine beside the
    // program's own, so the peak says nothing of the open's reading there.
    if constexpr (!base::kSanitizerHeap) {
        EXPECT_LE(static_cast<double>(peak), kPeakOverAfter * static_cast<double>(after))
            << "peak " << peak / kMiB << " MiB, resident " << after / kMiB << " MiB after the open of a "
            << snapshot_bytes / kMiB << " MiB snapshot";
    }
    remote.quit();
}

}  // namespace
}  // namespace vm::app::open_peak_program_test
