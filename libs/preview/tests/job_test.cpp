/*
 * Runs render jobs and quick jobs against in-memory caches and fake loaders, and judges the path
 * taken by call counts and picture sizes. A render job looks in its cache, then loads its source,
 * develops it and stores the picture; a quick job tries cache keys, then a loader, then a whole
 * render job as fallback. Running consumes the job and returns its key and stamp with either a
 * picture or an error text. The GPU renderer is a hook shared by the whole process, so the test
 * that installs one has to remove it at its end.
 */
#include <gtest/gtest.h>

#include <develop/settings.hpp>
#include <fstream>
#include <preview/job.hpp>
#include <preview/smart_preview.hpp>

#include "temp_dir.hpp"

namespace vm::preview {
namespace {

namespace fs = std::filesystem;

// Red rises from 0.05 towards 0.55 across and green from 0.05 towards 0.45 down, with blue fixed.
// At x = 32 of 64, red is 0.05 + 0.25 = 0.30.
raster::Image<raster::RgbF> scene(std::uint64_t w, std::uint64_t h) {
    return raster::Image<raster::RgbF>::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        return raster::RgbF{0.05f + 0.5f * static_cast<float>(x) / static_cast<float>(w),
                            0.05f + 0.4f * static_cast<float>(y) / static_cast<float>(h), 0.2f};
    });
}

// A loader that counts its calls and decodes to a fixed scene, or fails with a text.
struct CountingLoader {
    // Shared with the loaders made from this object, so a test can read the count after the job
    // that owned the loader is gone.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::optional<std::string> failure;
    // The lambda holds its own copies of the counter pointer and the failure text, so the loader
    // may outlive this object, as in CountingLoader{}.make().
    std::shared_ptr<const SourceLoader> make() const {
        auto c = calls;
        auto f = failure;
        return std::make_shared<const SourceLoader>(
            [c, f](std::string_view, std::uint64_t) -> files::LoadResult {
                // Counted before the failure check, so failed loads count as well.
                ++*c;
                if (f) return base::unexpected<std::string>(*f);
                return files::Loaded{scene(64, 48), pipeline::SourceInfo{}};
            });
    }
};

// Builds a job whose 64 × 48 source has to shrink to fit 32 × 32. It sets no cache, view cache or
// cancel flag; tests add what they need. The key 0x1234 and stamp 77 are the values that later
// assertions look for in results.
RenderJob make_job(std::shared_ptr<const SourceLoader> loader,
                   std::optional<std::string> smart = std::nullopt) {
    RenderJob job;
    job.photo = PhotoId(9);
    job.source = Hasher128().str("identity").finish();
    job.origin = catalog::Source::file("/photos/a.jpg");
    job.source_ref =
        SourceRef{SourceRef::File{"/photos/a.jpg", std::move(smart), std::nullopt, 512, std::move(loader)}};
    job.settings = std::make_shared<const develop::DevelopSettings>();
    job.tier = 0;
    job.options.max_width = 32;
    job.options.max_height = 32;
    // Lets the result into the view cache; TheViewCacheTakesOnlyFullQualityRenders turns it off to
    // see the picture left out.
    job.options.uncapped_base = true;
    job.key = 0x1234;
    job.stamp = 77;
    return job;
}

// One flat colour at 4 × 3, so a picture from the cache cannot be mistaken for a render of scene,
// which comes out 32 wide.
SharedRgba8 stored_picture() {
    auto p = std::make_shared<raster::Image<raster::Rgba8>>(4, 3);
    for (auto& px : p->pixels) px = {10, 20, 30, 255};
    return p;
}

TEST(RenderJob, ACacheHitReturnsAtOnceWithoutDecoding) {
    auto cache = PreviewCache::memory(1 << 20);
    const Hash128 key = Hasher128().str("thumb").finish();
    EXPECT_TRUE(cache->put_at(0, key, stored_picture()));
    CountingLoader loader;
    auto job = make_job(loader.make());
    job.cache = CacheSlot{cache, key};
    job.tier = 1;
    const auto result = std::move(job).run();
    ASSERT_TRUE(result.outcome) << result.outcome.error();
    // The picture alone could not prove that decoding was skipped; the untouched counter does.
    EXPECT_EQ(*loader.calls, 0);
    EXPECT_EQ(result.outcome->image.pixels[0], (raster::Rgba8{10, 20, 30, 255}));
    // The cache was given just a picture, so the expected histogram is one counted from its 8-bit
    // pixels.
    EXPECT_EQ(result.outcome->histogram, raster::Histogram::of_srgb8(*stored_picture()));
    EXPECT_FALSE(result.outcome->deep.has_value());
    // keep carries a freshly decoded source back to the caller, and a hit decodes none.
    EXPECT_FALSE(result.keep.has_value());
    EXPECT_EQ(result.tier, 1);
    EXPECT_EQ(result.key, 0x1234u);
    EXPECT_EQ(result.stamp, 77u);
    // Stays empty for a plain render job; a quick job reports here which step gave the picture.
    EXPECT_EQ(result.quick, std::nullopt);
}

