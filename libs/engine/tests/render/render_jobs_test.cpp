// The session's render-job builders end to end: the jobs they build, their keys, what `accept` keeps, and
// renders of real library photos through `render_now` and `source_now`.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <catalog/op.hpp>
#include <chrono>
#include <cstdlib>
#include <engine/render/memory_report.hpp>
#include <engine/render/render_jobs.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gpu/gpu.hpp>
#include <gpu/gpu_render.hpp>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>
#include <preview/preview_cache.hpp>
#include <preview/render_keys.hpp>
#include <preview/smart_preview.hpp>
#include <thread>

#include "probed_photo.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::Photo;
using catalog::PhotoId;

fs::path samples() {
    return VM_SAMPLES_DIR;
}
const fs::path kJpeg = "jpeg/IMG_5910.jpg";
const fs::path kDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

class RenderJobsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-render-jobs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        s.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void open() { ASSERT_TRUE(s->open_library(root_ / "Lib.vmlx")); }

    // A photo record made by hand (no file behind it).
    PhotoId add(Photo p) {
        const PhotoId id = p.id;
        EXPECT_TRUE(s->apply_system(Op{Op::AddPhoto{std::move(p)}}));
        return id;
    }
    PhotoId add_record(std::string path, catalog::MediaKind kind, std::uint32_t w, std::uint32_t h) {
        Photo p = Photo::make(s->new_photo_id(), catalog::Source::file(std::move(path)), "a.x", "x", w, h,
                              "2026-01-01T00:00:00");
        p.kind = kind;
        p.file_size = 1234;
        return add(std::move(p));
    }
    // A real file imported as the catalog's import does: probed, then added.
    PhotoId import(const fs::path& file) {
        const auto info = preview::files::fs_hooks().prober(file.string());
        EXPECT_TRUE(info) << (info ? "" : info.error());
        if (!info) return {};
        return add(test_files::probed_photo(s->new_photo_id(), file.string(), *info, "2026-01-01T00:00:00"));
    }
    bool have_samples() const { return fs::exists(samples() / kJpeg) && fs::exists(samples() / kDng); }

    std::unique_ptr<Session> s = std::make_unique<Session>();
    fs::path root_;
};

// ---- Builders: the sizes and tiers of the jobs.

// Closing the session waits for the preview files still queued: none is being written after it is gone.
TEST_F(RenderJobsTest, QueuedPreviewWritesEndBeforeTheSessionDoes) {
    open();
    const auto previews = s->media().previews();
    ASSERT_NE(previews->disk(), nullptr);
    std::atomic<int> started{0};
    std::atomic<bool> writing{false};
    preview::detail::set_before_deferred_write([&](const preview::Hash128&) {
        writing = true;
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        writing = false;
    });
    constexpr int kStores = 6;
    for (int i = 0; i < kStores; ++i) {
        auto picture = std::make_shared<raster::Image<raster::Rgba8>>(64, 64);
        preview::PreviewCache::put_deferred_at(previews, previews->generation(),
                                               preview::Hash128{static_cast<std::uint64_t>(i) + 1, 7},
                                               picture);
    }
    s.reset();
    const int written = started.load();
    const bool busy = writing.load();
    previews->wait_for_writes();
    preview::detail::set_before_deferred_write({});
    EXPECT_EQ(written, kStores);
    EXPECT_FALSE(busy);
}

TEST_F(RenderJobsTest, ThumbnailBucketsAndTiersOfBuiltJobs) {
    const PhotoId id = add_record("/p/a.jpg", catalog::MediaKind::Image, 6000, 4000);
    struct Thumb {
        std::uint64_t size, box;
    };
    for (const Thumb& row : {Thumb{1, 128}, {128, 128}, {129, 256}, {384, 384}, {385, 512}, {4000, 512}}) {
        auto job = s->thumb_job(id, row.size);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->options.max_width, row.box) << row.size;
        EXPECT_EQ(job->options.max_height, row.box) << row.size;
        EXPECT_TRUE(job->cache) << row.size;
        EXPECT_EQ(job->tier, 0) << row.size;
    }
    struct Tier {
        std::uint64_t edge;
        std::uint8_t tier;
    };
    for (const Tier& row : {Tier{512, 0}, {513, 1}, {520, 1}, {521, 1}, {2560, 1}, {2561, 2}}) {
        auto job = s->render_job(id, row.edge, row.edge / 2, false, false);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->tier, row.tier) << row.edge;
        EXPECT_FALSE(job->cache);
    }
    EXPECT_FALSE(s->thumb_job(PhotoId{999}, 256));
    EXPECT_FALSE(s->render_now(PhotoId{999}, 100, 100));
    EXPECT_EQ(s->render_now(PhotoId{999}, 100, 100).error(), "no such photo");
}

