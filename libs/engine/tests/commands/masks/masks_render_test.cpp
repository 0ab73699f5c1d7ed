// The mask and spot commands that read the developed photo, on real files: the colour-range eyedropper,
// the dust finder on the DNG sample with painted specks, and automatic spot sources.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/json.hpp>
#include <catalog/op.hpp>
#include <cmath>
#include <codecs/encode.hpp>
#include <develop/json.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <raster/image.hpp>

#include "painted_dust.hpp"
#include "painted_eyes.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::PhotoId;

fs::path masks_samples() {
    return VM_SAMPLES_DIR;
}
const fs::path kDustSample = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
// A finding this close to a painted speck is that speck.
constexpr double kFoundWithin = 0.004;
// The specks painted into the DNG, as fractions of the developed photo: on the chart's patches.
const std::vector<geom::Point> kDustSpecks = {{0.2, 0.3},   {0.2, 0.5},   {0.2, 0.7},
                                              {0.12, 0.85}, {0.88, 0.12}, {0.5, 0.96}};

// Each test gets its own session holding the same picture twice, as the untouched sample and as a
// copy with specks painted in, so a result on one can be held against the other.
class MasksOnFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp before anything is written or imported, and gtest then
        // leaves out the test body, so no test meets unset photo ids.
        if (!fs::exists(masks_samples() / kDustSample))
            GTEST_SKIP() << "samples not found under " << masks_samples();
        fs::create_directories(tmp);
        test_files::write_dusty_dng(masks_samples() / kDustSample, tmp / "dusty.dng", kDustSpecks);
        // Must come before a command that reads pixels, since these hooks are the session's way to
        // the files; import() calls the hooks directly and does not depend on it.
        s.with_fs(preview::files::fs_hooks());
        clean = import(masks_samples() / kDustSample);
        dusty = import(tmp / "dusty.dng");
    }
    // gtest calls this after a skipped SetUp too; remove_all on a folder that was not created just
    // removes nothing.
    void TearDown() override { fs::remove_all(tmp); }
    // Puts a file in the catalog without an import command: the prober supplies format, size and
    // white balance, and the photo goes in as a system op. That leaves the undo list empty, which
    // the tests below count on when they count steps.
    PhotoId import(const fs::path& file) {
        const auto info = preview::files::fs_hooks().prober(file.string());
        EXPECT_TRUE(info) << (info ? "" : info.error());
        auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file(file.string()),
                                      file.filename().string(), info->format, info->width, info->height,
                                      "2026-01-01T00:00:00");
        p.kind = info->raw ? catalog::MediaKind::Raw : catalog::MediaKind::Image;
        p.file_size = info->file_size;
        p.as_shot_wb = info->as_shot_wb;
        // Copied out first because the next statement moves the photo away.
        const PhotoId id = p.id;
        EXPECT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(p)}}));
        return id;
    }
    // Text that does not parse fails the test here, and the command still runs with a default
    // value. ASSERT macros cannot be used in a function that returns a value.
    CommandResult run(std::string_view name, std::string_view params = "{}") {
        auto v = json::parse(params);
        EXPECT_TRUE(v) << params;
        return s.execute(name, v ? *v : json::Value());
    }
    // Turns success and refusal alike into a string, so one EXPECT_EQ can check either the
    // result's JSON or the exact error message.
    std::string text(std::string_view name, std::string_view params = "{}") {
        auto r = run(name, params);
        return r ? json::to_string(*r) : r.error().to_string();
    }
    // Returns a copy, so values taken before a command stay as they were once the command changes
    // the settings.
    develop::DevelopSettings dev(PhotoId id) const { return *s.develop_of(id); }

    // The process id keeps test processes running at the same time out of each other's folder;
    // tests within one process reuse the name after TearDown has removed it.
    fs::path tmp = fs::temp_directory_path() / fmt::format("vm-masks-files-{}", ::getpid());
    Session s;
    PhotoId clean, dusty;
};

// Distance is measured in fractions of the photo and the limit is strict: a spot at (0.203, 0.302)
// is 0.0036 from the speck at (0.2, 0.3) and counts, while (0.203, 0.303) is 0.0042 away and does
// not.
bool near_a_speck(const json::Value& spot) {
    const double x = spot.find("x")->number_as_f64(), y = spot.find("y")->number_as_f64();
    return std::any_of(kDustSpecks.begin(), kDustSpecks.end(),
                       [&](const geom::Point& p) { return std::hypot(p.x - x, p.y - y) < kFoundWithin; });
}