// A job that asks for no histogram (a preview build's, which reads none) gets none with the picture it
// finds, as with the picture it renders; the cache's picture is left as it was.
TEST(RenderJob, ACacheHitMakesNoHistogramWhenNoneIsAskedFor) {
    auto cache = PreviewCache::memory(1 << 20);
    const Hash128 key = Hasher128().str("thumb").finish();
    EXPECT_TRUE(cache->put_at(0, key, stored_picture()));
    for (const bool found : {true, false}) {
        CountingLoader loader;
        auto job = make_job(loader.make());
        // The second round uses a key that was never stored, so the job misses and has to render.
        job.cache = CacheSlot{cache, found ? key : Hasher128().str("other").finish()};
        job.options.histogram = false;
        const auto result = std::move(job).run();
        ASSERT_TRUE(result.outcome) << result.outcome.error();
        EXPECT_EQ(*loader.calls, found ? 0 : 1);
        EXPECT_EQ(result.outcome->histogram, raster::Histogram{}) << found;
    }
    // Read after both rounds: neither the hit nor the render stored under the other key may have
    // changed this picture.
    EXPECT_EQ(cache->get(key)->pixels[0], (raster::Rgba8{10, 20, 30, 255}));
}

TEST(RenderJob, AMissRendersAndStoresExactlyThe8BitPicture) {
    auto cache = PreviewCache::memory(1 << 20);
    const Hash128 key = Hasher128().str("thumb").finish();
    CountingLoader loader;
    auto job = make_job(loader.make());
    job.cache = CacheSlot{cache, key};
    const auto result = std::move(job).run();
    ASSERT_TRUE(result.outcome) << result.outcome.error();
    EXPECT_EQ(*loader.calls, 1);
    EXPECT_EQ(result.outcome->image.width, 32u);
    // Read straight after run, with no wait for writes, so the picture has to be in the cache by
    // the time the job returns.
    const auto stored = cache->get(key);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->width, result.outcome->image.width);
    EXPECT_TRUE(
        std::equal(stored->pixels.begin(), stored->pixels.end(), result.outcome->image.pixels.begin()));
    ASSERT_TRUE(result.keep.has_value());
    // The kept image is the decoded source at its full width of 64, not the 32-wide result, so it
    // can serve a later job of another size.
    EXPECT_EQ(result.keep->image->width, 64u);
    EXPECT_EQ(result.source, Hasher128().str("identity").finish());
}