// Every job that picks its source by the size it needs reads a source at least that large: around each
// tier's edge, for each builder, the source its tier loads is never shorter than the needed edge.
TEST_F(RenderJobsTest, NoJobReadsASourceSmallerThanItNeeds) {
    const PhotoId id = add_record("/p/a.jpg", catalog::MediaKind::Image, 6000, 6000);
    const develop::DevelopSettings settings = *s->develop_of(id);
    struct Builder {
        const char* what;
        // The job for a needed long edge, or none when the builder cannot be asked for it.
        std::function<std::optional<preview::RenderJob>(std::uint64_t)> job;
    };
    const pipeline::PixelWindow window{0, 0, 64, 64};
    const std::vector<Builder> builders = {
        {"render", [&](std::uint64_t e) { return s->render_job(id, e, e / 2, false, false); }},
        {"before render", [&](std::uint64_t e) { return s->render_job(id, e, e, true, true); }},
        {"loupe", [&](std::uint64_t e) { return s->loupe_job(id, e, e, true); }},
        {"preview", [&](std::uint64_t e) { return s->preview_job(id, e, e, false, settings); }},
        {"region", [&](std::uint64_t e) { return s->region_job(id, e, e, window, true); }},
        {"region before", [&](std::uint64_t e) { return s->region_job_before(id, e, e, window, true); }},
        {"export",
         [&](std::uint64_t e) -> std::optional<preview::RenderJob> {
             auto job = s->export_job(id, e, e, pipeline::OutputSpace::Srgb, 0);
             if (!job) return std::nullopt;
             return std::move(*job);
         }},
        {"thumbnail",
         [&](std::uint64_t e) -> std::optional<preview::RenderJob> {
             if (e > 512) return std::nullopt;  // thumbnails are at most 512 pixels
             return s->thumb_job(id, e);
         }},
        // A face crop of side 1.7 × the face: a 512-pixel picture of it needs 6000 × 512 ÷ side pixels.
        {"face",
         [&](std::uint64_t e) -> std::optional<preview::RenderJob> {
             const double side = 6000.0 * 512.0 / static_cast<double>(e);
             if (e > 2560 || side > 6000.0) return std::nullopt;  // cut to 2560; a crop within the photo
             const double half = side / 1.7 / 6000.0 / 2.0;
             return s->face_job(id, geom::Rect{0.5 - half, 0.5 - half, 0.5 + half, 0.5 + half}, 512);
         }},
    };
    for (const std::uint64_t tier_edge : {preview::keys::kTier0Edge, preview::keys::kTier1Edge})
        for (const std::uint64_t needed :
             {tier_edge - 1, tier_edge, tier_edge + 1, tier_edge + 8, tier_edge + 9})
            for (const Builder& b : builders) {
                auto job = b.job(needed);
                if (!job) continue;
                EXPECT_GE(preview::MediaCache::tier_limit(job->tier), needed)
                    << b.what << " needing " << needed;
            }
}

TEST_F(RenderJobsTest, CroppedLoupeNeedsTheCropsShareOfTheSource) {
    const PhotoId id = add_record("/p/a.jpg", catalog::MediaKind::Image, 6000, 4000);
    develop::DevelopSettings half = *s->develop_of(id);
    half.crop.geometry.rect = geom::Rect{0.0, 0.0, 0.5, 1.0};
    ASSERT_TRUE(s->set_develop(id, half, "Crop"));
    // A 1000-pixel box over a crop 4000 source pixels tall needs 6000 × 1000 ÷ 4000 = 1500: tier 1.
    EXPECT_EQ(s->loupe_job(id, 1000, 1000, true)->tier, 1);
    // 400 would be tier 0; with the crop it needs 600.
    EXPECT_EQ(s->loupe_job(id, 400, 400, true)->tier, 1);
    EXPECT_EQ(s->loupe_job(id, 400, 400, false)->tier, 0);
    // A thumbnail never scales by the crop.
    EXPECT_EQ(s->thumb_job(id, 512)->tier, 0);
}

