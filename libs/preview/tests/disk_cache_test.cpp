#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <preview/disk_cache.hpp>
#include <thread>

#include "temp_dir.hpp"
#include "test_files.hpp"

namespace vm::preview {
namespace {

namespace fs = std::filesystem;

Hash128 key_of(std::string_view text) {
    return Hasher128().str(text).finish();
}

// A picture with some structure, so that its JPEG is not trivially small.
raster::Image<raster::Rgba8> gradient(std::uint64_t w, std::uint64_t h, std::uint8_t seed = 0) {
    return raster::Image<raster::Rgba8>::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        return raster::Rgba8{static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
                             static_cast<std::uint8_t>((x + y + seed) & 0xFF), 7};
    });
}

void set_mtime(const fs::path& p, int seconds_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

TEST(DiskCache, IsCacheFile) {
    const std::string stem = "ab" + std::string(30, '0');
    const struct {
        const char* folder;
        std::string file;
        bool accepted;
    } rows[] = {
        {"ab", stem + ".jpg", true},
        {"ab", stem + ".tmpThreadId7", true},
        {"ab", stem + ".tmpThreadId12a9f", true},
        {"AB", "AB" + std::string(30, '0') + ".jpg", false},
        {"ab", "aB" + std::string(30, '0') + ".jpg", false},
        {"ab", "ab" + std::string(29, '0') + ".jpg", false},
        {"ab", "ab" + std::string(31, '0') + ".jpg", false},
        {"ab", "cd" + std::string(30, '0') + ".jpg", false},
        {"ab", stem + ".jpeg", false},
        {"ab", stem + ".tmp-1", false},
        {"ab", stem + ".tmp", false},
        {"ab", stem, false},
        {"ab", stem + ".jpg.tmpThreadId1", false},
        {"abc", "abc" + std::string(29, '0') + ".jpg", false},
        {"ag", "ag" + std::string(30, '0') + ".jpg", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(disk::is_cache_file(r.folder, r.file), r.accepted) << r.folder << "/" << r.file;
}

TEST(DiskCache, KeysSharingTheirFirstTwoDigitsShareAFolder) {
    DiskCache cache("/c", 1000);
    const Hash128 a = *Hash128::parse("ab000000000000000000000000000001");
    const Hash128 b = *Hash128::parse("ab0000000000000000000000000000ff");
    EXPECT_EQ(cache.path(a), fs::path("/c/ab/ab000000000000000000000000000001.jpg"));
    EXPECT_EQ(cache.path(a).parent_path(), cache.path(b).parent_path());
}

TEST(DiskCache, RoundTripWithinJpegErrorAlphaOpaque) {
    test::TempDir dir;
    DiskCache cache(dir.path(), 1 << 30);
    const auto image = gradient(200, 120);
    EXPECT_TRUE(cache.put(key_of("a"), image));
    ASSERT_TRUE(fs::exists(cache.path(key_of("a"))));
    const auto back = cache.get(key_of("a"));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, 200u);
    ASSERT_EQ(back->height, 120u);
    double err = 0;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        EXPECT_EQ(back->pixels[i].a, 255);
        err += std::abs(back->pixels[i].g - image.pixels[i].g);
    }
    EXPECT_LT(err / static_cast<double>(image.pixels.size()), 3.0);
    EXPECT_EQ(cache.counters().hits, 1u);
    EXPECT_EQ(cache.counters().writes, 1u);
    EXPECT_EQ(cache.size(), fs::file_size(cache.path(key_of("a"))));
}

// The reader gives exactly what djpeg gives for real JPEGs (baseline, progressive), with alpha 255.
TEST(DiskCache, ReadsRealJpegsAsDjpegDoes) {
    for (const char* name : {"jpeg/IMG_5910.jpg", "jpeg/immich_portrait_mwg_faces.jpg"}) {
        const auto path = test::samples_root() / name;
        const auto bytes = test::read_file(path);
        if (!bytes) GTEST_SKIP() << "sample missing: " << name;
        const auto ppm = test::run({"djpeg", "-ppm", path.string()});
        if (!ppm) GTEST_SKIP() << "djpeg not available (libjpeg-turbo-progs)";
        const auto image = disk::decode_jpeg(*bytes);
        ASSERT_TRUE(image) << name;
        const std::string header = fmt::format("P6\n{} {}\n255\n", image->width, image->height);
        ASSERT_TRUE(ppm->starts_with(header)) << name;
        ASSERT_EQ(ppm->size(), header.size() + image->pixels.size() * 3) << name;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < image->pixels.size(); ++i) {
            const auto* rgb = reinterpret_cast<const std::uint8_t*>(ppm->data() + header.size() + 3 * i);
            const auto p = image->pixels[i];
            differ += p.r != rgb[0] || p.g != rgb[1] || p.b != rgb[2] || p.a != 255;
        }
        EXPECT_EQ(differ, 0u) << name;
    }
}

