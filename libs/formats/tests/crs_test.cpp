// The camera-raw translation, one row per case: properties in, the patch's compact text out.
#include <gtest/gtest.h>

#include <formats/crs.hpp>
#include <formats/crs_report.hpp>
#include <json/value.hpp>
#include <string>
#include <utility>
#include <vector>

#include "foreign_support.hpp"
#include "parse_json.hpp"

namespace vm::formats {
namespace {

using crs::PhotoKind;
using Props = meta::XmpProps;

// One translation case. A property holds a list of texts, because curves carry one text per point.
// The kind matters to the white balance rows; the others leave it undecided.
struct Row {
    const char* what;
    Props props;
    const char* patch;  // JSON text of the expected patch
    PhotoKind kind = PhotoKind::Undecided;
};

// A value that cannot be read leaves its setting out of the patch and does not become 0. Older
// names count only when no 2012 name is present. Older values are also moved to new neutral
// points: contrast 25 becomes 0, and the shadows rows fit 4 * (5 - value), so 0 gives 20, 5 gives
// 0, and 40 would give -140 but is held at -100.
TEST(CrsTranslation, EdgeCases) {
    // Incremental temperature 0 means 6500 and is ignored for a raw photo. Curve points are
    // divided by 255, so "128, 140" becomes about (0.502, 0.549). A straight two-point curve gives
    // an empty list, which is different from leaving the curve out, as a single point does. An
    // infinite coordinate is clamped, while a nan drops the whole curve. An unreadable 2012 curve
    // still hides the older one. A crop angle of -60 is held at -45.
    const std::vector<Row> rows = {
        {"empty map", {}, "{}"},
        {"plus sign", {{"crs:Exposure2012", {"+0.50"}}}, R"({"light":{"exposure":0.5}})"},
        {"ratio", {{"crs:Contrast2012", {" 1 / 4 "}}}, R"({"light":{"contrast":0.25}})"},
        {"zero denominator, word, blank",
         {{"crs:Exposure2012", {"1/0"}}, {"crs:Contrast2012", {"abc"}}, {"crs:Highlights2012", {"  "}}},
         "{}"},
        {"infinite and nan words", {{"crs:Exposure2012", {"inf"}}, {"crs:Contrast2012", {"nan"}}}, "{}"},
        {"older process",
         {{"crs:Exposure", {"1.0"}}, {"crs:Contrast", {"25"}}},
         R"({"light":{"exposure":1.0,"contrast":0.0}})"},
        {"older names ignored beside a 2012 name",
         {{"crs:Exposure", {"1.0"}}, {"crs:Contrast", {"25"}}, {"crs:Shadows2012", {"10"}}},
         R"({"light":{"shadows":10.0}})"},
        {"older shadows 5, brightness 150",
         {{"crs:Shadows", {"5"}}, {"crs:Brightness", {"150"}}},
         R"({"light":{"blacks":-0.0,"whites":60.0}})"},
        {"older shadows 40 clamps", {{"crs:Shadows", {"40"}}}, R"({"light":{"blacks":-100.0}})"},
        {"older shadows 0", {{"crs:Shadows", {"0"}}}, R"({"light":{"blacks":20.0}})"},
        {"as shot with a temperature",
         {{"crs:WhiteBalance", {"As Shot"}}, {"crs:Temperature", {"5500"}}},
         R"({"wb":{"mode":"asShot"}})"},
        {"custom",
         {{"crs:WhiteBalance", {"Custom"}}, {"crs:Temperature", {"5500"}}, {"crs:Tint", {"+10"}}},
         R"({"wb":{"mode":"custom","temp":5500.0,"tint":10.0}})"},
        {"incremental 0, not raw",
         {{"crs:IncrementalTemperature", {"0"}}},
         R"({"wb":{"mode":"custom","temp":6500.0}})",
         PhotoKind::NotRaw},
        {"incremental, raw photo", {{"crs:IncrementalTemperature", {"0"}}}, "{}", PhotoKind::Raw},
        {"incremental preferred for a photo that is not raw",
         {{"crs:Temperature", {"5000"}}, {"crs:IncrementalTint", {"7"}}},
         R"({"wb":{"mode":"custom","temp":6500.0,"tint":7.0}})",
         PhotoKind::NotRaw},
        {"absolute preferred when undecided",
         {{"crs:Temperature", {"5000"}}, {"crs:IncrementalTint", {"7"}}},
         R"({"wb":{"mode":"custom","temp":5000.0}})"},
        {"custom without a temperature",
         {{"crs:WhiteBalance", {"Custom"}}},
         R"({"wb":{"mode":"custom"}})",
         PhotoKind::Raw},
        {"grayscale True", {{"crs:ConvertToGrayscale", {"True"}}}, R"({"treatment":"bw"})"},
        {"grayscale yes", {{"crs:ConvertToGrayscale", {"yes"}}}, R"({"treatment":"color"})"},
        {"mixer bands",
         {{"crs:HueAdjustmentAqua", {"5"}}, {"crs:GrayMixerMagenta", {"-3"}}},
         R"({"mixer":{"aqua":{"hue":5.0}},"bw_mix":{"magenta":-3.0}})"},
        {"identity PV2012 curve",
         {{"crs:ToneCurvePV2012", {"0, 0", "255, 255"}}},
         R"({"curve":{"master":[]}})"},
        {"three-point curve",
         {{"crs:ToneCurvePV2012", {"0, 0", "128, 140", "255, 255"}}},
         R"({"curve":{"master":[{"x":0.0,"y":0.0},{"x":0.5019607843137255,"y":0.5490196078431373},{"x":1.0,"y":1.0}]}})"},
        {"single point", {{"crs:ToneCurvePV2012", {"0, 0"}}}, "{}"},
        {"point without a comma", {{"crs:ToneCurvePV2012", {"0 0", "255, 255"}}}, "{}"},
        {"nan point drops the curve", {{"crs:ToneCurvePV2012", {"0, 0", "nan, 40", "255, 255"}}}, "{}"},
        {"infinite point clamps",
         {{"crs:ToneCurvePV2012Red", {"0, 0", "64, inf", "255, 255"}}},
         R"({"curve":{"red":[{"x":0.0,"y":0.0},{"x":0.25098039215686274,"y":1.0},{"x":1.0,"y":1.0}]}})"},
        {"older ToneCurve alone",
         {{"crs:ToneCurve", {"0, 0", "128, 140", "255, 255"}}},
         R"({"curve":{"master":[{"x":0.0,"y":0.0},{"x":0.5019607843137255,"y":0.5490196078431373},{"x":1.0,"y":1.0}]}})"},
        {"older ToneCurve beside an unreadable PV2012 one",
         {{"crs:ToneCurve", {"0, 0", "128, 140", "255, 255"}}, {"crs:ToneCurvePV2012", {"x"}}},
         "{}"},
        {"vignette style 1 and upright 6",
         {{"crs:PostCropVignetteStyle", {"1"}}, {"crs:PerspectiveUpright", {"6"}}},
         R"({"vignette":{"style":"highlightPriority"},"geometry":{"upright":"off"}})"},
        {"vignette style 2.9, upright 5",
         {{"crs:PostCropVignetteStyle", {"2.9"}}, {"crs:PerspectiveUpright", {"5"}}},
         R"({"vignette":{"style":"colorPriority"},"geometry":{"upright":"guided"}})"},
        {"lens profile 0, lateral CA 0",
         {{"crs:LensProfileEnable", {"0"}}, {"crs:AutoLateralCA", {"0"}}},
         R"({"optics":{"remove_ca":false}})"},
        {"crop with a steep angle",
         {{"crs:HasCrop", {"True"}},
          {"crs:CropLeft", {"0.1"}},
          {"crs:CropTop", {"0.2"}},
          {"crs:CropRight", {"0.9"}},
          {"crs:CropBottom", {"0.8"}},
          {"crs:CropAngle", {"-60"}}},
         R"({"crop":{"geometry":{"rect":{"x0":0.1,"y0":0.2,"x1":0.9,"y1":0.8},"angle":-45.0}}})"},
        {"crop of no width",
         {{"crs:HasCrop", {"True"}}, {"crs:CropLeft", {"0.5"}}, {"crs:CropRight", {"0.5"}}},
         "{}"},
        {"no crop",
         {{"crs:HasCrop", {"False"}}},
         R"({"crop":{"geometry":{"rect":{"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},"angle":0.0}}})"},
    };
    for (const auto& row : rows) {
        // The whole patch is compared, so a member that should not be there fails the row just as
        // a wrong value does.
        EXPECT_EQ(crs::to_partial(row.props, row.kind), test_json::parse(row.patch)) << row.what;
    }
}