TEST_F(RenderJobsTest, VariantAndFaceJobsAreCachedSquares) {
    const PhotoId id = add_record("/p/a.jpg", catalog::MediaKind::Image, 6000, 4000);
    const develop::DevelopSettings settings = *s->develop_of(id);
    for (auto [asked, side] : {std::pair<std::uint64_t, std::uint64_t>{8, 16}, {200, 200}, {2000, 512}}) {
        auto job = s->variant_job(id, settings, asked);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->options.max_width, side);
        EXPECT_EQ(job->options.max_height, side);
        ASSERT_TRUE(job->cache);
        EXPECT_EQ(job->cache->key, s->variant_key(*s->catalog().photo(id), settings, side));
        EXPECT_EQ(job->key, job->cache->key.lo ^ job->cache->key.hi);
    }
    // A face in the bottom-right corner: the crop stays inside the picture and is square in pixels.
    auto face = s->face_job(id, geom::Rect{0.95, 0.9, 1.0, 1.0}, 128);
    ASSERT_TRUE(face);
    const geom::Rect r = face->settings->crop.geometry.rect;
    EXPECT_GE(r.x0, 0.0);
    EXPECT_GE(r.y0, 0.0);
    EXPECT_LE(r.x1, 1.0 + 1e-12);
    EXPECT_LE(r.y1, 1.0 + 1e-12);
    EXPECT_NEAR((r.x1 - r.x0) * 6000, (r.y1 - r.y0) * 4000, 1e-6);
    EXPECT_NEAR((r.y1 - r.y0) * 4000, 1.7 * 400, 1e-6);  // 1.7 × the face's 400-pixel height
    EXPECT_TRUE(face->cache);
}

TEST_F(RenderJobsTest, RegionJobsCarryTheAskedWindowUnderAWindowKey) {
    const PhotoId id = add_record("/p/a.jpg", catalog::MediaKind::Image, 3000, 2000);
    const pipeline::PixelWindow w{100, 50, 200, 100};
    auto job = s->region_job(id, 1500, 1000, w, true);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->options.window, w);
    const std::uint64_t whole = s->render_job(id, 1500, 1000, false, true)->key;
    EXPECT_EQ(job->key, preview::keys::window_key(whole, 100, 50, 200, 100));
    EXPECT_EQ(s->region_job(id, 1500, 1000, w, true)->key, job->key);
    EXPECT_NE(s->region_job(id, 1500, 1000, {100, 51, 200, 100}, true)->key, job->key);
    // A window reaching past the box is carried as asked, not clamped.
    const pipeline::PixelWindow past{1400, 900, 400, 400};
    EXPECT_EQ(s->region_job(id, 1500, 1000, past, true)->options.window, past);
    EXPECT_FALSE(s->region_job(PhotoId{999}, 1500, 1000, w, true));

    // The before side renders the import state.
    develop::DevelopSettings e = *s->develop_of(id);
    e.light.exposure = 1.0;
    // A spot a fifth of the picture wide, in a 40,000-pixel box: the source window its reads need passes
    // the render's limit, so no job.
    develop::Spot spot;
    spot.points = {{0.5, 0.5}};
    spot.size = 0.2;
    spot.source_offset = develop::Point{0.1, 0.1};
    e.spots.push_back(spot);
    ASSERT_TRUE(s->set_develop(id, e, "Spot"));
    EXPECT_EQ(s->region_job_before(id, 1500, 1000, w, true)->settings->light.exposure, 0.0);
    EXPECT_TRUE(s->region_job(id, 1500, 1000, w, true));
    EXPECT_FALSE(s->region_job(id, 40000, 26667, {20000, 13000, 100, 100}, true));
}

// ---- Keys.

TEST_F(RenderJobsTest, JobKeysFollowWhatChangesThePicture) {
    const PhotoId id = add_record("/p/a.jpg", catalog::MediaKind::Image, 3000, 2000);
    const std::uint64_t base = s->render_job(id, 800, 600, false, true)->key;
    EXPECT_EQ(s->render_job(id, 800, 600, false, true)->key, base);
    EXPECT_NE(s->render_job(id, 800, 600, false, false)->key, base);   // crop flag
    EXPECT_NE(s->render_job(id, 800, 601, false, true)->key, base);    // box
    EXPECT_NE(s->render_job(id, 1600, 1200, false, true)->key, base);  // box and tier
    const std::uint64_t thumb = s->thumb_job(id, 256)->cache->key.lo;
    develop::DevelopSettings brighter = *s->develop_of(id);
    brighter.light.exposure = 1.0;
    ASSERT_TRUE(s->set_develop(id, brighter, "Exposure"));
    EXPECT_NE(s->render_job(id, 800, 600, false, true)->key, base);  // settings
    EXPECT_NE(s->thumb_job(id, 256)->cache->key.lo, thumb);
    // The before side renders the import state, whatever the current settings.
    EXPECT_EQ(s->render_job(id, 800, 600, true, true)->settings->light.exposure, 0.0);
    // An export key differs by output space and depth.
    auto plain = s->export_job(id, 800, 600, pipeline::OutputSpace::Srgb, 0);
    auto p3 = s->export_job(id, 800, 600, pipeline::OutputSpace::DisplayP3, 0);
    auto deep = s->export_job(id, 800, 600, pipeline::OutputSpace::Srgb, 1);
    ASSERT_TRUE(plain && p3 && deep);
    EXPECT_NE(plain->key, p3->key);
    EXPECT_NE(plain->key, deep->key);
    EXPECT_EQ(p3->options.space, pipeline::OutputSpace::DisplayP3);
    EXPECT_EQ(deep->options.deep, 1);
    EXPECT_EQ(s->export_job(PhotoId{999}, 1, 1, pipeline::OutputSpace::Srgb, 0).error(), "no such photo");
}

