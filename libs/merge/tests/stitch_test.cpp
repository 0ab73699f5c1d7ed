/*
 * Runs the panorama stitcher on pinhole views rendered from a textured sphere, so the right answer
 * can be computed for a canvas pixel from the texture itself. The tests cover canvas size,
 * exposure gains, the order of progress reports, cancelling and the memory limit. Rendering needs
 * a sample photo, and the tests that use it skip when it is not installed. Stitching takes over
 * the frames passed to it, so a test that needs them afterwards registers and stitches in two
 * separate calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <merge/project.hpp>
#include <merge/stitch.hpp>
#include <merge_testkit.hpp>
#include <numbers>
#include <same_values.hpp>
#include <string>
#include <vector>

namespace vm::merge::pano {
namespace {

using StRgb = raster::Image<raster::RgbF>;

// The photo is loaded on the first call and kept for the later ones. The other helpers dereference
// this pointer, so a test must check it for null before rendering frames.
const StRgb* st_texture() {
    static const auto tex = testkit::texture(VM_SAMPLES_DIR, testkit::kTexturePhoto, 3200);
    return tex ? &*tex : nullptr;
}

// Texture pixels per radian: the width covers the full turn of 2π.
double st_scale() {
    return static_cast<double>(st_texture()->width) / (2.0 * std::numbers::pi);
}

// Pinhole frames of the textured sphere at the given yaws (degrees) and gains.
std::vector<Frame> st_frames(const std::vector<std::pair<double, float>>& yaw_gain, double focal,
                             std::uint64_t w, std::uint64_t h, std::vector<linalg::Mat3>* truth = nullptr) {
    std::vector<Frame> frames;
    for (const auto& [yaw, gain] : yaw_gain) {
        const auto r = testkit::view_rotation(yaw, 2.0, 0.5);
        // Rotations are stored in frame order, so truth[k] belongs to frames[k].
        if (truth) truth->push_back(r);
        Frame f;
        f.image = testkit::pinhole(*st_texture(), st_scale(), r, focal, w, h, gain);
        f.white_level = frame::white_level(f.image);
        frames.push_back(std::move(f));
    }
    return frames;
}

const Progress kStGo = [](float, std::string_view) { return true; };

TEST(PanoStitch, CanvasScaleAndLevels) {
    struct Scale {
        double area, megapixels, want;
    };
    // The scale is the square root of allowed over available area, at most 1. For 8e6 pixels and 2
    // megapixels that is sqrt(2e6 / 8e6) = 0.5; for 1.6e9 pixels held to 400 megapixels it is
    // sqrt(4e8 / 1.6e9) = 0.5.
    for (const Scale& c : std::vector<Scale>{{8e6, 40, 1.0},
                                             {8e6, 2, 0.5},
                                             {8e6, 0, std::sqrt(1e5 / 8e6)},  // 0 counts as 0.1
                                             {1.6e9, 1000, 0.5},              // 1000 counts as 400
                                             {100.0, 40, 1.0}})               // never enlarged
        EXPECT_DOUBLE_EQ(output_scale(c.area, c.megapixels), c.want) << c.area << " " << c.megapixels;
    struct Levels {
        std::uint64_t w, h;
        std::uint32_t want;
    };
    // The shorter side decides: 10 × 5000 gets a single level despite its length, and 64 × 200
    // gets as many as 100 × 100. Even one pixel has one level.
    for (const Levels& c :
         std::vector<Levels>{{100, 100, 3}, {10, 5000, 1}, {10000, 10000, 7}, {1, 1, 1}, {64, 200, 3}})
        EXPECT_EQ(pyramid_levels(c.w, c.h), c.want) << c.w << "×" << c.h;
}

TEST(PanoStitch, OneFrameIsTooFewBeforeAnyReport) {
    std::vector<Frame> one(1);
    one[0].image = StRgb(8, 8);
    int reports = 0;
    // The comma expression counts the report and then answers true, so the callback never cancels
    // and the error can come only from the frame count.
    const auto r = stitch(std::move(one), {}, [&](float, std::string_view) { return ++reports, true; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), MergeError::too_few(1, 2));
    EXPECT_EQ(reports, 0);
}

TEST(PanoStitch, SweepMatchesDirectRender) {
    if (st_texture() == nullptr) GTEST_SKIP() << "samples not installed";
    std::vector<linalg::Mat3> truth;
    // A 640 pixel frame at focal 500 spans about 65°, and the yaws add 35°, which gives the 100°
    // expected below.
    auto frames = st_frames({{-17.5, 1.0f}, {0.0, 1.0f}, {17.5, 1.0f}}, 500.0, 640, 480, &truth);
    std::vector<std::pair<float, std::string>> reports;
    StitchOptions o;
    std::uint64_t reserved = 0;
    // Records the size asked for and hands back an empty pointer. The stitch must carry on with
    // it, since the result is required below.
    o.reserve = [&](std::uint64_t bytes) {
        reserved = bytes;
        return std::shared_ptr<void>();
    };
    const auto r = stitch(std::move(frames), o, [&](float f, std::string_view s) {
        reports.emplace_back(f, std::string(s));
        return true;
    });
    ASSERT_TRUE(r.has_value()) << err(r.error());
    EXPECT_EQ(r->projection, Projection::Perspective);  // a 100° sweep
    EXPECT_EQ(r->used, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_NEAR(r->fov.first, 100.0, 2.0);
    // The frames were rendered with equal gain, so compensation should leave them almost alone.
    for (const double g : r->gains) EXPECT_NEAR(g, 1.0, 0.02);
    EXPECT_GT(reserved, 40 * r->image.width * r->image.height);
    // Reports in order, fractions never falling.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().second, "Finding features");
    EXPECT_EQ(reports.back(), (std::pair<float, std::string>{0.92f, "Finishing"}));
    for (std::size_t k = 1; k < reports.size(); ++k) EXPECT_GE(reports[k].first, reports[k - 1].first) << k;

    // The canvas against the sphere seen directly through the registered cameras.
    const auto& ref = *r->cameras[r->used.front()];
    linalg::Mat3 to_truth{};  // registered world → true world
    const linalg::Mat3 rt = linalg::transpose3(truth[r->used.front()]);
    // Multiplies the transposed true rotation by the registered one: registered world to camera,
    // then camera to true world.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) to_truth[i][j] += rt[i][k] * ref.rotation[k][j];
    double se = 0.0;
    std::size_t count = 0;
    for (std::uint64_t y = 0; y < r->image.height; ++y)
        for (std::uint64_t x = 0; x < r->image.width; ++x) {
            // Pixels that are not fully covered are left out, as they would count as errors
            // without saying anything about the stitch.
            if (r->alpha.get(x, y) < 1.0f) continue;
            // Half a pixel moves to the pixel's centre and the origin shifts the canvas into
            // projection coordinates. Dividing by the focal length here is why the inverse is
            // called with 1.0.
            const double u = (static_cast<double>(x) + 0.5 + r->origin.first) / r->focal;
            const double v = (static_cast<double>(y) + 0.5 + r->origin.second) / r->focal;
            const auto d = linalg::apply3(to_truth, inverse(r->projection, u, v, 1.0));
            const raster::RgbF want = testkit::sphere_colour(*st_texture(), st_scale(), d);
            const raster::RgbF got = r->image.get(x, y);
            // Squared errors are summed per channel in double, so the count grows by 3 per pixel.
            for (const float e : {got.r - want.r, got.g - want.g, got.b - want.b}) se += double(e) * e;
            count += 3;
        }
    // More than half of the canvas must have been compared. Otherwise a good figure could rest on
    // a few pixels, or the mean would divide by zero.
    ASSERT_GT(count, 3 * r->image.width * r->image.height / 2);
    // Peak signal to noise for a peak value of 1. The limit of 35 dB allows a root mean square
    // error of about 0.018.
    const double psnr = 10.0 * std::log10(1.0 / (se / static_cast<double>(count)));
    EXPECT_GE(psnr, 35.0);  // measured 41.3 dB
}

TEST(PanoStitch, GainsCompensateAnExposureStep) {
    if (st_texture() == nullptr) GTEST_SKIP() << "samples not installed";
    // The second frame a quarter stop brighter, without exposure data.
    auto frames = st_frames({{-10.0, 1.0f}, {10.0, static_cast<float>(std::exp2(0.25))}}, 250.0, 320, 240);
    const auto r = stitch(std::move(frames), {}, kStGo);
    ASSERT_TRUE(r.has_value()) << err(r.error());
    // Only the ratio is checked, because a factor common to both gains is not fixed by the
    // overlap. The brighter frame needs 2^−0.25, about 0.84 times the gain of the other, within 2
    // %.
    EXPECT_NEAR(r->gains[1] / r->gains[0], std::exp2(-0.25), 0.02 * std::exp2(-0.25));
}

// The stitch lets go of the frames handed to it once they are projected; the stitch of the same
// frames kept by the caller gives the same panorama, pixel for pixel.
TEST(PanoStitch, FramesHandedOverGiveWhatKeptFramesGive) {
    if (st_texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto kept = st_frames({{-10.0, 1.0f}, {10.0, 1.0f}}, 250.0, 320, 240);
    auto registration = register_frames(kept, kStGo);
    ASSERT_TRUE(registration.has_value()) << err(registration.error());
    // The kept frames are passed as an lvalue and stay with the caller, while the registration is
    // moved in. The other call renders the same views afresh and gives them away as a temporary.
    const auto from_kept = stitch_registered(kept, std::move(*registration), {}, kStGo);
    const auto handed = stitch(st_frames({{-10.0, 1.0f}, {10.0, 1.0f}}, 250.0, 320, 240), {}, kStGo);
    ASSERT_TRUE(from_kept.has_value()) << err(from_kept.error());
    ASSERT_TRUE(handed.has_value()) << err(handed.error());
    ASSERT_EQ(handed->image.width, from_kept->image.width);
    ASSERT_EQ(handed->image.height, from_kept->image.height);
    // Exact equality also requires that registering equal frames twice gives identical cameras.
    EXPECT_TRUE(test_support::same_values(handed->image.pixels, from_kept->image.pixels));
    EXPECT_TRUE(test_support::same_values(handed->alpha.pixels, from_kept->alpha.pixels));
    EXPECT_EQ(kept.front().image.width, 320U);  // the caller's frames are untouched
}

TEST(PanoStitch, EveryReportCancelsAndTheBudgetRefuses) {
    if (st_texture() == nullptr) GTEST_SKIP() << "samples not installed";
    // Builds new frames per call, because a stitch consumes the ones it gets.
    const auto pair = [] { return st_frames({{-10.0, 1.0f}, {10.0, 1.0f}}, 250.0, 320, 240); };
    for (const std::string stage : {"Finding features", "Matching", "Aligning", "Projecting",
                                    "Exposure compensation", "Blending", "Finishing"}) {
        bool asked_after = false, stopped = false;
        const auto r = stitch(pair(), {}, [&](float, std::string_view s) {
            // This test comes before the flag is set, so the cancelling report itself does not
            // count. Any later report means the work went on after being told to stop.
            if (stopped) asked_after = true;
            if (s == stage) stopped = true;
            // The first report of the stage is refused, even for a stage that reports more than
            // once.
            return s != stage;
        });
        ASSERT_FALSE(r.has_value()) << stage;
        EXPECT_EQ(r.error(), MergeError::cancelled()) << stage;
        EXPECT_FALSE(asked_after) << stage;
    }
    StitchOptions small;
    // One mebibyte is too little even for these two small frames.
    small.memory_budget = 1024 * 1024;
    bool reserved = false;
    small.reserve = [&](std::uint64_t) {
        reserved = true;
        return std::shared_ptr<void>();
    };
    const auto refused = stitch(pair(), small, kStGo);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, MergeError::Kind::Message);
    // The figure in between depends on the canvas, so only the fixed start and end of the message
    // are compared.
    EXPECT_TRUE(refused.error().text.starts_with("the panorama needs ")) << refused.error().text;
    EXPECT_TRUE(refused.error().text.ends_with(" GB of memory; lower maxMegapixels")) << refused.error().text;
    // The limit is checked before the reservation, so a refused stitch must not have claimed
    // memory from the caller.
    EXPECT_FALSE(reserved);
}

}  // namespace
}  // namespace vm::merge::pano
