// Local corrections to masks: the edge cases of the translation on hand-made values, and a sidecar
// written by exiftool with every kind of correction mask and every local adjustment, read back
// through the settings reader.
#include <gtest/gtest.h>

#include <develop/json.hpp>
#include <develop/presets.hpp>
#include <formats/crs_masks.hpp>
#include <formats/crs_report.hpp>
#include <formats/lua.hpp>
#include <formats/lua_settings.hpp>
#include <json/value.hpp>
#include <meta/xmp.hpp>
#include <string>
#include <vector>

#include "foreign_support.hpp"
#include "parse_json.hpp"

namespace vm::formats {
namespace {

using foreign_test::near;
using meta::XmpValue;

// Adds the "crs:" prefix to the names, so the tables below can leave it out. A name given twice
// keeps the later value.
XmpValue fields(std::initializer_list<std::pair<const char*, XmpValue>> list) {
    XmpValue v = XmpValue::make_struct();
    for (const auto& [k, f] : list) v.fields[std::string("crs:") + k] = f;
    return v;
}
XmpValue t(const char* s) {
    return XmpValue::make_text(s);
}
XmpValue list(std::vector<XmpValue> items) {
    return XmpValue::make_array(std::move(items));
}
// CorrectionMasks is set after the other fields, so it replaces one passed in through more.
XmpValue correction(std::vector<XmpValue> masks,
                    std::initializer_list<std::pair<const char*, XmpValue>> more = {}) {
    XmpValue c = fields(more);
    c.fields["crs:CorrectionMasks"] = list(std::move(masks));
    return c;
}
// Gives no coordinates on purpose: the tests use it to see the default line, from (0.5, 0) to
// (0.5, 1).
XmpValue gradient() {
    return fields({{"What", t("Mask/Gradient")}});
}

// One mask and what translating it should give. The first character of component decides which:
// '{' means the mask must translate to that JSON, while other text must equal the error exactly.
// The aspect matters only to the rows that check radial radii, and one of them overrides the
// default.
struct ComponentRow {
    const char* what;
    XmpValue mask;
    const char* component;  // JSON text, or the failure text
    double aspect = 1.5;
};

// The brush rows fix how loosely written values are read. Words that are not finite numbers are
// dropped before pairing, so "d 0.25 x 0.75" is the point (0.25, 0.75), and an item without a
// leading letter, "0.1 0.2", adds no point. A MaskValue of 0 or below erases, with its size as the
// density: -0.5 gives 50. Radius 5 is held at 1. Blend mode "1.7" counts as 1, which is subtract.
// Flipped sets the shape's own invert and leaves the component's alone.
TEST(CrsMasks, Components) {
    // Radii are fractions of the photo's longer side. At 1.5 the edges 0.2 to 0.6 give rx 0.2,
    // while half the height, 0.4, becomes 0.4 / 1.5 = 0.2667. At 0.5 the height is the longer
    // side, so ry stays 0.25, and equal left and right edges give the smallest rx, 0.001. A
    // range's four numbers are outer, inner, inner, outer: depth 0.1 0.2 0.6 0.9 gives lo 0.2, hi
    // 0.6 and feather 0.1. Luminance is not a plain scaling, as 0.25 becomes 0.3 and 0.75 about
    // 0.59.
    const std::vector<ComponentRow> rows = {
        {"linear defaults", gradient(),
         R"({"op":"add","invert":false,"shape":{"kind":"linear","start":{"x":0.5,"y":0},"end":{"x":0.5,"y":1}}})"},
        {"subtract, inverted",
         fields({{"What", t("Mask/Gradient")}, {"MaskBlendMode", t("1.7")}, {"MaskInverted", t("TRUE")}}),
         R"({"op":"subtract","invert":true,"shape":{"kind":"linear","start":{"x":0.5,"y":0},"end":{"x":0.5,"y":1}}})"},
        {"dab words", fields({{"What", t("Mask/Paint")}, {"Dabs", list({t("d 0.25 x 0.75"), t("0.1 0.2")})}}),
         R"({"op":"add","invert":false,"shape":{"kind":"brush","strokes":[{"points":[{"x":0.25,"y":0.75}],
             "size":0.03,"feather":50,"flow":100,"density":100,"erase":false}]}})"},
        {"words that are not finite numbers",
         fields({{"What", t("Mask/Paint")}, {"Dabs", t("d nan 0.2 inf 0.3")}}),
         R"({"op":"add","invert":false,"shape":{"kind":"brush","strokes":[{"points":[{"x":0.2,"y":0.3}],
             "size":0.03,"feather":50,"flow":100,"density":100,"erase":false}]}})"},
        {"depth range with a nan",
         fields({{"What", t("Mask/RangeMask")}, {"Type", t("3")}, {"DepthRange", t("0.1 nan 0.2 0.6 0.9")}}),
         R"({"op":"add","invert":false,"shape":{"kind":"depthRange","lo":0.2,"hi":0.6,"feather":0.1}})"},
        {"mask value 0 erases",
         fields({{"What", t("Mask/Paint")},
                 {"Dabs", t("d 0.5 0.5")},
                 {"MaskValue", t("0")},
                 {"Radius", t("5")}}),
         R"({"op":"add","invert":false,"shape":{"kind":"brush","strokes":[{"points":[{"x":0.5,"y":0.5}],
             "size":1,"feather":50,"flow":100,"density":0,"erase":true}]}})"},
        {"mask value -0.5",
         fields({{"What", t("Mask/Paint")}, {"Dabs", t("d 0.5 0.5")}, {"MaskValue", t("-0.5")}}),
         R"({"op":"add","invert":false,"shape":{"kind":"brush","strokes":[{"points":[{"x":0.5,"y":0.5}],
             "size":0.03,"feather":50,"flow":100,"density":50,"erase":true}]}})"},
        {"radial at 1.5",
         fields({{"What", t("Mask/CircularGradient")},
                 {"Left", t("0.2")},
                 {"Right", t("0.6")},
                 {"Top", t("0.1")},
                 {"Bottom", t("0.9")},
                 {"Feather", t("150")},
                 {"Flipped", t("1")}}),
         R"({"op":"add","invert":false,"shape":{"kind":"radial","center":{"x":0.4,"y":0.5},"rx":0.2,
             "ry":0.26666666666666666,"angle":0,"feather":100,"invert":true}})"},
        {"radial at 0.5",
         fields({{"What", t("Mask/CircularGradient")}, {"Left", t("0.5")}, {"Right", t("0.5")}}),
         R"({"op":"add","invert":false,"shape":{"kind":"radial","center":{"x":0.5,"y":0.5},"rx":0.001,
             "ry":0.25,"angle":0,"feather":50,"invert":false}})",
         0.5},
        {"luminance range",
         fields({{"What", t("Mask/RangeMask")},
                 {"CorrectionRangeMask", fields({{"Type", t("2")}, {"LumRange", t("0 0.25 0.75 1")}})}}),
         R"({"op":"add","invert":false,"shape":{"kind":"luminanceRange","lo":0.3,"hi":0.5905764584655453,
             "lo_feather":0.3,"hi_feather":0.07609020820112133}})"},
        {"depth range on the mask itself",
         fields({{"What", t("Mask/RangeMask")}, {"Type", t("3")}, {"DepthRange", t("0.1 0.2 0.6 0.9")}}),
         R"({"op":"add","invert":false,"shape":{"kind":"depthRange","lo":0.2,"hi":0.6,"feather":0.1}})"},
        {"sky", fields({{"What", t("Mask/Image")}, {"MaskSubType", t("2")}}),
         R"({"op":"add","invert":false,"shape":{"kind":"sky"}})"},
        {"no kind", fields({}), "unknown mask"},
        {"empty brush", fields({{"What", t("Mask/Paint")}, {"Dabs", list({t("d 0.1")})}}), "empty brush"},
        {"AI mask 3", fields({{"What", t("Mask/Image")}, {"MaskSubType", t("3")}}), "AI mask (3)"},
        {"AI mask without a type", fields({{"What", t("Mask/Image")}}), "AI mask (?)"},
        {"colour range", fields({{"What", t("Mask/RangeMask")}, {"Type", t("1")}}), "colour range"},
        {"range type 22", fields({{"What", t("Mask/RangeMask")}, {"Type", t("22")}}), "colour range"},
        {"three luminance numbers",
         fields({{"What", t("Mask/RangeMask")}, {"Type", t("2")}, {"LumRange", t("0 0.5 1")}}),
         "luminance range"},
        {"depth words",
         fields({{"What", t("Mask/RangeMask")}, {"Type", t("3")}, {"DepthRange", t("a b c d")}}),
         "depth range"},
        {"unknown kind", fields({{"What", t("Mask/Mask/Polygon")}}), "Polygon"},
    };
    for (const auto& row : rows) {
        const auto got = crs_masks::component(row.mask, row.aspect);
        if (row.component[0] == '{') {
            // A failed ASSERT leaves the whole test, so later rows do not run; it is needed
            // because the next check dereferences the result.
            ASSERT_TRUE(got.has_value()) << row.what << ": " << got.error();
            EXPECT_TRUE(near(*got, test_json::parse(row.component)))
                << row.what << ": " << json::to_string(*got);
        } else {
            // The error may be read only once the result is known to have failed.
            ASSERT_FALSE(got.has_value()) << row.what;
            EXPECT_EQ(got.error(), row.component) << row.what;
        }
    }
}

