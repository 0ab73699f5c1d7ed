// The develop commands that read the decoded photo, on real files: white balance, the selector, the
// automatic settings and Upright; the built-in looks rendered; the before side of render jobs.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <catalog/json.hpp>
#include <catalog/op.hpp>
#include <cmath>
#include <develop/builtin_looks.hpp>
#include <develop/json.hpp>
#include <engine/render/render_jobs.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <pipeline/auto_settings.hpp>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::PhotoId;

// The root comes from a macro that the build has to define; both sample paths below are relative
// to it.
fs::path samples_root() {
    return VM_SAMPLES_DIR;
}
const fs::path kJpegSample = "jpeg/IMG_5910.jpg";
const fs::path kDngSample = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

// Google Test builds a new fixture object for each test, so a test starts with its own session
// holding two freshly imported photos. Selections, undo steps and settings never leak from one
// test into the next.
class DevelopOnFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both samples are checked before anything is imported. A machine without them reports the
        // tests as skipped instead of failed.
        if (!fs::exists(samples_root() / kJpegSample) || !fs::exists(samples_root() / kDngSample))
            GTEST_SKIP() << "samples not found under " << samples_root();
        s.with_fs(preview::files::fs_hooks());
        jpeg = import(samples_root() / kJpegSample);
        dng = import(samples_root() / kDngSample);
    }
    // Probes the file, builds a catalog photo from what the prober found and adds it with a system
    // operation. A failed probe is recorded with EXPECT, because ASSERT cannot be used in a
    // function that returns a value, and an empty id is returned.
    PhotoId import(const fs::path& file) {
        const auto info = preview::files::fs_hooks().prober(file.string());
        EXPECT_TRUE(info) << (info ? "" : info.error());
        if (!info) return {};
        auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file(file.string()),
                                      file.filename().string(), info->format, info->width, info->height,
                                      "2026-01-01T00:00:00");
        p.kind = info->raw ? catalog::MediaKind::Raw : catalog::MediaKind::Image;
        p.file_size = info->file_size;
        p.as_shot_wb = info->as_shot_wb;
        p.embedded_lens = info->embedded_lens;
        p.preview_only = info->preview_only;
        // The id has to be copied out here, since the next statement moves the photo away.
        const PhotoId id = p.id;
        EXPECT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(p)}}));
        return id;
    }
    // Runs a command the way a caller with JSON text would. Malformed text is recorded as a test
    // failure, yet the command still executes with a default value, so check the first failure
    // reported when several appear.
    CommandResult run(std::string_view name, std::string_view params = "{}") {
        auto v = json::parse(params);
        EXPECT_TRUE(v) << params;
        return s.execute(name, v ? *v : json::Value());
    }
    // Returns a copy, so a result held by a test does not follow later commands. The id must
    // belong to a photo in the catalog, because the lookup is dereferenced unchecked.
    develop::DevelopSettings dev(PhotoId id) const { return *s.develop_of(id); }

    // The selector's expected answer: the mean of the 5 × 5 window at column c, row r of the picture
    // turned by `turn90` (clockwise), each position clamped to the picture.
    std::pair<double, double> expected_pick(PhotoId id, std::int64_t c, std::int64_t r, bool turn90) {
        auto src = s.source_now(id, 0);
        EXPECT_TRUE(src);
        const auto& im = **src;
        // A quarter turn swaps the sides, so c and r are clamped against the size as shown. With a
        // stored picture 6 wide and 4 high, W is 4 and H is 6, and shown point (0, 0) reads stored
        // pixel (0, 3), the bottom left corner.
        const std::int64_t W = turn90 ? im.height : im.width, H = turn90 ? im.width : im.height;
        raster::RgbF mean;
        for (std::int64_t dy = -2; dy <= 2; ++dy) {
            for (std::int64_t dx = -2; dx <= 2; ++dx) {
                // Positions outside the picture repeat the edge pixel instead of being dropped, so
                // there are always 25 samples. At c = 0 the columns read are 0, 0, 0, 1, 2; at c =
                // W they are W - 2 and then W - 1 four times.
                const std::int64_t x = std::clamp<std::int64_t>(c + dx, 0, W - 1);
                const std::int64_t y = std::clamp<std::int64_t>(r + dy, 0, H - 1);
                // A clockwise quarter turn shows stored pixel (y, h - 1 - x) at (x, y).
                const auto p = turn90 ? im.get(y, im.height - 1 - x) : im.get(x, y);
                // The tests compare the result exactly, so the order of these float operations
                // matters: summing first and dividing once could change the last bits.
                mean.r += p.r / 25.0F;
                mean.g += p.g / 25.0F;
                mean.b += p.b / 25.0F;
            }
        }
        // A uniform image makes the automatic white balance answer for this one colour. The helper
        // therefore checks which pixels the selector samples, not the white balance calculation
        // itself.
        raster::Image<raster::RgbF> flat(4, 4);
        std::fill(flat.pixels.begin(), flat.pixels.end(), mean);
        return pipeline::auto_wb(flat, s.source_info(id));
    }

    Session s;
    PhotoId jpeg, dng;
};

