// Clear Preview Cache on a library with many cached files: the command answers within its frame, the
// files are deleted off the frame thread with their progress on screen, and no frame waits for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <preview/disk_cache.hpp>
#include <preview/media_cache.hpp>
#include <preview/preview_cache.hpp>
#include <stdexcept>
#include <string>
#include <ui/shell/control.hpp>

#include "app_frames.hpp"

namespace vm::ui::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Enough files that deleting them in one frame takes far longer than a frame.
constexpr int kFiles = 40000;
constexpr auto kWait = std::chrono::seconds(120);
// A frame on a loaded machine; one that deleted the files would take seconds.
constexpr double kLoadedFrameMs = 200.0;

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "vm-clear-previews-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::unique_ptr<engine::Session> library(const fs::path& dir) {
    auto s = std::make_unique<engine::Session>();
    if (!s->open_library(dir / "lib.vmlx")) throw std::runtime_error("open_library");
    return s;
}

// `n` small files under the disk cache's names, as many renders would leave them.
void fill(preview::DiskCache& disk, int n) {
    for (int i = 0; i < n; ++i) {
        const fs::path file = disk.path(preview::Hash128{
            static_cast<std::uint64_t>(i) * 0x9e3779b97f4a7c15ULL, static_cast<std::uint64_t>(i)});
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "cached preview " << i;
    }
}

std::uint64_t files_under(const fs::path& dir) {
    std::uint64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

double frame_ms(testing::AppFrames& f) {
    const auto started = Clock::now();
    f.frame();
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

TEST(PreviewClearing, ClearPreviewCacheHoldsNoFrameAndShowsItsProgress) {
    Folder dir;
    testing::AppFrames f(library(dir.path));
    preview::DiskCache& disk = *f.s().media().previews()->disk();
    fill(disk, kFiles);
    ASSERT_EQ(files_under(disk.dir()), static_cast<std::uint64_t>(kFiles));

    // The deletion waits on its thread until the frames have shown it running.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    preview::detail::set_before_clear_delete([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
    });
    auto [tx, rx] = base::channel<ControlRequest>();
    f.app.with_control(std::move(rx));
    double before = 0.0;
    for (int i = 0; i < 5; ++i) before = std::max(before, frame_ms(f));

    json::Value p = json::Value::object();
    p.set("command", "library.clearPreviews");
    p.set("params", json::Value::object());
    auto [request, reply] = ControlRequest::make("command", std::move(p));
    ASSERT_TRUE(tx.send(std::move(request)));
    double longest = frame_ms(f);
    const auto answer = reply.try_recv();
    ASSERT_TRUE(answer) << "no answer within the frame";
    EXPECT_EQ(json::to_string(answer->value), R"({"ok":true,"result":null})");
    EXPECT_EQ(disk.size(), 0U);
    EXPECT_EQ(files_under(disk.dir()), static_cast<std::uint64_t>(kFiles));  // not deleted yet
    longest = std::max(longest, frame_ms(f));
    EXPECT_TRUE(f.rect("progress:clearPreviews").has_value()) << "no progress on screen";
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();

    const auto done_by = Clock::now() + kWait;
    while (disk.clearing() && Clock::now() < done_by) longest = std::max(longest, frame_ms(f));
    preview::detail::set_before_clear_delete({});
    ASSERT_FALSE(disk.clearing().has_value()) << "the files were not deleted in time";
    EXPECT_EQ(files_under(disk.dir()), 0U);
    f.frames(2);
    EXPECT_FALSE(f.rect("progress:clearPreviews").has_value());
    EXPECT_LE(longest, std::max(2.0 * before, kLoadedFrameMs)) << "longest frame before: " << before << " ms";
    std::printf("longest frame while %d cached files were deleted: %.1f ms (before: %.1f ms)\n", kFiles,
                longest, before);
}

}  // namespace
}  // namespace vm::ui::shell