// Follows whole corrections through to masks. Of the five gradient corrections two are switched
// off, by "False" and by "0", and vanish without a failure. The fifth is active, but its only mask
// has no kind, so it yields a failure and no mask. With the brush correction that leaves three
// masks.
TEST(CrsMasks, CorrectionsAdjustmentsAndMerging) {
    // The brush group is a single structure rather than a list, and must still be read as one
    // correction.
    const meta::XmpValues values = {
        {"crs:GradientBasedCorrections",
         list({correction({gradient()}, {{"LocalExposure2012", t("0.5")}}),
               correction({gradient()}, {{"LocalExposure", t("0.25")}, {"CorrectionAmount", t("0.5")}}),
               correction({gradient()}, {{"CorrectionActive", t("False")}}),
               correction({gradient()}, {{"CorrectionActive", t("0")}}), correction({fields({})})})},
        {"crs:PaintBasedCorrections",
         correction({fields({{"What", t("Mask/Paint")}, {"Dabs", t("d 0.1 0.1")}}),
                     fields({{"What", t("Mask/Paint")}, {"Dabs", t("d 0.2 0.2")}, {"MaskBlendMode", t("1")}}),
                     fields({{"What", t("Mask/Paint")}, {"Dabs", t("d 0.3 0.3")}, {"MaskInverted", t("1")}})},
                    {{"CorrectionActive", t("TRUE")},
                     {"CorrectionName", t("Brushes")},
                     {"LocalExposure2012", t("1.5")},
                     {"LocalToningHue", t("-20")},
                     {"CorrectionAmount", t("3")}})},
    };
    const auto out = crs_masks::masks(values, 1.5);
    // Stops here on a wrong count, since the checks below index the first three masks.
    ASSERT_EQ(out.masks.size(), 3u);
    EXPECT_EQ(out.failures, std::vector<std::string>{"unknown mask"});
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out.masks[i].find("id")->kind(),
                  json::Kind::U64);  // unsigned, as the settings reader wants
        // Ids run from 1 over the masks that are kept, across both groups, so dropped corrections
        // leave no gaps.
        EXPECT_EQ(out.masks[i].find("id")->as_u64(), i + 1);
    }
    // A correction without a name is called after its id.
    EXPECT_EQ(*out.masks[0].find("name"), json::Value("Mask 1"));
    // Local exposure is multiplied by 4, so 0.5 becomes 2.0. No CorrectionAmount was given, and
    // the amount then is 100.
    EXPECT_EQ(*out.masks[0].find("adjust"), test_json::parse(R"({"exposure":2.0,"amount":100.0})"));
    // The older name LocalExposure is scaled in the same way: 0.25 becomes 1.0. CorrectionAmount
    // 0.5 becomes 50.
    EXPECT_EQ(*out.masks[1].find("adjust"), test_json::parse(R"({"exposure":1.0,"amount":50.0})"));
    EXPECT_EQ(*out.masks[2].find("name"), json::Value("Brushes"));
    // All three values run past their ranges and are clamped: exposure 1.5 * 4 = 6 to 4, hue -20
    // to 0, and amount 300 to 200.
    EXPECT_EQ(*out.masks[2].find("adjust"),
              test_json::parse(R"({"exposure":4.0,"color_hue":0.0,"amount":200.0})"));
    // Brush blend modes 0, 1, 0: the third's strokes join the first's.
    const auto& components = out.masks[2].find("components")->as_array();
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(foreign_test::at(components[0], "shape.strokes").as_array().size(), 2u);
    EXPECT_EQ(foreign_test::at(components[0], "op"), json::Value("add"));
    EXPECT_EQ(foreign_test::at(components[1], "op"), json::Value("subtract"));
    // The joined stroke comes after the one already there, so the order of the masks is kept among
    // the strokes.
    EXPECT_EQ(*foreign_test::at(components[0], "shape.strokes").as_array()[1].find("points"),
              test_json::parse(R"([{"x":0.3,"y":0.3}])"));
}

