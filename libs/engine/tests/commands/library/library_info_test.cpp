// "library.info" in both forms, "library.compact" and "library.clearPreviews".
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <engine/session/session.hpp>
#include <filesystem>
#include <mutex>
#include <preview/disk_cache.hpp>
#include <preview/media_cache.hpp>
#include <preview/preview_cache.hpp>
#include <string>
#include <vector>

#include "../files/file_fixture.hpp"

namespace vm::engine {
namespace {

using file_tests::Scratch;

// The tests compare this list whole, so an extra key, a lacking key or a change in the order the
// object iterates them fails the comparison.
std::vector<std::string> keys_of(const json::Value& v) {
    std::vector<std::string> keys;
    for (const auto& [k, m] : v.as_object()) keys.push_back(k);
    return keys;
}

// Puts one decoded source and one rendered preview straight into the session's caches, with no
// photo file read or decoded. The images are freshly made at known sizes, 8 by 8 and 16 by 16, so
// that a test can work out the counts and bytes that "library.info" should report.
void fill_caches(Session& s) {
    preview::MediaCache& m = s.media();
    m.insert_source(
        catalog::PhotoId{1}, 0,
        preview::DecodedSource{
            std::nullopt, std::make_shared<raster::Image<raster::RgbF>>(raster::Image<raster::RgbF>(8, 8)),
            std::nullopt});
    // The generation is read in the same call that uses it, so the put is made against the cache's
    // current generation and is expected to be accepted.
    EXPECT_TRUE(m.previews()->put_at(
        m.previews()->generation(), preview::Hash128{1, 2},
        std::make_shared<raster::Image<raster::Rgba8>>(raster::Image<raster::Rgba8>(16, 16))));
}

TEST(LibraryInfo, AnInMemorySessionGivesFourKeysAndCannotCompact) {
    Session s;
    file_tests::add_photo(s, "/p/a.jpg");
    fill_caches(s);
    auto r = s.execute("library.info", json::Value());
    ASSERT_TRUE(r);
    EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"albums", "cache", "persistent", "photos"}));
    EXPECT_FALSE(r->find("persistent")->as_bool());
    EXPECT_EQ(r->find("photos")->as_u64(), 1U);
    const json::Value& cache = *r->find("cache");
    // With no library open there is no folder for cached files, so the disk part of the report is
    // null instead of an object with zero bytes.
    EXPECT_TRUE(cache.find("disk")->is_null());
    EXPECT_EQ(cache.find("renderedInMemory")->as_u64(), 1U);
    EXPECT_EQ(cache.find("sourcesInMemory")->as_u64(), 1U);
    // An RgbF pixel takes 12 bytes, three floats of 4, so the 8 by 8 image accounts for 768 bytes;
    // with the 640 added to it the report must say 1408.
    EXPECT_EQ(cache.find("sourceBytes")->as_u64(), 640U + 12U * 8U * 8U);

    ASSERT_TRUE(s.execute("library.clearPreviews", json::Value()));
    auto cleared = s.execute("library.info", json::Value());
    ASSERT_TRUE(cleared);
    // Clearing drops the decoded sources as well as the rendered previews, and the byte totals
    // have to follow the counts down to zero.
    for (const char* key : {"renderedInMemory", "renderedBytes", "sourcesInMemory", "sourceBytes"})
        EXPECT_EQ(cleared->find("cache")->find(key)->as_u64(), 0U) << key;
}