TEST_F(DevelopOnFiles, WhiteBalanceSelectorSamplesAClampedWindow) {
    for (PhotoId id : {jpeg, dng}) {
        s.select(Selection::single(id));
        const auto& im = **s.source_now(id, 0);
        struct Row {
            const char* params;
            std::int64_t c, r;
        };
        // The rows cover a corner, a point beyond the picture on both axes, and an inner point. In
        // the second, x 1.5 is limited to 1 and gives column `width`, one past the last, while y
        // -1 gives row 0; the window is clamped afterwards.
        const Row rows[] = {
            {R"({"x":0,"y":0})", 0, 0},
            {R"({"x":1.5,"y":-1})", static_cast<std::int64_t>(im.width), 0},
            {R"({"x":0.5,"y":0.25})", static_cast<std::int64_t>(0.5 * im.width),
             static_cast<std::int64_t>(0.25 * im.height)},
        };
        for (const Row& r : rows) {
            auto got = run("develop.wbPick", r.params);
            ASSERT_TRUE(got) << got.error().to_string();
            const auto [t, n] = expected_pick(id, r.c, r.r, false);
            // The expected numbers go through the same printing and parsing as the reply, so the
            // texts can be compared exactly without formatting differences getting in the way.
            EXPECT_EQ(json::to_string(*got),
                      json::to_string(json::parse(fmt::format(R"({{"temp":{},"tint":{}}})",
                                                              json::to_string(json::Value(t)),
                                                              json::to_string(json::Value(n))))
                                          .value()))
                << r.params;
            EXPECT_EQ(dev(id).wb.mode, develop::WbMode::Custom);
            EXPECT_EQ(dev(id).wb.temp, t);
            EXPECT_EQ(s.undo().back().label, "White Balance");
        }
        // The point is read on the picture as its orientation shows it.
        ASSERT_TRUE(run("develop.merge", R"({"settings":{"orientation":"Rotate90"}})"));
        ASSERT_TRUE(run("develop.wbPick", R"({"x":0,"y":0})"));
        const auto [t, n] = expected_pick(id, 0, 0, true);
        EXPECT_EQ(dev(id).wb.temp, t);
        EXPECT_EQ(dev(id).wb.tint, n);
    }
}