TEST_F(MasksOnFiles, DustFinderFindsThePaintedSpecksAsOneStep) {
    // The untouched photo goes first as a control: it may give findings of its own, but none where
    // the paint will be, so the later matches come from the specks.
    s.select(Selection::single(clean));
    auto r = run("spot.findDust", R"({"add":false})");
    ASSERT_TRUE(r) << r.error().to_string();
    for (const auto& spot : r->find("spots")->as_array())
        EXPECT_FALSE(near_a_speck(spot)) << json::to_string(spot);

    s.select(Selection::single(dusty));
    r = run("spot.findDust", R"({"add":false,"sensitivity":50})");
    ASSERT_TRUE(r) << r.error().to_string();
    // With add false the findings are just reported: nothing is stored and no undo step appears.
    EXPECT_EQ(*r->find("added"), json::Value(0));
    EXPECT_TRUE(s.undo().empty());
    const auto& found = r->find("spots")->as_array();
    // Checked from the specks' side, so further findings on the chart do not fail the test, but a
    // missed speck does.
    for (const auto& p : kDustSpecks)
        EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                                [&](const json::Value& f) {
                                    return std::hypot(f.find("x")->number_as_f64() - p.x,
                                                      f.find("y")->number_as_f64() - p.y) < kFoundWithin;
                                }))
            << p.x << "," << p.y;
    // Adding: one heal spot per finding, one undo step, sources from the picture.
    const std::string before = catalog::to_compact(*s.catalog().photo(dusty));
    // Run with default parameters, yet compared item by item with the list found at sensitivity
    // 50, so both runs must give the same findings in the same order.
    auto added = run("spot.findDust");
    ASSERT_TRUE(added);
    EXPECT_EQ(*added->find("added"), json::Value(found.size()));
    const auto spots = dev(dusty).spots;
    ASSERT_EQ(spots.size(), found.size());
    for (std::size_t i = 0; i < spots.size(); ++i) {
        EXPECT_EQ(spots[i].mode, develop::SpotMode::Heal);
        EXPECT_EQ(spots[i].points.at(0).x, found[i].find("x")->number_as_f64());
        // The stored size is held to 0.001 to 0.25, so a finding of 0.0004 would be stored as
        // 0.001; the position above must come through unchanged.
        EXPECT_EQ(spots[i].size, std::clamp(found[i].find("size")->number_as_f64(), 0.001, 0.25));
    }
    // One spot with a source is enough here, as a finding may have no usable match.
    EXPECT_TRUE(std::any_of(spots.begin(), spots.end(),
                            [](const develop::Spot& sp) { return sp.source_offset.has_value(); }));
    ASSERT_EQ(s.undo().size(), 1u);
    EXPECT_EQ(s.undo().back().label, "Find Dust Spots");
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(catalog::to_compact(*s.catalog().photo(dusty)), before);
}

TEST_F(MasksOnFiles, SpotSourcesAndTheColourRangeEyedropper) {
    s.select(Selection::single(dusty));
    // A spot without a source gets the best match nearby; a refresh never gives the same one back.
    ASSERT_EQ(text("spot.add", R"({"points":[[0.2,0.5]],"size":0.01})"), R"({"index":0})");
    // Kept before the refresh, which replaces the offset in the same spot.
    const auto first = dev(dusty).spots.at(0).source_offset;
    ASSERT_TRUE(first);
    auto refreshed = run("spot.refreshSource");
    ASSERT_TRUE(refreshed) << refreshed.error().to_string();
    const auto second = dev(dusty).spots.at(0).source_offset;
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(s.undo().back().label, "Refresh Source");

    // Samples: replace, add up to five, refusals.
    ASSERT_TRUE(run("mask.add", R"({"kind":"brush"})"));
    EXPECT_EQ(text("mask.sampleColor", R"({"x":0.5,"y":0.5})"),
              "invalid parameters for `mask.sampleColor`: the mask has no colour range");
    // Naming component 0 changes the refusal: it is now about that component, the brush, and not
    // about the mask as a whole.
    EXPECT_EQ(text("mask.sampleColor", R"({"x":0.5,"y":0.5,"component":0})"),
              "invalid parameters for `mask.sampleColor`: not a colour range component");
    ASSERT_TRUE(run("mask.addComponent", R"({"kind":"colorRange","samples":[[1,2,3],[4,5,6],[7,8,9]]})"));
    EXPECT_EQ(text("mask.sampleColor", R"({"x":1.2,"y":0.5})"),
              "invalid parameters for `mask.sampleColor`: the point is outside the photo");
    EXPECT_EQ(text("mask.sampleColor", R"({"y":0.5})"),
              "invalid parameters for `mask.sampleColor`: missing number `x`");
    // As a string, the component does not pick the brush the way the number 0 did above: the
    // sample goes to the colour range at index 1. Without add it replaces the three samples there,
    // leaving one.
    auto one = run("mask.sampleColor", R"({"x":0.2,"y":0.5,"component":"0"})");
    ASSERT_TRUE(one) << one.error().to_string();
    EXPECT_EQ(one->find("samples")->as_array().size(), 1u);
    EXPECT_EQ(s.undo().back().label, "Color Range");
    const auto stored = std::get<develop::shape::ColorRange>(dev(dusty).masks.at(0).components.at(1).shape);
    EXPECT_EQ(stored.refine, 50.0);
    // Both sides go through the same JSON number writer, so this compares the reported sample with
    // the stored one and not a way of formatting.
    EXPECT_EQ(json::to_string(*one->find("samples")),
              fmt::format("[[{},{},{}]]", json::to_string(json::Value(stored.samples[0][0])),
                          json::to_string(json::Value(stored.samples[0][1])),
                          json::to_string(json::Value(stored.samples[0][2]))));
    // Starts from the one sample stored above and picks at x 0.1 to 0.6, giving 2, 3, 4, 5, 5, 5
    // samples: once five are held, a further pick still succeeds but the count stays.
    for (int i = 0; i < 6; ++i) {
        auto r = run("mask.sampleColor", fmt::format(R"({{"x":0.{},"y":0.5,"add":true}})", i + 1));
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->find("samples")->as_array().size(), std::min<std::size_t>(i + 2, 5)) << i;
    }
}