// Jobs that show the whole frame (crop mode) render nothing of the crop: their keys stay while only the
// crop changes, and follow every other change. Jobs that crop follow the crop.
TEST_F(RenderJobsTest, WholeFrameJobKeysLeaveOutTheCrop) {
    const PhotoId id = add_record("/p/a.jpg", catalog::MediaKind::Image, 3000, 2000);
    const pipeline::PixelWindow w{100, 50, 200, 100};
    struct Keys {
        std::uint64_t loupe, before, region, preview, cropped;
    };
    const auto keys = [&] {
        const develop::DevelopSettings now = *s->develop_of(id);
        return Keys{s->loupe_job(id, 800, 600, false)->key, s->render_job(id, 800, 600, true, false)->key,
                    s->region_job(id, 1500, 1000, w, false)->key,
                    s->preview_job(id, 800, 600, false, now)->key, s->loupe_job(id, 800, 600, true)->key};
    };
    // The before side renders the import state with the current crop and orientation: exposure is not
    // its change.
    const struct {
        const char* what;
        void (*change)(develop::DevelopSettings&);
        bool crop_only;
        bool before_same;
    } rows[] = {
        {"crop rectangle",
         [](develop::DevelopSettings& e) {
             e.crop.geometry.rect = {0.1, 0.2, 0.7, 0.9};
         },
         true, true},
        {"crop angle", [](develop::DevelopSettings& e) { e.crop.geometry.angle = 7.5; }, true, true},
        {"aspect lock",
         [](develop::DevelopSettings& e) {
             e.crop.aspect = std::pair{3u, 2u};
         },
         true, true},
        {"flips",
         [](develop::DevelopSettings& e) {
             e.crop.flip_h = true;
             e.crop.flip_v = true;
         },
         true, true},
        {"exposure", [](develop::DevelopSettings& e) { e.light.exposure = 0.5; }, false, true},
        {"orientation", [](develop::DevelopSettings& e) { e.orientation = geom::Orientation::Rotate90; },
         false, false},
    };
    for (const auto& row : rows) {
        const Keys was = keys();
        develop::DevelopSettings e = *s->develop_of(id);
        row.change(e);
        ASSERT_TRUE(s->set_develop(id, e, "Edit"));
        const Keys now = keys();
        const bool same = row.crop_only;
        EXPECT_EQ(now.loupe == was.loupe, same) << row.what;
        EXPECT_EQ(now.before == was.before, row.before_same) << row.what;
        EXPECT_EQ(now.region == was.region, same) << row.what;
        EXPECT_EQ(now.preview == was.preview, same) << row.what;
        EXPECT_NE(now.cropped, was.cropped) << row.what;
    }

    // A spot without a source offset has its source picked on the cropped frame in a window: then the
    // crop counts for the whole-frame jobs too.
    develop::DevelopSettings e = *s->develop_of(id);
    develop::Spot spot;
    spot.points = {{0.5, 0.5}};
    spot.size = 0.02;
    e.spots.push_back(spot);
    ASSERT_TRUE(s->set_develop(id, e, "Spot"));
    const Keys was = keys();
    e.crop.geometry.rect = {0.2, 0.2, 0.8, 0.8};
    ASSERT_TRUE(s->set_develop(id, e, "Crop"));
    EXPECT_NE(keys().loupe, was.loupe);
    EXPECT_NE(keys().region, was.region);
}

// The key claim holds of the pictures: a whole-frame render of a real photo is the same picture before
// and after a crop change (with a healing spot and a straightened, flipped crop), under the same key.
TEST_F(RenderJobsTest, WholeFrameRenderIsTheSamePictureWhateverTheCrop) {
    if (!have_samples()) GTEST_SKIP() << "samples not found under " << samples();
    open();
    s->with_fs(preview::files::fs_hooks());
    const PhotoId id = import(samples() / kJpeg);
    develop::DevelopSettings e = *s->develop_of(id);
    develop::Spot spot;
    spot.points = {{0.4, 0.6}};
    spot.size = 0.03;
    spot.source_offset = develop::Point{0.05, 0.0};
    e.spots.push_back(spot);
    e.effects.dehaze = 20;
    ASSERT_TRUE(s->set_develop(id, e, "Spot"));
    auto before = s->render_job(id, 600, 400, false, false);
    ASSERT_TRUE(before);
    const std::uint64_t key = before->key;
    auto first = std::move(*before).run();
    ASSERT_TRUE(first.outcome) << first.outcome.error();
    e.crop.geometry = {{0.15, 0.1, 0.8, 0.75}, -6.0};
    e.crop.flip_h = true;
    ASSERT_TRUE(s->set_develop(id, e, "Crop"));
    auto after = s->render_job(id, 600, 400, false, false);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->key, key);
    auto second = std::move(*after).run();
    ASSERT_TRUE(second.outcome) << second.outcome.error();
    EXPECT_EQ(second.outcome->image.width, first.outcome->image.width);
    EXPECT_EQ(second.outcome->image.pixels, first.outcome->image.pixels);
    // The cropped render does change.
    EXPECT_NE(s->render_job(id, 600, 400, false, true)->key, key);
}

