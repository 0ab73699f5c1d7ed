// The colour area: the probe's window and colour conversion, point-colour samples and the targeted
// adjustment, on the real JPEG and DNG samples.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <catalog/json.hpp>
#include <catalog/op.hpp>
#include <cmath>
#include <engine/commands/color/color.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <numbers>
#include <pipeline/colorops.hpp>
#include <preview/fs_hooks.hpp>

#include "parse_json.hpp"

namespace vm::engine::cmd::color {
namespace {

namespace fs = std::filesystem;

// The red values are 1, 11, 21 in the top row and 31, 41, 51 in the bottom one, so a mean shows
// which pixels were counted and how often. Green is 0 and blue 255 throughout, which gives those
// channels a known mean at any position.
TEST(ColourProbe, WindowAtTheEdgesCountsBorderPixelsAgain) {
    raster::Image<raster::Rgba8> im(3, 2);
    for (std::uint64_t y = 0; y < 2; ++y)
        for (std::uint64_t x = 0; x < 3; ++x)
            im.pixels[y * 3 + x] = {static_cast<std::uint8_t>(10 * (y * 3 + x) + 1), 0, 255, 7};
    const auto near = [](float got, double want) { EXPECT_NEAR(got, want, 1e-6); };
    // At (0, 0): the pixel four times, its right and lower neighbours twice, the diagonal once.
    const double corner = (4 * 1 + 2 * 11 + 2 * 31 + 1 * 41) / 255.0 / 9.0;
    // (4 + 22 + 62 + 41) / 9 is 129 / 9, about 14.33 on the 0 to 255 scale, or 0.0562 once divided
    // by 255. The function returns that 0 to 1 scale, so full blue reads 1.0.
    near(window_mean(im, 0, 0)[0], corner);
    near(window_mean(im, 0, 0)[2], 1.0);
    near(window_mean(im, 0, 0)[1], 0.0);
    // Positions far outside saturate (no overflow); the whole window is then the corner pixel.
    near(window_mean(im, std::numeric_limits<std::int64_t>::min(), -5)[0], 1 / 255.0);
    // Both positions at the maximum end on the bottom right pixel, whose red is 51. Adding the
    // window's offset before limiting the position would overflow here.
    near(window_mean(im, std::numeric_limits<std::int64_t>::max(),
                     std::numeric_limits<std::int64_t>::max())[0],
         51 / 255.0);
    // One step outside: the border row counts for the missing ones.
    near(window_mean(im, 3, 1)[0], (6 * 51 + 3 * 21) / 255.0 / 9.0);
}

TEST(ColourProbe, EncodedToOklchFollowsThePublishedModel) {
    // Oklab of the sRGB primaries and white as published with the model (L, C, h in degrees).
    struct Row {
        std::array<float, 3> rgb;
        double L, C, h;
    };
    // White has no chroma, so its hue means nothing: NaN marks the row whose hue is not compared.
    // Blue's hue of -95.9 degrees shows that the conversion gives signed angles, unlike the 0 to
    // 360 range of a stored point-colour sample.
    const Row rows[] = {
        {{1, 1, 1}, 1.0, 0.0, std::nan("")},
        {{1, 0, 0}, 0.627955, 0.257683, 29.2339},
        {{0, 1, 0}, 0.86644, 0.294827, 142.4953},
        {{0, 0, 1}, 0.452014, 0.313214, -95.9152},
    };
    for (const Row& row : rows) {
        const auto [L, C, h] = encoded_to_oklch(row.rgb);
        EXPECT_NEAR(L, row.L, 2e-4);
        EXPECT_NEAR(C, row.C, 2e-4);
        if (!std::isnan(row.h)) {
            // The function returns the hue in radians, while the table holds degrees.
            EXPECT_NEAR(h * 180.0 / std::numbers::pi, row.h, 0.05);
        }
    }
}

TEST(ColourTargeted, BandsAtACentreHalfwayAndAtTheEdgeOfTheRatio) {
    const auto& hues = pipeline::colorops::band_hues();
    develop::DevelopSettings d;
    json::Value changes = json::Value::object();
    // Right on a band's centre that band takes the whole delta and no neighbour gets a key. The
    // return value is the label for the undo step, and the changes are written as absolute control
    // values: 0 + 10 gives 10.0.
    EXPECT_EQ(targeted::bands(changes, d, "sat", hues[2], 10.0), "Color Mixer");
    EXPECT_EQ(json::to_string(changes), R"({"mixer.yellow.sat":10.0})");

    // The distance between two band centres goes through wrap, because hues lie on a circle and a
    // plain difference could take the long way round. Halfway, the two bands weigh the same, and
    // each moves by the full 8 rather than by 4: the delta is not shared out between them.
    const float halfway = hues[4] + pipeline::colorops::wrap(hues[5] - hues[4]) / 2.0f;
    changes = json::Value::object();
    targeted::bands(changes, d, "hue", halfway, 8.0);
    ASSERT_EQ(changes.as_object().size(), 2u);
    EXPECT_NEAR(changes.find("mixer.aqua.hue")->as_f64(), 8.0, 1e-3);
    EXPECT_NEAR(changes.find("mixer.blue.hue")->as_f64(), 8.0, 1e-3);

    // Near a centre the neighbour's ratio falls below 0.05 and it does not move.
    const float close = hues[6] + 0.05f * pipeline::colorops::wrap(hues[7] - hues[6]);
    changes = json::Value::object();
    targeted::bands(changes, d, "lum", close, 10.0);
    EXPECT_EQ(changes.as_object().size(), 1u);
    EXPECT_TRUE(changes.find("mixer.purple.lum"));

    // Black and white (treatment or the Monochrome profile): the mix bands whatever the target.
    for (bool by_profile : {false, true}) {
        develop::DevelopSettings bw;
        if (by_profile)
            bw.profile.id = "vm.mono";
        else
            bw.treatment = develop::Treatment::Bw;
        // The target is "hue", yet the key written is bw.red: in black and white the target
        // doesn't choose the control. The case runs once with the treatment and once with the
        // profile, since either alone must be enough to switch to the mix bands.
        changes = json::Value::object();
        EXPECT_EQ(targeted::bands(changes, bw, "hue", hues[0], 500.0), "B&W Mix");
        EXPECT_EQ(json::to_string(changes), R"({"bw.red":100.0})");  // clamped to the control's range
    }
}

TEST(ColourTargeted, RegionsAndPointCurves) {
    develop::ToneCurve c;
    c.split_shadows = 20;
    c.split_mid = 50;
    c.split_highlights = 80;
    // A split belongs to the region above it: 19.99 is still shadows, while exactly 20 is darks.
    // The same holds at 50 and 80, so each level falls in one region with no gap between them.
    EXPECT_EQ(targeted::region_key(c, 19.99), "curve.shadows");
    EXPECT_EQ(targeted::region_key(c, 20), "curve.darks");
    EXPECT_EQ(targeted::region_key(c, 50), "curve.lights");
    EXPECT_EQ(targeted::region_key(c, 80), "curve.highlights");

    std::vector<geom::Point> pts;
    // An empty list stands for the straight line, so the first edit also puts in the two end
    // points, which makes three. The delta is in 8-bit steps: 25.5 / 255 = 0.1, which lifts the
    // point at 0.5 from 0.5 to 0.6.
    targeted::edit_point_curve(pts, 0.5, 25.5);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_NEAR(pts[1].x, 0.5, 1e-12);
    EXPECT_NEAR(pts[1].y, 0.6, 1e-12);
    targeted::edit_point_curve(pts, 0.52, 255);  // within 0.03: the same point, lifted to 1 at most
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[1].y, 1.0);
    // 0.9 is too far from the other points to reuse one, so a new point goes in before the end
    // point, keeping the list ordered by x. Its height is held at 0 however far down the delta
    // would take it.
    targeted::edit_point_curve(pts, 0.9, -255);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_EQ(pts[2].x, 0.9);
    EXPECT_EQ(pts[2].y, 0.0);
}

fs::path samples() {
    return VM_SAMPLES_DIR;
}

// The commands on the real JPEG and DNG samples.
class ColourOnFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path jpeg_file = samples() / "jpeg" / "IMG_5910.jpg";
        const fs::path dng_file =
            samples() / "raw" / "dng" / "tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
        // Skipping in SetUp also keeps the test's body from running, so a checkout without the
        // sample pictures reports skipped tests and not failed ones.
        if (!fs::exists(jpeg_file) || !fs::exists(dng_file)) GTEST_SKIP() << "samples not found";
        s.with_fs(preview::files::fs_hooks());
        jpeg = add(jpeg_file);
        dng = add(dng_file);
        s.select(Selection::single(jpeg));
    }
    // Adds a photo from what the prober reports, so the size, raw flag and as-shot white balance
    // are those of the real file. Both files must be added before a test selects one of them by
    // its id.
    catalog::PhotoId add(const fs::path& file) {
        const auto info = preview::files::fs_hooks().prober(file.string());
        EXPECT_TRUE(info);
        auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file(file.string()),
                                      file.filename().string(), info->format, info->width, info->height, "");
        p.kind = info->raw ? catalog::MediaKind::Raw : catalog::MediaKind::Image;
        p.as_shot_wb = info->as_shot_wb;
        // The id is copied out before the photo is moved into the operation, since it is what the
        // tests use from then on.
        const catalog::PhotoId id = p.id;
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }
    CommandResult run(std::string_view name, std::string_view params) {
        return s.execute(name, test_json::parse(params));
    }
    // Gives the reply as JSON or the error as its message, so one string comparison covers success
    // and refusal alike.
    std::string text(const CommandResult& r) const { return r ? json::to_string(*r) : r.error().to_string(); }
    std::string snapshot(catalog::PhotoId id) const { return catalog::to_compact(*s.catalog().photo(id)); }
    // Changes a copy of the JPEG's settings and stores it whole under the label "Edit". It always
    // works on the JPEG, whatever is selected.
    void edit(const std::function<void(develop::DevelopSettings&)>& change) {
        develop::DevelopSettings d = *s.develop_of(jpeg);
        change(d);
        ASSERT_TRUE(s.set_develop(jpeg, d, "Edit"));
    }

    Session s;
    catalog::PhotoId jpeg, dng;
};