// The folder holding the cache's folder is gone (a library folder removed while open): nothing is
// written and no folder made, and the write says so.
TEST(DiskCache, AWriteMakesNoFolderAboveTheCachesOwn) {
    test::TempDir dir;
    const fs::path library = dir.path() / "gone.vmlx";
    DiskCache cache(library / "thumbs", 1 << 30);
    const auto refused = cache.put(key_of("a"), gradient(16, 16));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with((library / "thumbs").string() + ": ")) << refused.error();
    EXPECT_FALSE(fs::exists(library));
    EXPECT_EQ(cache.counters().writes, 0u);
    fs::create_directory(library);
    EXPECT_TRUE(cache.put(key_of("a"), gradient(16, 16)));
    EXPECT_TRUE(fs::exists(cache.path(key_of("a"))));
}

TEST(DiskCache, ImagesOfSideZeroOrWiderThanTheFormatAreNotWritten) {
    test::TempDir dir;
    DiskCache cache(dir.path(), 1 << 30);
    EXPECT_FALSE(cache.put(key_of("empty"), raster::Image<raster::Rgba8>(0, 5)));
    EXPECT_FALSE(cache.put(key_of("wide"), raster::Image<raster::Rgba8>(65536, 1)));
    EXPECT_FALSE(fs::exists(cache.path(key_of("empty"))));
    EXPECT_FALSE(fs::exists(cache.path(key_of("wide"))));
    EXPECT_EQ(cache.counters().writes, 0u);
}

TEST(DiskCache, AWriteOverTheBudgetPrunesTo80PercentOldestFirstAndReadsCountAsRecent) {
    test::TempDir dir;
    DiskCache cache(dir.path(), 1 << 30);
    std::vector<Hash128> keys;
    for (int i = 0; i < 5; ++i) {
        keys.push_back(key_of("k" + std::to_string(i)));
        EXPECT_TRUE(cache.put(keys.back(), gradient(64, 64, static_cast<std::uint8_t>(i))));
        set_mtime(cache.path(keys.back()), 100 - i * 10);  // k0 oldest
    }
    ASSERT_TRUE(cache.get(keys[0]));  // k0 touched: now the most recent
    std::uint64_t file = fs::file_size(cache.path(keys[1]));
    // Room for about five files: the sixth write goes over and prunes to 80 %: the oldest are dropped.
    cache.set_budget(cache.size() + file / 2);
    EXPECT_TRUE(cache.put(key_of("k5"), gradient(64, 64, 5)));
    const std::uint64_t target = cache.budget() / 5 * 4;
    EXPECT_LE(cache.size(), target);
    EXPECT_TRUE(fs::exists(cache.path(keys[0])));
    EXPECT_TRUE(fs::exists(cache.path(key_of("k5"))));
    EXPECT_FALSE(fs::exists(cache.path(keys[1])));
    EXPECT_FALSE(fs::exists(cache.path(keys[2])));
    std::uint64_t on_disk = 0;
    for (const auto& f : DiskCache::scan(dir.path())) on_disk += f.length;
    EXPECT_EQ(on_disk, cache.size());
}

TEST(DiskCache, ABudgetOfZeroEmptiesTheFolderOnEveryWrite) {
    test::TempDir dir;
    DiskCache cache(dir.path(), 0);
    EXPECT_TRUE(cache.put(key_of("a"), gradient(16, 16)));
    EXPECT_EQ(cache.counters().writes, 1u);
    EXPECT_FALSE(fs::exists(cache.path(key_of("a"))));
    EXPECT_EQ(cache.size(), 0u);
}

TEST(DiskCache, ACorruptFileIsDeletedOnItsFirstReadAndCountsAsAMiss) {
    test::TempDir dir;
    DiskCache cache(dir.path(), 1 << 30);
    EXPECT_TRUE(cache.put(key_of("a"), gradient(64, 64)));
    const auto p = cache.path(key_of("a"));
    fs::resize_file(p, fs::file_size(p) / 2);  // cut inside the entropy-coded data
    EXPECT_FALSE(cache.get(key_of("a")));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(cache.get(key_of("a")));
    EXPECT_EQ(cache.counters().misses, 2u);
    EXPECT_EQ(cache.counters().hits, 0u);
}