// The slider moves in steps of 0.8 mired (a million divided by the kelvins) from 6500 K, which is
// 153.85 mired. +100 gives 73.85 mired, or 13541.67 K, and -100 gives 233.85 mired, or 4276.32 K.
TEST(CrsTranslation, IncrementalTemperatureEnds) {
    for (const auto& [t, kelvin] : {std::pair{"+100", 13541.67}, std::pair{"-100", 4276.32}}) {
        // The kind has to be NotRaw, because for a raw photo the incremental value gives no white
        // balance at all.
        const auto patch = crs::to_partial({{"crs:IncrementalTemperature", {t}}}, PhotoKind::NotRaw);
        const auto* temp = patch.find("wb")->find("temp");
        ASSERT_NE(temp, nullptr) << t;
        // The expected values are rounded to two decimals, hence a tolerance of half the last
        // digit.
        EXPECT_NEAR(temp->as_f64(), kelvin, 0.005) << t;
    }
}

// A dotted path creates the objects it lacks, as for "wb", but it never replaces a value already
// there that is not an object: "light" stays 5 and the exposure is dropped.
TEST(CrsTranslation, PutStopsAtMembersThatAreNotObjects) {
    auto v = test_json::parse(R"({"light":5})");
    crs::put(v, "light.exposure", 1.0);
    crs::put(v, "wb.mode", "auto");
    EXPECT_EQ(v, test_json::parse(R"({"light":5,"wb":{"mode":"auto"}})"));
}

