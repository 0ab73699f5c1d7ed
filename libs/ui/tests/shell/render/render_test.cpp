// The renderer with jobs whose results the test builds and releases one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <base/fault.hpp>
#include <chrono>
#include <condition_variable>
#include <engine/session/session.hpp>
#include <map>
#include <mutex>
#include <preview/job.hpp>
#include <preview/memory.hpp>
#include <set>
#include <thread>
#include <ui/kit/texture_layer.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>

namespace vm::ui::shell::render {
namespace {

using catalog::PhotoId;

constexpr std::uint32_t kStageWidth = 1024;
constexpr std::uint64_t kStageBytesPerPixel = 12;  // a sampled image's three floats

// Jobs answer with a 2 × 1 picture (or one of the size in `sizes`) whose red byte is the job's key (an
// error for keys in `fail`, a fault for keys in `fault`); a job whose key is held waits until it is let go.
struct Desk {
    std::mutex m;
    std::condition_variable cv;
    std::set<std::uint64_t> held;
    std::set<std::uint64_t> fail;
    std::set<std::uint64_t> fault;
    std::map<std::uint64_t, preview::QuickOrigin> origins;
    std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> sizes;
    // Rows of a 1024-pixel-wide sampled image the job of this key leaves in its slot's stage cache.
    std::map<std::uint64_t, std::uint32_t> stage_rows;
    std::map<std::uint64_t, int> runs;
    std::set<std::uint64_t> running;
    // The cancel flag each job was handed, by key.
    std::map<std::uint64_t, preview::CancelFlag> flags;

    void note(std::uint64_t key, preview::CancelFlag flag) {
        std::lock_guard l(m);
        flags[key] = std::move(flag);
    }
    // Whether the job of `key` was handed a flag and the flag is set now.
    bool cancelled(std::uint64_t key) {
        std::lock_guard l(m);
        const auto it = flags.find(key);
        return it != flags.end() && it->second && it->second->load();
    }
    bool flagged(std::uint64_t key) {
        std::lock_guard l(m);
        const auto it = flags.find(key);
        return it != flags.end() && it->second != nullptr;
    }

    void hold(std::uint64_t key) {
        std::lock_guard l(m);
        held.insert(key);
    }
    // Set while jobs of other keys may be reading the map on the workers.
    void leave_stage_rows(std::uint64_t key, std::uint32_t rows) {
        std::lock_guard l(m);
        stage_rows[key] = rows;
    }
    void let_go(std::uint64_t key) {
        std::lock_guard l(m);
        held.erase(key);
        cv.notify_all();
    }
    int runs_of(std::uint64_t key) {
        std::lock_guard l(m);
        return runs[key];
    }
    void wait_running(std::uint64_t key) {
        std::unique_lock l(m);
        cv.wait_for(l, std::chrono::seconds(10), [&] { return running.contains(key); });
    }

    void fill_stages(const preview::RenderJob& j) {
        std::uint32_t rows = 0;
        {
            std::lock_guard l(m);
            const auto it = stage_rows.find(j.key);
            if (it == stage_rows.end() || !j.stages) return;
            rows = it->second;
        }
        pipeline::CacheEntry e;
        e.source = std::make_shared<pipeline::RgbImage>(1, 1);
        e.sampled = std::make_shared<pipeline::RgbImage>(kStageWidth, rows);
        j.stages->insert(std::move(e));
    }

    preview::RenderResult answer(std::uint64_t key, std::uint64_t stamp, PhotoId photo) {
        {
            std::unique_lock l(m);
            ++runs[key];
            running.insert(key);
            cv.notify_all();
            cv.wait(l, [&] { return !held.contains(key); });
            running.erase(key);
            if (fault.contains(key)) base::fault("job fault");
        }
        preview::RenderResult r;
        r.stamp = stamp;
        r.key = key;
        r.photo = photo;
        std::lock_guard l(m);
        if (auto o = origins.find(key); o != origins.end()) r.quick = o->second;
        if (fail.contains(key)) {
            r.outcome = base::unexpected(std::string("no picture"));
            return r;
        }
        pipeline::Rendered pic;
        const auto size = sizes.find(key);
        pic.image = size == sizes.end()
                        ? raster::Image<raster::Rgba8>(2, 1)
                        : raster::Image<raster::Rgba8>(size->second.first, size->second.second);
        pic.image.pixels[0] = raster::Rgba8{static_cast<std::uint8_t>(key), 0, 0, 255};
        pic.image.pixels[1] = raster::Rgba8{200, 100, 50, 128};
        r.outcome = std::move(pic);
        return r;
    }
};

preview::RenderJob job(std::uint64_t key, std::uint64_t photo = 1) {
    preview::RenderJob j;
    j.key = key;
    j.photo = PhotoId{photo};
    return j;
}

struct Bench {
    std::shared_ptr<Desk> desk = std::make_shared<Desk>();
    std::unique_ptr<engine::Session> session = engine::Session::with_demo();
    FrameWaker waker;
    Renderer r;