TEST_F(ColourOnFiles, PickedColourIgnoresTheNeutralisedSections) {
    const std::string at = R"({"x": 0.3, "y": 0.6})";
    const auto first = run("pointColor.pick", at);
    ASSERT_TRUE(first) << text(first);
    EXPECT_EQ(*first->find("index"), json::Value(0));
    EXPECT_EQ(s.undo().back().label, "Point Color");
    const auto& pc = s.develop_of(jpeg)->point_colors.at(0);
    EXPECT_EQ(pc.lum, first->find("lum")->as_f64());
    EXPECT_EQ(pc.range, 50.0);
    EXPECT_GE(pc.hue, 0.0);
    EXPECT_LT(pc.hue, 360.0);

    // These sections would change the displayed colour strongly, and black and white would leave
    // no chroma at all. The second pick at the same place must still give exactly the same three
    // numbers, so the probe has to measure the picture without them. The sample from the first
    // pick is still there, which is why the new index is 1.
    edit([](develop::DevelopSettings& d) {
        d.curve.master = {{0, 0.2}, {1, 0.8}};
        d.curve.shadows = 40;
        d.color.saturation = 60;
        d.grading.midtones = {120, 50, 10};
        d.vignette.amount = -80;
        d.grain.amount = 50;
        d.treatment = develop::Treatment::Bw;
    });
    const auto again = run("pointColor.pick", at);
    ASSERT_TRUE(again) << text(again);
    EXPECT_EQ(*again->find("index"), json::Value(1));
    for (const char* key : {"lum", "chroma", "hue"}) EXPECT_EQ(*again->find(key), *first->find(key)) << key;

    // Exposure is not among the neutralised sections: it has to reach the probe, so one stop more
    // gives a higher lightness at the same spot.
    edit([](develop::DevelopSettings& d) { d.light.exposure = 1.0; });
    const auto brighter = run("pointColor.pick", at);
    ASSERT_TRUE(brighter);
    EXPECT_GT(brighter->find("lum")->as_f64(), first->find("lum")->as_f64());
}