// Properties and the names the report should list as not translated, in order and without their
// "crs:" prefix.
struct ReportRow {
    const char* what;
    Props props;
    std::vector<std::string> unmapped;
};

// A property counts as handled once the translation has asked for it, even when another wins:
// Exposure beside Exposure2012 is not listed. Tint is listed when there is no temperature to go
// with it, and so is a crop edge when there is no crop. Fields of a structure are cut at the '/'
// and listed once under its name. Some values mean that nothing is set, such as HDR mode 0 or
// point colours that are all -1, and these are left out too.
TEST(CrsReport, UnmappedLists) {
    const std::vector<ReportRow> rows = {
        {"unknown property",
         {{"crs:Exposure2012", {"1"}}, {"crs:Version", {"15"}}, {"crs:Widget", {"3"}}},
         {"Widget"}},
        {"asked for, not used", {{"crs:Exposure2012", {"1"}}, {"crs:Exposure", {"2"}}}, {}},
        {"tint without temperature", {{"crs:Tint", {"5"}}}, {"Tint"}},
        {"crop edge without a crop", {{"crs:HasCrop", {"False"}}, {"crs:CropLeft", {"0.1"}}}, {"CropLeft"}},
        {"structure fields once", {{"crs:Box/crs:Width", {"1"}}, {"crs:Box/crs:Height", {"2"}}}, {"Box"}},
        {"never listed",
         {{"crs:EnableColorAdjustments", {"True"}},
          {"crs:ToneCurveName2012", {"Linear"}},
          {"crs:AutoTone", {"True"}},
          {"crs:AutoGrayscaleMix", {"True"}},
          {"crs:HDREditMode", {" 0 "}},
          {"crs:PointColors", {"-1, -1.0, ", "-1"}}},
         {}},
        {"HDR mode 1 and a real point colour",
         {{"crs:HDREditMode", {"1"}}, {"crs:PointColors", {"-1, 0.5"}}},
         {"HDREditMode", "PointColors"}},
        {"other namespaces", {{"xmp:Rating", {"3"}}, {"lr:Widget", {"1"}}}, {}},
    };
    for (const auto& row : rows) {
        // With a null pointer for the structured values there are no corrections to translate, so
        // only the flat properties decide the list.
        EXPECT_EQ(crs::to_partial_report(row.props, nullptr, PhotoKind::Undecided, 1.5).unmapped,
                  row.unmapped)
            << row.what;
    }
}

TEST(CrsReport, CorrectionGroupsAndMaskFailures) {
    const Props props = {{"crs:GradientBasedCorrections", {"(list)"}}, {"crs:Widget", {"1"}}};
    meta::XmpValue polygon = meta::XmpValue::make_struct();
    polygon.fields["crs:What"] = meta::XmpValue::make_text("Mask/Polygon");
    meta::XmpValue unknown = meta::XmpValue::make_struct();
    meta::XmpValue correction = meta::XmpValue::make_struct();
    correction.fields["crs:CorrectionMasks"] = meta::XmpValue::make_array({polygon, unknown, polygon});
    const meta::XmpValues values = {
        {"crs:GradientBasedCorrections", meta::XmpValue::make_array({correction})}};
    const auto report = crs::to_partial_report(props, &values, PhotoKind::Undecided, 1.5);
    EXPECT_EQ(report.unmapped, (std::vector<std::string>{"Widget", "Mask: Polygon", "Mask: unknown mask"}));
    // No mask could be translated, so the patch has no "masks" member, not even an empty list.
    EXPECT_EQ(report.patch.find("masks"), nullptr);

    // Without a correction group among the structured values, mask failures are not reported.
    const meta::XmpValues other = {{"crs:Look", correction}};
    // The same correction under another name is not read as a group. The flat property is then
    // left untranslated and is listed by name.
    EXPECT_EQ(crs::to_partial_report(props, &other, PhotoKind::Undecided, 1.5).unmapped,
              (std::vector<std::string>{"GradientBasedCorrections", "Widget"}));
}

