/*
 * Pins down how a settings record behaves as a value: what returns to default when a section is
 * switched off or reset, what counts as equal, neutral or unedited, and which floats or texts
 * block storing. Switching off adds a name to a list that effective() reads to give a view, while
 * reset_section changes the record itself. Many tests change one field of a default record, so
 * that a result can be traced to that field.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <develop/settings.hpp>
#include <limits>

namespace vm::develop {
namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_v = std::numeric_limits<double>::infinity();

// The values must stay finite and the texts valid UTF-8, because the two searches at the end
// expect to find nothing here. Vignette, grain, geometry and crop keep their defaults; the reset
// test fills them in itself.
DevelopSettings edited_everywhere() {
    DevelopSettings s;
    s.treatment = Treatment::Bw;
    s.wb = {WbMode::Daylight, 5000.0, 12.0};
    s.light.exposure = 1.5;
    s.light.blacks = -20.0;
    s.curve.shadows = 10.0;
    s.curve.split_mid = 60.0;
    s.curve.master = {{0.0, 0.1}, {1.0, 0.9}};
    s.curve.blue = {{0.5, 0.5}};
    s.curve.refine_saturation = 30.0;
    s.color = {20.0, -10.0};
    s.mixer.aqua.sat = 5.0;
    s.point_colors.push_back(PointColor{.hue_shift = 20.0});
    s.bw_mix.red = 40.0;
    s.grading.global.sat = 30.0;
    s.grading.blending = 80.0;
    s.calibration.red_hue = 15.0;
    s.detail.sharpen_amount = 60.0;
    s.detail.nr_color = 25.0;
    s.enhance = {70.0, true, true, true};
    s.effects.clarity = 25.0;
    s.optics.distortion = 12.0;
    return s;
}

// Names with no reset rule, including "Light" since matching is by exact case, cost no copy:
// effective() refers to s itself. Such a result depends on s staying alive and sees later changes
// to it.
TEST(Effective, NoResettingSectionListedGivesTheSettingsThemselves) {
    DevelopSettings s = edited_everywhere();
    for (const char* name : {"optics", "Light", "effects", "calibration", "geometry"}) {
        s.disabled_sections = {name};
        const auto e = s.effective();
        EXPECT_FALSE(e.is_copy()) << name;
        EXPECT_EQ(&e.get(), &s) << name;
    }
}

// Switching off light takes the curve with it, point curves and refine_saturation included. The
// list of names survives in the copy, so the copy still tells that light is off.
TEST(Effective, LightResetsLightAndWholeCurve) {
    DevelopSettings s = edited_everywhere();
    s.disabled_sections = {"light"};
    const auto e = s.effective();
    ASSERT_TRUE(e.is_copy());
    EXPECT_EQ(e->light, Light{});
    EXPECT_EQ(e->curve, ToneCurve{});
    EXPECT_EQ(e->color, s.color);
    EXPECT_EQ(e->disabled_sections, s.disabled_sections);
}

// Reaches wider than reset_section(Section::Color), which leaves the mixer alone. Treatment stays
// at Bw although the black-and-white mix goes back to its defaults.
TEST(Effective, ColorResetsColourSectionsButKeepsTreatmentAndCalibration) {
    DevelopSettings s = edited_everywhere();
    s.disabled_sections = {"color"};
    const auto e = s.effective();
    EXPECT_EQ(e->wb, WhiteBalance{});
    EXPECT_EQ(e->color, ColorAdj{});
    EXPECT_EQ(e->mixer, Mixer{});
    EXPECT_EQ(e->bw_mix, BwMix{});
    EXPECT_EQ(e->grading, ColorGrading{});
    EXPECT_TRUE(e->point_colors.empty());
    EXPECT_EQ(e->treatment, Treatment::Bw);
    EXPECT_EQ(e->calibration, s.calibration);
    EXPECT_EQ(e->light, s.light);
}

// Denoise is stored in enhance but follows the detail section: the amount goes from 70 to 0 and
// its switch from true to unset, while the two other switches stay. Listing effects beside detail
// resets nothing further.
TEST(Effective, DetailResetsDetailAndDenoiseButKeepsEnhanceSwitches) {
    DevelopSettings s = edited_everywhere();
    s.disabled_sections = {"effects", "detail"};
    const auto e = s.effective();
    EXPECT_EQ(e->detail, Detail{});
    EXPECT_EQ(e->enhance.denoise, 0.0);
    EXPECT_FALSE(e->enhance.denoise_on.has_value());
    EXPECT_TRUE(e->enhance.raw_details);
    EXPECT_TRUE(e->enhance.super_resolution);
    EXPECT_EQ(e->effects, s.effects);
    // The original is left as it was.
    EXPECT_EQ(s.detail.sharpen_amount, 60.0);
}

// Switching off removes an earlier entry of the name and appends it, so light, color becomes
// color, light. Switching on removes duplicates too, not just the first entry, and leaves the list
// alone if the name is absent.
TEST(SectionSwitches, ListKeepsEachNameOnceInSwitchOffOrder) {
    struct Case {
        std::vector<std::string> before;
        std::string name;
        bool enabled;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {{}, "light", false, {"light"}},
        {{"light"}, "light", false, {"light"}},
        {{"light", "color"}, "light", false, {"color", "light"}},
        {{"light", "color", "light"}, "light", true, {"color"}},
        {{"color"}, "light", true, {"color"}},
        {{"Light"}, "light", false, {"Light", "light"}},
    };
    for (const Case& c : cases) {
        DevelopSettings s;
        s.disabled_sections = c.before;
        s.set_section_enabled(c.name, c.enabled);
        EXPECT_EQ(s.disabled_sections, c.after) << c.name;
    }
    DevelopSettings s;
    s.set_section_enabled("light", false);
    EXPECT_FALSE(s.section_enabled("light"));
    EXPECT_TRUE(s.section_enabled("Light"));
}

// is_unedited behaves as a comparison with a default record, so a version, a seed or a
// switched-off section counts as an edit by itself, and NaN counts because it is unequal to
// everything.
TEST(Unedited, FollowsExactFieldEquality) {
    EXPECT_TRUE(DevelopSettings{}.is_unedited());

    DevelopSettings s;
    s.light.exposure = -0.0;
    EXPECT_TRUE(s.is_unedited()) << "negative zero equals zero";

    s = {};
    s.light.exposure = nan_v;
    EXPECT_FALSE(s.is_unedited());

    s = {};
    s.version = 2;
    EXPECT_FALSE(s.is_unedited());

    s = {};
    s.set_section_enabled("optics", false);
    EXPECT_FALSE(s.is_unedited());

    s = {};
    s.grain.seed = 12345;
    EXPECT_FALSE(s.is_unedited());

    s = {};
    s.curve.master = {{0.0, 0.0}, {1.0, 1.0}};  // identity, yet not the default
    EXPECT_FALSE(s.is_unedited());

    EXPECT_FALSE(DevelopSettings::for_raw(6500.0, 0.0).is_unedited());
}

TEST(ForRaw, SetsWhiteBalanceSharpeningAndColourNoise) {
    const DevelopSettings s = DevelopSettings::for_raw(4800.0, -7.0);
    // Starting from a default record and comparing the whole shows that for_raw changes no field
    // beyond these four. The mode stays AsShot although a temperature and tint are given.
    DevelopSettings expected;
    expected.wb.temp = 4800.0;
    expected.wb.tint = -7.0;
    expected.detail.sharpen_amount = 40.0;
    expected.detail.nr_color = 25.0;
    EXPECT_EQ(s, expected);
    EXPECT_EQ(s.wb.mode, WbMode::AsShot);
}

// The amount is a percentage turned into a fraction and capped at 1: 50 gives 0.5, 150 gives 1. An
// unset switch leaves the decision to the amount, false forces 0, and true cannot raise a zero
// amount. Infinity gives 0 like NaN, not 1 like a large value. Switching off the detail section
// wins over a switch set to true.
TEST(DenoiseAmount, FollowsSwitchAmountAndDetailSection) {
    struct Case {
        double amount;
        std::optional<bool> on;
        bool detail_off;
        float expected;
    };
    const Case cases[] = {
        {50.0, std::nullopt, false, 0.5f},  {150.0, std::nullopt, false, 1.0f},
        {50.0, false, false, 0.0f},         {0.0, true, false, 0.0f},
        {-10.0, true, false, 0.0f},         {nan_v, true, false, 0.0f},
        {inf_v, std::nullopt, false, 0.0f}, {50.0, true, true, 0.0f},
        {0.0, std::nullopt, false, 0.0f},   {25.0, true, false, 0.25f},
    };
    for (const Case& c : cases) {
        DevelopSettings s;
        s.enhance.denoise = c.amount;
        s.enhance.denoise_on = c.on;
        if (c.detail_off) s.set_section_enabled("detail", false);
        EXPECT_EQ(s.denoise_amount(), c.expected) << c.amount;
    }
}

// Gaps are not filled: with 3 and 7 the answer is 8. An empty list and a list holding just id 0
// both give 1.
TEST(NextMaskId, LargestPlusOne) {
    DevelopSettings s;
    EXPECT_EQ(s.next_mask_id(), 1u);
    s.masks.resize(2);
    s.masks[0].id = 3;
    s.masks[1].id = 7;
    EXPECT_EQ(s.next_mask_id(), 8u);
    s.masks.resize(1);
    s.masks[0].id = 0;
    EXPECT_EQ(s.next_mask_id(), 1u);
}

// 4294967295 is the largest 32-bit value, and adding one would wrap to 0. With 1 and 3 also taken,
// the answer is 2, the lowest free id above 0.
TEST(NextMaskId, TopOfRangeGivesAFreeIdInsteadOfWrapping) {
    DevelopSettings s;
    s.masks.resize(3);
    s.masks[0].id = 4294967295u;
    s.masks[1].id = 1;
    s.masks[2].id = 3;
    EXPECT_EQ(s.next_mask_id(), 2u);
}

// A reset returns the sliders of a section to default and keeps the choices beside them, such as
// switches, style, seed, upright mode and profile id. Copying s into c again keeps one reset from
// hiding the effect of another.
TEST(ResetSection, ControlRowsAndFollowUps) {
    DevelopSettings s = edited_everywhere();
    s.vignette = {30.0, 20.0, 10.0, 5.0, 1.0, VignetteStyle::PaintOverlay};
    s.grain = {10.0, 5.0, 5.0, 99};
    s.optics.lens_profile = true;
    s.geometry.rotate = 3.0;
    s.geometry.upright = Upright::Auto;
    s.crop.geometry = {geom::Rect{0.1, 0.1, 0.9, 0.9}, 5.0};
    s.profile = {"vm.mono", 50.0};

    DevelopSettings c = s;
    c.reset_section(Section::Curve);
    EXPECT_EQ(c.curve, ToneCurve{});

    c = s;
    c.reset_section(Section::Color);
    EXPECT_EQ(c.wb, WhiteBalance{});
    EXPECT_EQ(c.color, ColorAdj{});
    EXPECT_EQ(c.mixer, s.mixer) << "the mixer is a section of its own";

    c = s;
    c.reset_section(Section::Detail);
    EXPECT_EQ(c.detail, Detail{});
    EXPECT_EQ(c.enhance, (Enhance{0.0, std::nullopt, true, true}));

    c = s;
    c.reset_section(Section::Vignette);
    EXPECT_EQ(c.vignette, (Vignette{.style = VignetteStyle::PaintOverlay}));

    c = s;
    c.reset_section(Section::Grain);
    EXPECT_EQ(c.grain, (Grain{.seed = 99}));

    c = s;
    c.reset_section(Section::Optics);
    EXPECT_EQ(c.optics, (Optics{.lens_profile = true}));

    c = s;
    // Rotate returns to 0 while the upright mode stays. The reset also reaches into the crop and
    // takes the value beside its rectangle from 5 to 0, leaving the rectangle in place.
    c.reset_section(Section::Geometry);
    Geometry g;
    g.upright = Upright::Auto;
    EXPECT_EQ(c.geometry, g);
    EXPECT_EQ(c.crop.geometry, (geom::CropGeometry{geom::Rect{0.1, 0.1, 0.9, 0.9}, 0.0}));

    c = s;
    c.reset_section(Section::Profile);
    EXPECT_EQ(c.profile, (Profile{"vm.mono", 100.0}));

    // The per-entry controls of point colours and red-eye fixes go back to their defaults; the
    // entries themselves, their sampled colour and their geometry stay.
    s.point_colors = {PointColor{0.7, 0.05, 120.0, 20.0, -5.0, 3.0, 9.0, 10.0, 20.0, 30.0, 40.0}};
    s.red_eye = {RedEye{{0.4, 0.5}, 0.01, 0.02, 80.0, 10.0, true, Point{-0.35, -0.35}}};
    c = s;
    c.reset_section(Section::PointColor);
    ASSERT_EQ(c.point_colors.size(), 1u);
    EXPECT_EQ(c.point_colors[0], (PointColor{0.7, 0.05, 120.0, 0, 0, 0, 0, 50, 50, 50, 50}));
    EXPECT_EQ(c.red_eye, s.red_eye);
    // Runs on the c left by the point colour reset. The values 80 and 10 return to 50, and the
    // rest of the entry stays.
    c.reset_section(Section::RedEye);
    EXPECT_EQ(c.red_eye[0], (RedEye{{0.4, 0.5}, 0.01, 0.02, 50.0, 50.0, true, Point{-0.35, -0.35}}));
}

// Neutral means equal to zero with no tolerance, so -0.0 passes while a saturation of 0.001 or NaN
// fails. In the grading, hue, blending and balance do not count by themselves: a hue of 120 at
// zero saturation is still neutral.
TEST(Neutrality, MixerAndGrading) {
    Mixer m;
    EXPECT_TRUE(m.is_neutral());
    m.magenta.lum = -0.0;
    EXPECT_TRUE(m.is_neutral());
    m.aqua.sat = nan_v;
    EXPECT_FALSE(m.is_neutral());
    m = {};
    m.red.hue = 10.0;
    EXPECT_FALSE(m.is_neutral());

    ColorGrading g;
    g.shadows.hue = g.global.hue = 120.0;
    g.blending = 0.0;
    g.balance = 100.0;
    g.midtones.lum = -0.0;
    EXPECT_TRUE(g.is_neutral());
    g.global.sat = 0.001;
    EXPECT_FALSE(g.is_neutral());
    g = {};
    g.shadows.sat = nan_v;
    EXPECT_FALSE(g.is_neutral());
}

// Judges by closeness to y = x, so an empty list, a lone point on the line and a deviation of
// 1e-10 pass, while 1e-9 is already too much. This is looser than is_unedited, for which an
// explicit identity curve is an edit.
TEST(ToneCurveIdentity, StrictToleranceAndNaN) {
    using P = std::vector<Point>;
    EXPECT_TRUE(ToneCurve::point_curve_is_identity(P{}));
    EXPECT_TRUE(ToneCurve::point_curve_is_identity(P{{0.3, 0.3}}));
    EXPECT_TRUE(ToneCurve::point_curve_is_identity(P{{0.25, 0.25 + 1e-10}}));
    EXPECT_FALSE(ToneCurve::point_curve_is_identity(P{{0.25, 0.25 + 1e-9}}));
    EXPECT_FALSE(ToneCurve::point_curve_is_identity(P{{0.5, 0.6}}));
    EXPECT_FALSE(ToneCurve::point_curve_is_identity(P{{0.0, 0.0}, {nan_v, 0.5}}));
}

TEST(Equality, FloatsByValueListsByOrder) {
    Mask a;
    a.components.push_back({std::nullopt, MaskOp::Add, false, shape::Sky{}});
    a.components.push_back({"n", MaskOp::Subtract, false, shape::Radial{{0.5, 0.5}, 0.1, 0.2, 0, 50, false}});
    Mask b = a;
    b.adjust.exposure = -0.0;
    EXPECT_EQ(a, b);
    std::swap(b.components[0], b.components[1]);
    EXPECT_NE(a, b);

    b = a;
    // The name in a is absent, and an optional holding "" is not equal to one holding nothing.
    b.components[0].name = "";
    EXPECT_NE(a, b) << "an empty name differs from an absent one";

    b = a;
    b.refine = 0.5;
    EXPECT_NE(a, b);

    b = a;
    std::get<shape::Radial>(b.components[1].shape).rx = nan_v;
    EXPECT_NE(b, b) << "a NaN anywhere makes the mask unequal to itself";
}

TEST(Equality, SettingsTellAbsentFromZeroAndOrderMatters) {
    DevelopSettings a;
    a.disabled_sections = {"light", "color"};
    a.spots.emplace_back();
    DevelopSettings b = a;
    EXPECT_EQ(a, b);
    b.disabled_sections = {"color", "light"};
    EXPECT_NE(a, b);
    b = a;
    // The offset was absent in a, so setting it to zero is a different state, just as denoise_on
    // set to false differs from unset below.
    b.spots[0].source_offset = Point{0.0, 0.0};
    EXPECT_NE(a, b);
    b = a;
    b.enhance.denoise_on = false;
    EXPECT_NE(a, b);
    b = a;
    b.crop.aspect = std::pair<std::uint32_t, std::uint32_t>{3, 2};
    EXPECT_NE(a, b);
    b = a;
    b.profile.id = "VM.color";
    EXPECT_NE(a, b);
    EXPECT_NE(MaskShape{shape::Subject{}}, MaskShape{shape::Sky{}});
    EXPECT_EQ(MaskShape{shape::Sky{}}, MaskShape{shape::Sky{}});
}

// The path uses dotted field names and zero-based indexes. Fixed arrays are indexed directly, so
// element 7 of the homography reads upright_transform[7] with no h, and the rectangle of a SegMask
// ends in rect[2], while the crop rectangle names its edge x1.
TEST(NonFinite, FindsTheFirstOffendingFloatByPath) {
    EXPECT_EQ(find_non_finite(DevelopSettings{}), std::nullopt);
    EXPECT_EQ(find_non_finite(edited_everywhere()), std::nullopt);

    struct Case {
        void (*poke)(DevelopSettings&);
        const char* path;
    };
    const Case cases[] = {
        {[](DevelopSettings& s) { s.light.exposure = nan_v; }, "light.exposure"},
        {[](DevelopSettings& s) { s.wb.temp = inf_v; }, "wb.temp"},
        {[](DevelopSettings& s) {
             s.curve.red = {{0, 0}, {0.5, -inf_v}};
         },
         "curve.red[1].y"},
        {[](DevelopSettings& s) { s.grading.midtones.lum = nan_v; }, "grading.midtones.lum"},
        {[](DevelopSettings& s) { s.crop.geometry.rect.x1 = nan_v; }, "crop.geometry.rect.x1"},
        {[](DevelopSettings& s) {
             s.geometry.upright_transform = geom::Homography{};
             s.geometry.upright_transform->h[7] = nan_v;
         },
         "geometry.upright_transform[7]"},
        {[](DevelopSettings& s) {
             s.spots.emplace_back();
             s.spots[0].source_offset = Point{0, nan_v};
         },
         "spots[0].source_offset.y"},
        {[](DevelopSettings& s) {
             // The offender sits behind an empty mask and an untouched stroke, so the path must
             // count entries that have no fault of their own.
             s.masks.resize(2);
             s.masks[1].components.push_back(
                 {std::nullopt, MaskOp::Add, false,
                  shape::Brush{{BrushStroke{}, BrushStroke{.points = {{inf_v, 0}}}}}});
         },
         "masks[1].components[0].shape.strokes[1].points[0].x"},
        {[](DevelopSettings& s) {
             s.masks.resize(1);
             shape::Object o;
             o.detail.push_back(SegMask{8, "AA==", std::array<double, 4>{0, 0, nan_v, 1}});
             s.masks[0].components.push_back({std::nullopt, MaskOp::Add, false, o});
         },
         "masks[0].components[0].shape.detail[0].rect[2]"},
        {[](DevelopSettings& s) {
             s.masks.resize(1);
             s.masks[0].adjust.amount = -inf_v;
         },
         "masks[0].adjust.amount"},
        {[](DevelopSettings& s) { s.calibration.blue_sat = nan_v; }, "calibration.blue_sat"},
    };
    for (const Case& c : cases) {
        DevelopSettings s;
        c.poke(s);
        EXPECT_EQ(find_non_finite(s), std::optional<std::string>(c.path));
    }
}

// Adds texts to what the float search covers and walks both kinds in one order: the profile before
// light, and its amount before the masks. A bad profile id is therefore reported ahead of a NaN in
// light.
TEST(Unstorable, NamesTheFirstBadTextOrNumberInWritingOrder) {
    EXPECT_EQ(find_unstorable(DevelopSettings{}), std::nullopt);
    EXPECT_EQ(find_unstorable(edited_everywhere()), std::nullopt);

    struct Case {
        void (*poke)(DevelopSettings&);
        const char* reason;
    };
    const Case cases[] = {
        {[](DevelopSettings& s) { s.profile.id = "caf\xE9"; }, "profile.id is not valid UTF-8"},
        {[](DevelopSettings& s) {
             s.masks.resize(1);
             s.masks[0].name = "bad \xff name";
         },
         "masks[0].name is not valid UTF-8"},
        {[](DevelopSettings& s) {
             s.masks.resize(2);
             s.masks[1].components.push_back({"\xC0\xAF", MaskOp::Add, false, shape::Sky{}});
         },
         "masks[1].components[0].name is not valid UTF-8"},
        {[](DevelopSettings& s) {
             s.masks.resize(1);
             // The valid part "hair" comes first, so the index has to be 1. The second part holds
             // the byte pattern of a surrogate, which UTF-8 does not allow.
             s.masks[0].components.push_back(
                 {std::nullopt, MaskOp::Add, false, shape::People{1, {"hair", "\xED\xA0\x80"}}});
         },
         "masks[0].components[0].shape.parts[1] is not valid UTF-8"},
        {[](DevelopSettings& s) {
             s.disabled_sections = {"light", "\x80"};
         },
         "disabled_sections[1] is not valid UTF-8"},
        // The first offender in writing order wins, whichever its kind.
        {[](DevelopSettings& s) {
             s.profile.id = "\xFF";
             s.light.exposure = nan_v;
         },
         "profile.id is not valid UTF-8"},
        {[](DevelopSettings& s) {
             s.profile.amount = inf_v;
             s.masks.resize(1);
             s.masks[0].name = "\xFF";
         },
         "profile.amount is not a finite number"},
    };
    for (const Case& c : cases) {
        DevelopSettings s;
        c.poke(s);
        EXPECT_EQ(find_unstorable(s), std::optional<std::string>(c.reason));
    }
    // The float search alone does not look at texts.
    DevelopSettings s;
    s.profile.id = "\xFF";
    EXPECT_EQ(find_non_finite(s), std::nullopt);
}

}  // namespace
}  // namespace vm::develop