TEST_F(ColourOnFiles, EightSamplesAtMostAndDeletion) {
    edit([](develop::DevelopSettings& d) {
        // Each sample's lightness is derived from its index, so the checks after a deletion can
        // tell which sample now stands where.
        for (int i = 0; i < 8; ++i) d.point_colors.push_back({.lum = 0.1 * i});
    });
    const std::string before = snapshot(jpeg);
    EXPECT_EQ(text(run("pointColor.pick", R"({"x": 0.5, "y": 0.5})")),
              "invalid parameters for `pointColor.pick`: at most 8 point colours");
    EXPECT_EQ(text(run("pointColor.delete", R"({"index": 8})")),
              "invalid parameters for `pointColor.delete`: no such sample");
    EXPECT_EQ(text(run("pointColor.delete", R"({"index": "2"})")),
              "invalid parameters for `pointColor.delete`: missing number `index`");
    EXPECT_EQ(snapshot(jpeg), before);
    // A fractional index is cut down, not rounded: 2.9 removes sample 2. The former sample 3 then
    // moves to index 2, and its lightness of 0.1 * 3 shows it.
    ASSERT_TRUE(run("pointColor.delete", R"({"index": 2.9})"));
    EXPECT_EQ(s.undo().back().label, "Delete Point Color");
    const auto& pcs = s.develop_of(jpeg)->point_colors;
    ASSERT_EQ(pcs.size(), 7u);
    EXPECT_EQ(pcs[2].lum, 0.1 * 3);
    EXPECT_EQ(text(run("pointColor.pick", R"({"x": -3, "y": 7})")).find(R"("index":7)") != std::string::npos,
              true);
    // Two undo steps, for the deletion and for the pick after it. The refused commands before them
    // left no step behind, otherwise the photo would not be back at its first snapshot.
    ASSERT_TRUE(run("edit.undo", "{}"));
    ASSERT_TRUE(run("edit.undo", "{}"));
    EXPECT_EQ(snapshot(jpeg), before);
}