TEST_F(DevelopOnFiles, AutomaticSettingsAndPresetsOfWhiteBalance) {
    s.select(Selection::single(dng));
    auto tungsten = run("develop.wb", R"({"mode":"tungsten"})");
    ASSERT_TRUE(tungsten);
    EXPECT_EQ(dev(dng).wb.temp, 2850.0);  // a DNG's white balance is in kelvin
    auto as_shot = run("develop.wb", R"({"mode":"asShot"})");
    ASSERT_TRUE(as_shot);
    const auto info = s.source_info(dng);
    EXPECT_EQ(dev(dng).wb.temp, info.as_shot_temp);
    auto tone = run("develop.auto");
    ASSERT_TRUE(tone) << tone.error().to_string();
    std::vector<std::string> keys;
    for (const auto& [k, v] : tone->as_object()) keys.push_back(k);
    // A vector comparison also fixes the order of the keys in the reply, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"exposure", "contrast", "highlights", "shadows", "whites",
                                              "blacks", "vibrance", "saturation"}));
    // The reply must report exactly what was stored, so the numbers are compared without a
    // tolerance.
    EXPECT_EQ(dev(dng).light.exposure, tone->find("exposure")->number_as_f64());
    EXPECT_EQ(dev(dng).color.saturation, tone->find("saturation")->number_as_f64());
    EXPECT_EQ(dev(dng).wb.mode, develop::WbMode::AsShot);  // the white balance stays
    EXPECT_EQ(s.undo().back().label, "Auto");

    s.select(Selection::single(jpeg));
    auto mix = run("develop.autoBwMix");
    ASSERT_TRUE(mix) << mix.error().to_string();
    EXPECT_EQ(mix->find("mix")->as_array().size(), 8u);
    EXPECT_EQ(dev(jpeg).treatment, develop::Treatment::Bw);
    EXPECT_EQ(dev(jpeg).bw_mix.red, mix->find("mix")->as_array()[0].number_as_f64());
    auto jt = run("develop.wb", R"({"mode":"tungsten"})");
    ASSERT_TRUE(jt);
    // The same preset gave 2850 on the DNG, so the stored temperature depends on the photo and not
    // on the mode alone.
    EXPECT_NEAR(dev(jpeg).wb.temp, 3368.18, 0.01);
    auto automatic = run("develop.wb", R"({"mode":"auto"})");
    ASSERT_TRUE(automatic) << automatic.error().to_string();
    EXPECT_EQ(dev(jpeg).wb.mode, develop::WbMode::Auto);

    // A photo whose file is gone: the loader's message under the command's name, nothing changed.
    PhotoId gone = import(samples_root() / kJpegSample);
    // The photo is imported from a real file first, because import() needs a successful probe;
    // only then is its source pointed at a path that does not exist.
    ASSERT_TRUE(s.apply_system(
        Op{Op::Relink{gone, "velmora-missing.jpg", catalog::Source::file("/nonexistent/velmora-missing.jpg"),
                      std::nullopt}}));
    s.select(Selection::single(gone));
    // Counted after the import and the relink, so that only the failing command could change it.
    const std::size_t undo = s.undo().size();
    auto failed = run("develop.auto");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("invalid parameters for `develop.auto`: "))
        << failed.error().to_string();
    EXPECT_EQ(s.undo().size(), undo);
}

TEST_F(DevelopOnFiles, UprightAnalysesAndStraightenRunsNested) {
    s.select(Selection::single(jpeg));
    auto upright = run("geometry.upright");
    ASSERT_TRUE(upright) << upright.error().to_string();
    EXPECT_EQ(*upright->find("mode"), json::Value("auto"));
    ASSERT_EQ(upright->find("transform")->as_array().size(), 9u);
    EXPECT_TRUE(dev(jpeg).geometry.upright_transform);
    EXPECT_EQ(s.undo().back().label, "Upright");
    auto off = run("geometry.upright", R"({"mode":"off"})");
    ASSERT_TRUE(off);
    // Turning the mode off must clear the stored transform, not just leave it unused.
    EXPECT_FALSE(dev(jpeg).geometry.upright_transform);
    const std::size_t undo = s.undo().size();
    auto level = run("crop.autoStraighten");
    ASSERT_TRUE(level) << level.error().to_string();
    // Whether the picture has usable lines is up to the detector, so both answers are accepted,
    // each with its own rule: a change adds exactly one undo step, and no change adds none.
    if (*level->find("changed") == json::Value(true)) {
        EXPECT_EQ(s.undo().size(), undo + 1);
        EXPECT_EQ(s.undo().back().label, "Straighten");
        EXPECT_NEAR(dev(jpeg).crop.geometry.angle, level->find("angle")->number_as_f64(), 0.005);
    } else {
        EXPECT_EQ(
            *level,
            json::parse(R"({"changed":false,"reason":"no dominant horizontal or vertical lines"})").value());
        EXPECT_EQ(s.undo().size(), undo);
    }
}

