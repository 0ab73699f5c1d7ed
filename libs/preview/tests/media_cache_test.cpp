#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <develop/settings.hpp>
#include <preview/media_cache.hpp>
#include <preview/smart_preview.hpp>
#include <preview/source_facts.hpp>
#include <preview/twin.hpp>

#include "temp_dir.hpp"

namespace vm::preview {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kGiB = kMiB << 10;

// A decoded source of n × 1 pixels: 640 + 12 n bytes.
DecodedSource source_of(std::uint64_t pixels, bool with_facts = false) {
    DecodedSource s;
    s.image = std::make_shared<const raster::Image<raster::RgbF>>(pixels, 1);
    if (with_facts) s.info = pipeline::SourceInfo{};
    return s;
}

SharedRgba8 picture(std::uint64_t w, std::uint64_t h) {
    return std::make_shared<raster::Image<raster::Rgba8>>(w, h);
}

// A picture of 100 × 10 pixels cut down in place to its first 10 × 10: its array still holds 1,000.
template <class P>
raster::Image<P> cut_in_place() {
    return raster::Image<P>(100, 10).into_crop(0, 0, 10, 10);
}

// Every kind of cached entry is charged what its pixel arrays hold, not only the pixels it shows, and the
// cache's counts and evictions go by that charge.
TEST(MediaCache, EntriesAreChargedWhatTheirArraysHold) {
    ASSERT_EQ(cut_in_place<raster::RgbF>().pixels.size(), 100u);
    ASSERT_EQ(cut_in_place<raster::RgbF>().pixels.capacity(), 1000u);
    const auto picture_of = [] {
        DecodedSource s;
        s.image = std::make_shared<const raster::Image<raster::RgbF>>(cut_in_place<raster::RgbF>());
        return s;
    };
    struct Case {
        const char* what;
        DecodedSource source;
        std::size_t held;
    };
    Case cases[] = {
        {"picture", picture_of(), 640 + 12'000},
        {"matte", {}, 640 + 12'000 + 1'000},
        {"twin", picture_of(), 640 + 12'000 + 2 * 12'000},
    };
    pipeline::Mattes mattes;
    mattes.push(pipeline::MatteKind::Skin, cut_in_place<std::uint8_t>());
    cases[1].source = picture_of();
    cases[1].source.info = pipeline::SourceInfo{};
    cases[1].source.info->mattes = std::make_shared<const pipeline::Mattes>(std::move(mattes));
    cases[2].source.twin = std::make_shared<Twin>(
        std::make_shared<const raster::Image<raster::RgbF>>(cut_in_place<raster::RgbF>()));
    for (const Case& c : cases) {
        EXPECT_EQ(c.source.bytes(), c.held) << c.what;
        MediaCache cache(4 * kGiB);
        cache.insert_source(PhotoId(1), 0, c.source);
        cache.insert_source(PhotoId(2), 1, c.source);
        EXPECT_EQ(cache.usage().small.bytes, c.held) << c.what;
        EXPECT_EQ(cache.usage().medium.bytes, c.held) << c.what;
    }
    EXPECT_EQ(PreviewCache::charge(cut_in_place<raster::Rgba8>()), 4'000u + 64u);

    // Eviction by the charge: a budget of 32 MiB holds two such sources of 12 MiB a picture but not three,
    // though the pixels they show take a tenth of that.
    MediaCache cache(64 * kMiB);
    const auto cut_source = [] {
        DecodedSource s;
        s.image = std::make_shared<const raster::Image<raster::RgbF>>(
            raster::Image<raster::RgbF>(kMiB, 1).into_crop(0, 0, kMiB / 10, 1));
        return s;
    };
    for (std::uint64_t id = 1; id <= 3; ++id) cache.insert_source(PhotoId(id), 0, cut_source());
    EXPECT_EQ(cache.usage().small.count, 2u);
    EXPECT_FALSE(cache.has_source(PhotoId(1), 0));
}

TEST(MediaCache, BudgetsFollowTheMemoryBudget) {
    EXPECT_EQ(CacheBudgets::from(4 * kGiB), (CacheBudgets{2 * kGiB, 384 * kMiB, 128 * kMiB}));
    EXPECT_EQ(CacheBudgets::from(512 * kMiB), (CacheBudgets{256 * kMiB, 256 * kMiB, 64 * kMiB}));
    MediaCache cache(512 * kMiB);
    EXPECT_EQ(cache.budget(), 256 * kMiB);
    cache.set_memory_budget(4 * kGiB);
    EXPECT_EQ(cache.budget(), 2 * kGiB);
}

TEST(MediaCache, TierOneKeepsTheFourMostRecentPhotos) {
    MediaCache cache(4 * kGiB);
    for (std::uint64_t id = 1; id <= 4; ++id) cache.insert_source(PhotoId(id), 1, source_of(10));
    ASSERT_TRUE(cache.get_source(PhotoId(1), 1));  // 2 is now the oldest
    cache.insert_source(PhotoId(5), 1, source_of(10));
    EXPECT_FALSE(cache.has_source(PhotoId(2), 1));
    for (std::uint64_t id : {1, 3, 4, 5}) EXPECT_TRUE(cache.has_source(PhotoId(id), 1)) << id;
    // Inserting a photo already held replaces its entry.
    cache.insert_source(PhotoId(3), 1, source_of(20));
    EXPECT_EQ(cache.usage().medium.count, 4u);
    EXPECT_EQ(cache.usage().medium.bytes, 3 * (640 + 120) + (640 + 240u));
}

TEST(MediaCache, TheMostRecentTierOneEntryOutlivesTheBudget) {
    MediaCache cache(64 * kMiB);                              // budget 32 MiB
    cache.insert_source(PhotoId(1), 1, source_of(4 * kMiB));  // 48 MiB
    EXPECT_TRUE(cache.has_source(PhotoId(1), 1));
    cache.insert_source(PhotoId(2), 1, source_of(4 * kMiB));
    EXPECT_FALSE(cache.has_source(PhotoId(1), 1));
    EXPECT_TRUE(cache.has_source(PhotoId(2), 1));
}

TEST(MediaCache, EvictionTakesTheOldestItemAcrossTiersAndPreviews) {
    MediaCache cache(64 * kMiB);  // budget 32 MiB, previews up to 8 MiB
    const auto gen = cache.previews()->generation();
    EXPECT_TRUE(
        cache.previews()->put_at(gen, Hasher128().str("old preview").finish(), picture(1000, 1000)));  // 4 MB
    cache.insert_source(PhotoId(1), 0, source_of(kMiB));  // 12 MiB
    cache.insert_source(PhotoId(2), 2, source_of(kMiB));  // 12 MiB
    EXPECT_EQ(cache.previews()->mem_usage().first, 1u);
    // About 2 MB more than the budget allows: the preview is the oldest item and goes first.
    cache.insert_source(PhotoId(3), 1, source_of(kMiB / 2));  // 6 MiB
    EXPECT_EQ(cache.previews()->mem_usage().first, 0u);
    EXPECT_TRUE(cache.has_source(PhotoId(1), 0));
    EXPECT_TRUE(cache.has_source(PhotoId(2), 2));
    EXPECT_TRUE(cache.has_source(PhotoId(3), 1));
    // Then the tier-0 source, older than the tier-2 one.
    cache.insert_source(PhotoId(4), 1, source_of(kMiB / 4));
    EXPECT_FALSE(cache.has_source(PhotoId(1), 0));
    EXPECT_TRUE(cache.has_source(PhotoId(2), 2));
}

TEST(MediaCache, GetSourceRefreshesRecencyAndHasSourceDoesNot) {
    for (bool touch_with_get : {false, true}) {
        MediaCache cache(64 * kMiB);
        cache.insert_source(PhotoId(1), 2, source_of(kMiB));
        cache.insert_source(PhotoId(2), 0, source_of(kMiB));
        if (touch_with_get)
            ASSERT_TRUE(cache.get_source(PhotoId(1), 2));
        else
            ASSERT_TRUE(cache.has_source(PhotoId(1), 2));
        cache.insert_source(PhotoId(3), 1, source_of(kMiB));  // 36 MiB over 32: one must go
        EXPECT_EQ(cache.has_source(PhotoId(1), 2), touch_with_get);
        EXPECT_EQ(cache.has_source(PhotoId(2), 0), !touch_with_get);
    }
}

TEST(MediaCache, TierTwoAnswersOnlyForItsPhoto) {
    MediaCache cache(4 * kGiB);
    cache.insert_source(PhotoId(1), 2, source_of(10));
    EXPECT_FALSE(cache.get_source(PhotoId(2), 2));
    EXPECT_TRUE(cache.get_source(PhotoId(1), 2));
    cache.forget(PhotoId(1));
    EXPECT_FALSE(cache.has_source(PhotoId(1), 2));
}

TEST(SettingsHashes, AnswersFromTheMemoOnlyForTheSameSettingsObject) {
    SettingsHashes memo;
    auto a = std::make_shared<const develop::DevelopSettings>();
    const auto h = memo.get(PhotoId(1), a);
    EXPECT_EQ(h, a->hash64());
    EXPECT_EQ(memo.get(PhotoId(1), a), h);
    develop::DevelopSettings edited;
    edited.light.exposure = 1.0;
    auto b = std::make_shared<const develop::DevelopSettings>(edited);
    EXPECT_EQ(memo.get(PhotoId(1), b), b->hash64());
    EXPECT_NE(b->hash64(), h);
    EXPECT_EQ(memo.size(), 1u);
}

TEST(SettingsHashes, TheEntryAfterTheLastEvictsTheFirstPhotoEvenWhenRecentlyAsked) {
    SettingsHashes memo;
    auto s = std::make_shared<const develop::DevelopSettings>();
    for (std::uint64_t id = 1; id <= SettingsHashes::kCapacity; ++id) (void)memo.get(PhotoId(id), s);
    (void)memo.get(PhotoId(1), s);  // asked again: first in, still first out
    EXPECT_EQ(memo.size(), SettingsHashes::kCapacity);
    (void)memo.get(PhotoId(SettingsHashes::kCapacity + 1), s);
    EXPECT_EQ(memo.size(), SettingsHashes::kCapacity);
    EXPECT_FALSE(memo.contains(PhotoId(1)));
    EXPECT_TRUE(memo.contains(PhotoId(2)));
}

TEST(MediaCache, DenoiseSaltIsZeroWithoutAnEntryAndOddWithOne) {
    MediaCache cache(4 * kGiB);
    develop::DevelopSettings on;
    on.enhance.denoise = 50.0;
    ASSERT_GT(on.denoise_amount(), 0.0f);
    EXPECT_EQ(cache.denoise_salt(PhotoId(1), on), 0u);
    cache.denoise().set(PhotoId(1), DenoiseSpec{"/d/1.tif", "model-a:settings-1", nullptr});
    const auto salt = cache.denoise_salt(PhotoId(1), on);
    EXPECT_EQ(salt & 1, 1u);
    EXPECT_EQ(salt, Hasher128().str("model-a:settings-1").finish().lo | 1);
    EXPECT_EQ(cache.denoise_salt(PhotoId(1), develop::DevelopSettings{}), 0u);
}

TEST(MediaCache, DiskBudgetChangeForTheSameFolderKeepsTheCache) {
    test::TempDir dir;
    MediaCache cache(4 * kGiB);
    cache.attach_disk_cache(dir / "thumbs", 1000, nullptr);
    const auto attached = cache.previews();
    cache.set_disk_cache_bytes((dir / "thumbs").string() + "/", 2000, nullptr);
    EXPECT_EQ(cache.previews(), attached);
    EXPECT_EQ(attached->disk()->budget(), 2000u);
    cache.set_disk_cache_bytes(dir / "other", 2000, nullptr);
    EXPECT_NE(cache.previews(), attached);
    EXPECT_EQ(attached->generation(), PreviewCache::kRetired);
}

catalog::Photo file_photo(std::uint64_t id, std::string path) {
    auto p = catalog::Photo::make(PhotoId(id), catalog::Source::file(std::move(path)), "a.cr2", "CR2", 6000,
                                  4000, "2024-01-01T00:00:00Z");
    p.file_size = 1234;
    return p;
}

TEST(MediaCache, SourceReferencesFollowAvailabilityOfOriginalAndSmartPreview) {
    MediaCache cache(4 * kGiB);
    const auto photo = file_photo(1, "/offline/a.cr2");
    const std::string smart = "/lib/Smart Previews/" + smart::file_name(photo);
    // Without a smart folder: the original, no fallback.
    auto ref = cache.source_ref_with(photo, 1, true);
    ASSERT_TRUE(std::holds_alternative<SourceRef::File>(ref.value));
    EXPECT_EQ(std::get<SourceRef::File>(ref.value).smart, std::nullopt);
    EXPECT_EQ(std::get<SourceRef::File>(ref.value).limit, 2560u);

    cache.set_smart_dir("/lib/Smart Previews");
    const struct {
        const char* what;
        std::optional<bool> original, smart_file;
        bool expect_smart;
    } rows[] = {
        {"offline original, smart preview present", false, true, true},
        {"original unknown", std::nullopt, true, false},
        {"original present", true, true, false},
        {"offline original, smart preview unknown", false, std::nullopt, false},
    };
    for (const auto& r : rows) {
        cache.set_availability([&](std::string_view p) { return p == smart ? r.smart_file : r.original; });
        ref = cache.source_ref_with(photo, 0, true);
        if (r.expect_smart) {
            ASSERT_TRUE(std::holds_alternative<SourceRef::Smart>(ref.value)) << r.what;
            EXPECT_EQ(std::get<SourceRef::Smart>(ref.value).path, smart);
        } else {
            ASSERT_TRUE(std::holds_alternative<SourceRef::File>(ref.value)) << r.what;
            EXPECT_EQ(std::get<SourceRef::File>(ref.value).smart, smart) << r.what;
        }
    }
    // A source held in memory wins when memory is allowed.
    cache.insert_source(PhotoId(1), 0, source_of(4));
    EXPECT_TRUE(std::holds_alternative<SourceRef::Memory>(cache.source_ref_with(photo, 0, true).value));
    EXPECT_FALSE(std::holds_alternative<SourceRef::Memory>(cache.source_ref_with(photo, 0, false).value));
}

TEST(MediaCache, DemoPhotosArePaintedByTheInstalledPainter) {
    MediaCache cache(4 * kGiB);
    auto demo = file_photo(2, "");
    demo.source = catalog::Source::demo(3);
    demo.width = 1500;
    demo.height = 1000;
    // Without a painter a demo photo fails like a file without a decoder.
    auto loaded = load_source(cache.source_ref_with(demo, 2, true));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "no decoder available for demo:3");

    std::vector<std::pair<std::uint32_t, std::uint64_t>> asked;
    cache.set_scene_painter([&](const scenes::Scene& scene, std::uint64_t edge) {
        asked.emplace_back(scene.id, edge);
        return std::make_shared<const raster::Image<raster::RgbF>>(2, 1);
    });
    for (std::uint8_t tier : {0, 1, 2}) {
        auto painted = load_source(cache.source_ref_with(demo, tier, true));
        ASSERT_TRUE(painted) << painted.error();
        EXPECT_FALSE(painted->info);
        EXPECT_EQ(painted->image->width, 2u);
    }
    // Tiers 0 and 1 paint at their limits, the full tier at the record's long edge.
    EXPECT_EQ(asked, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{3, 512}, {3, 2560}, {3, 1500}}));