TEST(RenderJob, ACancelledJobStopsBeforeItsNextStep) {
    // Cancelled before it starts: nothing is decoded. Cancelled while its source loads (the owner asked
    // for another photo meanwhile): nothing is developed, stored or kept.
    for (const bool during_load : {false, true}) {
        // The first round starts with the flag already set. The second starts with it clear, and
        // the loader sets it.
        auto flag = std::make_shared<std::atomic<bool>>(!during_load);
        auto calls = std::make_shared<int>(0);
        auto loader = std::make_shared<const SourceLoader>([=](std::string_view, std::uint64_t) {
            ++*calls;
            flag->store(true);
            // The load itself succeeds, so the error below can come from nothing but the
            // cancellation that follows it.
            return files::LoadResult(files::Loaded{scene(64, 48), pipeline::SourceInfo{}});
        });
        auto cache = PreviewCache::memory(1 << 20);
        const Hash128 key = Hasher128().str("thumb").finish();
        auto job = make_job(loader);
        job.cache = CacheSlot{cache, key};
        job.cancel = flag;
        const auto result = std::move(job).run();
        ASSERT_FALSE(result.outcome) << during_load;
        EXPECT_EQ(result.outcome.error(), kSuperseded);
        EXPECT_EQ(*calls, during_load ? 1 : 0);
        EXPECT_EQ(cache->get(key), nullptr);
        EXPECT_FALSE(result.keep.has_value());
        // A cancelled job still returns its stamp, so the caller can tell which request ended.
        EXPECT_EQ(result.stamp, 77u);
    }
    // A cancelled quick job neither asks its loader nor runs its fallback.
    int loader_calls = 0;
    CountingLoader fallback_loader;
    QuickJob quick;
    quick.loader = QuickLoader{"/photos/a.cr2",
                               std::make_shared<const PreviewLoader>([&](std::string_view, std::uint64_t) {
                                   ++loader_calls;
                                   // An empty answer would send a live job on to its fallback;
                                   // here the flag has to stop the job before either step.
                                   return std::optional<raster::Image<raster::Rgba8>>();
                               })};
    // make_job gives the fallback no cancel flag, so the quick job's own flag must keep it from
    // running.
    quick.fallback = make_job(fallback_loader.make());
    quick.cancel = std::make_shared<std::atomic<bool>>(true);
    const auto result = std::move(quick).run();
    ASSERT_FALSE(result.outcome);
    EXPECT_EQ(result.outcome.error(), kSuperseded);
    EXPECT_EQ(loader_calls, 0);
    EXPECT_EQ(*fallback_loader.calls, 0);
}

TEST(RenderJob, ASourceFromMemoryIsNotKept) {
    auto job = make_job(nullptr);
    DecodedSource held;
    held.image = std::make_shared<const raster::Image<raster::RgbF>>(scene(40, 30));
    // Replaces the file source with a picture the caller already holds. The job needs no loader
    // then, and there is nothing new to hand back in keep.
    job.source_ref = SourceRef{SourceRef::Memory{held}};
    const auto result = std::move(job).run();
    ASSERT_TRUE(result.outcome) << result.outcome.error();
    EXPECT_FALSE(result.keep.has_value());
}

TEST(RenderJob, TheViewCacheTakesOnlyFullQualityRenders) {
    for (bool full : {false, true}) {
        auto cache = PreviewCache::memory(1 << 20);
        const Hash128 view = Hasher128().str("view").finish();
        CountingLoader loader;
        auto job = make_job(loader.make());
        job.view_cache = CacheSlot{cache, view};
        job.options.uncapped_base = full;
        const auto result = std::move(job).run();
        ASSERT_TRUE(result.outcome);
        // View cache writes may still be pending when run returns. Without the wait, a missing
        // picture could just be late, and the round that expects none would prove nothing.
        cache->wait_for_writes();
        EXPECT_EQ(cache->get(view) != nullptr, full);
        // The count also catches a picture stored under some other key, which the lookup above
        // would miss.
        EXPECT_EQ(cache->mem_usage().first, full ? 1u : 0u);
    }
}

