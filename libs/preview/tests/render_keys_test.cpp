/*
 * Pins the numbers and hash inputs that decide which cached render a request gets: thumbnail
 * sizes, preview tiers, the source edge a render needs, and the keys and identity texts. The
 * thumbnail key is compared with a hash rebuilt field by field, so adding, dropping or reordering
 * a hashed field fails here even if the keys still differ from one another.
 */
#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <cmath>
#include <preview/render_keys.hpp>

namespace vm::preview::keys {
namespace {

// Sizes round up to the next bucket, and those beyond either end stay at 128 or 512.
TEST(RenderKeys, ThumbnailBuckets) {
    const struct {
        std::uint64_t size, bucket;
    } rows[] = {{0, 128}, {1, 128}, {128, 128}, {129, 256}, {256, 256}, {384, 384}, {385, 512}, {4000, 512}};
    for (const auto& r : rows) EXPECT_EQ(thumb_bucket(r.size), r.bucket) << r.size;
}

// Both limits are inclusive: 512 still belongs to tier 0 and 2560 to tier 1.
TEST(RenderKeys, TierOfTheNeededLongEdge) {
    const struct {
        std::uint64_t edge;
        std::uint8_t tier;
    } rows[] = {{1, 0}, {512, 0}, {513, 1}, {520, 1}, {521, 1}, {2560, 1}, {2561, 2}, {100000, 2}};
    for (const auto& r : rows) EXPECT_EQ(tier_for_edge(r.edge), r.tier) << r.edge;
}

// The cropped rows fit the box's longer side × the photo's longer side ÷ the crop's longer side.
// The left half is 3000 × 4000, so 1000 × 6000 / 4000 = 1500. The huge box has a crop of 1 × 4000,
// which gives 1.5 × (2^63 - 1) and so meets the cap. An empty or NaN crop falls back to the box's
// own edge.
TEST(RenderKeys, NeededEdgeScalesByTheCropOnlyForUncachedCroppedRenders) {
    const struct {
        const char* what;
        std::uint64_t w, h;
        bool crop, caching;
        double x0, y0, x1, y1;
        std::uint64_t edge;
    } rows[] = {
        // A 1000 × 1000 loupe of a 6000 × 4000 photo cropped to its left half needs 1500 source pixels.
        {"left half", 1000, 1000, true, false, 0.0, 0.0, 0.5, 1.0, 1500},
        {"crop off", 1000, 1000, false, false, 0.0, 0.0, 0.5, 1.0, 1000},
        {"thumbnail", 512, 512, true, true, 0.0, 0.0, 0.5, 1.0, 512},
        {"whole frame", 1000, 600, true, false, 0.0, 0.0, 1.0, 1.0, 1000},
        {"crop thinner than a pixel", 1000, 1000, true, false, 0.5, 0.5, 0.5, 0.5, 1000},
        {"not a number across and down", 1000, 1000, true, false, 0.0, 0.0, NAN, NAN, 1000},
        {"a huge box, capped at 2^63", ~std::uint64_t{0} >> 1, 1, true, false, 0.0, 0.0, 1.0 / 6000, 1.0,
         std::uint64_t{1} << 63},
    };
    for (const auto& r : rows)
        EXPECT_EQ(needed_edge(r.w, r.h, 6000, 4000, r.crop, r.caching, r.x0, r.y0, r.x1, r.y1), r.edge)
            << r.what;
    EXPECT_EQ(tier_for_edge(1500), 1);
}

TEST(RenderKeys, ThumbnailKeyFeedsTheSaltOnlyWhenItIsNotZero) {
    const std::string id = "file:/photos/a.cr2:1234";
    ThumbKey k{0x1111, 256, 0x2222, 0};
    const Hash128 no_salt = thumbnail_key(id, k);
    // The 21 is not a field of ThumbKey; thumbnail_key feeds it itself between the size and
    // 0x2222. Changing it there changes every thumbnail key, and these expectations with it.
    const Hash128 expected = Hasher128().str(id).u64(0x1111).u64(256).u64(21).u64(0x2222).finish();
    EXPECT_EQ(no_salt, expected);
    // Feeding a zero word is not the same as feeding nothing. If a zero salt were hashed, the key
    // of each thumbnail without a salt would change.
    EXPECT_NE(no_salt, Hasher128().str(id).u64(0x1111).u64(256).u64(21).u64(0x2222).u64(0).finish());
    k.denoise_salt = 0x9;
    EXPECT_EQ(thumbnail_key(id, k),
              Hasher128().str(id).u64(0x1111).u64(256).u64(21).u64(0x2222).u64(9).finish());
}

TEST(RenderKeys, JobKeyChangesWithEachInput) {
    const JobKey base{Hasher128().str("x").finish(), 7, true, 1000, 800, 0xABCDEF, 0, 1};
    EXPECT_EQ(job_key(base), job_key(base));
    // Each edit starts from a fresh copy of base, so the edits do not add up and every line below
    // shows that one field alone changes the key.
    auto changed = [&](auto edit) {
        JobKey k = base;
        edit(k);
        return job_key(k) != job_key(base);
    };
    EXPECT_TRUE(changed([](JobKey& k) { k.settings_hash ^= 1; }));
    EXPECT_TRUE(changed([](JobKey& k) { k.crop = false; }));
    EXPECT_TRUE(changed([](JobKey& k) { k.width = 1001; }));
    EXPECT_TRUE(changed([](JobKey& k) { k.height = 801; }));
    EXPECT_TRUE(changed([](JobKey& k) { k.denoise_salt = 3; }));
    EXPECT_TRUE(changed([](JobKey& k) { k.tier = 2; }));
    EXPECT_TRUE(changed([](JobKey& k) { k.photo = 8; }));
}

TEST(RenderKeys, IdentityTextAndSourceHash) {
    auto photo = catalog::Photo::make(catalog::PhotoId(1), catalog::Source::file("/p/a.jpg"), "a.jpg", "JPEG",
                                      10, 10, "2024-01-01T00:00:00Z");
    photo.file_size = 77;
    EXPECT_EQ(identity_text(photo), "file:/p/a.jpg:77");
    auto demo = photo;
    demo.source = catalog::Source::demo(4);
    // The copy still has file_size 77, but a demo source leaves the size out of its text.
    EXPECT_EQ(identity_text(demo), "demo:4");
    // Once a content hash is known it replaces path and size, so a moved or renamed file keeps its
    // identity.
    photo.content_hash = "00112233445566778899aabbccddeeff";
    EXPECT_EQ(identity_text(photo), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(source_hash(photo), Hasher128().str("00112233445566778899aabbccddeeff").finish());
}

}  // namespace
}  // namespace vm::preview::keys
