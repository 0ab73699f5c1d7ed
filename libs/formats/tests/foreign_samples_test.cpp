// Camera Raw settings written by other applications, from the shared samples: each file's patch and
// unmapped list, worked out by hand from the translation's tables (the comment on each member names
// the table row that makes it), then applied to the defaults and read back.
#include <gtest/gtest.h>

#include <develop/json.hpp>
#include <develop/presets.hpp>
#include <formats/crs.hpp>
#include <formats/crs_report.hpp>
#include <formats/preset_import.hpp>
#include <json/value.hpp>
#include <meta/xmp.hpp>
#include <string>
#include <vector>

#include "foreign_support.hpp"

namespace vm::formats {
namespace {

namespace fs = std::filesystem;
using crs::PhotoKind;
using foreign_test::at;

struct Member {
    std::string path;
    json::Value value;
};

json::Value object_of(const std::vector<Member>& members) {
    json::Value out = json::Value::object();
    for (const auto& m : members) crs::put(out, m.path, m.value);
    return out;
}

json::Value straight() {
    return json::Value::array();
}

json::Value crop_rect(double x0, double y0, double x1, double y1) {
    json::Value rect = json::Value::object();
    rect.set("x0", x0);
    rect.set("y0", y0);
    rect.set("x1", x1);
    rect.set("y1", y1);
    json::Value g = json::Value::object();
    g.set("rect", rect);
    g.set("angle", 0.0);
    return g;
}

std::optional<std::string> sample_text(const char* relative) {
    const auto dir = meta::testing::samples_dir();
    if (!dir) return std::nullopt;
    const auto bytes = meta::testing::read_file(*dir / relative);
    return std::string(bytes.begin(), bytes.end());
}

// The patch applied to the defaults must read back through the settings reader.
void expect_applies(const json::Value& patch, const char* what) {
    const auto merged = develop::merged(develop::DevelopSettings{}, patch);
    EXPECT_TRUE(merged.has_value()) << what << ": " << (merged ? "" : merged.error().to_string());
}

// Members every Lightroom 6 and Classic packet of the samples writes with the same values.
std::vector<Member> lightroom_neutral_members() {
    return {
        {"calibration.shadows_tint", 0.0},        // 14 ShadowTint 0
        {"calibration.red_hue", 0.0},             // 14 RedHue 0
        {"calibration.red_sat", 0.0},             // 14 RedSaturation 0
        {"calibration.green_hue", 0.0},           // 14 GreenHue 0
        {"calibration.green_sat", 0.0},           // 14 GreenSaturation 0
        {"calibration.blue_hue", 0.0},            // 14 BlueHue 0
        {"calibration.blue_sat", 0.0},            // 14 BlueSaturation 0
        {"curve.shadows", 0.0},                   // 7 ParametricShadows 0
        {"curve.darks", 0.0},                     // 7 ParametricDarks 0
        {"curve.lights", 0.0},                    // 7 ParametricLights 0
        {"curve.highlights", 0.0},                // 7 ParametricHighlights 0
        {"curve.split_shadows", 25.0},            // 7 ParametricShadowSplit 25
        {"curve.split_mid", 50.0},                // 7 ParametricMidtoneSplit 50
        {"curve.split_highlights", 75.0},         // 7 ParametricHighlightSplit 75
        {"curve.master", straight()},             // 8.2 ToneCurvePV2012 0,0 255,255
        {"curve.red", straight()},                // 8.3 ToneCurvePV2012Red
        {"curve.green", straight()},              // 8.3 ToneCurvePV2012Green
        {"curve.blue", straight()},               // 8.3 ToneCurvePV2012Blue
        {"detail.sharpen_radius", 1.0},           // 10 SharpenRadius +1.0
        {"detail.sharpen_detail", 25.0},          // 10 SharpenDetail 25
        {"detail.sharpen_masking", 0.0},          // 10 SharpenEdgeMasking 0
        {"optics.distortion", 0.0},               // 13 LensManualDistortionAmount 0
        {"optics.vignetting", 0.0},               // 13 VignetteAmount 0
        {"optics.defringe_purple_amount", 0.0},   // 13 DefringePurpleAmount 0
        {"optics.defringe_purple_hue_lo", 30.0},  // 13 DefringePurpleHueLo 30
        {"optics.defringe_purple_hue_hi", 70.0},  // 13 DefringePurpleHueHi 70
        {"optics.defringe_green_amount", 0.0},    // 13 DefringeGreenAmount 0
        {"optics.defringe_green_hue_lo", 40.0},   // 13 DefringeGreenHueLo 40
        {"optics.defringe_green_hue_hi", 60.0},   // 13 DefringeGreenHueHi 60
        {"geometry.vertical", 0.0},               // 15 PerspectiveVertical 0
        {"geometry.horizontal", 0.0},             // 15 PerspectiveHorizontal 0
        {"geometry.rotate", 0.0},                 // 15 PerspectiveRotate 0.0
        {"geometry.scale", 100.0},                // 15 PerspectiveScale 100
        {"geometry.aspect", 0.0},                 // 15 PerspectiveAspect 0
        {"geometry.upright", "off"},              // 15 PerspectiveUpright 0
        {"treatment", "color"},                   // 5 ConvertToGrayscale False
        {"effects.dehaze", 0.0},                  // 3 Dehaze 0
        {"grain.amount", 0.0},                    // 12 GrainAmount 0
        {"grading.balance", 0.0},                 // 9 SplitToningBalance 0
    };
}

void add_bands(std::vector<Member>& m, const char* kind, std::vector<double> values) {
    static const char* const kBands[] = {"red",  "orange", "yellow", "green",
                                         "aqua", "blue",   "purple", "magenta"};
    for (std::size_t i = 0; i < values.size(); ++i)
        m.push_back({std::string("mixer.") + kBands[i] + "." + kind, values[i]});
}

TEST(ForeignSamples, Lightroom61Sidecar) {
    const auto text = sample_text("xmp/IMG_5910.xmp");
    if (!text) GTEST_SKIP() << "samples folder not found";
    const auto packet = meta::parse_xmp(*text);
    ASSERT_TRUE(packet.has_value());
    auto members = lightroom_neutral_members();
    const std::vector<Member> own = {
        {"light.exposure", 0.12},              // 1 Exposure2012 +0.12
        {"light.contrast", 12.0},              // 1 Contrast2012 +12
        {"light.highlights", -83.0},           // 1 Highlights2012 -83
        {"light.shadows", 64.0},               // 1 Shadows2012 +64
        {"light.whites", 1.0},                 // 1 Whites2012 +1
        {"light.blacks", -10.0},               // 1 Blacks2012 -10
        {"effects.clarity", 26.0},             // 3 Clarity2012 +26
        {"color.vibrance", 19.0},              // 3 Vibrance +19
        {"color.saturation", 17.0},            // 3 Saturation +17
        {"wb.mode", "asShot"},                 // 4 WhiteBalance As Shot (mode only)
        {"grading.shadows.hue", 0.0},          // 9 SplitToningShadowHue 0
        {"grading.shadows.sat", 0.0},          // 9 SplitToningShadowSaturation 0
        {"grading.highlights.hue", 0.0},       // 9 SplitToningHighlightHue 0
        {"grading.highlights.sat", 0.0},       // 9 SplitToningHighlightSaturation 0
        {"detail.sharpen_amount", 55.0},       // 10 Sharpness 55
        {"detail.nr_luminance", 21.0},         // 10 LuminanceSmoothing 21
        {"detail.nr_detail", 50.0},            // 10 LuminanceNoiseReductionDetail 50
        {"detail.nr_contrast", 0.0},           // 10 LuminanceNoiseReductionContrast 0
        {"detail.nr_color", 25.0},             // 10 ColorNoiseReduction 25
        {"detail.nr_color_detail", 50.0},      // 10 ColorNoiseReductionDetail 50
        {"detail.nr_color_smoothness", 50.0},  // 10 ColorNoiseReductionSmoothness 50
        {"vignette.amount", 0.0},              // 11 PostCropVignetteAmount 0
        {"optics.remove_ca", false},           // 13 AutoLateralCA 0 (LensProfileEnable 0 writes nothing)
        {"crop.geometry", crop_rect(0, 0.231776, 0.768224, 1)},  // 16 HasCrop True, CropLeft/Top/Right/Bottom
    };
    members.insert(members.end(), own.begin(), own.end());
    add_bands(members, "hue", {0, 0, 0, 0, 0, 0, 0, 0});       // 6 HueAdjustment*
    add_bands(members, "sat", {24, 27, 27, -20, 0, 0, 0, 0});  // 6 SaturationAdjustment*
    add_bands(members, "lum", {0, 0, 0, 0, 0, 0, 0, 0});       // 6 LuminanceAdjustment*

    const auto report =
        crs::to_partial_report(packet->props, &packet->values, PhotoKind::NotRaw, crs::kAssumedAspect);
    EXPECT_EQ(json::to_string(report.patch), json::to_string(object_of(members)));
    // Read but unused: Temperature and Tint (as-shot mode), ToneCurve (a PV2012 curve is present).
    // Never listed: bookkeeping names and ToneCurveName*. The older channel curves have no reader.
    const std::vector<std::string> unmapped = {"AutoWhiteVersion", "CameraProfile",  "LensProfileSetup",
                                               "ToneCurveBlue",    "ToneCurveGreen", "ToneCurveRed",
                                               "ToneMapStrength"};
    EXPECT_EQ(report.unmapped, unmapped);
    // Lightroom marked the edits as already applied to this JPEG: not adjustments for a sidecar.
    EXPECT_FALSE(crs::has_adjustments(packet->props));
    expect_applies(report.patch, "IMG_5910.xmp");
}

TEST(ForeignSamples, CameraRaw42ElementForm) {
    const auto text = sample_text("xmp/acr_cs3_element_form.xmp");
    if (!text) GTEST_SKIP() << "samples folder not found";
    const auto packet = meta::parse_xmp(*text);
    ASSERT_TRUE(packet.has_value());
    const auto report =
        crs::to_partial_report(packet->props, &packet->values, PhotoKind::Raw, crs::kAssumedAspect);
    // No name ends in "2012": the older process's basic tone is written.
    const auto* light = report.patch.find("light");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(*light, object_of({
                          {"exposure", 0.0},     // 2 Exposure 0.00
                          {"highlights", -0.0},  // 2 HighlightRecovery 0 -> -v
                          {"shadows", 0.0},      // 2 FillLight 0
                          {"blacks", 0.0},       // 2 Shadows 5 -> (5 - 5) x -4
                          {"whites", 0.0},       // 2 Brightness +50 -> (50 - 50) x 0.6
                      }));
    EXPECT_EQ(*report.patch.find("effects")->find("clarity"),
              json::Value(0.0));  // 3 Clarity 0, older process
    // 4: no WhiteBalance, a raw photo: the absolute pair, mode custom.
    EXPECT_EQ(*report.patch.find("wb"), object_of({{"mode", "custom"}, {"temp", 4350.0}, {"tint", 3.0}}));
    // 8.1: ToneCurve alone (no ToneCurvePV2012 name): its six points over 255.
    json::Array master;
    for (const auto& [x, y] : {std::pair{0, 0}, {32, 22}, {64, 56}, {128, 128}, {192, 196}, {255, 255}}) {
        master.push_back(object_of({{"x", x / 255.0}, {"y", y / 255.0}}));
    }
    EXPECT_EQ(*report.patch.find("curve")->find("master"), json::Value(master));
    // 16 HasCrop False: the whole frame.
    EXPECT_EQ(*report.patch.find("crop")->find("geometry"), crop_rect(0, 0, 1, 1));
    const std::vector<std::string> unmapped = {"CameraProfile", "CameraProfileDigest", "ChromaticAberrationB",
                                               "ChromaticAberrationR", "Defringe"};
    EXPECT_EQ(report.unmapped, unmapped);
    expect_applies(report.patch, "acr_cs3_element_form.xmp");
}

TEST(ForeignSamples, LightroomClassicPackets) {
    struct Case {
        const char* file;
        std::vector<Member> own;
        std::vector<std::string> unmapped;
    };
    const std::vector<Case> cases = {
        {"xmp/lr69_crs_full.xmp",
         {
             {"light.contrast", 48.0},                 // 1 Contrast2012 +48
             {"light.highlights", -71.0},              // 1 Highlights2012 -71
             {"light.blacks", 17.0},                   // 1 Blacks2012 +17
             {"effects.clarity", 100.0},               // 3 Clarity2012 +100
             {"color.saturation", -19.0},              // 3 Saturation -19
             {"color.vibrance", 21.0},                 // 3 Vibrance +21
             {"grading.shadows.hue", 235.0},           // 9 SplitToningShadowHue 235
             {"grading.highlights.sat", 21.0},         // 9 SplitToningHighlightSaturation 21
             {"mixer.blue.lum", -27.0},                // 6 LuminanceAdjustmentBlue -27
             {"vignette.amount", -23.0},               // 11 PostCropVignetteAmount -23
             {"vignette.style", "highlightPriority"},  // 11 PostCropVignetteStyle 1
             {"detail.sharpen_amount", 25.0},          // 10 Sharpness 25
         },
         {"AutoWhiteVersion", "CameraProfile", "LensProfileSetup", "ToneCurveBlue", "ToneCurveGreen",
          "ToneCurveRed", "ToneMapStrength", "UprightCenterMode", "UprightCenterNormX", "UprightCenterNormY",
          "UprightFocalLength35mm", "UprightFocalMode", "UprightFourSegmentsCount", "UprightPreview",
          "UprightTransformCount", "UprightVersion"}},
        {"xmp/lrc73_crs_full.xmp",
         {
             {"light.contrast", 0.0},         // 1 Contrast2012 0
             {"color.saturation", 0.0},       // 3 Saturation 0
             {"detail.sharpen_amount", 0.0},  // 10 Sharpness 0
         },
         {"CameraProfile", "CameraProfileDigest", "LensProfileSetup", "Look", "ToneCurveBlue",
          "ToneCurveGreen", "ToneCurveRed", "ToneMapStrength", "UprightCenterMode", "UprightCenterNormX",
          "UprightCenterNormY", "UprightFocalLength35mm", "UprightFocalMode", "UprightFourSegmentsCount",
          "UprightPreview", "UprightTransformCount", "UprightVersion"}},
    };
    for (const auto& c : cases) {
        const auto text = sample_text(c.file);
        if (!text) GTEST_SKIP() << "samples folder not found";
        const auto packet = meta::parse_xmp(*text);
        ASSERT_TRUE(packet.has_value()) << c.file;
        const auto report =
            crs::to_partial_report(packet->props, &packet->values, PhotoKind::Raw, crs::kAssumedAspect);
        for (const auto& m : lightroom_neutral_members())
            EXPECT_EQ(at(report.patch, m.path), m.value) << c.file << " " << m.path;
        for (const auto& m : c.own) EXPECT_EQ(at(report.patch, m.path), m.value) << c.file << " " << m.path;
        // 4: As Shot with incremental values of 0: the mode only; 16: HasCrop False, the whole frame.
        EXPECT_EQ(*report.patch.find("wb"), object_of({{"mode", "asShot"}})) << c.file;
        EXPECT_EQ(*report.patch.find("crop")->find("geometry"), crop_rect(0, 0, 1, 1)) << c.file;
        EXPECT_EQ(report.unmapped, c.unmapped) << c.file;
        expect_applies(report.patch, c.file);
    }
}

}  // namespace
}  // namespace vm::formats