TEST_F(RenderJobsTest, ProofAndOverlayKeyRulesOnLoupeJobs) {
    const PhotoId id = add_record("/p/a.jpg", catalog::MediaKind::Image, 3000, 2000);
    auto fresh = [&] { return *s->loupe_job(id, 1200, 800, true); };
    const preview::RenderJob job = fresh();
    ASSERT_TRUE(job.view_cache);
    const pipeline::Proof proof{pipeline::OutputSpace::AdobeRgb, true, false};
    const pipeline::Overlay spots = pipeline::Overlay::spots(40);

    struct Step {
        const char* what;
        std::function<preview::RenderJob(preview::RenderJob)> apply;
        bool same_key;    // key equal to the fresh job's
        bool view_cache;  // view cache kept
    };
    const std::vector<Step> rows = {
        {"no proof on a job without one",
         [](preview::RenderJob j) { return std::move(j).with_proof(std::nullopt); }, true, true},
        {"a proof", [&](preview::RenderJob j) { return std::move(j).with_proof(proof); }, false, false},
        {"the same proof twice",
         [&](preview::RenderJob j) { return std::move(j).with_proof(proof).with_proof(proof); }, false,
         false},
        {"a proof, then none again",
         [&](preview::RenderJob j) { return std::move(j).with_proof(proof).with_proof(std::nullopt); }, true,
         false},
        {"overlay none", [](preview::RenderJob j) { return std::move(j).with_overlay({}); }, true, true},
        {"a spots overlay", [&](preview::RenderJob j) { return std::move(j).with_overlay(spots); }, false,
         false},
        {"a spots overlay, then none",
         [&](preview::RenderJob j) { return std::move(j).with_overlay(spots).with_overlay({}); }, true,
         false},
    };
    for (const Step& row : rows) {
        const preview::RenderJob out = row.apply(fresh());
        EXPECT_EQ(out.key == job.key, row.same_key) << row.what;
        EXPECT_EQ(out.view_cache.has_value(), row.view_cache) << row.what;
    }
    // The same proof set twice keeps the key of the first.
    EXPECT_EQ(fresh().with_proof(proof).key, fresh().with_proof(proof).with_proof(proof).key);
    EXPECT_EQ(fresh().with_overlay(spots).key, fresh().with_overlay(spots).with_overlay(spots).key);
}

// ---- accept.

TEST_F(RenderJobsTest, AcceptKeepsASourceOnlyWhileThePhotosSourceIsUnchanged) {
    const PhotoId id = add_record("/p/a.jpg", catalog::MediaKind::Image, 3000, 2000);
    const auto held = s->catalog().photo(id);
    const Photo& p = *held;
    auto changed = [&](auto edit) {
        Photo q = p;
        edit(q);
        return std::optional<preview::Hash128>(preview::keys::source_hash(q));
    };
    struct Row {
        const char* what;
        std::optional<preview::Hash128> source;
        PhotoId photo;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"unchanged", preview::keys::source_hash(p), id, true},
        {"no source recorded", std::nullopt, id, true},
        {"another path", changed([](Photo& q) { q.source = catalog::Source::file("/p/b.jpg"); }), id, false},
        {"another file size", changed([](Photo& q) { q.file_size = 99; }), id, false},
        {"a content hash now", changed([](Photo& q) { q.content_hash = std::string(32, 'a'); }), id, false},
        {"photo gone", preview::keys::source_hash(p), PhotoId{999}, false},
    };
    for (const Row& row : rows) {
        s->media().clear_sources();
        preview::RenderResult r;
        r.photo = row.photo;
        r.source = row.source;
        r.tier = 1;
        r.keep = preview::DecodedSource{std::nullopt, std::make_shared<raster::Image<raster::RgbF>>(),
                                        std::nullopt};
        s->accept(std::move(r));
        EXPECT_EQ(s->media().usage().medium.count, row.kept ? 1U : 0U) << row.what;
    }
}

// ---- Quick jobs.

