/*
 * Runs merge_hdr on exposure brackets and compares the result with a known radiance. The testkit
 * makes the brackets from a sample photo and keeps the true radiance and motions, which
 * log_errors, quantile and corner_error turn into error limits. Small patterned frames from flat
 * serve where no photo is needed: refusals, progress and cancellation, and clipped pixels. The
 * last tests cover sample_plane and check that the thread count leaves the result unchanged.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <merge/hdr.hpp>
#include <merge_testkit.hpp>
#include <string>
#include <vector>

namespace vm::merge::hdr {
namespace {

using geom::Homography;
using raster::RgbF;
using Rgb = raster::Image<RgbF>;

// The size of the rendered frames; the loops over pixels and the corner errors below rely on the
// brackets having exactly this size.
constexpr std::uint64_t kW = 800, kH = 600;
// Pixels this far from the edges are seen by every frame of the kit's brackets.
constexpr std::uint64_t kBorder = 40;

// The photo is loaded on the first call and kept in a static, so the returned pointer stays valid
// for later tests. It is null when the samples are missing.
const Rgb* texture() {
    static const auto tex = testkit::texture(VM_SAMPLES_DIR, testkit::kTexturePhoto, 1600);
    return tex ? &*tex : nullptr;
}

// A progress callback that returns true lets the merge continue; false would cancel it.
bool go_on(float, std::string_view) {
    return true;
}

// Motions of the frames at +2, −2 and 0 EV (the reference, unmoved): whole-pixel shifts, which the
// bilinear warp reproduces exactly, and sub-pixel ones with a turn and a scale, where the warp's
// interpolation adds its own error to that of the merge.
const std::vector<Homography> kShifts{Homography{{1, 0, 9, 0, 1, -6, 0, 0, 1}},
                                      Homography{{1, 0, -12, 0, 1, 8, 0, 0, 1}}, Homography::identity()};
const std::vector<Homography> kMotions{Homography{{1, 0, 9.5, 0, 1, -6.25, 0, 0, 1}},
                                       testkit::similarity(-0.6, 0.995, 400, 300, -12, 8),
                                       Homography::identity()};

// |log2(out / truth)| over the interior pixels whose truth is at least `floor`, selected by `keep`.
template <class Keep>
std::vector<double> log_errors(const Rgb& out, const Rgb& truth, float floor, Keep keep) {
    std::vector<double> e;
    for (std::uint64_t y = kBorder; y < kH - kBorder; ++y)
        for (std::uint64_t x = kBorder; x < kW - kBorder; ++x) {
            const RgbF t = truth.get(x, y), o = out.get(x, y);
            // Errors are measured on green alone. The floor keeps the division away from zero and
            // leaves out very dark pixels, where a tiny absolute error is already a large part of
            // a stop.
            if (!keep(x, y, t) || t.g < floor) continue;
            e.push_back(std::fabs(std::log2(o.g / t.g)));
        }
    // quantile picks by position, so the errors must be in ascending order.
    std::sort(e.begin(), e.end());
    return e;
}
// Needs a sorted vector that is not empty, since size() − 1 wraps round at zero. The position is
// rounded down: of 201 values the median is v[100].
double quantile(const std::vector<double>& v, double q) {
    return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

TEST(MergeHdr, BracketOfARealPhotoRecoversRadianceAndExposures) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    // Given out of order: +2, −2, 0 EV; with and without exposure metadata. Whole-pixel shifts must
    // give the radiance within 0.01 stop (median) and 0.05 (99th percentile); with sub-pixel motion the
    // bilinear warp of frames with fine detail and clipped edges costs more: measured 0.005 and 0.22.
    const struct {
        const char* what;
        const std::vector<Homography>& motions;
        bool exif;
        double median, p99;
    } cases[] = {
        {"whole-pixel shifts, with EXIF", kShifts, true, 0.01, 0.05},
        {"whole-pixel shifts, without EXIF", kShifts, false, 0.01, 0.05},
        {"sub-pixel motion, with EXIF", kMotions, true, 0.02, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool exif = c.exif;
        auto b = testkit::bracket(*texture(), kW, kH, {2.0, -2.0, 0.0}, c.motions, 2.0f, exif);
        // Only the frames are moved out; the true radiance and motions stay in b for the
        // comparisons below.
        auto r = merge_hdr(std::move(b.frames), true, Deghost::None, go_on);
        ASSERT_TRUE(r) << err(r.error());
        // Results are numbered in the order the photos were given, so the 0 EV frame is still
        // number 2, whatever order the merge uses inside.
        EXPECT_EQ(r->reference, 2u);
        EXPECT_EQ(r->metadata_exposures.has_value(), exif);
        EXPECT_NEAR(r->exposures[0], 2.0, 0.02);
        EXPECT_NEAR(r->exposures[1], -2.0, 0.02);
        // Exposures are in stops relative to the reference, whose own value is therefore exactly 0
        // and not merely close to it.
        EXPECT_EQ(r->exposures[2], 0.0);
        EXPECT_EQ(r->alignments[2].model, "identity");
        for (std::size_t k : {0u, 1u}) {
            EXPECT_NE(r->alignments[k].model, "identity");
            // The kit's matrix leads from the frame to the reference, the result's the other way,
            // hence the inverse. The limit is half a pixel at the image corners.
            EXPECT_LE(testkit::corner_error(r->alignments[k].homography,
                                            testkit::inverse(b.frame_to_reference[k]), kW, kH),
                      0.5);
        }
        // Without deghosting there is no overlay, which shows as a width of 0.
        EXPECT_EQ(r->overlay.width, 0u);
        const auto all = log_errors(r->image, b.radiance, 1e-3f, [](auto, auto, RgbF) { return true; });
        // The interior has 720 × 520 = 374,400 pixels. Enough of them must pass the floor, or the
        // quantiles would say little about the picture.
        ASSERT_GT(all.size(), 100000u);
        EXPECT_LE(quantile(all, 0.5), c.median);
        EXPECT_LE(quantile(all, 0.99), c.p99);
        RecordProperty(c.what, testing::PrintToString(std::pair{quantile(all, 0.5), quantile(all, 0.99)}));
        // Where the 0 EV frame clips, the radiance comes from the darker frame.
        const auto clipped = log_errors(r->image, b.radiance, 1e-3f, [](auto, auto, RgbF t) {
            // One channel at 1 is enough to count as clipped here, even though the error is taken
            // from green.
            return std::max({t.r, t.g, t.b}) >= 1.0f;
        });
        ASSERT_GT(clipped.size(), 1000u);
        EXPECT_LE(quantile(clipped, 0.5), 0.05);
    }
}

TEST(MergeHdr, MovedPatchIsWeighedOut) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    auto b = testkit::bracket(*texture(), kW, kH, {-2.0, 0.0, 2.0},
                              {Homography{}, Homography{}, Homography{}}, 1.0f, true);
    // The +2 EV frame shows another part of the scene in a 120 × 100 block: something moved.
    constexpr std::uint64_t kX = 500, kY = 380, kPw = 120, kPh = 100, kFrom = 300;
    // The source block covers columns 200 to 319 and rows 120 to 219, clear of the target, so no
    // pixel is read after it has been overwritten.
    for (std::uint64_t y = kY; y < kY + kPh; ++y)
        for (std::uint64_t x = kX; x < kX + kPw; ++x)
            b.frames[2].image.get_mut(x, y) = b.frames[2].image.get(x - kFrom, y - kFrom + 40);
    // The frames have no motion between them, so alignment is off and the block is the only thing
    // that differs in content.
    auto r = merge_hdr(std::move(b.frames), false, Deghost::High, go_on);
    ASSERT_TRUE(r) << err(r.error());
    ASSERT_EQ(r->overlay.width, kW);
    std::size_t patch = 0, patch_hit = 0, still = 0, still_hit = 0;
    for (std::uint64_t y = 0; y < kH; ++y)
        for (std::uint64_t x = 0; x < kW; ++x) {
            const bool inside = x >= kX && x < kX + kPw && y >= kY && y < kY + kPh;
            const float v = r->overlay.get(x, y);
            (inside ? patch : still) += 1;
            if (inside && v > 0.5f) ++patch_hit;
            if (!inside && v > 0.1f) ++still_hit;
        }
    // At least 10,800 of the 12,000 pixels in the block must be marked above 0.5. Outside it the
    // bar is stricter: at most 5 % may exceed even 0.1.
    EXPECT_GE(static_cast<double>(patch_hit), 0.9 * static_cast<double>(patch));
    EXPECT_LE(static_cast<double>(still_hit), 0.05 * static_cast<double>(still));
    // The overlay only shows that the motion was found. This checks that the merged pixels hold
    // the scene without the moved block.
    const auto ghost = log_errors(r->image, b.radiance, 1e-3f, [&](auto x, auto y, RgbF) {
        return x >= kX && x < kX + kPw && y >= kY && y < kY + kPh;
    });
    EXPECT_LE(quantile(ghost, 0.5), 0.05);
}

// Not a constant frame: the brightness takes 16 steps from 0.5 · v to about 0.97 · v. The pattern
// depends on position only, so two frames differ by the ratio of their v at the same pixel.
Frame flat(std::uint64_t w, std::uint64_t h, float v, std::optional<double> ev) {
    Frame f;
    f.image = Rgb::from_fn(w, h, [&](auto x, auto y) {
        const float g = v * (0.5f + static_cast<float>((x * 7 + y * 3) % 16) / 32.0f);
        return RgbF{g, g, g};
    });
    f.exposure_value = ev;
    return f;
}

TEST(MergeHdr, RefusalsAndCancellation) {
    std::vector<Frame> one;
    one.push_back(flat(8, 8, 0.2f, 0.0));
    EXPECT_EQ(err(merge_hdr(std::move(one), false, Deghost::None, go_on).error()),
              "1 photo(s) selected; at least 2 are needed");

    std::vector<Frame> sizes;
    sizes.push_back(flat(6, 4, 0.2f, 0.0));
    sizes.push_back(flat(4, 6, 0.2f, 1.0));
    // Turned by its orientation the second photo would be 6 × 4 as well. It is refused all the
    // same, so the stored pixel sizes are what is compared.
    sizes[1].orientation = geom::Orientation::Rotate90;
    EXPECT_EQ(err(merge_hdr(std::move(sizes), false, Deghost::None, go_on).error()),
              "HDR merge needs photos of the same size");

    const std::vector<std::pair<float, std::string>> with_align{
        {0.02f, "Analysing exposures"},   {0.05f, "Aligning"},   {0.25f, "Aligning"}, {0.35f, "Resampling"},
        {0.45f, "Normalising exposures"}, {0.55f, "Deghosting"}, {0.70f, "Merging"},  {0.92f, "Merging"}};
    for (const bool align : {true, false}) {
        auto expected = with_align;
        // Without alignment its two steps and the resampling drop out, which leaves five of the
        // eight reports.
        if (!align)
            std::erase_if(expected,
                          [](const auto& e) { return e.second == "Aligning" || e.second == "Resampling"; });
        // Each round cancels at one report, numbered from 0; the last round, with stop equal to
        // the number of reports, lets the merge finish.
        for (std::size_t stop = 0; stop <= expected.size(); ++stop) {
            std::vector<std::pair<float, std::string>> seen;
            const Progress cb = [&](float f, std::string_view t) {
                seen.emplace_back(f, std::string(t));
                // The report has already been added, so the size is its number counted from 1:
                // stop = 0 refuses the first one.
                return seen.size() != stop + 1;
            };
            // Built afresh in each round, because merge_hdr takes the frames over.
            std::vector<Frame> frames;
            frames.push_back(flat(64, 48, 0.05f, -1.0));
            frames.push_back(flat(64, 48, 0.1f, 0.0));
            auto r = merge_hdr(std::move(frames), align, Deghost::Medium, cb);
            SCOPED_TRACE(stop);
            if (stop == expected.size()) {
                EXPECT_TRUE(r);
                EXPECT_EQ(seen, expected);
            } else {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error(), MergeError::cancelled());
                // No further report may arrive after the refused one.
                EXPECT_EQ(seen.size(), stop + 1);
            }
        }
    }
}

TEST(MergeHdr, WeightsOfClippedAndDarkRegions) {
    // Two frames one stop apart; without metadata the keys and ratio come from the lumas. The brighter
    // frame is the reference of a pair.
    std::vector<Frame> frames;
    frames.push_back(flat(80, 60, 0.1f, std::nullopt));
    frames.push_back(flat(80, 60, 0.2f, std::nullopt));
    // Clip a block in both frames: the merged value comes from the darkest frame there.
    for (std::uint64_t y = 0; y < 10; ++y)
        for (std::uint64_t x = 0; x < 10; ++x) {
            frames[0].image.get_mut(x, y) = RgbF{1, 1, 1};
            frames[1].image.get_mut(x, y) = RgbF{1, 1, 1};
        }
    auto r = merge_hdr(std::move(frames), false, Deghost::None, go_on);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->reference, 1u);
    EXPECT_FALSE(r->metadata_exposures);
    // The patterns are alike and 0.1 is half of 0.2, so the ratio found from the lumas is one
    // stop.
    EXPECT_NEAR(r->exposures[0], -1.0, 1e-6);
    // The darkest frame's 1.0 is 2.0 at the reference's exposure; the reference adds 1e-9 of weight.
    EXPECT_NEAR(r->image.get(3, 3).g, 2.0f, 2e-3f);
    // Away from the block the frames agree: the pattern gives 0.06875 in the darker one, doubled
    // to 0.1375, which is the reference's own value. Weighting them in any proportion must return
    // it.
    EXPECT_NEAR(r->image.get(50, 40).g, flat(80, 60, 0.2f, std::nullopt).image.get(50, 40).g, 1e-6f);
}

TEST(MergeHdr, SamplePlane) {
    const raster::Image<raster::GrayF> p = raster::Image<raster::GrayF>::from_fn(
        3, 2, [](auto x, auto y) { return static_cast<float>(x + 10 * y); });
    // Pixel centres lie at half coordinates, so (0.5, 0.5) is exactly the first pixel and x = 1 is
    // midway between the first two.
    EXPECT_EQ(sample_plane(p, 0.5f, 0.5f), 0.0f);
    EXPECT_EQ(sample_plane(p, 1.0f, 0.5f), 0.5f);
    // Column 1, midway between rows 0 and 1: (1 + 11) / 2.
    EXPECT_EQ(sample_plane(p, 1.5f, 1.0f), 6.0f);
    // Positions outside are held to the nearest edge pixel, here the upper right one.
    EXPECT_EQ(sample_plane(p, 100.0f, -50.0f), 2.0f);
    // An empty plane has no edge pixel to fall back on and gives 0.
    EXPECT_EQ(sample_plane(raster::Image<raster::GrayF>(), 1.0f, 1.0f), 0.0f);
}

TEST(MergeHdr, ThreadCountDoesNotChangeTheResult) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    // The motions are reordered so that the unmoved one belongs to the 0 EV frame in the middle. b
    // is const and run copies its frames, so both runs start from the same input.
    const auto b = testkit::bracket(*texture(), 400, 300, {-2.0, 0.0, 2.0},
                                    {kMotions[0], kMotions[2], kMotions[1]}, 2.0f, true);
    auto run = [&] {
        auto r = merge_hdr(b.frames, true, Deghost::Medium, go_on);
        // An ASSERT would not compile here, since it returns without a value and this lambda
        // returns the result.
        EXPECT_TRUE(r);
        return std::move(*r);
    };
    const HdrResult many = run();
    HdrResult single;
    tbb::task_arena(1).execute([&] { single = run(); });
    ASSERT_EQ(single.image.pixels.size(), many.image.pixels.size());
    // Compared as bytes, so the float sums must be formed in the same order however the work is
    // split among threads.
    EXPECT_EQ(0, std::memcmp(single.image.pixels.data(), many.image.pixels.data(),
                             many.image.pixels.size() * sizeof(RgbF)));
    EXPECT_EQ(0, std::memcmp(single.overlay.pixels.data(), many.overlay.pixels.data(),
                             many.overlay.pixels.size() * sizeof(float)));
    EXPECT_EQ(single.exposures, many.exposures);
}

}  // namespace
}  // namespace vm::merge::hdr