TEST(DiskCache, ClearRemovesOnlyCacheFiles) {
    test::TempDir dir;
    DiskCache missing(dir / "absent", 100);
    missing.clear();
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_FALSE(fs::exists(dir / "absent"));

    DiskCache cache(dir.path(), 1 << 30);
    EXPECT_TRUE(cache.put(key_of("a"), gradient(16, 16)));
    const auto shard = cache.path(key_of("a")).parent_path();
    std::ofstream(shard / "notes.txt") << "keep";
    std::ofstream(dir / "top.jpg") << "keep";
    const auto leftover = shard / (key_of("a").text() + ".tmpThreadId3");
    std::ofstream(leftover) << "partial";
    cache.clear();
    EXPECT_FALSE(fs::exists(cache.path(key_of("a"))));
    EXPECT_FALSE(fs::exists(leftover));
    cache.wait_for_clearing();
    EXPECT_TRUE(fs::exists(shard / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "top.jpg"));
    EXPECT_EQ(cache.size(), 0u);
}

// A clear returns while its files are still being deleted, held here on the clearing thread: the cache
// reads none of them and reports no byte of them, new pictures are written and read where they always
// are, and once the deletion has run the cleared files are gone, the new ones and the other files kept.
TEST(DiskCache, AClearReturnsAtOnceAndDeletesItsFilesInTheBackground) {
    constexpr int kFiles = 300;
    test::TempDir dir;
    DiskCache cache(dir.path(), std::uint64_t{1} << 30);
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_TRUE(cache.put(key_of(std::to_string(i)), gradient(16, 16, static_cast<std::uint8_t>(i))));
        files.push_back(cache.path(key_of(std::to_string(i))));
    }
    const fs::path shard = files.front().parent_path();
    std::ofstream(shard / "notes.txt") << "keep";
    std::mutex m;
    std::condition_variable cv;
    bool release = false, held = false;
    detail::set_before_clear_delete([&] {
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    cache.clear();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }
    ASSERT_TRUE(cache.clearing().has_value());
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(DiskCache::scan(dir.path()).empty());
    // The cleared files still exist, out of the cache's reach.
    std::uint64_t waiting = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        waiting += e.path().extension() == ".jpg";
    EXPECT_EQ(waiting, static_cast<std::uint64_t>(kFiles));
    EXPECT_FALSE(cache.get(key_of("0")).has_value());
    EXPECT_TRUE(cache.put(key_of("new"), gradient(16, 16, 9)));
    EXPECT_TRUE(cache.get(key_of("new")).has_value());
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    cache.wait_for_clearing();
    detail::set_before_clear_delete({});
    EXPECT_FALSE(cache.clearing().has_value());
    for (const fs::path& f : files)
        if (f != cache.path(key_of("new"))) {
            EXPECT_FALSE(fs::exists(f)) << f;
        }
    EXPECT_TRUE(cache.get(key_of("new")).has_value());
    EXPECT_TRUE(fs::exists(shard / "notes.txt"));
    ASSERT_EQ(DiskCache::scan(dir.path()).size(), 1u);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("clearing-")) << e.path();
}

// A cleared folder that an ended program left behind is deleted by the next clear.
TEST(DiskCache, AClearDeletesWhatAnUnfinishedClearLeft) {
    test::TempDir dir;
    DiskCache cache(dir.path(), std::uint64_t{1} << 30);
    EXPECT_TRUE(cache.put(key_of("old"), gradient(16, 16)));
    const fs::path old = cache.path(key_of("old"));
    const fs::path left = dir / "clearing-0badc0de" / old.parent_path().filename();
    fs::create_directories(left);
    fs::rename(old, left / old.filename());
    EXPECT_TRUE(cache.put(key_of("b"), gradient(16, 16, 3)));
    cache.clear();
    cache.wait_for_clearing();
    EXPECT_FALSE(fs::exists(dir / "clearing-0badc0de"));
    EXPECT_FALSE(fs::exists(cache.path(key_of("b"))));
    EXPECT_EQ(cache.size(), 0u);
}

TEST(DiskCache, AWriteNeverFollowsALinkPlantedAtATemporaryName) {
    test::TempDir dir;
    DiskCache cache(dir / "thumbs", 1 << 30);
    const Hash128 key = key_of("a");
    const auto file = cache.path(key);
    fs::create_directories(file.parent_path());
    std::ofstream(dir / "victim") << "untouched";
    // Links at the temporary names of the first threads to write.
    for (int n = 1; n <= 64; ++n) {
        auto planted = file;
        planted.replace_extension("tmpThreadId" + std::to_string(n));
        fs::create_symlink(dir / "victim", planted);
    }
    EXPECT_TRUE(cache.put(key, gradient(32, 32)));
    std::ifstream in(dir / "victim");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "untouched");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_TRUE(cache.get(key));
}

}  // namespace
}  // namespace vm::preview