TEST_F(RenderJobsTest, QuickJobsTryTheViewKeyThenTheEmbeddedPreviewThenTheThumbnail) {
    int loads = 0;
    bool embedded = true;
    preview::files::FsHooks hooks;
    hooks.preview_loader = [&](std::string_view,
                               std::uint64_t edge) -> std::optional<raster::Image<raster::Rgba8>> {
        ++loads;
        if (!embedded) return std::nullopt;
        return raster::Image<raster::Rgba8>(edge, edge / 2);
    };
    s->with_fs(hooks);
    const PhotoId raw = add_record("/p/a.dng", catalog::MediaKind::Raw, 3000, 2000);
    const PhotoId jpeg = add_record("/p/b.jpg", catalog::MediaKind::Image, 3000, 2000);
    const PhotoId edited = add_record("/p/c.dng", catalog::MediaKind::Raw, 3000, 2000);
    Photo shown = Photo::make(s->new_photo_id(), catalog::Source::file("/p/d.cr3"), "d.cr3", "cr3", 3000,
                              2000, "2026-01-01T00:00:00");
    shown.kind = catalog::MediaKind::Raw;
    shown.preview_only = "the raw data is compressed in a way not supported yet";
    const PhotoId preview_only = add(std::move(shown));
    develop::DevelopSettings e = *s->develop_of(edited);
    e.light.exposure = 0.5;
    ASSERT_TRUE(s->set_develop(edited, e, "Exposure"));

    struct Shape {
        PhotoId photo;
        bool crop, loader, fallback;
    };
    for (const Shape& row :
         {Shape{raw, true, true, true}, Shape{raw, false, true, false}, Shape{jpeg, true, false, true},
          Shape{edited, true, false, true}, Shape{preview_only, true, true, true}}) {
        auto q = s->quick_view_job(row.photo, 4000, row.crop);
        ASSERT_TRUE(q);
        ASSERT_EQ(q->candidates.size(), 1U);
        EXPECT_EQ(q->candidates[0].key, s->view_key(*s->catalog().photo(row.photo), row.crop));
        EXPECT_EQ(q->loader.has_value(), row.loader) << row.photo.value;
        EXPECT_EQ(q->fallback.has_value(), row.fallback) << row.photo.value;
        if (q->loader) {
            EXPECT_EQ(q->size, 2560U);
        }
    }
    EXPECT_TRUE(s->quick_thumb_job(*s->thumb_job(raw, 256)));
    EXPECT_FALSE(s->quick_thumb_job(*s->thumb_job(jpeg, 256)));
    EXPECT_FALSE(s->quick_thumb_job(*s->thumb_job(edited, 256)));
    EXPECT_TRUE(s->quick_thumb_job(*s->thumb_job(preview_only, 256)));

    // The run order: nothing cached, so the embedded preview answers.
    auto first = std::move(*s->quick_view_job(raw, 800, false)).run();
    ASSERT_TRUE(first.outcome);
    EXPECT_EQ(first.quick, preview::QuickOrigin::Embedded);
    EXPECT_EQ(first.outcome->image.width, 800U);
    EXPECT_EQ(loads, 1);
    // A picture under the view key comes first; the loader is not asked.
    const auto key = s->view_key(*s->catalog().photo(raw), false);
    EXPECT_TRUE(s->media().previews()->put_at(
        s->media().previews()->generation(), key,
        std::make_shared<raster::Image<raster::Rgba8>>(raster::Image<raster::Rgba8>(7, 5))));
    auto cached = std::move(*s->quick_view_job(raw, 800, false)).run();
    EXPECT_EQ(cached.quick, preview::QuickOrigin::Cache);
    EXPECT_EQ(cached.outcome->image.width, 7U);
    EXPECT_EQ(loads, 1);
    // No embedded preview and crop on: the thumbnail job renders, under the quick job's key. The file does
    // not exist, so its render fails with the loader's text.
    embedded = false;
    auto q = *s->quick_view_job(raw, 800, true);
    const std::uint64_t quick_key = q.key;
    auto fell = std::move(q).run();
    EXPECT_EQ(fell.quick, preview::QuickOrigin::Fallback);
    EXPECT_EQ(fell.key, quick_key);
    EXPECT_FALSE(fell.outcome);
    // An edited photo with crop off has neither loader nor fallback: nothing found.
    auto none = std::move(*s->quick_view_job(edited, 800, false)).run();
    ASSERT_FALSE(none.outcome);
    EXPECT_EQ(none.outcome.error(), "no quick preview");
    EXPECT_FALSE(none.quick);
}

// ---- Real photos, end to end.

