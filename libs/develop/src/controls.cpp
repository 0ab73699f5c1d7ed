/*
 * Maps dotted text keys such as "light.exposure" to double fields of DevelopSettings, together
 * with each control's limits, default and display data. Two constant tables drive it: one for
 * fields that exist once, one for fields repeated in the point colour and red eye lists, whose
 * keys carry an entry number, as in "redEye.0.darken". Lookups try the fixed table first, then
 * split the key into list, number and field. Writes are limited to the control's range, while
 * reads return the stored value as it is. Resetting and the JSON listing walk both tables through
 * the same key-based calls.
 */
#include <charconv>
#include <cmath>
#include <cstddef>
#include <develop/controls.hpp>
#include <develop/schema.hpp>
#include <json/value.hpp>
#include <limits>
#include <system_error>

namespace vm::develop {
namespace {

// A table row and the settings field it drives.
struct TableRow {
    // Copied by specs_of into CONTROLS at the same index, so a row's position here is also its
    // position there.
    ControlSpec spec;
    // A function is used because the target often sits several levels down, as in s.mixer.red.hue,
    // which a single pointer to member cannot express. Returning a reference lets one accessor
    // serve both get and set.
    double& (*field)(DevelopSettings&);
};

// A per-item template and the item field it drives (one of the two is set).
struct ItemRow {
    // The id is a pattern without the entry number: "redEye.darken" serves the keys
    // "redEye.0.darken", "redEye.1.darken" and so on.
    ControlSpec spec;
    // Non-null marks a row of the point colour list. indexed_field and indexed_instances choose
    // the list by testing this pointer alone, so a red eye row must leave it null.
    double PointColor::*point_color;
    // Applied without a test of its own whenever point_color is null, so a row must not leave both
    // pointers null.
    double RedEye::*red_eye;
};

// The numbers in a row are minimum, maximum, default, step and decimals: light.exposure runs from
// -5 to 5, defaults to 0, steps by 0.01 and shows two decimals. Row order is the order in which
// describe lists the controls. The section need not match the id's prefix: wb.temp belongs to
// Color, enhance.denoise to Detail and crop.angle to Geometry, and it decides what a section reset
// or filter covers. Labels repeat ("Detail" appears three times in one section), so a control is
// identified by its id. Ids must be unique, as lookup stops at the first match.
constexpr TableRow kTable[] = {
    {{"profile.amount", "Amount", Section::Profile, 0.0, 200.0, 100.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.profile.amount; }},
    {{"wb.temp", "Temp", Section::Color, 2000.0, 50000.0, 6500.0, 50.0, 0, Track::temp()},
     [](DevelopSettings& s) -> double& { return s.wb.temp; }},
    {{"wb.tint", "Tint", Section::Color, -150.0, 150.0, 0.0, 1.0, 0, Track::tint()},
     [](DevelopSettings& s) -> double& { return s.wb.tint; }},
    {{"light.exposure", "Exposure", Section::Light, -5.0, 5.0, 0.0, 0.01, 2, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.light.exposure; }},
    {{"light.contrast", "Contrast", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.light.contrast; }},
    {{"light.highlights", "Highlights", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.light.highlights; }},
    {{"light.shadows", "Shadows", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.light.shadows; }},
    {{"light.whites", "Whites", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.light.whites; }},
    {{"light.blacks", "Blacks", Section::Light, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.light.blacks; }},
    {{"curve.highlights", "Highlights", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.curve.highlights; }},
    {{"curve.lights", "Lights", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.curve.lights; }},
    {{"curve.darks", "Darks", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.curve.darks; }},
    {{"curve.shadows", "Shadows", Section::Curve, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.curve.shadows; }},
    {{"curve.splitShadows", "Shadows split", Section::Curve, 10.0, 70.0, 25.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.curve.split_shadows; }},
    {{"curve.splitMid", "Midtones split", Section::Curve, 20.0, 80.0, 50.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.curve.split_mid; }},
    {{"curve.splitHighlights", "Highlights split", Section::Curve, 30.0, 90.0, 75.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.curve.split_highlights; }},
    {{"curve.refineSaturation", "Refine Saturation", Section::Curve, 0.0, 100.0, 100.0, 1.0, 0,
      Track::gradient("#7a7a7a", "#d85a3a")},
     [](DevelopSettings& s) -> double& { return s.curve.refine_saturation; }},
    {{"color.vibrance", "Vibrance", Section::Color, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#7a7a7a", "#d8406a")},
     [](DevelopSettings& s) -> double& { return s.color.vibrance; }},
    {{"color.saturation", "Saturation", Section::Color, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#7a7a7a", "#e04a3a")},
     [](DevelopSettings& s) -> double& { return s.color.saturation; }},
    {{"mixer.red.hue", "Red Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(0)},
     [](DevelopSettings& s) -> double& { return s.mixer.red.hue; }},
    {{"mixer.red.sat", "Red Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(0)},
     [](DevelopSettings& s) -> double& { return s.mixer.red.sat; }},
    {{"mixer.red.lum", "Red Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(0)},
     [](DevelopSettings& s) -> double& { return s.mixer.red.lum; }},
    {{"mixer.orange.hue", "Orange Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(1)},
     [](DevelopSettings& s) -> double& { return s.mixer.orange.hue; }},
    {{"mixer.orange.sat", "Orange Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(1)},
     [](DevelopSettings& s) -> double& { return s.mixer.orange.sat; }},
    {{"mixer.orange.lum", "Orange Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(1)},
     [](DevelopSettings& s) -> double& { return s.mixer.orange.lum; }},
    {{"mixer.yellow.hue", "Yellow Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(2)},
     [](DevelopSettings& s) -> double& { return s.mixer.yellow.hue; }},
    {{"mixer.yellow.sat", "Yellow Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(2)},
     [](DevelopSettings& s) -> double& { return s.mixer.yellow.sat; }},
    {{"mixer.yellow.lum", "Yellow Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(2)},
     [](DevelopSettings& s) -> double& { return s.mixer.yellow.lum; }},
    {{"mixer.green.hue", "Green Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(3)},
     [](DevelopSettings& s) -> double& { return s.mixer.green.hue; }},
    {{"mixer.green.sat", "Green Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(3)},
     [](DevelopSettings& s) -> double& { return s.mixer.green.sat; }},
    {{"mixer.green.lum", "Green Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(3)},
     [](DevelopSettings& s) -> double& { return s.mixer.green.lum; }},
    {{"mixer.aqua.hue", "Aqua Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(4)},
     [](DevelopSettings& s) -> double& { return s.mixer.aqua.hue; }},
    {{"mixer.aqua.sat", "Aqua Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(4)},
     [](DevelopSettings& s) -> double& { return s.mixer.aqua.sat; }},
    {{"mixer.aqua.lum", "Aqua Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(4)},
     [](DevelopSettings& s) -> double& { return s.mixer.aqua.lum; }},
    {{"mixer.blue.hue", "Blue Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(5)},
     [](DevelopSettings& s) -> double& { return s.mixer.blue.hue; }},
    {{"mixer.blue.sat", "Blue Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(5)},
     [](DevelopSettings& s) -> double& { return s.mixer.blue.sat; }},
    {{"mixer.blue.lum", "Blue Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(5)},
     [](DevelopSettings& s) -> double& { return s.mixer.blue.lum; }},
    {{"mixer.purple.hue", "Purple Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(6)},
     [](DevelopSettings& s) -> double& { return s.mixer.purple.hue; }},
    {{"mixer.purple.sat", "Purple Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(6)},
     [](DevelopSettings& s) -> double& { return s.mixer.purple.sat; }},
    {{"mixer.purple.lum", "Purple Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(6)},
     [](DevelopSettings& s) -> double& { return s.mixer.purple.lum; }},
    {{"mixer.magenta.hue", "Magenta Hue", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::hue(7)},
     [](DevelopSettings& s) -> double& { return s.mixer.magenta.hue; }},
    {{"mixer.magenta.sat", "Magenta Saturation", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::sat(7)},
     [](DevelopSettings& s) -> double& { return s.mixer.magenta.sat; }},
    {{"mixer.magenta.lum", "Magenta Luminance", Section::Mixer, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(7)},
     [](DevelopSettings& s) -> double& { return s.mixer.magenta.lum; }},
    {{"bw.red", "Red", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(0)},
     [](DevelopSettings& s) -> double& { return s.bw_mix.red; }},
    {{"bw.orange", "Orange", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(1)},
     [](DevelopSettings& s) -> double& { return s.bw_mix.orange; }},
    {{"bw.yellow", "Yellow", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(2)},
     [](DevelopSettings& s) -> double& { return s.bw_mix.yellow; }},
    {{"bw.green", "Green", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(3)},
     [](DevelopSettings& s) -> double& { return s.bw_mix.green; }},
    {{"bw.aqua", "Aqua", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(4)},
     [](DevelopSettings& s) -> double& { return s.bw_mix.aqua; }},
    {{"bw.blue", "Blue", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(5)},
     [](DevelopSettings& s) -> double& { return s.bw_mix.blue; }},
    {{"bw.purple", "Purple", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(6)},
     [](DevelopSettings& s) -> double& { return s.bw_mix.purple; }},
    {{"bw.magenta", "Magenta", Section::BwMix, -100.0, 100.0, 0.0, 1.0, 0, Track::lum(7)},
     [](DevelopSettings& s) -> double& { return s.bw_mix.magenta; }},
    {{"grading.shadows.hue", "Shadows Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow()},
     [](DevelopSettings& s) -> double& { return s.grading.shadows.hue; }},
    {{"grading.shadows.sat", "Shadows Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.grading.shadows.sat; }},
    {{"grading.shadows.lum", "Shadows Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0,
      Track::centered()},
     [](DevelopSettings& s) -> double& { return s.grading.shadows.lum; }},
    {{"grading.midtones.hue", "Midtones Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow()},
     [](DevelopSettings& s) -> double& { return s.grading.midtones.hue; }},
    {{"grading.midtones.sat", "Midtones Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0,
      Track::plain()},
     [](DevelopSettings& s) -> double& { return s.grading.midtones.sat; }},
    {{"grading.midtones.lum", "Midtones Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0,
      Track::centered()},
     [](DevelopSettings& s) -> double& { return s.grading.midtones.lum; }},
    {{"grading.highlights.hue", "Highlights Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0,
      Track::rainbow()},
     [](DevelopSettings& s) -> double& { return s.grading.highlights.hue; }},
    {{"grading.highlights.sat", "Highlights Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0,
      Track::plain()},
     [](DevelopSettings& s) -> double& { return s.grading.highlights.sat; }},
    {{"grading.highlights.lum", "Highlights Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0,
      Track::centered()},
     [](DevelopSettings& s) -> double& { return s.grading.highlights.lum; }},
    {{"grading.global.hue", "Global Hue", Section::Grading, 0.0, 360.0, 0.0, 1.0, 0, Track::rainbow()},
     [](DevelopSettings& s) -> double& { return s.grading.global.hue; }},
    {{"grading.global.sat", "Global Saturation", Section::Grading, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.grading.global.sat; }},
    {{"grading.global.lum", "Global Luminance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0,
      Track::centered()},
     [](DevelopSettings& s) -> double& { return s.grading.global.lum; }},
    {{"grading.blending", "Blending", Section::Grading, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.grading.blending; }},
    {{"grading.balance", "Balance", Section::Grading, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.grading.balance; }},
    {{"effects.texture", "Texture", Section::Effects, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.effects.texture; }},
    {{"effects.clarity", "Clarity", Section::Effects, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.effects.clarity; }},
    {{"effects.dehaze", "Dehaze", Section::Effects, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.effects.dehaze; }},
    {{"vignette.amount", "Vignette", Section::Vignette, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#101010", "#f0f0f0")},
     [](DevelopSettings& s) -> double& { return s.vignette.amount; }},
    {{"vignette.midpoint", "Midpoint", Section::Vignette, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.vignette.midpoint; }},
    {{"vignette.roundness", "Roundness", Section::Vignette, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.vignette.roundness; }},
    {{"vignette.feather", "Feather", Section::Vignette, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.vignette.feather; }},
    {{"vignette.highlights", "Highlights", Section::Vignette, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.vignette.highlights; }},
    {{"grain.amount", "Grain", Section::Grain, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.grain.amount; }},
    {{"grain.size", "Size", Section::Grain, 0.0, 100.0, 25.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.grain.size; }},
    {{"grain.roughness", "Roughness", Section::Grain, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.grain.roughness; }},
    {{"enhance.denoise", "Amount", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.enhance.denoise; }},
    {{"detail.sharpenAmount", "Sharpening", Section::Detail, 0.0, 150.0, 0.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.detail.sharpen_amount; }},
    {{"detail.sharpenRadius", "Radius", Section::Detail, 0.5, 3.0, 1.0, 0.1, 1, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.detail.sharpen_radius; }},
    {{"detail.sharpenDetail", "Detail", Section::Detail, 0.0, 100.0, 25.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.detail.sharpen_detail; }},
    {{"detail.sharpenMasking", "Masking", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.detail.sharpen_masking; }},
    {{"detail.nrLuminance", "Noise Reduction", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.detail.nr_luminance; }},
    {{"detail.nrDetail", "Detail", Section::Detail, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.detail.nr_detail; }},
    {{"detail.nrContrast", "Contrast", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.detail.nr_contrast; }},
    {{"detail.nrColor", "Color Noise Reduction", Section::Detail, 0.0, 100.0, 0.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.detail.nr_color; }},
    {{"detail.nrColorDetail", "Detail", Section::Detail, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.detail.nr_color_detail; }},
    {{"detail.nrColorSmoothness", "Smoothness", Section::Detail, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.detail.nr_color_smoothness; }},
    {{"optics.distortion", "Distortion", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.optics.distortion; }},
    {{"optics.vignetting", "Vignetting", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.optics.vignetting; }},
    {{"optics.vignettingMidpoint", "Midpoint", Section::Optics, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.optics.vignetting_midpoint; }},
    {{"optics.profileDistortion", "Profile Distortion", Section::Optics, 0.0, 200.0, 100.0, 1.0, 0,
      Track::plain()},
     [](DevelopSettings& s) -> double& { return s.optics.profile_distortion; }},
    {{"optics.profileVignetting", "Profile Vignetting", Section::Optics, 0.0, 200.0, 100.0, 1.0, 0,
      Track::plain()},
     [](DevelopSettings& s) -> double& { return s.optics.profile_vignetting; }},
    {{"optics.defringePurple", "Purple Amount", Section::Optics, 0.0, 20.0, 0.0, 1.0, 0,
      Track::gradient("#7a7a7a", "#a040d0")},
     [](DevelopSettings& s) -> double& { return s.optics.defringe_purple_amount; }},
    {{"optics.defringePurpleHueLo", "Purple Hue Low", Section::Optics, 0.0, 90.0, 30.0, 1.0, 0,
      Track::gradient("#6040e0", "#d040b0")},
     [](DevelopSettings& s) -> double& { return s.optics.defringe_purple_hue_lo; }},
    {{"optics.defringePurpleHueHi", "Purple Hue High", Section::Optics, 10.0, 100.0, 70.0, 1.0, 0,
      Track::gradient("#6040e0", "#d040b0")},
     [](DevelopSettings& s) -> double& { return s.optics.defringe_purple_hue_hi; }},
    {{"optics.defringeGreen", "Green Amount", Section::Optics, 0.0, 20.0, 0.0, 1.0, 0,
      Track::gradient("#7a7a7a", "#40c040")},
     [](DevelopSettings& s) -> double& { return s.optics.defringe_green_amount; }},
    {{"optics.defringeGreenHueLo", "Green Hue Low", Section::Optics, 0.0, 90.0, 40.0, 1.0, 0,
      Track::gradient("#c0d030", "#30c0b0")},
     [](DevelopSettings& s) -> double& { return s.optics.defringe_green_hue_lo; }},
    {{"optics.defringeGreenHueHi", "Green Hue High", Section::Optics, 10.0, 100.0, 60.0, 1.0, 0,
      Track::gradient("#c0d030", "#30c0b0")},
     [](DevelopSettings& s) -> double& { return s.optics.defringe_green_hue_hi; }},
    {{"optics.caRed", "Red/Cyan Fringe", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#30c0c0", "#e04040")},
     [](DevelopSettings& s) -> double& { return s.optics.ca_red; }},
    {{"optics.caBlue", "Blue/Yellow Fringe", Section::Optics, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#d0c030", "#4060e0")},
     [](DevelopSettings& s) -> double& { return s.optics.ca_blue; }},
    {{"geometry.vertical", "Vertical", Section::Geometry, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.geometry.vertical; }},
    {{"geometry.horizontal", "Horizontal", Section::Geometry, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.geometry.horizontal; }},
    {{"geometry.rotate", "Rotate", Section::Geometry, -10.0, 10.0, 0.0, 0.1, 1, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.geometry.rotate; }},
    {{"geometry.aspect", "Aspect", Section::Geometry, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.geometry.aspect; }},
    {{"geometry.scale", "Scale", Section::Geometry, 50.0, 150.0, 100.0, 1.0, 0, Track::plain()},
     [](DevelopSettings& s) -> double& { return s.geometry.scale; }},
    {{"geometry.offsetX", "Offset X", Section::Geometry, -100.0, 100.0, 0.0, 0.1, 1, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.geometry.offset_x; }},
    {{"geometry.offsetY", "Offset Y", Section::Geometry, -100.0, 100.0, 0.0, 0.1, 1, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.geometry.offset_y; }},
    {{"calibration.shadowsTint", "Shadows Tint", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0,
      Track::tint()},
     [](DevelopSettings& s) -> double& { return s.calibration.shadows_tint; }},
    {{"calibration.redHue", "Red Hue", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#e0306a", "#e08a30")},
     [](DevelopSettings& s) -> double& { return s.calibration.red_hue; }},
    {{"calibration.redSat", "Red Saturation", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#7a7a7a", "#e03a3a")},
     [](DevelopSettings& s) -> double& { return s.calibration.red_sat; }},
    {{"calibration.greenHue", "Green Hue", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#b0c030", "#30c08a")},
     [](DevelopSettings& s) -> double& { return s.calibration.green_hue; }},
    {{"calibration.greenSat", "Green Saturation", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#7a7a7a", "#40b050")},
     [](DevelopSettings& s) -> double& { return s.calibration.green_sat; }},
    {{"calibration.blueHue", "Blue Hue", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#30a0d0", "#8040d0")},
     [](DevelopSettings& s) -> double& { return s.calibration.blue_hue; }},
    {{"calibration.blueSat", "Blue Saturation", Section::Calibration, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#7a7a7a", "#3a60e0")},
     [](DevelopSettings& s) -> double& { return s.calibration.blue_sat; }},
    {{"crop.angle", "Straighten", Section::Geometry, -45.0, 45.0, 0.0, 0.01, 2, Track::centered()},
     [](DevelopSettings& s) -> double& { return s.crop.geometry.angle; }},
};

// Ids need the exact form list.field, since item_row compares them with the two outer parts of a
// key and indexed_instances cuts them at the dot to insert the number. Eight rows belong to point
// colours and two to red eyes, so settings with two point colours and one red eye yield 8 * 2 + 2
// * 1 = 18 keys.
constexpr ItemRow kItems[] = {
    {{"pointColor.hueShift", "Hue", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0, Track::rainbow()},
     &PointColor::hue_shift,
     nullptr},
    {{"pointColor.satShift", "Saturation", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#7a7a7a", "#e04a3a")},
     &PointColor::sat_shift,
     nullptr},
    {{"pointColor.lumShift", "Luminance", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0,
      Track::gradient("#202020", "#f0f0f0")},
     &PointColor::lum_shift,
     nullptr},
    {{"pointColor.variance", "Variance", Section::PointColor, -100.0, 100.0, 0.0, 1.0, 0, Track::centered()},
     &PointColor::variance,
     nullptr},
    {{"pointColor.range", "Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
     &PointColor::range,
     nullptr},
    {{"pointColor.hueRange", "Hue Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0, Track::rainbow()},
     &PointColor::hue_range,
     nullptr},
    {{"pointColor.satRange", "Saturation Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0,
      Track::gradient("#7a7a7a", "#e04a3a")},
     &PointColor::sat_range,
     nullptr},
    {{"pointColor.lumRange", "Luminance Range", Section::PointColor, 0.0, 100.0, 50.0, 1.0, 0,
      Track::gradient("#202020", "#f0f0f0")},
     &PointColor::lum_range,
     nullptr},
    {{"redEye.pupilSize", "Pupil Size", Section::RedEye, 0.0, 100.0, 50.0, 1.0, 0, Track::plain()},
     nullptr,
     &RedEye::pupil_size},
    {{"redEye.darken", "Darken", Section::RedEye, 0.0, 100.0, 50.0, 1.0, 0,
      Track::gradient("#d0d0d0", "#101010")},
     nullptr,
     &RedEye::darken},
};

// Adding or removing a row needs the same change to kControlCount, which sizes the public array.
static_assert(std::size(kTable) == controls::kControlCount);
// This counts templates, not live entries; the number of point colours or red eyes in the settings
// has no effect on it.
static_assert(std::size(kItems) == controls::kIndexedControlCount);

// Drops the accessors from a table and keeps the specs in the same order. The order matters
// because find takes a row's index in the source table and uses it directly on the resulting
// array. N is deduced from the table, so the result has one element per row.
template <class Row, std::size_t N>
constexpr std::array<ControlSpec, N> specs_of(const Row (&rows)[N]) {
    std::array<ControlSpec, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = rows[i].spec;
    return out;
}

// The template whose id is "<list>.<field>", or null.
const ItemRow* item_row(std::string_view list, std::string_view field) {
    for (const ItemRow& r : kItems) {
        const std::string_view id = r.spec.id;
        // Compares with list + '.' + field without building a string. The length test comes first
        // so that id[list.size()] is in range. For "redEye" and "darken", 6 + 1 + 6 = 13 is the
        // length of "redEye.darken", position 6 holds the dot and the text from position 7 is the
        // field.
        if (id.size() == list.size() + 1 + field.size() && id.starts_with(list) && id[list.size()] == '.' &&
            id.substr(list.size() + 1) == field)
            return &r;
    }
    // Reached for an unknown list as well as for an unknown field of a known list; callers cannot
    // tell the two apart.
    return nullptr;
}

// Exact, case-sensitive scan of the fixed table. A non-null result points into kTable itself,
// which find relies on when it subtracts the start of the array to get an index. A key with an
// entry number, such as "redEye.0.darken", gives null here.
const TableRow* table_row(std::string_view key) {
    for (const TableRow& r : kTable)
        if (r.spec.id == key) return &r;
    return nullptr;
}

// NaN and both infinities give the default, not the nearest limit. That test has to come first: a
// NaN would make both comparisons false and pass through unchanged. For light.exposure, 7 becomes
// 5, -9 becomes -5 and infinity becomes 0. The step is not applied, so 0.005 stays 0.005.
double clamped(const ControlSpec& spec, double value) {
    if (!std::isfinite(value)) return spec.default_value;
    if (value < spec.min) return spec.min;
    if (value > spec.max) return spec.max;
    return value;
}

}  // namespace

// Gives the text with a fixed number of decimals, and an explicit plus where the control can also
// go negative. For light.exposure, 0.5 becomes "+0.50" and 0 becomes "0.00"; for grain.size, whose
// minimum is 0, 25 is just "25". The value is not clamped first, so a number outside the range is
// written as it is.
std::string ControlSpec::format(double value) const {
    // Handled apart to get one fixed spelling; to_chars writes NaN in lower case and may add a
    // sign.
    if (std::isnan(value)) return "NaN";
    // Room for the 309 integer digits of the largest double, the point and up to 255 decimals.
    char buf[600];
    // to_chars ignores the locale, so the decimal separator is a dot everywhere. The braces make
    // the compiler reject a type of decimals that could lose its value on the way to int. No
    // terminator is written, which is why the text is taken up to r.ptr below.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, int{decimals});
    std::string out;
    // to_chars writes a minus sign but no plus, so the plus is added before the digits. Zero gets
    // no sign.
    if (value > 0.0 && min < 0.0) out.push_back('+');
    // On a conversion error the range is empty, so no uninitialised bytes of buf reach the result.
    out.append(buf, r.ec == std::errc{} ? r.ptr : buf);
    return out;
}

namespace controls {

// constinit makes the build fail if the array cannot be computed at compile time, so it is ready
// before dynamic initialisers in other source files run. Its elements live as long as the program,
// so pointers returned by find can be kept.
constinit const std::array<ControlSpec, kControlCount> CONTROLS = specs_of(kTable);
// These are the templates, so the ids in them have no entry number; indexed_instances makes the
// full keys.
constinit const std::array<ControlSpec, kIndexedControlCount> INDEXED_CONTROLS = specs_of(kItems);

// Cuts a key at its first two dots. In "pointColor.12.hueShift" they are at 10 and 13, giving list
// "pointColor", index 12 and field "hueShift". Only the form is checked here: item_row decides
// whether list and field exist, and indexed_field whether the entry does. Fixed keys with three
// parts, such as "mixer.red.hue", are refused because "red" is not a number.
std::optional<IndexedKey> split_indexed(std::string_view key) {
    const std::size_t p1 = key.find('.');
    if (p1 == std::string_view::npos) return std::nullopt;
    const std::size_t p2 = key.find('.', p1 + 1);
    if (p2 == std::string_view::npos) return std::nullopt;
    std::string_view digits = key.substr(p1 + 1, p2 - p1 - 1);
    // One leading plus is accepted, so "+3" and "3" name the same entry, while a second plus fails
    // the digit test. It has to be removed because from_chars does not take a plus.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Catches a lone "+" as well as two adjacent dots, as in "redEye..darken".
    if (digits.empty()) return std::nullopt;
    // Only ASCII digits may remain, so a minus sign, a space or a letter makes the key invalid.
    // Leading zeros pass: "007" is entry 7.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // The width is fixed at 64 bits so that the same keys parse whatever the size of size_t.
    std::uint64_t index = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // After the digit test, what can still fail is a number above 18446744073709551615, which
    // from_chars reports as out of range instead of wrapping to a small index.
    if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return std::nullopt;
    // The field is everything after the second dot, further dots included: "redEye.0.a.b" has the
    // field "a.b", which matches no template.
    return IndexedKey{key.substr(0, p1), index, key.substr(p2 + 1)};
}

// Returns limits and display data without looking at any settings. "redEye.99.darken" therefore
// finds its template even if there is no such entry; get or indexed_field tells whether the entry
// exists. For a list key the result carries the template's id, not the key passed in. Null means
// that the key matches neither table.
const ControlSpec* find(std::string_view key) {
    // Both arrays share one order, so the pointer difference picks the public copy of the row.
    // Callers thus get the same address that they would see when walking CONTROLS.
    if (const TableRow* r = table_row(key)) return &CONTROLS[static_cast<std::size_t>(r - kTable)];
    const auto parts = split_indexed(key);
    if (!parts) return nullptr;
    const ItemRow* r = item_row(parts->list, parts->field);
    return r ? &INDEXED_CONTROLS[static_cast<std::size_t>(r - kItems)] : nullptr;
}

// Gives direct access to one field of one list entry. The result is null if the key has the wrong
// form, matches no template or has a number past the end of its list; fixed keys such as
// "light.exposure" give null too. Writing through the pointer bypasses the clamping that set does.
// It points into the list, so look it up again after entries are added or removed.
double* indexed_field(DevelopSettings& settings, std::string_view key) {
    const auto parts = split_indexed(key);
    if (!parts) return nullptr;
    const ItemRow* r = item_row(parts->list, parts->field);
    if (!r) return nullptr;
    if (r->point_color) {
        // The full 64-bit index is compared before the cast, so a huge number cannot shrink to a
        // valid position where size_t is narrower. With an empty list every index fails.
        if (parts->index >= settings.point_colors.size()) return nullptr;
        return &(settings.point_colors[static_cast<std::size_t>(parts->index)].*(r->point_color));
    }
    if (parts->index >= settings.red_eye.size()) return nullptr;
    return &(settings.red_eye[static_cast<std::size_t>(parts->index)].*(r->red_eye));
}

// Shares the lookup of the non-const overload and returns its result as a pointer to const. The
// cast is also what selects that overload; passing settings unchanged would make this function
// call itself without end.
const double* indexed_field(const DevelopSettings& settings, std::string_view key) {
    // Looking the field up changes nothing.
    return indexed_field(const_cast<DevelopSettings&>(settings), key);
}

// Returns the value as stored, without clamping, so a number that reached the settings by another
// route than set may lie outside the control's range. An empty result means an unknown key or a
// list entry that does not exist.
std::optional<double> get(const DevelopSettings& settings, std::string_view key) {
    // The accessor takes a non-const reference because set uses it too; here its result is only
    // read and copied into the optional.
    if (const TableRow* r = table_row(key)) return r->field(const_cast<DevelopSettings&>(settings));
    if (const double* f = indexed_field(settings, key)) return *f;
    return std::nullopt;
}

// The result tells whether a field was found, not whether the number was kept: setting
// light.exposure to 9 stores 5 and returns true. On false the settings are unchanged. A missing
// list entry is not created, so it must be in its list before its fields can be set.
bool set(DevelopSettings& settings, std::string_view key, double value) {
    if (const TableRow* r = table_row(key)) {
        r->field(settings) = clamped(r->spec, value);
        return true;
    }
    // Fixed keys have returned already, so a spec found here is an item template.
    const ControlSpec* spec = find(key);
    if (!spec) return false;
    // Needed in addition to find, because this is the call that checks the number against the size
    // of the list.
    double* f = indexed_field(settings, key);
    if (!f) return false;
    *f = clamped(*spec, value);
    return true;
}

// Builds full keys for the entries the lists hold now, each paired with its template. They are
// ordered by field, then by entry: two point colours give pointColor.0.hueShift,
// pointColor.1.hueShift, pointColor.0.satShift and so on, with red eyes last. Empty lists add
// nothing. The result is a snapshot: after an entry is removed some keys may no longer resolve,
// but the spec pointers stay valid.
std::vector<std::pair<std::string, const ControlSpec*>> indexed_instances(const DevelopSettings& settings) {
    std::vector<std::pair<std::string, const ControlSpec*>> out;
    for (std::size_t i = 0; i < kIndexedControlCount; ++i) {
        const ItemRow& r = kItems[i];
        const std::string_view id = r.spec.id;
        const std::size_t dot = id.find('.');
        const std::string_view list = id.substr(0, dot);
        const std::string_view field = id.substr(dot + 1);
        // Uses the same test as indexed_field to pick the list; the two must agree, or keys would
        // be generated for entries that cannot be looked up.
        const std::size_t n = r.point_color ? settings.point_colors.size() : settings.red_eye.size();
        for (std::size_t k = 0; k < n; ++k) {
            std::string key;
            // The id already includes one dot, so the 8 extra characters cover the second dot and
            // an index of up to seven digits without another allocation.
            key.reserve(id.size() + 8);
            key.append(list).push_back('.');
            key.append(std::to_string(k)).push_back('.');
            key.append(field);
            out.emplace_back(std::move(key), &INDEXED_CONTROLS[i]);
        }
    }
    return out;
}

// Writes the default of each control in the section through set. Membership comes from the section
// in the row, so resetting Geometry also resets crop.angle, and Color covers wb.temp and wb.tint.
// Fields of the settings that have no row in the tables are left alone.
void reset_rows(DevelopSettings& settings, Section section) {
    for (const ControlSpec& spec : CONTROLS)
        if (spec.section == section) set(settings, spec.id, spec.default_value);
    // Entries stay in their lists and only their fields change, so the keys gathered before the
    // loop stay right until it ends.
    for (const auto& [key, spec] : indexed_instances(settings))
        if (spec->section == section) set(settings, key, spec->default_value);
}

// ---- JSON value trees ----

std::string_view section_name(Section section) {
    // The spelling comes from json::Enum<Section>, so this function and the JSON output below
    // share one source for it.
    return json::Enum<Section>::name(section);
}

// A section is written by name, so readers of the JSON do not depend on the numeric order of the
// enum.
json::Value to_json(Section section) {
    return json::Value(section_name(section));
}

// Writes the kind plus only the data which that kind uses. A hue track with band 3 becomes
// {"kind":"hue","band":3}, a gradient adds its two colours, and a plain track is just
// {"kind":"plain"}.
json::Value to_json(const Track& track) {
    // Indexed by the numeric value of the kind, so the names must stand in the order of
    // Track::Kind. A new kind needs its name at the matching position, or later names shift and
    // the last lookup runs past the array.
    static constexpr std::string_view kNames[] = {"plain", "centered", "temp", "tint",   "gradient",
                                                  "hue",   "sat",      "lum",  "rainbow"};
    json::Value o = json::Value::object();
    o.set("kind", json::Value(kNames[static_cast<std::size_t>(track.kind)]));
    switch (track.kind) {
        case Track::Kind::Gradient:
            o.set("from", json::Value(track.from));
            o.set("to", json::Value(track.to));
            break;
        case Track::Kind::Hue:
        case Track::Kind::Sat:
        case Track::Kind::Lum:
            o.set("band", json::Value(track.band));
            break;
        default:
            break;
    }
    return o;
}

// Describes the control, not its current value, which describe adds. For an item template the id
// still lacks the entry number.
json::Value to_json(const ControlSpec& spec) {
    json::Value o = json::Value::object();
    o.set("id", json::Value(spec.id));
    o.set("label", json::Value(spec.label));
    o.set("section", to_json(spec.section));
    o.set("min", json::Value(spec.min));
    o.set("max", json::Value(spec.max));
    o.set("default", json::Value(spec.default_value));
    o.set("step", json::Value(spec.step));
    o.set("decimals", json::Value(spec.decimals));
    o.set("track", to_json(spec.track));
    return o;
}

// A value that cannot be read as a section is reported through the Result, which the caller has to
// check.
json::Result<Section> section_from_json(const json::Value& value) {
    return json::from_value<Section>(value, json::Road::Tree);
}

// Lists controls with their current values: fixed ones first in table order, then those of the
// existing list entries. Without a filter all sections are included. Filtering by RedEye with one
// red eye present yields two objects, for redEye.0.pupilSize and redEye.0.darken; with no red eye
// the array is empty.
json::Value describe(const DevelopSettings& settings, std::optional<Section> filter) {
    json::Value list = json::Value::array();
    // get accepts fixed and indexed keys alike, so both loops share this helper. Their keys come
    // from the same tables and settings, which leaves the empty Value as a fallback.
    auto value_of = [&](std::string_view key) {
        const auto v = get(settings, key);
        return v ? json::Value(*v) : json::Value();
    };
    for (const ControlSpec& spec : CONTROLS) {
        if (filter && spec.section != *filter) continue;
        json::Value d = to_json(spec);
        d.set("value", value_of(spec.id));
        list.push_back(std::move(d));
    }
    for (const auto& [key, spec] : indexed_instances(settings)) {
        if (filter && spec->section != *filter) continue;
        json::Value d = to_json(*spec);
        d.set("value", value_of(key));
        // to_json wrote the template's id, which is the same for all entries of the list. The full
        // key takes its place, so a caller can pass the id back to get or set.
        d.set("id", json::Value(key));
        list.push_back(std::move(d));
    }
    return list;
}

}  // namespace controls
}  // namespace vm::develop