    demo.source = catalog::Source::demo(25);  // no such scene
    loaded = load_source(cache.source_ref_with(demo, 0, true));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "no decoder available for demo:25");
}

TEST(MediaCache, SourceFactsPreferAnyTierWithFacts) {
    MediaCache cache(4 * kGiB);
    pipeline::SourceInfo fallback;
    fallback.as_shot_temp = 5500;
    EXPECT_EQ(cache.source_facts(PhotoId(1), fallback).as_shot_temp, 5500);

    auto tier0 = source_of(4);
    tier0.tone = pipeline::CameraTone{};
    cache.insert_source(PhotoId(1), 0, tier0);
    // Without facts anywhere: the tier-0 entry's own tone on the fallback.
    auto facts = cache.source_facts(PhotoId(1), fallback);
    EXPECT_EQ(facts.as_shot_temp, 5500);
    EXPECT_TRUE(facts.camera_tone.has_value());

    auto tier1 = source_of(4, true);
    tier1.info->as_shot_temp = 4100;
    cache.insert_source(PhotoId(1), 1, tier1);
    facts = cache.source_facts(PhotoId(1), fallback);
    EXPECT_EQ(facts.as_shot_temp, 4100);
    EXPECT_FALSE(facts.camera_tone.has_value());
}

}  // namespace
}  // namespace vm::preview