TEST_F(RenderJobsTest, RealPhotosRenderEndToEndAndTheirSourcesAreKept) {
    if (!have_samples()) GTEST_SKIP() << "samples not found under " << samples();
    open();
    s->with_fs(preview::files::fs_hooks());
    const PhotoId jpeg = import(samples() / kJpeg);
    const PhotoId dng = import(samples() / kDng);
    ASSERT_EQ(s->catalog().photo(dng)->kind, catalog::MediaKind::Raw);

    struct Row {
        PhotoId photo;
        std::uint64_t box;
        std::uint8_t tier;
    };
    for (const Row& row : {Row{jpeg, 1024, 1}, Row{dng, 400, 0}}) {
        const auto held = s->catalog().photo(row.photo);
        const Photo& p = *held;
        auto out = s->render_now(row.photo, row.box, row.box);
        ASSERT_TRUE(out) << p.file_name << ": " << out.error();
        EXPECT_EQ(std::max(out->image.width, out->image.height),
                  std::min<std::uint64_t>(row.box, std::max(p.width, p.height)))
            << p.file_name;
        // The picture is not flat: a real photo's histogram spreads.
        std::size_t levels = 0;
        for (std::size_t i = 0; i < 256; ++i) levels += out->histogram.luma[i] != 0;
        EXPECT_GT(levels, 32U) << p.file_name;
        EXPECT_TRUE(s->media().has_source(row.photo, row.tier)) << p.file_name;
    }
    // The raw photo's facts now come from its decode: camera colour the catalog cannot give.
    EXPECT_FALSE(catalog_facts(s->catalog().photo(dng).get()).camera_color);
    EXPECT_TRUE(s->source_info(dng).camera_color);

    // A thumbnail job renders once, then answers from the preview cache without a source to keep.
    auto first = std::move(*s->thumb_job(jpeg, 256)).run();
    ASSERT_TRUE(first.outcome);
    ASSERT_TRUE(first.keep);  // it decoded a tier-0 source of its own
    EXPECT_EQ(first.tier, 0);
    const pipeline::Rendered thumb = *first.outcome;
    s->accept(std::move(first));
    auto again = std::move(*s->thumb_job(jpeg, 256)).run();
    ASSERT_TRUE(again.outcome);
    EXPECT_FALSE(again.keep);
    EXPECT_EQ(again.outcome->image.pixels, thumb.image.pixels);

    const MemoryReport m = s->memory_report();
    EXPECT_EQ(m.preview_sources.count, 1U);
    EXPECT_EQ(m.thumb_sources.count, 2U);  // the raw photo's and the thumbnail's
    EXPECT_GE(m.rendered.count, 1U);
}