TEST(RenderJob, LoadFailuresAndTheSmartPreviewFallback) {
    test::TempDir dir;
    const auto image = scene(20, 10);
    auto vmsp = smart::encode(image, std::nullopt);
    ASSERT_TRUE(vmsp);
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // anything reads the file.
    std::ofstream(dir / "ok.vmsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(vmsp->data()), std::ssize(*vmsp));
    // Leaves off the last 10 bytes, so that this copy has no proper end and is passed over.
    std::ofstream(dir / "cut.vmsp", std::ios::binary)
        .write(reinterpret_cast<const char*>(vmsp->data()), std::ssize(*vmsp) - 10);
    // The rows below make their loaders from this one object, so they fail with the same text.
    CountingLoader failing{std::make_shared<int>(0), "a.jpg: damaged"};
    const struct {
        const char* what;
        std::shared_ptr<const SourceLoader> loader;
        std::optional<std::string> smart;
        std::optional<std::string> error;  // none: success from the smart preview
    } rows[] = {
        {"no loader", nullptr, std::nullopt, "no decoder available for /photos/a.jpg"},
        {"loader fails", failing.make(), std::nullopt, "a.jpg: damaged"},
        {"falls back to a valid smart preview", failing.make(), (dir / "ok.vmsp").string(), std::nullopt},
        {"a cut smart preview is not tried", failing.make(), (dir / "cut.vmsp").string(), "a.jpg: damaged"},
    };
    for (const auto& r : rows) {
        const auto result = make_job(r.loader, r.smart).run();
        if (r.error) {
            ASSERT_FALSE(result.outcome) << r.what;
            // For the cut preview this has to be the loader's text alone. Had the preview been
            // tried, its own error would be joined on, as in the last case below.
            EXPECT_EQ(result.outcome.error(), *r.error) << r.what;
            EXPECT_FALSE(result.keep.has_value());
        } else {
            ASSERT_TRUE(result.outcome) << r.what << ": " << result.outcome.error();
            ASSERT_TRUE(result.keep.has_value());
            // The smart preview was encoded from a 20 × 10 scene, so this width shows where the
            // picture came from; the counting loader's scene is 64 wide.
            EXPECT_EQ(result.keep->image->width, 20u);
        }
    }
    // Both fail: the two texts joined.
    SourceRef both{
        SourceRef::File{"/photos/a.jpg", (dir / "ok.vmsp").string(), std::nullopt, 512, failing.make()}};
    // Shortened to 200 bytes and closed with the JPEG end marker FF D9, the file passes is_valid
    // but cannot be decoded. That reaches the case where the fallback is tried and fails too.
    fs::resize_file(dir / "ok.vmsp", 200);
    std::ofstream(dir / "ok.vmsp", std::ios::binary | std::ios::app).write("\xFF\xD9", 2);
    ASSERT_TRUE(smart::is_valid(dir / "ok.vmsp"));
    const auto joined = load_source(both);
    ASSERT_FALSE(joined);
    EXPECT_TRUE(joined.error().starts_with("a.jpg: damaged; smart preview: ")) << joined.error();
}

TEST(RenderJob, ProofAndOverlayKeyRules) {
    // Every job starts with a view cache, so the checks can see whether a change clears it. Its
    // size does not matter, because these jobs are never run.
    const auto base = [] {
        auto j = make_job(nullptr);
        j.view_cache = CacheSlot{PreviewCache::memory(100), Hash128{}};
        return j;
    };
    const pipeline::Proof p1{pipeline::OutputSpace::DisplayP3, true, false};
    const pipeline::Proof p2{pipeline::OutputSpace::Srgb, false, true};

    auto unchanged = base().with_proof(std::nullopt);
    EXPECT_EQ(unchanged.key, 0x1234u);
    EXPECT_TRUE(unchanged.view_cache.has_value());

    auto proofed = base().with_proof(p1);
    // The mix is XORed into the key, so applying the same mix a second time takes it out again.
    EXPECT_EQ(proofed.key, 0x1234u ^ jobs::proof_mix(p1));
    EXPECT_FALSE(proofed.view_cache.has_value());
    // The same proof again: key unchanged, view cache cleared.
    auto again = base();
    // Set directly, not through with_proof, so the key stays 0x1234 with no mix in it.
    again.options.proof = p1;
    again = std::move(again).with_proof(p1);
    EXPECT_EQ(again.key, 0x1234u);
    EXPECT_FALSE(again.view_cache.has_value());
    // Another proof swaps its mix in; clearing it restores the key and keeps the view cache.
    auto swapped = base().with_proof(p1).with_proof(p2);
    // The first mix cancels: 0x1234 ^ mix(p1) ^ mix(p1) ^ mix(p2) leaves 0x1234 ^ mix(p2).
    EXPECT_EQ(swapped.key, 0x1234u ^ jobs::proof_mix(p2));
    auto cleared = base();
    cleared.options.proof = p1;
    cleared = std::move(cleared).with_proof(std::nullopt);
    // The proof was set directly, so the key never held its mix. Clearing XORs the mix once, which
    // here puts it in; on a key that held it, the same step would take it out.
    EXPECT_EQ(cleared.key, 0x1234u ^ jobs::proof_mix(p1));
    EXPECT_TRUE(cleared.view_cache.has_value());
    // The added 1 keeps an output space numbered 0 from giving a mix of 0, which would leave a
    // proofed job with the key of an unproofed one.
    EXPECT_EQ(jobs::proof_mix(pipeline::Proof{pipeline::OutputSpace::Srgb, false, false}),
              (static_cast<std::uint64_t>(pipeline::OutputSpace::Srgb) + 1) * 0xC2B2AE3D27D4EB4FULL);

    const auto spots = pipeline::Overlay::spots(40);
    auto over = base().with_overlay(spots);
    // Overlays follow the same XOR scheme with a multiplier of their own, so an overlay and a
    // proof can both be mixed into one key.
    EXPECT_EQ(over.key, 0x1234u ^ (spots.key() * 0x9E3779B97F4A7C15ULL));
    EXPECT_FALSE(over.view_cache.has_value());
    auto same = base();
    same.options.overlay = spots;
    same = std::move(same).with_overlay(spots);
    EXPECT_EQ(same.key, 0x1234u);
    EXPECT_FALSE(same.view_cache.has_value());
    // Setting none after an overlay restores the key the job had before it.
    auto back = base().with_overlay(spots).with_overlay(pipeline::Overlay{});
    EXPECT_EQ(back.key, 0x1234u);
    auto none = base().with_overlay(pipeline::Overlay{});
    // Setting no overlay on a job that has none changes nothing, so the view cache stays.
    EXPECT_TRUE(none.view_cache.has_value());

    // Overlays are the same when kind and parameters all match: spots(10) and point_color(10)
    // share a number but differ in kind, and the last masks differ in 50 against 51.
    const struct {
        pipeline::Overlay a, b;
        bool same;
    } rows[] = {
        {pipeline::Overlay::point_color(2), pipeline::Overlay::point_color(2), true},
        {pipeline::Overlay::point_color(2), pipeline::Overlay::point_color(3), false},
        {pipeline::Overlay::spots(10), pipeline::Overlay::spots(11), false},
        {pipeline::Overlay::spots(10), pipeline::Overlay::point_color(10), false},
        {pipeline::Overlay::mask(1, 2, 3, 50, pipeline::MaskView::Color, 4),
         pipeline::Overlay::mask(1, 2, 3, 50, pipeline::MaskView::Color, 4), true},
        {pipeline::Overlay::mask(1, 2, 3, 50, pipeline::MaskView::Color, 4),
         pipeline::Overlay::mask(1, 2, 3, 51, pipeline::MaskView::Color, 4), false},
    };
    for (const auto& r : rows) EXPECT_EQ(jobs::same_overlay(r.a, r.b), r.same);
}

TEST(Develop, TheGpuIsTriedOnlyWhenAllowed) {
    int calls = 0;
    // Installs the hook for the whole process. Returning nothing means that the GPU declined, so
    // develop has to go on with the processor; the counter shows whether the hook was asked.
    jobs::set_gpu_render([&](const SharedRgbF&, const pipeline::SourceInfo&, const develop::DevelopSettings&,
                             const pipeline::RenderOptions&,
                             pipeline::StageCache*) -> std::optional<pipeline::Rendered> {
        ++calls;
        return std::nullopt;
    });
    const auto picture = std::make_shared<const raster::Image<raster::RgbF>>(scene(16, 16));
    develop::DevelopSettings lut;
    lut.profile.id = "lut:film";
    develop::DevelopSettings refined;
    refined.masks.emplace_back();
    refined.masks.back().refine = 0.5;
    // The same mask, hidden: it adds nothing to the picture, so its refine value must not rule out
    // the GPU.
    develop::DevelopSettings hidden_refine = refined;
    hidden_refine.masks.back().visible = false;
    pipeline::RenderOptions plain;
    plain.max_width = plain.max_height = 16;
    pipeline::RenderOptions proofed = plain;
    proofed.proof = pipeline::Proof{};
    const struct {
        const char* what;
        // The references may bind to the temporaries in the rows, because brace initialisation of
        // an aggregate extends their life to that of the array.
        const develop::DevelopSettings& settings;
        const pipeline::RenderOptions& options;
        bool allowed, tried;
    } rows[] = {
        {"plain", develop::DevelopSettings{}, plain, true, true},
        {"not allowed", develop::DevelopSettings{}, plain, false, false},
        {"soft proof", develop::DevelopSettings{}, proofed, true, false},
        {"LUT profile", lut, plain, true, false},
        {"visible mask with refine", refined, plain, true, false},
        {"hidden mask with refine", hidden_refine, plain, true, true},
    };
    for (const auto& r : rows) {
        calls = 0;
        const auto rendered =
            develop(picture, pipeline::SourceInfo{}, r.settings, r.options, nullptr, r.allowed);
        // An excluded row has to skip the hook altogether, not call it and drop the answer.
        EXPECT_EQ(calls, r.tried ? 1 : 0) << r.what;
        EXPECT_EQ(rendered.image.width, 16u) << r.what;  // the processor rendered
    }
    // A picture from the GPU is the result.
    jobs::set_gpu_render([](const SharedRgbF&, const pipeline::SourceInfo&, const develop::DevelopSettings&,
                            const pipeline::RenderOptions&, pipeline::StageCache*) {
        pipeline::Rendered r;
        // A size the processor would not give for this 16 × 16 picture, so a width of 3 marks the
        // hook's picture.
        r.image = raster::Image<raster::Rgba8>(3, 3);
        return std::optional<pipeline::Rendered>(std::move(r));
    });
    EXPECT_EQ(develop(picture, {}, develop::DevelopSettings{}, plain, nullptr, true).image.width, 3u);
    // A job with a preview-cache key renders on the processor.
    auto job = make_job(CountingLoader{}.make());
    job.cache = CacheSlot{PreviewCache::memory(1 << 20), Hash128{}};
    const auto result = std::move(job).run();
    ASSERT_TRUE(result.outcome);
    // The hook is still installed and would give a width of 3, so 32 shows that it was passed
    // over.
    EXPECT_EQ(result.outcome->image.width, 32u);
    // Removes the hook, so that later tests in the same process do not receive its 3 × 3 pictures.
    jobs::set_gpu_render(nullptr);
}

TEST(QuickJob, TriesCacheKeysThenTheLoaderThenTheFallback) {
    const struct {
        const char* what;
        bool second_key_cached, loader_gives, has_fallback;
        std::optional<QuickOrigin> origin;
        std::optional<std::string> error;
    } rows[] = {
        {"second candidate cached", true, true, true, QuickOrigin::Cache, std::nullopt},
        {"loader", false, true, true, QuickOrigin::Embedded, std::nullopt},
        {"fallback", false, false, true, QuickOrigin::Fallback, std::nullopt},
        {"nothing", false, false, false, std::nullopt, "no quick preview"},
    };
    for (const auto& r : rows) {
        auto cache = PreviewCache::memory(1 << 20);
        const Hash128 k1 = Hasher128().str("k1").finish(), k2 = Hasher128().str("k2").finish();
        if (r.second_key_cached) {
            // Just the second key is stored, so the job has to go past a miss on the first before
            // it finds the picture.
            EXPECT_TRUE(cache->put_at(0, k2, stored_picture()));
        }
        int loader_calls = 0;
        QuickJob quick;
        quick.candidates = {{cache, k1}, {cache, k2}};
        quick.loader = QuickLoader{
            "/photos/a.cr2",
            std::make_shared<const PreviewLoader>(
                [&](std::string_view, std::uint64_t size) -> std::optional<raster::Image<raster::Rgba8>> {
                    ++loader_calls;
                    EXPECT_EQ(size, 300u);
                    if (!r.loader_gives) return std::nullopt;
                    return raster::Image<raster::Rgba8>(5, 5);
                })};
        quick.size = 300;
        quick.stamp = 5;
        quick.photo = PhotoId(9);
        // Key 0xABC and stamp 5 differ from the fallback job's 0x1234 and 77. The result must
        // carry the quick job's values even when the fallback made the picture.
        quick.key = 0xABC;
        if (r.has_fallback) quick.fallback = make_job(CountingLoader{}.make());
        const auto result = std::move(quick).run();
        EXPECT_EQ(result.quick, r.origin) << r.what;
        EXPECT_EQ(result.key, 0xABCu) << r.what;
        EXPECT_EQ(result.stamp, 5u) << r.what;
        // A cached picture spares the loader. In the other rows it is asked once, also when it
        // gives nothing and the job moves on.
        EXPECT_EQ(loader_calls, r.second_key_cached ? 0 : 1) << r.what;
        if (r.error) {
            ASSERT_FALSE(result.outcome);
            EXPECT_EQ(result.outcome.error(), *r.error);
            // There is no picture to look at in this row, and the checks below would read the
            // outcome's value.
            continue;
        }
        ASSERT_TRUE(result.outcome) << r.what;
        const bool fallback = r.origin == QuickOrigin::Fallback;
        // Just the fallback decodes the real source, so it alone can name that source and hand it
        // back in keep.
        EXPECT_EQ(result.source.has_value(), fallback) << r.what;
        EXPECT_EQ(result.keep.has_value(), fallback) << r.what;
        EXPECT_FALSE(result.outcome->deep.has_value());
    }
}

}  // namespace
}  // namespace vm::preview
