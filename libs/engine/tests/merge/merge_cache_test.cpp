// The stages a merge dialog's previews keep between settings: a preview after a change equals a preview
// made from scratch, loads and aligns only what the change touches, reloads a photo file that changed,
// and workers that overlap load once, a cancelled maker carrying on for a worker that waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <engine/merge/merge_cache.hpp>
#include <engine/merge/merge_job.hpp>
#include <fstream>
#include <functional>
#include <json/value.hpp>
#include <same_bytes.hpp>
#include <thread>

#include "merge_fixture.hpp"

namespace vm::engine::merge {
namespace merge_cache_test {

using ::vm::merge::testkit::FileKind;
constexpr std::uint64_t kPreviewEdge = 256;

// Polls `done` until it holds, for at most ten seconds.
bool eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

bool go_on(float, std::string_view) {
    return true;
}

// What a preview shows or reports of an output.
void expect_same(const MergeOutput& a, const MergeOutput& b, const std::string& what) {
    ASSERT_TRUE(a.preview && b.preview) << what;
    EXPECT_EQ(a.preview->width, b.preview->width) << what;
    EXPECT_TRUE(test_support::same_bytes(a.preview->as_bytes(), b.preview->as_bytes())) << what;
    EXPECT_EQ(json::to_string(a.info), json::to_string(b.info)) << what;
    EXPECT_TRUE(test_support::same_bytes(a.dng, b.dng)) << what;
    EXPECT_EQ(a.crop, b.crop) << what;
}

class MergeCacheTest : public test_files::MergeLibrary {
  protected:
    MergeJob preview_job(const std::vector<catalog::PhotoId>& ids, MergeKind kind,
                         const std::function<void(MergeJob&)>& edit) {
        MergeOptions o;
        o.kind = kind;
        auto job = s->plan_merge(o, JobFlags{}, ids, true);
        EXPECT_TRUE(job) << (job ? "" : job.error().to_string());
        if (!job) return MergeJob{};
        job->preview_size = kPreviewEdge;
        job->read = [this](const std::string& p) {
            ++reads;
            return read_whole_file(p);
        };
        edit(*job);
        return *job;
    }
    std::atomic<int> reads{0};
};

TEST_F(MergeCacheTest, PreviewAfterAChangeEqualsAFreshPreview) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, -2.0, 2.0}, FileKind::Jpeg8, true);
    const auto cache = std::make_shared<MergeCache>();
    const auto kept = [&](MergeJob job) {
        job.cache = cache;
        return std::move(job).run(go_on);
    };
    ASSERT_TRUE(kept(preview_job(ids, MergeKind::Hdr, [](MergeJob&) {})));
    EXPECT_EQ(reads.load(), 3);
    EXPECT_EQ(cache->made(), 2u);  // the frames and the aligned bracket

    const struct {
        const char* what;
        std::function<void(MergeJob&)> edit;
        std::uint64_t made;  // values made anew
    } cases[] = {
        {"deghost medium", [](MergeJob& j) { j.options.hdr.deghost = ::vm::merge::hdr::Deghost::Medium; }, 0},
        {"deghost high with its overlay",
         [](MergeJob& j) {
             j.options.hdr.deghost = ::vm::merge::hdr::Deghost::High;
             j.show_overlay = true;
         },
         0},
        {"stacked", [](MergeJob& j) { j.stack = true; }, 0},
        {"no auto settings", [](MergeJob& j) { j.auto_settings = false; }, 0},
        {"not aligned", [](MergeJob& j) { j.options.hdr.align = false; }, 1},
        {"aligned again", [](MergeJob&) {}, 0},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = cache->made();
        auto after_change = kept(preview_job(ids, MergeKind::Hdr, c.edit));
        ASSERT_TRUE(after_change) << c.what << ": " << after_change.error();
        EXPECT_EQ(cache->made() - before, c.made) << c.what;
        auto fresh = preview_job(ids, MergeKind::Hdr, c.edit).run(go_on);
        ASSERT_TRUE(fresh) << c.what << ": " << fresh.error();
        expect_same(*after_change, *fresh, c.what);
    }
    EXPECT_EQ(reads.load(), 3 + 3 * static_cast<int>(std::size(cases)));  // only the fresh runs read

    // A photo file that changed is read again, with everything made from it.
    const std::string first = *s->catalog().photo(ids[0])->source.path();
    std::ofstream(first, std::ios::binary | std::ios::app).put('\0');
    const int reads_before = reads.load();
    const std::uint64_t made_before = cache->made();
    auto changed = kept(preview_job(ids, MergeKind::Hdr, [](MergeJob&) {}));
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(reads.load() - reads_before, 3);
    EXPECT_EQ(cache->made() - made_before, 2u);
}