    explicit Bench(unsigned workers = 2)
        : r(workers, nullptr,
            Renderer::Runners{[d = desk](preview::RenderJob j) {
                                  d->note(j.key, j.cancel);
                                  d->fill_stages(j);
                                  return d->answer(j.key, j.stamp, j.photo);
                              },
                              [d = desk](preview::QuickJob j) {
                                  d->note(j.key, j.cancel);
                                  return d->answer(j.key, j.stamp, j.photo);
                              }}) {}

    // Polls until `n` more results arrived (or ten seconds passed).
    void collect(std::uint64_t n) {
        const std::uint64_t goal = r.renders_done() + n;
        for (int i = 0; i < 2000 && r.renders_done() < goal; ++i) {
            r.poll(*session, waker);
            if (r.renders_done() < goal) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(r.renders_done(), goal);
    }
    // Asks for the variant of `key` once per poll, as a frame that shows it does, until its picture
    // arrives (or ten seconds passed): a variant not asked for in a few polls is dropped while waiting.
    const Tex* shown_variant(std::uint64_t key) {
        const Tex* t = nullptr;
        for (int i = 0; i < 2000 && t == nullptr; ++i) {
            r.poll(*session, waker);
            if ((t = r.variant(job(key))) == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return t;
    }
};

preview::QuickJob quick(std::uint64_t key, std::uint64_t photo = 1) {
    preview::QuickJob j;
    j.key = key;
    j.photo = PhotoId{photo};
    return j;
}
std::uint64_t red_of(const Renderer& r, const Slot& s) {
    const Tex* t = r.texture(s);
    return t && t->cpu ? t->cpu->rgba[0] : 0;
}

TEST(RenderSlots, NamesCapsRanksAndColours) {
    EXPECT_EQ(debug_text(Slot::thumb(PhotoId{12})), "Thumb(PhotoId(12))");
    EXPECT_EQ(debug_text(Slot::thumb_quick(PhotoId{3})), "ThumbQuick(PhotoId(3))");
    EXPECT_EQ(debug_text(Slot::compare(1)), "Compare(1)");
    EXPECT_EQ(debug_text(Slot::of(Kind::Main)), "Main");
    EXPECT_EQ(debug_text(Slot::variant(77)), "Variant(77)");
    EXPECT_NE(Slot::thumb(PhotoId{1}), Slot::thumb_quick(PhotoId{1}));
    EXPECT_EQ(Slot::compare(1), Slot::compare(1));

    for (auto [demand, cap] : {std::pair<std::uint64_t, std::uint64_t>{0, 96},
                               {1000, 800},
                               {200, 250},
                               {76, 96},
                               {77, 96},
                               {640, 800},
                               {~std::uint64_t{0}, 800}})
        EXPECT_EQ(variant_cap(demand), cap) << demand;

    EXPECT_FALSE(stage_trim_rank(Kind::Main));
    EXPECT_EQ(stage_trim_rank(Kind::Hover), (std::pair{0, 0}));
    EXPECT_EQ(stage_trim_rank(Kind::Compare), (std::pair{0, 2}));
    EXPECT_EQ(stage_trim_rank(Kind::Second), (std::pair{0, 3}));
    EXPECT_EQ(stage_trim_rank(Kind::Thumb), (std::pair{0, 5}));
    EXPECT_EQ(stage_trim_rank(Kind::RegionBefore), (std::pair{1, 0}));
    EXPECT_EQ(stage_trim_rank(Kind::Before), (std::pair{1, 1}));
    EXPECT_EQ(stage_trim_rank(Kind::Region), (std::pair{1, 2}));

    // Straight alpha to premultiplied: c·a / 255 rounded; alpha 0 is transparent black.
    const std::uint8_t in[] = {200, 100, 50, 128, 255, 1, 7, 0, 9, 8, 7, 255, 255, 255, 255, 1};
    const kit::softpaint::Image out = color_image(4, 1, in);
    const std::vector<std::uint8_t> want{100, 50, 25, 128, 0, 0, 0, 0, 9, 8, 7, 255, 1, 1, 1, 1};
    EXPECT_EQ(out.rgba, want);

    for (auto [asked, got] : {std::pair{0u, 1u}, {1u, 1u}, {3u, 3u}, {6u, 6u}, {9u, 6u}})
        EXPECT_EQ(Renderer(asked, nullptr, Renderer::real_runners()).workers(), got) << asked;
}

TEST(RenderRequests, SubmitOnlyWhatThePictureDoesNotAnswer) {
    Bench b(1);
    b.r.keep_cpu_copies = true;
    const Slot main = Slot::of(Kind::Main);
    b.desk->hold(10);
    b.r.request(main, job(10), 100);
    b.desk->wait_running(10);
    b.r.request(main, job(10), 100);  // same key and priority: nothing
    b.r.request(main, job(10), 90);   // running: a priority change does nothing
    EXPECT_EQ(b.r.render_queue(), 0u);
    b.r.request(Slot::of(Kind::Before), job(20), 1);
    b.r.request(Slot::of(Kind::Before), job(20), 2);  // waiting: resubmitted with the new priority
    EXPECT_EQ(b.r.render_queue(), 1u);
    EXPECT_EQ(b.r.pending_slots().size(), 2u);
    b.desk->let_go(10);
    b.collect(2);
    EXPECT_EQ(b.desk->runs_of(10), 1);
    EXPECT_EQ(b.desk->runs_of(20), 1);
    EXPECT_EQ(red_of(b.r, main), 10u);
    EXPECT_TRUE(b.r.wanted().empty());

    // The texture already shows the key: nothing is submitted.
    b.r.request(main, job(10), 100);
    EXPECT_TRUE(b.r.wanted().empty());

    // A failure is not retried until the catalog changes; another key goes at once.
    b.desk->fail.insert(30);
    b.r.request(main, job(30), 100);
    b.collect(1);
    ASSERT_TRUE(b.r.failed().contains(main));
    EXPECT_EQ(b.r.failed().at(main).message, "no picture");
    EXPECT_EQ(red_of(b.r, main), 10u);  // the picture shown stays
    b.r.request(main, job(30), 100);
    EXPECT_TRUE(b.r.wanted().empty());
    ASSERT_TRUE(b.session->execute("photo.rate", json::parse(R"({"ids":[1],"rating":4})").value()));
    b.r.poll(*b.session, b.waker);
    b.r.request(main, job(30), 100);
    EXPECT_EQ(b.r.wanted().size(), 1u);
    b.collect(1);
    EXPECT_EQ(b.desk->runs_of(30), 2);
    b.r.request(main, job(31), 100);
    b.collect(1);
    EXPECT_FALSE(b.r.failed().contains(main));
    EXPECT_EQ(red_of(b.r, main), 31u);

    // A job that faults is the error of its own request.
    b.desk->fault.insert(40);
    b.r.request(Slot::of(Kind::Second), job(40), 95);
    b.collect(1);
    ASSERT_TRUE(b.r.failed().contains(Slot::of(Kind::Second)));
    EXPECT_EQ(b.r.failed().at(Slot::of(Kind::Second)).message, "job fault");
    EXPECT_TRUE(b.r.wanted().empty());
}

// Held for an import: a thumbnail is submitted once its photo was asked for in the frame before too (a
// photo left out of a frame starts afresh), other kinds go at once, and one thumbnail renders at a time
// while the other worker is free; released, the waiting thumbnail starts and an ask goes at once.
TEST(RenderRequests, HeldForAnImportThumbnailsWaitForASecondFrameAndRunOnOneWorker) {
    Bench b(2);
    b.r.hold_for_import(true);
    const Slot first = Slot::thumb(PhotoId{1});
    const Slot gone = Slot::thumb(PhotoId{2});
    const Slot quick_one = Slot::thumb_quick(PhotoId{3});
    b.desk->hold(11);
    b.desk->hold(13);
    b.r.poll(*b.session, b.waker);
    b.r.request(first, job(11, 1), 2);
    b.r.request(gone, job(12, 2), 2);
    b.r.request_quick(quick_one, quick(13, 3), 2);
    b.r.request(Slot::of(Kind::Main), job(14), 100);
    EXPECT_EQ(b.r.pending_slots(), std::vector<std::string>{"Main"});
    b.collect(1);  // the loupe's picture, on either worker
    b.r.request(first, job(11, 1), 2);
    EXPECT_TRUE(b.r.wanted().contains(first));
    b.desk->wait_running(11);
    b.r.request_quick(quick_one, quick(13, 3), 2);
    EXPECT_TRUE(b.r.wanted().contains(quick_one));
    b.r.poll(*b.session, b.waker);
    b.r.request(gone, job(12, 2), 2);  // missed the frame before
    EXPECT_FALSE(b.r.wanted().contains(gone));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the free worker had time to take it
    EXPECT_EQ(b.desk->runs_of(13), 0);
    EXPECT_EQ(b.r.render_queue(), 1u);

    b.r.hold_for_import(false);
    b.desk->wait_running(13);
    EXPECT_EQ(b.desk->runs_of(13), 1);
    b.r.request(gone, job(12, 2), 2);
    EXPECT_TRUE(b.r.wanted().contains(gone));
    b.desk->let_go(11);
    b.desk->let_go(13);
    b.collect(3);
    EXPECT_NE(b.r.texture(first), nullptr);
    EXPECT_NE(b.r.texture(gone), nullptr);
}

TEST(RenderRequests, AnotherPhotoCancelsTheSlotsEarlierJobs) {
    // Main: a second job for the same photo (new settings) leaves the running one be, whose result still
    // shows while the newer renders; a job for another photo cancels both, running and waiting.
    Bench b(1);
    const Slot main = Slot::of(Kind::Main);
    b.desk->hold(1);
    b.r.request(main, job(1, 1), 100);
    b.desk->wait_running(1);
    b.r.request(main, job(2, 1), 100);
    EXPECT_FALSE(b.desk->cancelled(1));
    b.r.request(main, job(3, 2), 100);
    EXPECT_TRUE(b.desk->cancelled(1));
    b.desk->let_go(1);
    b.collect(2);  // jobs 1 and 3: job 2 waited and was replaced unrun
    EXPECT_EQ(b.desk->runs_of(2), 0);
    EXPECT_FALSE(b.desk->cancelled(3));

    // The quick picture and the neighbours ahead follow the photo too; a photo's own thumbnail slot and a
    // variant are never cancelled by a request of another slot.
    b.desk->hold(4);
    b.r.request_quick(Slot::of(Kind::Preview), quick(4, 2), 110);
    b.desk->wait_running(4);
    b.r.request(Slot::thumb(PhotoId{5}), job(5, 5), 30);
    b.r.request_quick(Slot::of(Kind::Preview), quick(6, 3), 110);
    EXPECT_TRUE(b.desk->cancelled(4));
    b.desk->let_go(4);
    b.collect(3);
    EXPECT_FALSE(b.desk->cancelled(6));
    EXPECT_FALSE(b.desk->flagged(5));
    EXPECT_NE(b.r.texture(Slot::thumb(PhotoId{5})), nullptr);
}

TEST(RenderRequests, AWithdrawnSlotStopsItsJobsShowsNoneOfThemAndAsksAnewAfter) {
    // Main holds photo 1's picture; a job for photo 2 runs and one for the same photo waits behind it.
    // Withdrawn, the running job is told to stop, the waiting one never runs, neither result shows and
    // the picture held stays; the same job asked for again is submitted anew. A prefetch withdrawn is
    // submitted anew too, though its key is the one asked for last.
    Bench b(1);
    b.r.keep_cpu_copies = true;
    const Slot main = Slot::of(Kind::Main);
    b.r.request(main, job(1, 1), 100);
    b.collect(1);
    ASSERT_EQ(red_of(b.r, main), 1u);
    b.desk->hold(2);
    b.r.request(main, job(2, 2), 100);
    b.desk->wait_running(2);
    b.r.request(main, job(3, 2), 100);
    b.r.withdraw(main);
    EXPECT_TRUE(b.desk->cancelled(2));
    EXPECT_FALSE(b.r.wanted().contains(main));
    b.desk->let_go(2);
    b.collect(1);
    EXPECT_EQ(b.desk->runs_of(3), 0);
    EXPECT_EQ(red_of(b.r, main), 1u);
    b.r.request(main, job(2, 2), 100);
    b.collect(1);
    EXPECT_EQ(b.desk->runs_of(2), 2);
    EXPECT_EQ(red_of(b.r, main), 2u);

    const Slot ahead = Slot::prefetch(0);
    b.desk->hold(7);
    b.r.prefetch(ahead, job(7, 3), 4);
    b.desk->wait_running(7);
    b.r.withdraw(ahead);
    EXPECT_TRUE(b.desk->cancelled(7));
    b.desk->let_go(7);
    b.collect(1);
    b.r.prefetch(ahead, job(7, 3), 4);
    b.collect(1);
    EXPECT_EQ(b.desk->runs_of(7), 2);
}

TEST(RenderPoll, SupersededAndStaleResults) {
    const Slot main = Slot::of(Kind::Main);
    {
        // t1 arrives first: shown, t2 still pending; then t2 replaces it in the same texture.
        Bench b(2);
        b.r.keep_cpu_copies = true;
        b.desk->hold(1);
        b.desk->hold(2);
        b.r.request(main, job(1), 100);
        b.desk->wait_running(1);
        b.r.request(main, job(2), 100);
        b.desk->wait_running(2);
        b.desk->let_go(1);
        b.collect(1);
        EXPECT_EQ(red_of(b.r, main), 1u);
        const std::uint64_t id = b.r.texture(main)->id;
        EXPECT_EQ(b.r.pending_slots(), std::vector<std::string>{"Main"});
        b.desk->let_go(2);
        b.collect(1);
        EXPECT_EQ(red_of(b.r, main), 2u);
        EXPECT_EQ(b.r.texture(main)->id, id);  // updated in place
        EXPECT_TRUE(b.r.wanted().empty());
    }
    {
        // t2 arrives first: t1's later result is dropped.
        Bench b(2);
        b.r.keep_cpu_copies = true;
        b.desk->hold(1);
        b.desk->hold(2);
        b.r.request(main, job(1), 100);
        b.desk->wait_running(1);
        b.r.request(main, job(2), 100);
        b.desk->wait_running(2);
        b.desk->let_go(2);
        b.collect(1);
        b.desk->let_go(1);
        b.collect(1);
        EXPECT_EQ(red_of(b.r, main), 2u);
    }
    {
        // A thumbnail is not progressive: a result stale by ticket is dropped, even over an older
        // texture.
        Bench b(2);
        b.r.keep_cpu_copies = true;
        const Slot thumb = Slot::thumb(PhotoId{1});
        b.r.request(thumb, job(5), 30);
        b.collect(1);
        b.desk->hold(6);
        b.desk->hold(7);
        b.r.request(thumb, job(6), 30);
        b.desk->wait_running(6);
        b.r.request(thumb, job(7), 30);
        b.desk->wait_running(7);
        b.desk->let_go(6);
        b.collect(1);
        EXPECT_EQ(red_of(b.r, thumb), 5u);
        b.desk->let_go(7);
        b.collect(1);
        EXPECT_EQ(red_of(b.r, thumb), 7u);
    }
}

TEST(RenderPoll, QuickPrefetchAndVariants) {
    Bench b(1);
    b.r.keep_cpu_copies = true;
    const Slot thumb = Slot::thumb(PhotoId{1}), quick_slot = Slot::thumb_quick(PhotoId{1});
    // An embedded preview stays in the quick slot; a cache hit becomes the thumbnail.
    b.desk->origins[50] = preview::QuickOrigin::Embedded;
    b.r.request_quick(quick_slot, quick(50), 30);
    b.r.request_quick(quick_slot, quick(50), 30);  // asked for already
    b.collect(1);
    EXPECT_EQ(b.desk->runs_of(50), 1);
    ASSERT_TRUE(b.r.texture(quick_slot));
    EXPECT_EQ(b.r.texture(quick_slot)->origin, origin::kEmbedded);
    b.desk->origins[51] = preview::QuickOrigin::Cache;
    b.r.request_quick(quick_slot, quick(51), 30);
    b.collect(1);
    EXPECT_FALSE(b.r.texture(quick_slot));
    ASSERT_TRUE(b.r.texture(thumb));
    EXPECT_EQ(b.r.texture(thumb)->origin, origin::kCache);
    // With a thumbnail shown, an embedded quick result is dropped.
    b.desk->origins[52] = preview::QuickOrigin::Embedded;
    b.r.request_quick(quick_slot, quick(52), 30);
    b.collect(1);
    EXPECT_FALSE(b.r.texture(quick_slot));
    EXPECT_EQ(red_of(b.r, thumb), 51u);

    // A prefetch fills caches only: no texture, and its error is not recorded.
    b.r.prefetch(Slot::prefetch(0), job(60), 4);
    b.desk->fail.insert(61);
    b.r.prefetch(Slot::prefetch(1), job(61), 4);
    b.collect(2);
    EXPECT_FALSE(b.r.texture(Slot::prefetch(0)));
    EXPECT_TRUE(b.r.failed().empty());

    // Variants: nothing is queued once the texture exists; the poll number is noted either way.
    EXPECT_EQ(b.r.variant(job(70)), nullptr);
    ASSERT_NE(b.shown_variant(70), nullptr);
    EXPECT_TRUE(b.r.wanted().empty());
    // 100 variant textures against a cap of 96: the four asked for longest ago go.
    for (std::uint64_t k = 100; k < 199; ++k) ASSERT_NE(b.shown_variant(k), nullptr) << k;
    b.r.poll(*b.session, b.waker);
    EXPECT_EQ(b.r.count_textures(Kind::Variant), 96u);
    EXPECT_FALSE(b.r.texture(Slot::variant(70)));
    EXPECT_FALSE(b.r.texture(Slot::variant(102)));
    EXPECT_TRUE(b.r.texture(Slot::variant(103)));
    // A waiting variant job not asked for in three polls is dropped.
    b.desk->hold(300);
    b.r.variant(job(300));
    b.desk->wait_running(300);
    b.r.variant(job(301));
    for (int i = 0; i < 3; ++i) b.r.poll(*b.session, b.waker);
    EXPECT_EQ(b.r.render_queue(), 0u);
    EXPECT_FALSE(b.r.wanted().contains(Slot::variant(301)));
    b.desk->let_go(300);
    b.collect(1);
}

TEST(RenderPoll, ThumbMemosEvictionAndForgetting) {
    Bench b(2);
    auto photo = b.session->catalog().photo(PhotoId{1});
    ASSERT_TRUE(photo);
    b.r.request(Slot::thumb(PhotoId{1}), job(80, 1), 30);
    b.collect(1);
    b.r.remember_thumb(photo, 256, 80, false);
    EXPECT_TRUE(b.r.thumb_current(photo, 256, 30));
    EXPECT_FALSE(b.r.thumb_current(photo, 384, 30));
    auto replaced = std::make_shared<const catalog::Photo>(*photo);  // an edit replaces the record
    EXPECT_FALSE(b.r.thumb_current(replaced, 256, 30));

    // 1,024 memos of live photos: a new one drops exactly one.
    std::vector<std::shared_ptr<const catalog::Photo>> live;
    for (std::uint64_t i = 0; i < kMaxThumbMemos; ++i) {
        auto p = std::make_shared<catalog::Photo>(*photo);
        p->id = PhotoId{1000 + i};
        live.push_back(p);
        b.r.remember_thumb(live.back(), 256, i, false);
    }
    EXPECT_EQ(b.r.thumb_memos(), kMaxThumbMemos);
    auto extra = std::make_shared<catalog::Photo>(*photo);
    extra->id = PhotoId{5000};
    b.r.remember_thumb(extra, 256, 1, false);
    EXPECT_EQ(b.r.thumb_memos(), kMaxThumbMemos);

    // Thumbnails of photos gone: all of them go once their textures take more than the limit.
    b.r.remember_thumb(photo, 256, 80, false);
    for (std::uint64_t p = 2; p <= 4; ++p) b.r.request(Slot::thumb(PhotoId{p}), job(80 + p, p), 30);
    b.collect(3);
    const auto bytes_of = [&](std::uint64_t p) {
        const Tex* t = b.r.texture(Slot::thumb(PhotoId{p}));
        return t ? std::uint64_t{t->width} * t->height * 4 : 0;
    };
    ASSERT_GT(bytes_of(3), 0U);
    b.r.evict_thumbs({PhotoId{1}, PhotoId{2}}, bytes_of(3) + bytes_of(4));
    EXPECT_EQ(b.r.count_textures(Kind::Thumb), 4u);  // within the limit: nothing goes
    b.r.evict_thumbs({PhotoId{1}}, bytes_of(2) + bytes_of(3));
    EXPECT_EQ(b.r.count_textures(Kind::Thumb), 1u);
    EXPECT_TRUE(b.r.texture(Slot::thumb(PhotoId{1})));
    EXPECT_EQ(b.r.thumb_memos(), 1u);  // only photo 1's memo is kept

    // Forgetting: every texture goes and results of earlier jobs are dropped when they arrive.
    b.desk->hold(90);
    b.r.request(Slot::of(Kind::Main), job(90), 100);
    b.desk->wait_running(90);
    b.r.forget_all();
    EXPECT_TRUE(b.r.textures().empty());
    EXPECT_TRUE(b.r.wanted().empty());
    b.desk->let_go(90);
    b.collect(1);
    EXPECT_TRUE(b.r.textures().empty());
}

// Thumbnails no view asks for any more, whichever view showed them (the loupe's filmstrip as an import
// adds photos, a walk through the library): their textures stay within kUnaskedThumbBytes, those asked
// for longest ago going first; a thumbnail asked for in the frame before stays whatever the bytes.
TEST(RenderPoll, ThumbnailsNoViewAsksForStayWithinTheirBytes) {
    Bench b(2);
    constexpr std::uint32_t kWide = 2048, kHigh = 1024;  // 8 MiB a texture
    constexpr std::uint64_t kTexBytes = std::uint64_t{kWide} * kHigh * 4;
    constexpr std::uint64_t kFit = kUnaskedThumbBytes / kTexBytes;
    const auto key_of = [](std::uint64_t photo) { return 100 + photo; };
    for (std::uint64_t p = 1; p <= kFit + 2; ++p) b.desk->sizes[key_of(p)] = {kWide, kHigh};
    // One photo at a time asked for in each frame until its picture has come, as a filmstrip shows each new
    // photo of an import while it is on screen, then no longer.
    for (std::uint64_t p = 1; p <= kFit + 1; ++p) {
        const std::uint64_t goal = b.r.renders_done() + 1;
        for (int i = 0; i < 2000 && b.r.renders_done() < goal; ++i) {
            b.r.request(Slot::thumb(PhotoId{p}), job(key_of(p), p), 30);
            b.r.poll(*b.session, b.waker);
            if (b.r.renders_done() < goal) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(b.r.renders_done(), goal) << p;
    }
    b.r.poll(*b.session, b.waker);
    EXPECT_EQ(b.r.count_textures(Kind::Thumb), kFit);
    EXPECT_EQ(b.r.texture(Slot::thumb(PhotoId{1})), nullptr) << "the one asked for longest ago goes";
    for (std::uint64_t p = 2; p <= kFit + 1; ++p)
        EXPECT_NE(b.r.texture(Slot::thumb(PhotoId{p})), nullptr) << p;

    // Every photo asked for in each frame: none goes, though they take more than the bytes.
    const auto ask_all = [&] {
        for (std::uint64_t p = 2; p <= kFit + 2; ++p)
            b.r.request(Slot::thumb(PhotoId{p}), job(key_of(p), p), 30);
    };
    ask_all();
    for (int i = 0; i < 2000 && b.r.count_textures(Kind::Thumb) < kFit + 1; ++i) {
        b.r.poll(*b.session, b.waker);
        ask_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    b.r.poll(*b.session, b.waker);
    EXPECT_EQ(b.r.count_textures(Kind::Thumb), kFit + 1);
    ask_all();
    b.r.poll(*b.session, b.waker);
    EXPECT_EQ(b.r.count_textures(Kind::Thumb), kFit + 1);
    // No longer asked for: back within the bytes.
    b.r.poll(*b.session, b.waker);
    b.r.poll(*b.session, b.waker);
    EXPECT_EQ(b.r.count_textures(Kind::Thumb), kFit);
}

TEST(RenderPoll, IdleTrimMemoryAndCpuCopies) {
    Bench b(1);
    const json::Value empty = b.r.memory();
    EXPECT_EQ(
        json::to_string(empty),
        fmt::format(
            R"({{"stageCaches":{{"budgetBytes":{},"count":0,"cpuBytes":0,"gpuBytes":0,)"
            R"("sharedSourceBytes":0,"trimmed":0}},"textures":{{"bytes":0,"count":0,"cpuCopyBytes":0}}}})",
            preview::memory::budget() / 4));

    const auto t0 = std::chrono::steady_clock::now();
    b.r.poll_at(*b.session, b.waker, t0);
    b.r.poll_at(*b.session, b.waker, t0 + std::chrono::milliseconds(2999));
    EXPECT_FALSE(b.r.gpu_trimmed());
    b.r.poll_at(*b.session, b.waker, t0 + std::chrono::seconds(3));
    EXPECT_TRUE(b.r.gpu_trimmed());
    // Work starts a new idle period: work a poll saw in flight, and work that began and ended between two
    // polls.
    b.desk->hold(8);
    b.r.request(Slot::of(Kind::Second), job(8), 100);
    b.desk->wait_running(8);
    b.r.poll(*b.session, b.waker);
    b.desk->let_go(8);
    b.collect(1);
    EXPECT_FALSE(b.r.gpu_trimmed()) << "after work a poll saw in flight";
    b.r.poll_at(*b.session, b.waker, std::chrono::steady_clock::now() + std::chrono::seconds(3));
    ASSERT_TRUE(b.r.gpu_trimmed());
    b.r.keep_cpu_copies = true;
    b.r.request(Slot::of(Kind::Main), job(9), 100);
    for (int i = 0; i < 2000 && b.desk->runs_of(9) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker hands its result over
    b.collect(1);
    EXPECT_FALSE(b.r.gpu_trimmed()) << "after work that ended between two polls";
    const json::Value m = b.r.memory();
    EXPECT_EQ(json::to_string(*m.find("textures")), R"({"bytes":16,"count":2,"cpuCopyBytes":8})");
    EXPECT_EQ(b.r.memory().find("stageCaches")->find("count")->as_u64(), 1u);  // Main has its stages
    const auto cpu = b.r.cpu_textures();
    ASSERT_EQ(cpu.size(), 1u);
    EXPECT_EQ(cpu.begin()->first, b.r.texture(Slot::of(Kind::Main))->id);
    EXPECT_EQ(cpu.begin()->second.magnify, kit::softpaint::Filter::Linear);
}

// The time the frame loop slept with a finished loupe picture waiting counts from the later of its finish
// and the moment the loop began to wait: a picture finished while the loop was busy with a frame is
// waited for only from the loop's next wait on, one finished while it slept from its finish.
TEST(RenderPoll, TheLoopsSleepWithAFinishedPictureCountsOnlyWhileItSlept) {
    constexpr auto kGap = std::chrono::milliseconds(40);
    const double gap_ms = std::chrono::duration<double, std::milli>(kGap).count();
    struct Row {
        const char* name;
        bool asleep_before_finish;
    };
    for (const Row& row : {Row{"finished while asleep", true}, Row{"finished during a frame", false}}) {
        Bench b(1);
        std::atomic<bool> finished{false};
        b.r.wake_on_results([&] { finished = true; });
        b.desk->hold(5);
        b.r.request(Slot::of(Kind::Main), job(5), 100);
        b.desk->wait_running(5);
        if (row.asleep_before_finish) (void)b.waker.time_left(std::chrono::milliseconds(100));
        b.desk->let_go(5);
        for (int i = 0; i < 2000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(finished) << row.name;
        std::this_thread::sleep_for(kGap);
        if (!row.asleep_before_finish) (void)b.waker.time_left(std::chrono::milliseconds(100));
        b.r.poll(*b.session, b.waker);
        ASSERT_EQ(b.r.renders_done(), 1u) << row.name;
        if (row.asleep_before_finish)
            EXPECT_GE(b.r.last_render_asleep_ms(), gap_ms) << row.name;
        else
            EXPECT_LT(b.r.last_render_asleep_ms(), gap_ms / 2) << row.name;
    }
}

// A paused renderer runs none of the jobs asked of it: the pictures wait as on their way, and its polls
// ask the frame loop for no repaint meanwhile. Once the pause lifts they are made and shown.
TEST(RenderPoll, APausedRendererMakesNothingAndAsksForNoFrameUntilThePauseLifts) {
    Bench b(1);
    b.r.keep_cpu_copies = true;
    b.r.pause(true);
    b.r.request(Slot::of(Kind::Main), job(5), 100);
    b.r.request(Slot::thumb(PhotoId{2}), job(6, 2), 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a worker to take a job
    (void)b.waker.take_due();
    b.r.poll(*b.session, b.waker);
    EXPECT_EQ(b.r.renders_done(), 0u);
    EXPECT_EQ(b.r.render_queue(), 2u);
    EXPECT_TRUE(b.r.wanted().contains(Slot::of(Kind::Main)));
    EXPECT_GT(b.waker.time_left(std::chrono::milliseconds(1000)), kBusyRepaint * 10)
        << "a poll asked for repaints while nothing could arrive";
    b.r.pause(false);
    b.collect(2);
    EXPECT_EQ(red_of(b.r, Slot::of(Kind::Main)), 5u);
    EXPECT_EQ(red_of(b.r, Slot::thumb(PhotoId{2})), 6u);
}

// A finished picture of a slot the view is waiting on wakes the frame loop at once, from the worker,
// before any poll: the frame that shows it does not wait for the loop's idle tick. Background work
// (thumbnails) finishes without waking it.
TEST(RenderPoll, AForegroundResultWakesTheFrameLoop) {
    Bench b(1);
    b.r.keep_cpu_copies = true;
    std::atomic<int> wakes{0};
    b.r.wake_on_results([&] {
        ++wakes;
        b.waker.request();
    });
    b.desk->hold(5);
    b.r.request(Slot::of(Kind::Main), job(5), 100);
    b.desk->wait_running(5);
    EXPECT_FALSE(b.waker.take_due()) << "woken before the picture was done";
    b.desk->let_go(5);
    ASSERT_TRUE(b.waker.wait(std::chrono::milliseconds(10000))) << "the finished picture woke nothing";
    EXPECT_EQ(wakes.load(), 1);
    b.r.poll(*b.session, b.waker);
    EXPECT_EQ(b.r.renders_done(), 1u) << "the wake came before the result could be polled";
    EXPECT_EQ(red_of(b.r, Slot::of(Kind::Main)), 5u);

    b.r.request(Slot::thumb(PhotoId{2}), job(6, 2), 10);
    b.collect(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(wakes.load(), 1) << "a thumbnail woke the frame loop";
}

// Stage caches are cleared under memory pressure in a fixed order: the first list (Hover) while the
// total is above a quarter of the budget, then RegionBefore, Before and Region while it is above the
// whole budget; Main's is never cleared.
TEST(RenderPoll, StageCachesTrimmedInOrderAndMainKept) {
    const std::uint64_t earlier = preview::memory::budget();
    const std::uint64_t budget =
        preview::memory::set_budget(preview::memory::kMinBudgetMiB * preview::memory::kMiB);
    // Rows for a share of the budget, in thousandths.
    const auto rows = [&](std::uint64_t thousandths) {
        return static_cast<std::uint32_t>(budget * thousandths / 1000 / (kStageWidth * kStageBytesPerPixel));
    };
    const auto bytes = [](std::uint32_t r) { return std::uint64_t{r} * kStageWidth * kStageBytesPerPixel; };
    struct Held {
        Kind kind;
        std::uint64_t thousandths;
        bool kept;
    };
    struct Row {
        const char* what;
        std::vector<Held> held;
    };
    const Row table[] = {
        {"0.3 of the budget: Hover goes first", {{Kind::Hover, 100, false}, {Kind::Main, 200, true}}},
        {"Main alone above the whole budget is kept", {{Kind::Main, 1200, true}}},
        {"above the budget: RegionBefore, then Before, until within it",
         {{Kind::Region, 600, true}, {Kind::Before, 500, false}, {Kind::RegionBefore, 50, false}}},
        {"within the budget once Hover went: the second list is left alone",
         {{Kind::Hover, 200, false}, {Kind::Region, 900, true}}},
    };
    for (const Row& row : table) {
        // Every job holds its stages before any poll measures them: a poll trims at once.
        Bench b(static_cast<unsigned>(row.held.size()));
        std::uint64_t kept = 0;
        std::uint64_t trims = 0;
        for (std::uint64_t key = 1; const Held& h : row.held) {
            b.desk->leave_stage_rows(key, rows(h.thousandths));
            b.desk->hold(key);
            b.r.request(Slot::of(h.kind), job(key), 100);
            kept += h.kept ? bytes(rows(h.thousandths)) : 0;
            trims += h.kept ? 0 : 1;
            ++key;
        }
        for (std::uint64_t key = 1; key <= row.held.size(); ++key) b.desk->wait_running(key);
        for (std::uint64_t key = 1; key <= row.held.size(); ++key) b.desk->let_go(key);
        b.collect(row.held.size());
        b.r.poll(*b.session, b.waker);
        const json::Value stages = *b.r.memory().find("stageCaches");
        EXPECT_EQ(stages.find("cpuBytes")->as_u64(), kept) << row.what;
        EXPECT_EQ(stages.find("trimmed")->as_u64(), trims) << row.what;
    }
    preview::memory::set_budget(earlier);
}

}  // namespace
}  // namespace vm::ui::shell::render