// Radii made for one aspect are rewritten for another. At 1.5 the width is the longer side, so rx
// 0.2 is 0.2 of the width and ry 0.2667 is 0.2667 * 1.5 = 0.4 of the height. At 0.5 the height is
// the longer side: rx becomes 0.2 * 0.5 = 0.1 and ry becomes 0.4. The other two components must
// stay as they are, one because it is not a radial and one because its radius is not a number.
TEST(CrsMasks, RefitRadials) {
    auto patch = test_json::parse(R"({"masks":[{"components":[
        {"shape":{"kind":"radial","rx":0.2,"ry":0.26666666666666666}},
        {"shape":{"kind":"linear","rx":0.2}},
        {"shape":{"kind":"radial","rx":"wide"}}]}]})");
    crs_masks::refit_radials(patch, 1.5, 0.5);
    const auto& c = patch.find("masks")->as_array()[0].find("components")->as_array();
    EXPECT_NEAR(foreign_test::at(c[0], "shape.rx").as_f64(), 0.1, 1e-12);
    EXPECT_NEAR(foreign_test::at(c[0], "shape.ry").as_f64(), 0.4, 1e-12);
    EXPECT_EQ(foreign_test::at(c[1], "shape.rx"), json::Value(0.2));
    EXPECT_EQ(foreign_test::at(c[2], "shape.rx"), json::Value("wide"));
    // A patch without masks must come back unchanged, with no empty "masks" member added.
    auto no_masks = test_json::parse(R"({"light":{}})");
    crs_masks::refit_radials(no_masks, 1.5, 0.5);
    EXPECT_EQ(no_masks, test_json::parse(R"({"light":{}})"));
}