TEST_F(MergeCacheTest, PanoramaRegistrationKeptAcrossStitchSettings) {
    if (sphere_texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = sweep({-15.0, 0.0, 15.0}, {0.0}, FileKind::Tiff16);
    const auto cache = std::make_shared<MergeCache>();
    const auto edit = [](MergeJob& j) {
        j.options.pano.projection = ::vm::merge::pano::Projection::Cylindrical;
        j.options.pano.boundary_warp = 50.0;
        j.options.pano.auto_crop = true;
    };
    MergeJob first = preview_job(ids, MergeKind::Panorama, [](MergeJob&) {});
    first.cache = cache;
    ASSERT_TRUE(std::move(first).run(go_on));
    EXPECT_EQ(cache->made(), 2u);  // the frames and their registration
    MergeJob changed = preview_job(ids, MergeKind::Panorama, edit);
    changed.cache = cache;
    auto after_change = std::move(changed).run(go_on);
    ASSERT_TRUE(after_change) << after_change.error();
    EXPECT_EQ(cache->made(), 2u);
    auto fresh = preview_job(ids, MergeKind::Panorama, edit).run(go_on);
    ASSERT_TRUE(fresh) << fresh.error();
    expect_same(*after_change, *fresh, "cylindrical, warped, cropped");
    EXPECT_EQ(reads.load(), 6);
}

TEST_F(MergeCacheTest, OverlappingWorkersLoadOnceAndAWaiterKeepsTheMakerGoing) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, -2.0, 2.0}, FileKind::Jpeg8, true);
    const auto cache = std::make_shared<MergeCache>();
    std::atomic<bool> release{false}, maker_cancelled{false};
    std::atomic<int> waiter_polls{0};
    const auto gated = [&](MergeJob& j) {
        j.cache = cache;
        j.read = [&](const std::string& p) {
            ++reads;
            eventually([&] { return release.load(); });
            return read_whole_file(p);
        };
    };
    // The maker: its reads wait for the release; by then it has been cancelled.
    base::expected<MergeOutput, std::string> made = base::unexpected(std::string("not run"));
    std::thread maker([&] {
        made = preview_job(ids, MergeKind::Hdr, gated).run([&](float, std::string_view) {
            return !maker_cancelled.load();
        });
    });
    ASSERT_TRUE(eventually([&] { return reads.load() > 0; }));
    // A worker that gives up while waiting answers "cancelled" at once.
    int asked = 0;
    auto gave_up =
        preview_job(ids, MergeKind::Hdr, gated).run([&](float, std::string_view) { return asked++ == 0; });
    ASSERT_FALSE(gave_up);
    EXPECT_EQ(gave_up.error(), "cancelled");
    // A worker that waits on: the cancelled maker finishes the frames for it.
    base::expected<MergeOutput, std::string> waited = base::unexpected(std::string("not run"));
    std::thread waiter([&] {
        waited = preview_job(ids, MergeKind::Hdr, gated).run([&](float f, std::string_view t) {
            if (f == 0.0f && t == "Reading photos") ++waiter_polls;
            return true;
        });
    });
    ASSERT_TRUE(eventually([&] { return waiter_polls.load() >= 3; }));
    maker_cancelled = true;
    release = true;
    maker.join();
    waiter.join();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "cancelled");
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_EQ(reads.load(), 3);  // the three photos loaded once, by the maker
    auto fresh = preview_job(ids, MergeKind::Hdr, [](MergeJob&) {}).run(go_on);
    ASSERT_TRUE(fresh) << fresh.error();
    expect_same(*waited, *fresh, "awaited");
}

}  // namespace merge_cache_test
}  // namespace vm::engine::merge
