// The built-in profiles: every row at amounts 0, 100, 200 and 250, fades and wheels.
#include <gtest/gtest.h>

#include <cmath>
#include <pipeline/profiles.hpp>
#include <string_view>
#include <tuple>
#include <vector>

namespace vm::pipeline {
namespace {

using develop::DevelopSettings;

double slider(const DevelopSettings& s, std::string_view n) {
    const std::pair<std::string_view, const double*> all[] = {
        {"contrast", &s.light.contrast},
        {"highlights", &s.light.highlights},
        {"shadows", &s.light.shadows},
        {"blacks", &s.light.blacks},
        {"vibrance", &s.color.vibrance},
        {"saturation", &s.color.saturation},
        {"texture", &s.effects.texture},
        {"clarity", &s.effects.clarity},
        {"curve.highlights", &s.curve.highlights},
        {"curve.lights", &s.curve.lights},
        {"curve.darks", &s.curve.darks},
        {"curve.shadows", &s.curve.shadows},
        {"mix.red.hue", &s.mixer.red.hue},
        {"mix.red.sat", &s.mixer.red.sat},
        {"mix.orange.sat", &s.mixer.orange.sat},
        {"mix.orange.lum", &s.mixer.orange.lum},
        {"mix.yellow.hue", &s.mixer.yellow.hue},
        {"mix.yellow.sat", &s.mixer.yellow.sat},
        {"mix.green.hue", &s.mixer.green.hue},
        {"mix.green.sat", &s.mixer.green.sat},
        {"mix.aqua.sat", &s.mixer.aqua.sat},
        {"mix.blue.hue", &s.mixer.blue.hue},
        {"mix.blue.sat", &s.mixer.blue.sat},
        {"mix.blue.lum", &s.mixer.blue.lum},
        {"mix.purple.sat", &s.mixer.purple.sat},
        {"mix.magenta.sat", &s.mixer.magenta.sat},
        {"bw.red", &s.bw_mix.red},
        {"bw.orange", &s.bw_mix.orange},
        {"bw.yellow", &s.bw_mix.yellow},
        {"bw.green", &s.bw_mix.green},
        {"bw.aqua", &s.bw_mix.aqua},
        {"bw.blue", &s.bw_mix.blue},
        {"bw.purple", &s.bw_mix.purple},
        {"bw.magenta", &s.bw_mix.magenta},
        {"mix.red.lum", &s.mixer.red.lum},
        {"exposure", &s.light.exposure},
        {"whites", &s.light.whites},
    };
    for (const auto& [name, p] : all)
        if (name == n) return *p;
    ADD_FAILURE() << "no slider " << n;
    return 0.0;
}

const std::vector<geom::Point>& curve(const DevelopSettings& s, std::string_view n) {
    return n == "red"     ? s.curve.red
           : n == "green" ? s.curve.green
           : n == "blue"  ? s.curve.blue
                          : s.curve.master;
}

const develop::Wheel& wheel(const DevelopSettings& s, std::string_view n) {
    return n == "shadows"      ? s.grading.shadows
           : n == "midtones"   ? s.grading.midtones
           : n == "highlights" ? s.grading.highlights
                               : s.grading.global;
}

struct Row {
    std::string_view id;
    bool bw;
    std::vector<std::pair<std::string_view, double>> sliders;
    std::vector<std::tuple<std::string_view, double, double>> fades;           // curve, black, white
    std::vector<std::tuple<std::string_view, double, double, double>> wheels;  // wheel, hue, sat, lum
};

const std::vector<Row>& rows() {
    static const std::vector<Row> r = {
        {"vm.vivid", false, {{"contrast", 16}, {"saturation", 14}, {"blacks", -6}, {"vibrance", 14}}, {}, {}},
        {"vm.neutral",
         false,
         {{"contrast", -18}, {"highlights", -10}, {"shadows", 8}, {"saturation", -10}},
         {},
         {}},
        {"vm.portrait",
         false,
         {{"contrast", -6},
          {"texture", -6},
          {"mix.orange.sat", -8},
          {"mix.orange.lum", 6},
          {"mix.red.sat", -5}},
         {},
         {}},
        {"vm.landscape",
         false,
         {{"contrast", 10},
          {"vibrance", 10},
          {"clarity", 6},
          {"mix.green.sat", 14},
          {"mix.aqua.sat", 10},
          {"mix.blue.sat", 14},
          {"mix.blue.lum", -6}},
         {},
         {}},
        {"vm.mono", true, {{"contrast", 8}}, {}, {}},
        {"vm.bw.soft", true, {{"contrast", -14}, {"bw.orange", 12}}, {{"master", 0.06, 0.97}}, {}},
        {"vm.bw.sepia",
         true,
         {{"contrast", 6}},
         {{"master", 0.04, 0.98}},
         {{"shadows", 28, 18, 0}, {"highlights", 45, 14, 0}}},
        {"vm.bw.mono-rich",
         true,
         {{"contrast", 18},
          {"curve.lights", 6},
          {"curve.darks", -8},
          {"bw.red", 8},
          {"bw.orange", 10},
          {"bw.blue", -12}},
         {},
         {}},
        {"vm.bw.red-filter",
         true,
         {{"contrast", 12},
          {"bw.red", 40},
          {"bw.orange", 30},
          {"bw.yellow", 10},
          {"bw.green", -20},
          {"bw.aqua", -30},
          {"bw.blue", -45}},
         {},
         {}},
        {"vm.film.warm-print",
         false,
         {{"contrast", 6}, {"saturation", -4}, {"mix.orange.lum", 4}},
         {{"master", 0.04, 0.97}},
         {{"highlights", 40, 18, 0}, {"shadows", 25, 8, 0}}},
        {"vm.film.golden-hour",
         false,
         {{"vibrance", 10}, {"curve.highlights", -8}, {"mix.yellow.hue", -6}, {"mix.orange.sat", 8}},
         {},
         {{"global", 45, 10, 0}, {"highlights", 35, 20, 0}}},
        {"vm.film.faded-slide",
         false,
         {{"contrast", 14}, {"vibrance", 8}, {"saturation", 6}, {"curve.shadows", 10}},
         {{"blue", 0.06, 1.0}, {"red", 0.0, 0.97}},
         {}},
        {"vm.film.cool-fade",
         false,
         {{"contrast", -8}, {"saturation", -10}},
         {{"master", 0.07, 0.95}},
         {{"shadows", 210, 16, 0}, {"highlights", 190, 6, 0}}},
        {"vm.cine.teal-amber",
         false,
         {{"contrast", 10},
          {"mix.orange.sat", 6},
          {"mix.green.hue", 20},
          {"mix.green.sat", -20},
          {"mix.blue.hue", -8}},
         {},
         {{"shadows", 195, 30, 0}, {"highlights", 38, 24, 0}}},
        {"vm.cine.night-blue",
         false,
         {{"contrast", 12}, {"saturation", -12}, {"curve.darks", -8}},
         {},
         {{"shadows", 220, 28, -4}, {"midtones", 215, 10, 0}}},
        {"vm.cine.neon-dusk",
         false,
         {{"contrast", 10}, {"vibrance", 18}, {"mix.purple.sat", 12}, {"mix.magenta.sat", 12}},
         {},
         {{"shadows", 265, 22, 0}, {"highlights", 330, 14, 0}}},
        {"vm.cine.desert-heat",
         false,
         {{"contrast", 8}, {"curve.lights", 6}, {"mix.aqua.sat", -20}, {"mix.blue.sat", -25}},
         {},
         {{"global", 32, 16, 0}, {"highlights", 48, 12, 0}}},
        {"vm.muted.quiet-green",
         false,
         {{"contrast", -4},
          {"saturation", -8},
          {"mix.green.hue", -10},
          {"mix.green.sat", -30},
          {"mix.yellow.sat", -18},
          {"mix.aqua.sat", -15}},
         {{"master", 0.04, 1.0}},
         {}},
        {"vm.muted.matte-soft",
         false,
         {{"contrast", -12}, {"saturation", -14}, {"curve.highlights", -6}},
         {{"master", 0.08, 0.96}},
         {}},
        {"vm.muted.bleached",
         false,
         {{"contrast", 22}, {"saturation", -38}, {"curve.lights", 6}, {"clarity", 8}},
         {},
         {}},
        {"vm.muted.pastel-haze",
         false,
         {{"contrast", -18}, {"vibrance", 12}, {"saturation", -20}},
         {{"master", 0.1, 1.0}},
         {{"highlights", 330, 6, 0}, {"shadows", 200, 6, 0}}},
    };
    return r;
}

const std::string_view kAllSliders[] = {
    "contrast",        "highlights",     "shadows",        "blacks",           "vibrance",
    "saturation",      "texture",        "clarity",        "curve.highlights", "curve.lights",
    "curve.darks",     "curve.shadows",  "mix.red.hue",    "mix.red.sat",      "mix.orange.sat",
    "mix.orange.lum",  "mix.yellow.hue", "mix.yellow.sat", "mix.green.hue",    "mix.green.sat",
    "mix.aqua.sat",    "mix.blue.hue",   "mix.blue.sat",   "mix.blue.lum",     "mix.purple.sat",
    "mix.magenta.sat", "bw.red",         "bw.orange",      "bw.yellow",        "bw.green",
    "bw.aqua",         "bw.blue",        "bw.purple",      "bw.magenta",       "mix.red.lum",
    "exposure",        "whites"};

TEST(Profiles, EveryRowAtAmounts0_100_200_250) {
    ASSERT_EQ(rows().size(), 21u);  // plus "vm.color", which changes nothing
    for (const Row& row : rows()) {
        for (const double amount : {0.0, 100.0, 200.0, 250.0}) {
            SCOPED_TRACE(std::string(row.id) + " at " + std::to_string(amount));
            DevelopSettings s;
            s.profile = {std::string(row.id), amount};
            const auto e = profiles::effective(s);
            if (amount == 0.0) {
                EXPECT_FALSE(e.has_value());
                continue;
            }
            ASSERT_TRUE(e.has_value());
            const double x = std::min(amount / 100.0, 2.0);
            EXPECT_EQ(e->treatment == develop::Treatment::Bw, row.bw);
            for (std::string_view n : kAllSliders) {
                double want = 0.0;
                for (const auto& [name, v] : row.sliders)
                    if (name == n) want = v * x;
                EXPECT_DOUBLE_EQ(slider(*e, n), want) << n;
            }
            for (std::string_view c : {"master", "red", "green", "blue"}) {
                const auto& got = curve(*e, c);
                bool faded = false;
                for (const auto& [name, b, w] : row.fades) {
                    if (name != c) continue;
                    faded = true;
                    ASSERT_EQ(got.size(), 2u) << c;
                    EXPECT_DOUBLE_EQ(got[0].y, std::clamp(b * x, 0.0, 0.45)) << c;
                    EXPECT_DOUBLE_EQ(got[1].y, std::clamp(1.0 - (1.0 - w) * x, 0.55, 1.0)) << c;
                }
                if (!faded) {
                    EXPECT_TRUE(got.empty()) << c;
                }
            }
            for (std::string_view w : {"shadows", "midtones", "highlights", "global"}) {
                const auto& got = wheel(*e, w);
                develop::Wheel want;
                for (const auto& [name, h, sat, lum] : row.wheels)
                    if (name == w) want = {h, sat * x, lum * x};
                EXPECT_NEAR(got.hue, want.hue, 1e-9) << w;
                EXPECT_NEAR(got.sat, want.sat, 1e-9) << w;
                EXPECT_DOUBLE_EQ(got.lum, want.lum) << w;
            }
        }
    }
}

TEST(Profiles, UnchangedIdsAndClamps) {
    for (const char* id : {"vm.color", "", "vm.viv", "VM.VIVID", "vm.vivid2", "lut:look", "other"}) {
        DevelopSettings s;
        s.profile = {id, 100.0};
        EXPECT_FALSE(profiles::effective(s).has_value()) << id;
    }
    DevelopSettings s;
    s.profile = {"vm.vivid", -50.0};
    EXPECT_FALSE(profiles::effective(s).has_value());
    s.profile = {"vm.vivid", 100.0};
    s.light.contrast = 95;
    EXPECT_EQ(profiles::effective(s)->light.contrast, 100.0);
}

TEST(Profiles, FadeAndWheel) {
    DevelopSettings s;
    s.profile = {"vm.bw.soft", 100.0};
    EXPECT_EQ(profiles::effective(s)->curve.master, (std::vector<geom::Point>{{0, 0.06}, {1, 0.97}}));
    std::vector<geom::Point> c = {{0.0, -0.5}, {0.5, 0.5}, {1.0, 2.0}};
    profiles::fade(c, 0.1, 0.9, 1.0);
    EXPECT_EQ(c, (std::vector<geom::Point>{{0.0, 0.1}, {0.5, 0.5}, {1.0, 0.9}}));
    // The sepia shadows tint cancels a shadows wheel of the opposite hue and the same saturation.
    s.profile = {"vm.bw.sepia", 100.0};
    s.grading.shadows = {208.0, 18.0, 0.0};
    const auto e = profiles::effective(s);
    EXPECT_NEAR(e->grading.shadows.sat, 0.0, 1e-9);
    EXPECT_EQ(e->grading.shadows.hue, 208.0);
    EXPECT_NEAR(e->grading.highlights.hue, 45.0, 1e-12);
    EXPECT_NEAR(e->grading.highlights.sat, 14.0, 1e-12);
    // A wheel the user turned is blended as a vector sum; saturation caps at 100.
    develop::Wheel w{0.0, 90.0, 95.0};
    profiles::wheel(w, 90.0, 90.0, 10.0, 1.0);
    EXPECT_NEAR(w.hue, 45.0, 1e-9);
    EXPECT_EQ(w.sat, 100.0);
    EXPECT_EQ(w.lum, 100.0);
    develop::Wheel n{300.0, 0.0, 0.0};
    profiles::wheel(n, 330.0, 0.0, 0.0, 1.0);
    EXPECT_EQ(n.hue, 330.0);
}

}  // namespace
}  // namespace vm::pipeline