// Lua values are turned into the same structure that XMP gives, so one translation can serve both.
// Keys gain the "crs:" prefix, and numbers and booleans become text.
TEST(CrsMasks, FromLua) {
    auto lua = preset_import::parse_lua(
        R"({ What = "Correction", CorrectionAmount = 1, LocalExposure2012 = 0.35, Flag = true, Gone = nil,
             CorrectionMasks = { { What = "Mask/Gradient", ZeroY = -4 } }, Dup = 1, Dup = 2, 7 })");
    ASSERT_TRUE(lua.has_value()) << lua.error();
    const auto v = crs_masks::from_lua(*lua);
    ASSERT_EQ(v.kind, XmpValue::Kind::Struct);
    EXPECT_EQ(v.field("crs:CorrectionAmount")->str, "1");
    EXPECT_EQ(v.field("crs:LocalExposure2012")->str, "0.35");
    EXPECT_EQ(v.field("crs:Flag")->str, "true");
    // A nil field is kept, as empty text, and so counts among the fields below.
    EXPECT_EQ(v.field("crs:Gone")->str, "");
    // For a repeated key the later value stays.
    EXPECT_EQ(v.field("crs:Dup")->str, "2");
    // What, CorrectionAmount, LocalExposure2012, Flag, Gone, CorrectionMasks and Dup make seven.
    // The bare 7 at the end has no key and is left out because the table also has keyed fields.
    EXPECT_EQ(v.fields.size(), 7u);
    const auto* masks = v.field("crs:CorrectionMasks");
    // A table holding only items without keys becomes an array.
    ASSERT_EQ(masks->kind, XmpValue::Kind::Array);
    EXPECT_EQ(masks->items[0].field("crs:ZeroY")->str, "-4");
    // An empty table could be either kind; it is read as an empty array.
    EXPECT_EQ(crs_masks::from_lua(preset_import::Lua::make_table()), XmpValue::make_array({}));
    // The product overflows to infinity, which has no usable number text and becomes an empty
    // string.
    EXPECT_EQ(crs_masks::from_lua(preset_import::Lua::make_number(1e300 * 1e300)).str, "");
}