TEST(CrsReport, ReadKeysStayWithTheirThread) {
    // A translation outside a report records nothing, so the next report starts clean.
    (void)crs::to_partial({{"crs:Widget", {"1"}}}, PhotoKind::Undecided);
    // If this note outlived the call, Widget would count as read in the report below and be
    // missing from its list.
    crs::note("crs:Widget");
    EXPECT_EQ(crs::to_partial_report({{"crs:Widget", {"1"}}}, nullptr, PhotoKind::Undecided, 1.5).unmapped,
              std::vector<std::string>{"Widget"});
}

// Decides whether properties hold edits still to be applied. "True" in AlreadyApplied rules them
// out, but the text has to match: " true" does not. Version, HasCrop and Name are not adjustments
// by themselves, nor is a field inside Name or a property from another namespace. AutoTone alone
// is enough.
TEST(CrsReport, HasAdjustments) {
    const std::vector<std::pair<Props, bool>> rows = {
        {{{"crs:AlreadyApplied", {"True"}}, {"crs:Exposure2012", {"1"}}}, false},
        {{{"crs:AlreadyApplied", {" true"}}, {"crs:Exposure2012", {"1"}}}, true},
        {{{"crs:Version", {"1"}}, {"crs:HasCrop", {"True"}}, {"crs:Name", {"x"}}}, false},
        {{{"crs:AutoTone", {"True"}}}, true},
        {{{"crs:Name/crs:Lang", {"x"}}}, false},
        {{{"xmp:Rating", {"1"}}}, false},
    };
    for (const auto& [props, want] : rows) EXPECT_EQ(crs::has_adjustments(props), want);
}

// Ends inside the open Description tag, so a test can append crs attributes directly; kPresetTail
// then closes that tag.
constexpr const char* kPresetHead =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
    R"(<rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" )";
constexpr const char* kPresetTail = "/></rdf:RDF></x:xmpmeta>";

// Covers where a preset's name, group and id come from, and when there is no preset at all. Name
// and UUID are trimmed before use.
TEST(CrsReport, PresetFromXmp) {
    const auto warm = crs::preset_from_xmp(
        std::string(kPresetHead) + R"(crs:Name="  Warm " crs:Exposure2012="0.5" crs:Version="15")" +
            kPresetTail,
        "file");
    ASSERT_TRUE(warm.has_value());
    EXPECT_EQ(warm->name, "Warm");
    EXPECT_EQ(warm->group, "Imported Presets");
    // Without a UUID the id is built from group and name, in lower case with a hyphen for the
    // space.
    EXPECT_EQ(warm->id, "user.xmp.imported-presets-warm");
    // Name and Version describe the preset and leave no trace in its settings.
    EXPECT_EQ(warm->settings, test_json::parse(R"({"light":{"exposure":0.5}})"));
    EXPECT_FALSE(warm->favorite || warm->builtin);

    const auto by_uuid =
        crs::preset_from_xmp(std::string(kPresetHead) +
                                 R"(crs:UUID=" ABC-12 " crs:Group="Film" crs:Exposure2012="1")" + kPresetTail,
                             "f");
    ASSERT_TRUE(by_uuid.has_value());
    // A UUID takes the place of group and name in the id, trimmed and in lower case.
    EXPECT_EQ(by_uuid->id, "user.xmp.abc-12");
    // There is no crs:Name here, so the second argument serves as the name.
    EXPECT_EQ(by_uuid->name, "f");
    EXPECT_EQ(by_uuid->group, "Film");

    // A name and a version hold no adjustment, so there is nothing to import and the result is
    // empty.
    EXPECT_FALSE(crs::preset_from_xmp(
        std::string(kPresetHead) + R"(crs:Name="x" crs:Version="1")" + kPresetTail, "f"));
    // Text that does not parse as XMP gives an empty result too, with no error to handle.
    EXPECT_FALSE(crs::preset_from_xmp("<x:xmpmeta", "f"));
}

}  // namespace
}  // namespace vm::formats