TEST_F(RenderJobsTest, SourceNowFallsBackToTheSmartPreviewWhenTheOriginalIsMissing) {
    if (!have_samples()) GTEST_SKIP() << "samples not found under " << samples();
    open();
    s->with_fs(preview::files::fs_hooks());
    const fs::path copy = root_ / "IMG_5910.jpg";
    fs::copy_file(samples() / kJpeg, copy);
    const PhotoId id = import(copy);
    const auto held = s->catalog().photo(id);
    const Photo& p = *held;
    auto original = s->source_now(id, 0);
    ASSERT_TRUE(original) << original.error();
    const auto* smart_dir = &*s->media().smart_dir();
    EXPECT_EQ(*smart_dir, root_ / "Lib.vmlx" / "Smart Previews");
    fs::create_directories(*smart_dir);
    auto bytes = preview::smart::encode(**original, std::nullopt);
    ASSERT_TRUE(bytes);
    {
        std::ofstream out(*smart_dir / preview::smart::file_name(p), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    fs::remove(copy);
    s->media().clear_sources();

    auto fallback = s->source_now(id, 0);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ((*fallback)->width, (*original)->width);
    EXPECT_EQ((*fallback)->height, (*original)->height);
    EXPECT_TRUE(s->media().has_source(id, 0));
    // The smart preview renders too.
    s->media().clear_sources();
    EXPECT_TRUE(s->render_now(id, 256, 256));

    // Without the smart preview the original's error stands.
    fs::remove(*smart_dir / preview::smart::file_name(p));
    s->media().clear_sources();
    auto missing = s->source_now(id, 0);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("IMG_5910.jpg"), std::string::npos) << missing.error();
}

// Loupe, render and export jobs try the GPU first; a proof, a LUT profile or a refined visible mask keeps
// the job on the processor, and so does every job with a preview-cache key. Run with
// VELMORA_GPU_ALLOW_SOFTWARE=1 to have a software adapter (lavapipe) render the GPU rows.
TEST_F(RenderJobsTest, GpuIsTriedOnlyWhereTheJobAllowsIt) {
    if (!have_samples()) GTEST_SKIP() << "samples not found under " << samples();
    s->with_fs(preview::files::fs_hooks());
    const PhotoId id = import(samples() / kJpeg);
    int tried = 0, rendered = 0;
    preview::jobs::set_gpu_render([&](const preview::SharedRgbF& picture, const pipeline::SourceInfo& facts,
                                      const develop::DevelopSettings& settings,
                                      const pipeline::RenderOptions& options, pipeline::StageCache* stages) {
        ++tried;
        auto out = gpu::render_photo(picture, facts, settings, options, stages);
        rendered += out.has_value();
        return out;
    });
    const develop::DevelopSettings plain = *s->develop_of(id);
    develop::DevelopSettings lut = plain;
    lut.profile.id = "lut:look";
    develop::DevelopSettings refined = plain;
    refined.masks.emplace_back();
    refined.masks.back().refine = 0.5;
    const pipeline::Proof proof{pipeline::OutputSpace::AdobeRgb, false, false};

    struct Row {
        const char* what;
        const develop::DevelopSettings* settings;
        std::function<preview::RenderJob(Session&)> build;
        bool gpu_tried;
    };
    const std::vector<Row> rows = {
        {"loupe", &plain, [&](Session& x) { return *x.loupe_job(id, 600, 600, true); }, true},
        {"export", &plain,
         [&](Session& x) { return *x.export_job(id, 600, 600, pipeline::OutputSpace::Srgb, 0); }, true},
        {"loupe with a proof", &plain,
         [&](Session& x) { return std::move(*x.loupe_job(id, 600, 600, true)).with_proof(proof); }, false},
        {"LUT profile", &lut, [&](Session& x) { return *x.render_job(id, 600, 600, false, true); }, false},
        {"refined visible mask", &refined,
         [&](Session& x) { return *x.render_job(id, 600, 600, false, true); }, false},
        {"thumbnail", &plain, [&](Session& x) { return *x.thumb_job(id, 256); }, false},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(s->set_develop(id, *row.settings, row.what));
        tried = 0;
        rendered = 0;
        auto result = row.build(*s).run();
        ASSERT_TRUE(result.outcome) << row.what << ": " << result.outcome.error();
        EXPECT_EQ(tried, row.gpu_tried ? 1 : 0) << row.what;
        if (row.gpu_tried) RecordProperty(row.what, rendered ? "gpu" : "processor");
    }
    preview::jobs::set_gpu_render([](const preview::SharedRgbF& picture, const pipeline::SourceInfo& facts,
                                     const develop::DevelopSettings& settings,
                                     const pipeline::RenderOptions& options, pipeline::StageCache* stages) {
        return gpu::render_photo(picture, facts, settings, options, stages);
    });
}

// "cacheMb" of "library.preferences" resizes the open library's thumbnail disk tier at once; 0 is the
// default size.
TEST_F(RenderJobsTest, CacheSizePreferenceResizesTheThumbnailDiskTier) {
    open();
    const auto disk_budget = [&] {
        const auto* disk = s->media().previews()->disk();
        return disk != nullptr ? disk->budget() : 0;
    };
    const auto cache_mb = [](std::uint64_t mb) {
        json::Value v = json::Value::object();
        v.set("cacheMb", mb);
        return v;
    };
    EXPECT_EQ(disk_budget(), std::uint64_t{2048} << 20);
    ASSERT_TRUE(s->execute("library.preferences", cache_mb(512)));
    EXPECT_EQ(disk_budget(), std::uint64_t{512} << 20);
    ASSERT_TRUE(s->execute("library.preferences", cache_mb(0)));
    EXPECT_EQ(disk_budget(), std::uint64_t{2048} << 20);
    EXPECT_EQ(s->media().previews()->disk()->dir(), root_ / "Lib.vmlx" / "thumbs");
}

TEST_F(RenderJobsTest, DemoPhotosArePaintedAndUnknownScenesHaveNoDecoder) {
    Photo p = Photo::make(s->new_photo_id(), catalog::Source::demo(3), "Demo 3", "demo", 1200, 800,
                          "2026-01-01T00:00:00");
    const PhotoId id = add(std::move(p));
    auto out = s->render_now(id, 300, 300);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->image.width, 300u);
    EXPECT_EQ(out->image.height, 200u);
    // The full tier paints at the record's long edge.
    auto full = s->source_now(id, 2);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ((*full)->width, 1200u);
    EXPECT_EQ((*full)->height, 800u);

    Photo unknown = Photo::make(s->new_photo_id(), catalog::Source::demo(99), "Demo 99", "demo", 1200, 800,
                                "2026-01-01T00:00:00");
    const PhotoId missing = add(std::move(unknown));
    EXPECT_EQ(s->render_now(missing, 300, 300).error(), "no decoder available for demo:99");
    EXPECT_EQ(s->source_now(missing, 2).error(), "no decoder available for demo:99");
    EXPECT_EQ(s->source_now(PhotoId{999}, 0).error(), "no such photo");
}

}  // namespace
}  // namespace vm::engine