// exiftool writes the correction groups it knows; the depth range, which it does not know, is
// written by hand into the same packet.
class ExiftoolMasks : public ::testing::Test {
  protected:
    // A missing exiftool is a failure, not a skip. Being fatal and raised in SetUp, it also keeps
    // the test body from running.
    void SetUp() override {
        if (!meta::testing::tool_present("exiftool", "-ver")) GTEST_FAIL() << "exiftool is not installed";
    }
};

// Takes one sidecar the whole way: exiftool writes it, a depth range is added to its text,
// parse_xmp reads it, the report translates it, and the resulting patch goes into settings. Each
// step works on the result of the one before, so most checks on the way are ASSERTs.
TEST_F(ExiftoolMasks, EveryKindAndAdjustmentReadsBack) {
    meta::testing::TempDir dir;
    const auto file = dir.path / "masks.xmp";
    // The arguments name the groups in a different order from the file's. Expected ids follow
    // neither the file nor its first correction: the mask group comes first, then the gradients,
    // the radial and the brush.
    const std::vector<std::string> argv = {
        "exiftool",
        "-q",
        "-o",
        file.string(),
        "-XMP-crs:Exposure2012=+0.25",
        "-XMP-crs:MaskGroupBasedCorrections=[{CorrectionName=Sky and range,CorrectionActive=True,"
        "LocalContrast2012=0.1,LocalHighlights2012=0.2,LocalShadows2012=0.3,LocalWhites2012=0.4,"
        "LocalBlacks2012=0.5,LocalClarity2012=0.6,LocalTexture=0.2,LocalDehaze=-0.1,LocalTemperature=0.3,"
        "LocalTint=-0.2,LocalSaturation=0.4,LocalHue=0.1,LocalSharpness=0.5,LocalLuminanceNoise=0.6,"
        "LocalMoire=0.7,LocalDefringe=0.8,LocalToningSaturation=0.9,LocalToningHue=400,"
        "CorrectionMasks=[{What=Mask/Image,MaskSubType=2},{What=Mask/Image,MaskSubType=1,MaskBlendMode=2,"
        "MaskInverted=true},{What=Mask/RangeMask,CorrectionRangeMask={Type=2,LumRange=0 0.25 0.75 1}},"
        "{What=Mask/RangeMask,CorrectionRangeMask={Type=1}},{What=Mask/Image,MaskSubType=3}]}]",
        "-XMP-crs:GradientBasedCorrections=[{CorrectionAmount=0.5,LocalExposure2012=0.5,"
        "CorrectionMasks=[{What=Mask/Gradient,ZeroX=0.5,ZeroY=0.8,FullX=0.5,FullY=0.2}]},"
        "{LocalExposure=0.25,LocalContrast=0.5,LocalClarity=-0.3,CorrectionMasks=[{What=Mask/Gradient}]}]",
        "-XMP-crs:CircularGradientBasedCorrections=[{CorrectionMasks=[{What=Mask/CircularGradient,Left=0.2,"
        "Right=0.6,Top=0.1,Bottom=0.9,Feather=75,Flipped=true}]}]",
        "-XMP-crs:PaintBasedCorrections=[{CorrectionMasks=[{What=Mask/Paint,MaskValue=1,Radius=0.05,Flow=0.5,"
        "CenterWeight=0.25,Dabs=[d 0.25 0.75,d 0.3 0.7]},{What=Mask/Paint,MaskBlendMode=1,MaskValue=0,"
        "Dabs=[e 0.5 0.5]},{What=Mask/Paint,Dabs=[d 0.35 0.65]},{What=Mask/Paint}]}]",
    };
    ASSERT_TRUE(meta::testing::run(argv).has_value());
    std::string text = foreign_test::text_of(file);
    // A depth-range mask by hand, as the first correction mask of the first correction in the text
    // (exiftool orders the groups by name: the radial one).
    const std::string anchor = "<crs:CorrectionMasks>\n      <rdf:Seq>\n";
    // find returns the first match, which is the radial group's list. The anchor includes
    // exiftool's line breaks and indentation, so a change in its layout shows up in the next check
    // and not as a misplaced mask.
    const auto at = text.find(anchor);
    ASSERT_NE(at, std::string::npos);
    // Inserted ahead of the existing item, the depth range becomes component 0 of the fourth mask
    // and the radial component 1; the refit at the end relies on that position.
    text.insert(
        at + anchor.size(),
        "<rdf:li rdf:parseType='Resource'><crs:What>Mask/RangeMask</crs:What><crs:CorrectionRangeMask "
        "rdf:parseType='Resource'><crs:Type>3</crs:Type><crs:DepthRange>0.1 0.2 0.6 0.9</crs:DepthRange>"
        "</crs:CorrectionRangeMask></rdf:li>\n");
    const auto packet = meta::parse_xmp(text);
    ASSERT_TRUE(packet.has_value()) << packet.error().message();

    const auto report =
        crs::to_partial_report(packet->props, &packet->values, crs::PhotoKind::Undecided, 1.5);
    // Most local adjustments are scaled by 100, so LocalContrast2012=0.1 gives 10. Exposure is
    // scaled by 4, and LocalToningHue is taken as degrees and held at 360. The gradient's start
    // comes from FullX and FullY and its end from ZeroX and ZeroY. In the brush, CenterWeight 0.25
    // becomes feather 25, and the third mask's stroke joins the first component even though a
    // subtracting one lies between them.
    const auto want = test_json::parse(R"({"light":{"exposure":0.25},"masks":[
      {"id":1,"name":"Sky and range","visible":true,"invert":false,"components":[
        {"op":"add","invert":false,"shape":{"kind":"sky"}},
        {"op":"intersect","invert":true,"shape":{"kind":"subject"}},
        {"op":"add","invert":false,"shape":{"kind":"luminanceRange","lo":0.3,"hi":0.5905764584655453,
          "lo_feather":0.3,"hi_feather":0.07609020820112133}}],
       "adjust":{"contrast":10,"highlights":20,"shadows":30,"whites":40,"blacks":50,"clarity":60,"texture":20,
         "dehaze":-10,"temp":30,"tint":-20,"saturation":40,"hue":10,"sharpness":50,"noise":60,"moire":70,
         "defringe":80,"color_sat":90,"color_hue":360,"amount":100}},
      {"id":2,"name":"Mask 2","visible":true,"invert":false,"components":[
        {"op":"add","invert":false,"shape":{"kind":"linear","start":{"x":0.5,"y":0.2},"end":{"x":0.5,"y":0.8}}}],
       "adjust":{"exposure":2,"amount":50}},
      {"id":3,"name":"Mask 3","visible":true,"invert":false,"components":[
        {"op":"add","invert":false,"shape":{"kind":"linear","start":{"x":0.5,"y":0},"end":{"x":0.5,"y":1}}}],
       "adjust":{"exposure":1,"contrast":50,"clarity":-30,"amount":100}},
      {"id":4,"name":"Mask 4","visible":true,"invert":false,"components":[
        {"op":"add","invert":false,"shape":{"kind":"depthRange","lo":0.2,"hi":0.6,"feather":0.1}},
        {"op":"add","invert":false,"shape":{"kind":"radial","center":{"x":0.4,"y":0.5},"rx":0.2,
          "ry":0.26666666666666666,"angle":0,"feather":75,"invert":true}}],
       "adjust":{"amount":100}},
      {"id":5,"name":"Mask 5","visible":true,"invert":false,"components":[
        {"op":"add","invert":false,"shape":{"kind":"brush","strokes":[
          {"points":[{"x":0.25,"y":0.75},{"x":0.3,"y":0.7}],"size":0.05,"feather":25,"flow":50,"density":100,
           "erase":false},
          {"points":[{"x":0.35,"y":0.65}],"size":0.03,"feather":50,"flow":100,"density":100,"erase":false}]}},
        {"op":"subtract","invert":false,"shape":{"kind":"brush","strokes":[
          {"points":[{"x":0.5,"y":0.5}],"size":0.03,"feather":50,"flow":100,"density":0,"erase":true}]}}],
       "adjust":{"amount":100}}]})");
    EXPECT_TRUE(near(report.patch, want)) << json::to_string(report.patch);
    // Masks that cannot be translated are listed one by one, while the others in the same
    // correction are kept.
    EXPECT_EQ(report.unmapped,
              (std::vector<std::string>{"Mask: AI mask (3)", "Mask: colour range", "Mask: empty brush"}));

    // The masks survive the merge into settings and the settings reader, ids as written.
    const auto merged = develop::merged(develop::DevelopSettings{}, report.patch);
    ASSERT_TRUE(merged.has_value()) << merged.error().to_string();
    // Needed before the indexing below, which reaches the fourth mask.
    ASSERT_EQ(merged->masks.size(), 5u);
    EXPECT_EQ(merged->masks[3].id, 4u);
    EXPECT_EQ(merged->masks[0].components.size(), 3u);
    EXPECT_EQ(merged->masks[3].components.size(), 2u);
    // The preset route is checked as well, since it also has to carry all five masks over.
    const auto applied = develop::presets::apply_partial(develop::DevelopSettings{}, report.patch, 1.0);
    EXPECT_EQ(applied.masks.size(), 5u);

    // The same radial refitted to a 1394 x 930 photo.
    auto refit = report.patch;
    crs_masks::refit_radials(refit, 1.5, 1394.0 / 930.0);
    // Index 3 is the radial correction, and component 1 is its radial shape, behind the inserted
    // depth range.
    const auto radial =
        foreign_test::at(refit.find("masks")->as_array()[3].find("components")->as_array()[1], "shape");
    // Both aspects are wider than high, so the width stays the longer side and rx does not change.
    EXPECT_NEAR(radial.find("rx")->as_f64(), 0.2, 1e-12);
    // Half the height is 0.4, and dividing it by the new aspect, about 1.4989, gives about 0.2669.
    EXPECT_NEAR(radial.find("ry")->as_f64(), 0.4 * 930.0 / 1394.0, 1e-12);
}

}  // namespace
}  // namespace vm::formats
