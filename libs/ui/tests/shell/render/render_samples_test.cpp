// The renderer with real jobs on real files: thumbnails and the loupe picture of each sample, and
// the thumbnails of photos gone from view evicted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/fs_hooks.hpp>
#include <preview/job.hpp>
#include <thread>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>

#include "probed_photo.hpp"

namespace vm::ui::shell::render {
namespace {

// Paths are relative to samples(). The order carries through to ids, so the first entry is the
// photo that stays in view when the thumbnails are evicted.
constexpr const char* kSampleFiles[] = {
    "jpeg/IMG_5910.jpg",
    "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
    "jpeg/immich_portrait_mwg_faces.jpg",
};
constexpr std::uint64_t kThumbSize = 256;
// The box each loupe picture is fitted into, in pixels.
constexpr std::uint64_t kLoupeWidth = 800, kLoupeHeight = 600;

std::filesystem::path samples() {
    return VM_SAMPLES_DIR;
}

// Polls until nothing is in flight (or a minute passed).
void settle(Renderer& r, engine::Session& s, FrameWaker& waker) {
    // The deadline keeps a stuck job from hanging the test. Results reach the renderer's textures
    // only through poll, so it runs at least once, even with nothing in flight.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    do {
        r.poll(s, waker);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (!r.wanted().empty() && std::chrono::steady_clock::now() < until);
    // A failed assertion here returns from settle alone; the caller goes on to its own texture
    // checks.
    ASSERT_TRUE(r.wanted().empty());
}

TEST(RenderSamples, ThumbnailsAndLoupeOfRealFiles) {
    // One missing sample skips the whole test, before any session or worker exists.
    for (const char* f : kSampleFiles)
        if (!std::filesystem::exists(samples() / f)) GTEST_SKIP() << "samples not found under " << samples();
    engine::Session s;
    s.with_fs(preview::files::fs_hooks());
    std::vector<catalog::PhotoId> ids;
    for (const char* f : kSampleFiles) {
        const std::string path = (samples() / f).string();
        auto info = preview::files::fs_hooks().prober(path);
        ASSERT_TRUE(info) << path;
        catalog::Photo p = engine::test_files::probed_photo(catalog::PhotoId{}, path, *info, "");
        // The photo is probed under an empty id and takes its real one from the session; ids
        // records it before p is moved into the commit.
        p.id = s.new_photo_id();
        ids.push_back(p.id);
        ASSERT_TRUE(s.commit("Import", catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    FrameWaker waker;
    Renderer r = Renderer::with_worker_threads(3, nullptr);
    // Set before the first request, since the loupe checks below read the pixels through t->cpu.
    r.keep_cpu_copies = true;
    for (catalog::PhotoId id : ids) {
        auto job = s.thumb_job(id, kThumbSize);
        ASSERT_TRUE(job);
        r.request(Slot::thumb(id), std::move(*job), 30);
    }
    settle(r, s, waker);
    for (catalog::PhotoId id : ids) {
        const Tex* t = r.texture(Slot::thumb(id));
        ASSERT_TRUE(t) << id.value << ": "
                       << (r.failed().contains(Slot::thumb(id)) ? r.failed().at(Slot::thumb(id)).message
                                                                : "");
        EXPECT_EQ(t->photo, id);
        EXPECT_LE(std::max(t->width, t->height), kThumbSize);
        EXPECT_GT(std::min(t->width, t->height), 0u);
        // Every pixel is counted once: a 256 × 171 thumbnail gives a total of 43,776.
        EXPECT_EQ(t->histogram.total, std::uint64_t{t->width} * t->height);
    }
    // The loupe's picture of each photo in turn, in the one Main slot.
    const Slot main = Slot::of(Kind::Main);
    for (catalog::PhotoId id : ids) {
        auto job = s.loupe_job(id, kLoupeWidth, kLoupeHeight, true);
        ASSERT_TRUE(job);
        r.request(main, std::move(*job), 100);
        // Settled before the next photo is requested, because a request for another photo in this
        // slot cancels the job before it.
        settle(r, s, waker);
        const Tex* t = r.texture(main);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->photo, id);
        // The picture keeps its shape, so one side is enough: 3:2 gives 800 × 533, 2:3 gives 400 ×
        // 600.
        EXPECT_TRUE(t->width == kLoupeWidth || t->height == kLoupeHeight) << t->width << "x" << t->height;
        EXPECT_EQ(t->cpu->rgba.size(), std::size_t{t->width} * t->height * 4);
    }
    EXPECT_EQ(r.count_textures(Kind::Main), 1u);

    // Only the first photo stays in view: the others' thumbnails go once the limit is passed.
    r.evict_thumbs({ids[0]}, 1);
    // The limit is one byte and a single pixel takes four, so the thumbnails out of view exceed it
    // and both go.
    EXPECT_TRUE(r.texture(Slot::thumb(ids[0])));
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_FALSE(r.texture(Slot::thumb(ids[i])));
}

}  // namespace
}  // namespace vm::ui::shell::render