TEST_F(ColourOnFiles, TargetedAdjustments) {
    const std::string before = snapshot(jpeg);
    const auto region = run("develop.targeted", R"({"x": 0.5, "y": 0.5, "delta": 10})");
    // Without a target the command moves one region of the parametric curve. Which region depends
    // on how bright the sample picture is at that point, so the test asks for a single key with
    // the right prefix and not for a certain name.
    ASSERT_TRUE(region) << text(region);
    ASSERT_EQ(region->as_object().size(), 1u);
    EXPECT_TRUE(region->as_object().members()[0].first.starts_with("curve."));
    EXPECT_EQ(s.undo().back().label, "Tone Curve");

    const auto bands = run("develop.targeted", R"({"target": "sat", "x": 0.5, "y": 0.5, "delta": 10})");
    ASSERT_TRUE(bands) << text(bands);
    EXPECT_EQ(s.undo().back().label, "Color Mixer");
    for (const auto& m : bands->as_object().members())
        EXPECT_TRUE(m.first.starts_with("mixer.") && m.first.ends_with(".sat"));

    // A channel written with a capital letter edits the master curve under its own key.
    const auto point = run("develop.targeted", R"({"channel": "Red", "x": 0.5, "y": 0.5, "delta": 20})");
    ASSERT_TRUE(point) << text(point);
    ASSERT_TRUE(point->find("curve.Red"));
    EXPECT_EQ(point->find("curve.Red")->as_array().size(), s.develop_of(jpeg)->curve.master.size());
    EXPECT_TRUE(s.develop_of(jpeg)->curve.red.empty());

    const std::string mid = snapshot(jpeg);
    EXPECT_EQ(text(run("develop.targeted", R"({"target": "tone", "x": 0.5, "y": 0.5, "delta": 10})")),
              "invalid parameters for `develop.targeted`: target must be curve, hue, sat or lum");
    EXPECT_EQ(text(run("develop.targeted", R"({"x": 0.5, "y": 0.5})")),
              "invalid parameters for `develop.targeted`: missing number `delta`");
    EXPECT_EQ(snapshot(jpeg), mid);
    // Three edits succeeded and two were refused, so three undos must lead back to the start and
    // three redos to the state before the refusals.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run("edit.undo", "{}"));
    EXPECT_EQ(snapshot(jpeg), before);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run("edit.redo", "{}"));
    EXPECT_EQ(snapshot(jpeg), mid);
}

TEST_F(ColourOnFiles, ProbesARawFile) {
    // The commands work on the selected photo, so selecting the raw file is enough to send them
    // down its path. The exact colour is left open; the lightness just has to be above 0, which a
    // black or empty picture would not give.
    s.select(Selection::single(dng));
    const auto picked = run("pointColor.pick", R"({"x": 0.25, "y": 0.25})");
    ASSERT_TRUE(picked) << text(picked);
    EXPECT_GT(picked->find("lum")->as_f64(), 0.0);
    ASSERT_TRUE(run("develop.targeted", R"({"target": "hue", "x": 0.25, "y": 0.25, "delta": 5})"));
}

}  // namespace
}  // namespace vm::engine::cmd::color