// Every built-in look at 0, 50, 100 and 200 % gives storable settings, and a render of the DNG that differs
// from the unedited one except at 0.
TEST_F(DevelopOnFiles, BuiltinLooksRenderOnARawFile) {
    s.select(Selection::single(dng));
    // Each look is rendered four times, so the small box keeps the run short.
    constexpr std::uint64_t kBox = 96;
    auto plain = s.render_now(dng, kBox, kBox);
    ASSERT_TRUE(plain) << plain.error();
    const auto looks = develop::presets::builtin();
    ASSERT_EQ(s.presets().size(), looks.size());
    for (const auto& look : looks) {
        for (int amount : {0, 50, 100, 200}) {
            // Each pass must start from unedited settings. Without the reset, the 0 % pass of a
            // look would begin from the 200 % result of the look before it and could not be
            // expected to match the plain render.
            ASSERT_TRUE(run("develop.reset"));
            ASSERT_TRUE(run("preset.apply", fmt::format(R"({{"id":"{}","amount":{}}})", look.id, amount)));
            EXPECT_EQ(develop::find_unstorable(dev(dng)), std::nullopt) << look.id;
            auto r = s.render_now(dng, kBox, kBox);
            ASSERT_TRUE(r) << look.id << ": " << r.error();
            if (amount == 0) {
                // Exact equality relies on two renders with the same settings giving identical
                // pixels.
                EXPECT_EQ(r->image.pixels, plain->image.pixels) << look.id;
            } else {
                EXPECT_NE(r->image.pixels, plain->image.pixels) << look.id << " at " << amount;
            }
        }
    }
}

TEST_F(DevelopOnFiles, BeforeSideJobsRenderThePinnedSettings) {
    s.select(Selection::single(jpeg));
    // Exposure and crop are both edited because the before side treats them differently, as the
    // checks on the first job show.
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":1})"));
    ASSERT_TRUE(run("crop.set", R"({"rect":[0.1,0.1,0.8,0.9]})"));
    const auto import_job = s.render_job(jpeg, 400, 300, true, true);
    ASSERT_TRUE(import_job);
    EXPECT_EQ(import_job->settings->light.exposure, 0.0);
    // The before side takes its light from the import state but its crop from the current
    // settings, so both sides show the same part of the picture.
    EXPECT_EQ(import_job->settings->crop, dev(jpeg).crop);
    const std::size_t undo = s.undo().size();
    const std::string photo = catalog::to_compact(*s.catalog().photo(jpeg));
    ASSERT_TRUE(run("beforeAfter.setBefore", R"({"source":"current"})"));
    EXPECT_EQ(catalog::to_compact(*s.catalog().photo(jpeg)), photo);  // a pin is no catalog change
    // Moving on to 2 makes the three states distinct: 0 at import, 1 pinned, 2 current. A before
    // job that wrongly followed the current settings would show 2.
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":2})"));
    const auto pinned = s.render_job(jpeg, 400, 300, true, true);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->settings->light.exposure, 1.0);
    // Photo and size are the same in both jobs, so the key has to reflect the before settings for
    // the two to be told apart.
    EXPECT_NE(pinned->key, import_job->key);
    const pipeline::PixelWindow w{10, 10, 50, 50};
    // A job for a window of the picture must use the same pinned settings as the job for the whole
    // picture.
    EXPECT_EQ(s.region_job_before(jpeg, 400, 300, w, true)->settings->light.exposure, 1.0);
    ASSERT_TRUE(run("beforeAfter.resetBefore"));
    const auto back = s.render_job(jpeg, 400, 300, true, true);
    EXPECT_EQ(back->settings->light.exposure, 0.0);
    // Equal before settings must give an equal key again, even though the current exposure has
    // changed from 1 to 2 in between.
    EXPECT_EQ(back->key, import_job->key);
    EXPECT_EQ(s.undo().size(), undo + 1);  // the second exposure change only
}

}  // namespace
}  // namespace vm::engine
