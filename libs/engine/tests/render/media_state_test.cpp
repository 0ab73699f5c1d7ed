// The session's media cache and the library load whose folders it has: each load's folders are taken once,
// and a new thumbnail disk size reaches the cache only while it has that load's folders.
#include <gtest/gtest.h>

#include <cstdint>
#include <engine/render/media_state.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <preview/disk_cache.hpp>
#include <preview/media_cache.hpp>
#include <preview/preview_cache.hpp>
#include <utility>

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDiskMiB = std::uint64_t{1} << 20;

MediaFolders folders_in(const fs::path& library, std::uint64_t thumb_bytes) {
    MediaFolders folders;
    folders.smart_previews = library / "Smart Previews";
    folders.thumbs = library / "thumbs";
    folders.thumb_bytes = thumb_bytes;
    return folders;
}

class MediaStateTest : public ::testing::Test {
  protected:
    // The folder of the thumbnail disk tier the cache has, and its size; none: no disk tier.
    std::optional<std::pair<fs::path, std::uint64_t>> disk() {
        const preview::DiskCache* disk = state.cache().previews()->disk();
        if (!disk) return std::nullopt;
        return std::pair(disk->dir(), disk->budget());
    }

    // Library folders by name only: attaching and resizing write nothing into them.
    const fs::path a = "/libraries/A.vmlx";
    const fs::path b = "/libraries/B.vmlx";
    MediaState state;
};

// A load's folders are asked for and taken once; a later load takes its own, also those of the same folder
// opened again, in place of the earlier load's preview cache.
TEST_F(MediaStateTest, EachLibraryLoadAttachesItsFoldersOnce) {
    int asked = 0;
    const auto attach = [&](std::uint64_t load, const fs::path& library) {
        state.attach(load, [&] {
            ++asked;
            return folders_in(library, 64 * kDiskMiB);
        });
    };
    attach(1, a);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(state.cache().smart_dir(), a / "Smart Previews");
    EXPECT_EQ(disk(), std::pair(a / "thumbs", 64 * kDiskMiB));
    const std::shared_ptr<preview::PreviewCache> first = state.cache().previews();

    attach(1, a);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(state.cache().previews(), first);

    attach(2, a);
    EXPECT_EQ(asked, 2);
    EXPECT_NE(state.cache().previews(), first);
    EXPECT_EQ(disk(), std::pair(a / "thumbs", 64 * kDiskMiB));

    attach(3, b);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(state.cache().smart_dir(), b / "Smart Previews");
    EXPECT_EQ(disk(), std::pair(b / "thumbs", 64 * kDiskMiB));
}

// A resize reaches the cache only for the load it has the folders of: not before any load was attached,
// not for another load (one opened since, whose folders the cache takes with their size when it attaches).
TEST_F(MediaStateTest, ResizeReachesOnlyTheAttachedLoad) {
    state.resize(1, folders_in(a, 32 * kDiskMiB));
    EXPECT_EQ(disk(), std::nullopt);

    state.attach(1, [&] { return folders_in(a, 64 * kDiskMiB); });
    state.resize(2, folders_in(b, 32 * kDiskMiB));
    EXPECT_EQ(disk(), std::pair(a / "thumbs", 64 * kDiskMiB));

    state.resize(1, folders_in(a, 32 * kDiskMiB));
    EXPECT_EQ(disk(), std::pair(a / "thumbs", 32 * kDiskMiB));

    state.attach(2, [&] { return folders_in(b, 16 * kDiskMiB); });
    state.resize(1, folders_in(a, 8 * kDiskMiB));
    EXPECT_EQ(disk(), std::pair(b / "thumbs", 16 * kDiskMiB));
    state.resize(2, folders_in(b, 8 * kDiskMiB));
    EXPECT_EQ(disk(), std::pair(b / "thumbs", 8 * kDiskMiB));
}

}  // namespace
}  // namespace vm::engine
