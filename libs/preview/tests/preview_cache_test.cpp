#include <fmt/format.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <atomic>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <preview/preview_cache.hpp>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace vm::preview {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace preview_cache_test {
namespace {

namespace fs = std::filesystem;

Hash128 key_of(std::string_view text) {
    return Hasher128().str(text).finish();
}

SharedRgba8 picture(std::uint64_t w, std::uint64_t h, std::uint8_t value = 100) {
    auto p = std::make_shared<raster::Image<raster::Rgba8>>(w, h);
    for (auto& px : p->pixels) px = {value, value, value, 255};
    return p;
}

TEST(PreviewCache, MemoryTierChargesAndEvicts) {
    auto cache = PreviewCache::memory(10'000);
    EXPECT_EQ(cache->get(key_of("none")), nullptr);
    const auto g = cache->generation();
    EXPECT_EQ(g, 0u);
    EXPECT_TRUE(cache->put_at(g, key_of("a"), picture(10, 10)));  // 464 bytes
    EXPECT_TRUE(cache->put_at(g, key_of("b"), picture(10, 10)));
    EXPECT_EQ(cache->mem_usage(), (std::pair<std::size_t, std::size_t>{2, 928}));
    // Replacing a key charges only the new picture.
    EXPECT_TRUE(cache->put_at(g, key_of("a"), picture(20, 10)));
    EXPECT_EQ(cache->mem_usage(), (std::pair<std::size_t, std::size_t>{2, 464 + 864}));
    // A picture larger than the limit evicts every other one and stays until the next insert.
    EXPECT_TRUE(cache->put_at(g, key_of("big"), picture(100, 100)));
    EXPECT_EQ(cache->mem_usage().first, 1u);
    EXPECT_NE(cache->get(key_of("big")), nullptr);
    EXPECT_TRUE(cache->put_at(g, key_of("c"), picture(10, 10)));
    EXPECT_EQ(cache->get(key_of("big")), nullptr);
    // Readers share the stored picture.
    EXPECT_EQ(cache->get(key_of("c")), cache->get(key_of("c")));
}

TEST(PreviewCache, SetMemBudgetEvictsOldestFirstAtOnce) {
    auto cache = PreviewCache::memory(1'000'000);
    for (const char* k : {"a", "b", "c"}) EXPECT_TRUE(cache->put_at(0, key_of(k), picture(10, 10)));
    ASSERT_NE(cache->get(key_of("a")), nullptr);  // b is the oldest now
    cache->set_mem_budget(1'000'000);
    EXPECT_EQ(cache->mem_usage().first, 3u);
    cache->set_mem_budget(2 * 464);
    EXPECT_EQ(cache->get(key_of("b")), nullptr);
    EXPECT_NE(cache->get(key_of("a")), nullptr);
    EXPECT_NE(cache->get(key_of("c")), nullptr);
    EXPECT_EQ(cache->oldest_tick().has_value(), true);
    EXPECT_EQ(cache->evict_oldest(), std::optional<std::size_t>(464));
}

TEST(PreviewCache, AStaleGenerationNeitherReadsNorStores) {
    test::TempDir dir;
    auto cache = PreviewCache::with_disk(1'000'000, dir.path(), 1 << 30, nullptr);
    const auto before = cache->generation();
    EXPECT_TRUE(cache->put_at(before, key_of("kept"), picture(8, 8)));
    cache->clear();
    const auto after = cache->generation();
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(cache->get_at(after, key_of("kept")), nullptr);  // clear removed memory and disk
    EXPECT_TRUE(cache->put_at(before, key_of("stale"), picture(8, 8)));
    PreviewCache::put_deferred_at(cache, before, key_of("stale deferred"), picture(8, 8));
    cache->wait_for_writes();
    EXPECT_EQ(cache->mem_usage().first, 0u);
    EXPECT_TRUE(DiskCache::scan(dir.path()).empty());
    EXPECT_TRUE(cache->put_at(after, key_of("fresh"), picture(8, 8)));
    EXPECT_NE(cache->get_at(after, key_of("fresh")), nullptr);
    EXPECT_EQ(cache->get_at(before, key_of("fresh")), nullptr);
}

TEST(PreviewCache, RetiredCacheDoesNothingAndKeepsItsFiles) {
    test::TempDir dir;
    auto cache = PreviewCache::with_disk(1'000'000, dir.path(), 1 << 30, nullptr);
    EXPECT_TRUE(cache->put_at(0, key_of("a"), picture(8, 8)));
    cache->retire();
    EXPECT_EQ(cache->generation(), PreviewCache::kRetired);
    EXPECT_EQ(cache->get(key_of("a")), nullptr);
    EXPECT_TRUE(cache->put_at(0, key_of("b"), picture(8, 8)));
    EXPECT_TRUE(cache->put_at(PreviewCache::kRetired, key_of("c"), picture(8, 8)));
    EXPECT_EQ(cache->mem_usage().first, 0u);
    cache->clear();
    EXPECT_EQ(cache->generation(), PreviewCache::kRetired);
    EXPECT_EQ(DiskCache::scan(dir.path()).size(), 1u);
}

TEST(PreviewCache, ADiskHitComesBackIntoMemory) {
    test::TempDir dir;
    auto writer = PreviewCache::with_disk(1'000'000, dir.path(), 1 << 30, nullptr);
    EXPECT_TRUE(writer->put_at(0, key_of("a"), picture(16, 16, 180)));
    auto reader = PreviewCache::with_disk(1'000'000, dir.path(), 1 << 30, nullptr);
    EXPECT_EQ(reader->mem_usage().first, 0u);
    const auto first = reader->get(key_of("a"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 16u);
    EXPECT_NEAR(first->pixels[0].r, 180, 2);
    EXPECT_EQ(reader->mem_usage().first, 1u);
    EXPECT_EQ(reader->disk()->counters().hits, 1u);
    EXPECT_EQ(reader->get(key_of("a")), first);  // a memory hit: the same shared picture
    EXPECT_EQ(reader->disk()->counters().hits, 1u);
}

int writer_threads() {
    int n = 0;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "vm-preview-writ";
    }
    return n;
}

TEST(PreviewCache, DeferredStoresShareOneWriterThread) {
    // New threads take their creator's name: with the data-parallel pool held to one thread, the writer's
    // encoding starts no pool workers under the writer's name, so every thread counted is a writer.
    oneapi::tbb::global_control one_thread(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    test::TempDir dir;
    auto cache = PreviewCache::with_disk(64 << 20, dir.path(), 1 << 30, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watcher([&] {
        while (!done) {
            most = std::max(most.load(), writer_threads());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    constexpr int kStores = 200;
    for (int i = 0; i < kStores; ++i)
        PreviewCache::put_deferred_at(cache, 0, key_of(std::to_string(i)), picture(128, 128));
    // Every store is in memory at once.
    EXPECT_EQ(cache->mem_usage().first, static_cast<std::size_t>(kStores));
    cache->wait_for_writes();
    done = true;
    watcher.join();
    // One writer at work at a time; a writer that has just found the queue empty may still be ending while
    // the next store starts the next one, so two can be seen for a moment (a thread per store shows many).
    EXPECT_LE(most.load(), 2);
    // Waiting stores beyond the bound were dropped from the queue, the latest ones written.
    const auto files = DiskCache::scan(dir.path());
    EXPECT_GE(files.size(), PreviewCache::kMaxPendingWrites);
    EXPECT_TRUE(fs::exists(cache->disk()->path(key_of(std::to_string(kStores - 1)))));
}

TEST(PreviewCache, ADeferredWriteQueuedBeforeAClearIsNotWritten) {
    test::TempDir dir;
    auto cache = PreviewCache::with_disk(64 << 20, dir.path(), 1 << 30, nullptr);
    for (int i = 0; i < 50; ++i)
        PreviewCache::put_deferred_at(cache, 0, key_of(std::to_string(i)), picture(256, 256));
    cache->clear();
    cache->wait_for_writes();
    EXPECT_TRUE(DiskCache::scan(dir.path()).empty());
}

// A fault in the disk writer ends that writer: it is logged, its waiting stores are dropped (their
// pictures stay in memory), waiting for the writes returns, and the next deferred store is written.
TEST(PreviewCache, AFaultInTheDiskWriterIsGuarded) {
    test::TempDir dir;
    auto cache = PreviewCache::with_disk(64 << 20, dir.path(), 1 << 30, nullptr);
    std::mutex logged_mutex;
    std::vector<std::string> logged;
    base::log::set_sink({[](base::log::Level, std::string_view) { return true; },
                         [&](base::log::Level level, std::string_view target, std::string_view message) {
                             std::lock_guard lock(logged_mutex);
                             if (level == base::log::Level::Error)
                                 logged.push_back(fmt::format("{} {}", target, message));
                         }});
    detail::set_before_deferred_write([](const Hash128& key) {
        if (key == key_of("faulty")) base::fault("encoder state broken");
    });
    PreviewCache::put_deferred_at(cache, 0, key_of("faulty"), picture(64, 64));
    cache->wait_for_writes();
    detail::set_before_deferred_write({});
    base::log::set_sink({});
    EXPECT_FALSE(fs::exists(cache->disk()->path(key_of("faulty"))));
    EXPECT_NE(cache->get(key_of("faulty")), nullptr);
    EXPECT_EQ(logged, std::vector<std::string>{"velmora_preview preview cache: the disk writer failed: "
                                               "encoder state broken"});
    PreviewCache::put_deferred_at(cache, 0, key_of("after"), picture(64, 64));
    cache->wait_for_writes();
    EXPECT_TRUE(fs::exists(cache->disk()->path(key_of("after"))));
}

// Readers, writers, deferred writers and clears at once: every picture read is the one stored under its
// key (disk tier included), and once the last clear has run, stores of older generations leave nothing.
TEST(PreviewCache, ConcurrentUseKeepsKeysAndGenerationsApart) {
    test::TempDir dir;
    auto cache = PreviewCache::with_disk(8 * 464, dir.path(), 1 << 30, nullptr);  // room for 8 of the 32 keys
    constexpr int kKeys = 32, kOps = 300;
    std::atomic<int> wrong{0}, clears{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kOps; ++i) {
                const int k = (i * 7 + t * 13) % kKeys;
                const auto key = key_of(std::to_string(k));
                const auto g = cache->generation();
                switch ((i + t) % 5) {
                    case 0:
                        EXPECT_TRUE(cache->put_at(g, key, picture(10, 10, static_cast<std::uint8_t>(k * 7))));
                        break;
                    case 1:
                        PreviewCache::put_deferred_at(cache, g, key,
                                                      picture(10, 10, static_cast<std::uint8_t>(k * 7)));
                        break;
                    case 4:
                        if (t == 0 && i % 50 == 4) {
                            cache->clear();
                            ++clears;
                            break;
                        }
                        [[fallthrough]];
                    default:
                        if (auto p = cache->get_at(g, key); p && std::abs(p->pixels[0].r - k * 7) > 2)
                            ++wrong;
                }
            }
        });
    for (auto& th : threads) th.join();
    cache->wait_for_writes();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(cache->generation(), static_cast<std::uint64_t>(clears.load()));
    cache->clear();
    const auto g = cache->generation();
    PreviewCache::put_deferred_at(cache, g - 1, key_of("late"), picture(10, 10));
    EXPECT_TRUE(cache->put_at(g - 1, key_of("late"), picture(10, 10)));
    cache->wait_for_writes();
    EXPECT_EQ(cache->mem_usage().first, 0u);
    EXPECT_TRUE(DiskCache::scan(dir.path()).empty());
}

}  // namespace
}  // namespace preview_cache_test
}  // namespace vm::preview