TEST(LibraryInfo, AnOpenLibraryReportsItsJournalAndCompactStartsTheLogOver) {
    Scratch dir;
    Session s;
    ASSERT_TRUE(s.open_library(dir.root / "Lib.vmlx"));
    const auto id = file_tests::add_photo(s, "/p/a.jpg");
    // The photo is persisted before the report is read, because the checks below expect records in
    // the log and no unsaved operations.
    ASSERT_TRUE(s.persist());
    fill_caches(s);
    // Cached previews reach the disk in the background. Without this wait the report could be
    // taken before the file exists, and the check for more than 0 bytes would fail now and then.
    s.media().previews()->wait_for_writes();

    auto r = s.execute("library.info", json::Value());
    ASSERT_TRUE(r);
    // An open library adds twelve keys to the four that an in-memory session gives.
    EXPECT_EQ(keys_of(*r),
              (std::vector<std::string>{"albums", "cache", "forgotLocal", "lastError", "load", "logBytes",
                                        "logRecords", "path", "persistence", "persistent", "photos", "seq",
                                        "settingsWarnings", "snapshotSeq", "unsavedError", "unsavedOps"}));
    EXPECT_EQ(r->find("path")->as_string(), (dir.root / "Lib.vmlx").string());
    EXPECT_GT(r->find("logRecords")->as_u64(), 0U);
    EXPECT_EQ(r->find("unsavedOps")->as_u64(), 0U);
    EXPECT_TRUE(r->find("unsavedError")->is_null());
    EXPECT_TRUE(r->find("lastError")->is_null());
    EXPECT_TRUE(r->find("load")->find("created")->as_bool());
    EXPECT_EQ(r->find("forgotLocal")->find("forgotten")->as_u64(), 0U);
    EXPECT_FALSE(r->find("persistence")->find("snapshotRunning")->as_bool());
    const json::Value& disk = *r->find("cache")->find("disk");
    // The checks that follow dereference members of this object, so the test stops here if the
    // disk part is null.
    ASSERT_TRUE(disk.is_object());
    EXPECT_EQ(disk.find("path")->as_string(), (dir.root / "Lib.vmlx" / "thumbs").string());
    EXPECT_GT(disk.find("bytes")->as_u64(), 0U);

    ASSERT_TRUE(s.execute("library.compact", json::Value()));
    auto after = s.execute("library.info", json::Value());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->find("logRecords")->as_u64(), 0U);
    // After a compaction the snapshot reaches the newest sequence number, which is why the log can
    // be empty without losing a change.
    EXPECT_EQ(after->find("snapshotSeq")->as_u64(), after->find("seq")->as_u64());

    ASSERT_TRUE(s.execute("library.clearPreviews", json::Value()));
    auto cleared = s.execute("library.info", json::Value());
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->find("cache")->find("disk")->find("bytes")->as_u64(), 0U);

    // During a drag the queued changes are written, but no snapshot.
    s.select(Selection::single(id));
    ASSERT_TRUE(s.begin_interaction("Exposure"));
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::SetRating{id, 2}}));
    auto refused = s.execute("library.compact", json::Value());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "can't compact during an interaction");
    auto during = s.execute("library.info", json::Value());
    ASSERT_TRUE(during);
    // The compaction above left 0 records, so this 1 is the rating. A compaction that had gone
    // ahead would have left 0 again.
    EXPECT_EQ(during->find("logRecords")->as_u64(), 1U);
}

// "library.clearPreviews" answers while the cached files are still being deleted (the deletion held here
// on its thread): the cache shows none of them and counts no byte of them, and once the deletion has run
// every one of them is gone.
TEST(LibraryInfo, ClearPreviewsAnswersBeforeTheFilesAreDeleted) {
    constexpr std::uint64_t kFiles = 400;
    Scratch dir;
    Session s;
    ASSERT_TRUE(s.open_library(dir.root / "Lib.vmlx"));
    preview::PreviewCache& cache = *s.media().previews();
    ASSERT_NE(cache.disk(), nullptr);
    // The first half of the key is the loop index, so the 400 keys are distinct and each preview
    // gets a file of its own.
    for (std::uint64_t i = 0; i < kFiles; ++i)
        EXPECT_TRUE(cache.put_at(
            cache.generation(), preview::Hash128{i, i * 7 + 1},
            std::make_shared<raster::Image<raster::Rgba8>>(raster::Image<raster::Rgba8>(16, 16))));
    const std::filesystem::path folder = cache.disk()->dir();
    // Counts the files by walking the folder itself, not by asking the cache, so that the test can
    // tell what the cache reports from what is still on the disk.
    const auto jpegs = [&] {
        std::uint64_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            n += e.path().extension() == ".jpg";
        return n;
    };
    ASSERT_EQ(jpegs(), kFiles);

    // The hook below uses these by reference from the deletion thread: held says that the thread
    // has arrived, release lets it go on.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    // The hook must be in place before the command runs, or the deletion could finish before the
    // test has looked at the files.
    preview::detail::set_before_clear_delete([&] {
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    auto answer = s.execute("library.clearPreviews", json::Value());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    {
        std::unique_lock lock(m);
        // The wait has a limit, so a deletion that never starts fails the test instead of hanging
        // it.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }
    EXPECT_EQ(jpegs(), kFiles);  // not deleted yet
    EXPECT_TRUE(cache.disk()->clearing().has_value());
    auto info = s.execute("library.info", json::Value());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->find("cache")->find("disk")->find("bytes")->as_u64(), 0U);
    // This is the key stored for index 1, as 1 * 7 + 1 is 8. Its file is still in the folder, yet
    // the lookup must miss.
    EXPECT_EQ(cache.get(preview::Hash128{1, 8}), nullptr);
    {
        // The flag is set under the mutex, so the deletion thread can't test it, find it false and
        // then sleep through the notification.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // The deletion is waited out before the hook is removed, since the hook runs on that thread
    // and uses this test's locals.
    cache.disk()->wait_for_clearing();
    preview::detail::set_before_clear_delete({});
    EXPECT_EQ(jpegs(), 0U);
    EXPECT_FALSE(cache.disk()->clearing().has_value());
}

}  // namespace
}  // namespace vm::engine