// The commands that read the picture are undone to the settings text from before and redone to the
// text after, each in one step.
TEST_F(MasksOnFiles, UndoThenRedoOfTheCommandsThatReadThePicture) {
    s.select(Selection::single(dusty));
    // The order matters, as the steps build on each other: refreshing needs a spot, and sampling
    // needs the colour-range mask added just before it.
    const std::pair<std::string_view, std::string_view> steps[] = {
        {"spot.findDust", "{}"},
        {"spot.add", R"({"points":[[0.2,0.5]],"size":0.01})"},
        {"spot.refreshSource", "{}"},
        {"mask.add", R"({"kind":"colorRange"})"},
        {"mask.sampleColor", R"({"x":0.2,"y":0.5})"},
        {"mask.sampleColor", R"({"x":0.6,"y":0.5,"add":true})"},
    };
    for (const auto& [command, params] : steps) {
        const std::string before = catalog::to_compact(*s.catalog().photo(dusty));
        const auto r = run(command, params);
        ASSERT_TRUE(r) << command << ": " << r.error().to_string();
        const std::string after = catalog::to_compact(*s.catalog().photo(dusty));
        // A command that changed nothing would make the comparisons below meaningless, as the undo
        // would then take back the step before it.
        ASSERT_NE(after, before) << command;
        ASSERT_TRUE(s.undo_step()) << command;
        EXPECT_EQ(catalog::to_compact(*s.catalog().photo(dusty)), before) << command;
        // Besides being checked, the redo puts the command's effect back for the next command to
        // work on.
        ASSERT_TRUE(s.redo_step()) << command;
        EXPECT_EQ(catalog::to_compact(*s.catalog().photo(dusty)), after) << command;
    }
}

using test_files::PaintedEyes;
constexpr std::uint32_t kFaceWidth = PaintedEyes::kWidth, kFaceHeight = PaintedEyes::kHeight;
constexpr geom::Point kLeftEye = PaintedEyes::kLeft, kRightEye = PaintedEyes::kRight;

TEST_F(MasksOnFiles, RedEyeCorrectionDarkensOnlyTheCorrectedPupil) {
    const fs::path png = tmp / "eyes.png";
    {
        const auto bytes = test_files::red_eyed_png();
        // The stream is a temporary, closed at the end of this statement, so the whole PNG is on
        // disk before import() probes it.
        std::ofstream(png, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const PhotoId face = import(png);
    s.select(Selection::single(face));
    // Renders anew on each call, so it shows the settings of that moment. The box is the painted
    // picture's own size, which lets the eye positions serve directly as pixel positions.
    const auto pixel = [&](const geom::Point& at) {
        auto r = s.render_now(face, kFaceWidth, kFaceHeight);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? r->image.pixels[static_cast<std::size_t>(at.y) * r->image.width +
                                   static_cast<std::size_t>(at.x)]
                 : raster::Rgba8{};
    };
    const raster::Rgba8 left_before = pixel(kLeftEye), right_before = pixel(kRightEye);
    // Makes sure the pupil is clearly red to begin with; otherwise the darkening checked below
    // would prove little.
    ASSERT_GT(left_before.r, 2 * left_before.g);
    // The command takes the centre as fractions of the photo, so the pixel position is divided by
    // width and height.
    ASSERT_EQ(text("redeye.add", fmt::format(R"({{"center":[{},{}],"rx":0.04,"ry":0.04}})",
                                             kLeftEye.x / kFaceWidth, kLeftEye.y / kFaceHeight)),
              R"({"index":0})");
    const raster::Rgba8 left_after = pixel(kLeftEye), right_after = pixel(kRightEye);
    // The casts make the channels print as numbers and not as characters.
    EXPECT_LT(left_after.r, left_before.r / 2) << int(left_after.r) << " " << int(left_after.g);
    // Exact equality: the correction must not reach the other eye at all, and two renders of
    // unchanged pixels must agree.
    EXPECT_EQ(right_after, right_before);
}

}  // namespace
}  // namespace vm::engine
