// Compact text, value tree, hashing and round trips of the develop settings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <develop/json.hpp>
#include <develop/schema.hpp>
#include <limits>

#include "random_settings.hpp"

namespace vm::develop {
namespace {

// The compact text of each default section, as the section descriptions quote it.
constexpr const char* kProfile = R"({"id":"vm.color","amount":100.0})";
// Member order is part of these texts, since they are compared byte for byte and feed the hash.
// Doubles keep a trailing .0 even when whole, and enum values are written as strings.
constexpr const char* kWb = R"({"mode":"asShot","temp":6500.0,"tint":0.0})";
constexpr const char* kLight =
    R"({"exposure":0.0,"contrast":0.0,"highlights":0.0,"shadows":0.0,"whites":0.0,"blacks":0.0})";
// JSON names use underscores where control keys use capitals: split_shadows here is
// curve.splitShadows in the control table. The two sets of names are not interchangeable.
constexpr const char* kCurve =
    R"({"highlights":0.0,"lights":0.0,"darks":0.0,"shadows":0.0,"split_shadows":25.0,"split_mid":50.0,)"
    R"("split_highlights":75.0,"master":[],"red":[],"green":[],"blue":[],"refine_saturation":100.0})";
constexpr const char* kColor = R"({"vibrance":0.0,"saturation":0.0})";
constexpr const char* kMixer =
    R"({"red":{"hue":0.0,"sat":0.0,"lum":0.0},"orange":{"hue":0.0,"sat":0.0,"lum":0.0},)"
    R"("yellow":{"hue":0.0,"sat":0.0,"lum":0.0},"green":{"hue":0.0,"sat":0.0,"lum":0.0},)"
    R"("aqua":{"hue":0.0,"sat":0.0,"lum":0.0},"blue":{"hue":0.0,"sat":0.0,"lum":0.0},)"
    R"("purple":{"hue":0.0,"sat":0.0,"lum":0.0},"magenta":{"hue":0.0,"sat":0.0,"lum":0.0}})";
constexpr const char* kBwMix =
    R"({"red":0.0,"orange":0.0,"yellow":0.0,"green":0.0,"aqua":0.0,"blue":0.0,"purple":0.0,"magenta":0.0})";
constexpr const char* kGrading =
    R"({"shadows":{"hue":0.0,"sat":0.0,"lum":0.0},"midtones":{"hue":0.0,"sat":0.0,"lum":0.0},)"
    R"("highlights":{"hue":0.0,"sat":0.0,"lum":0.0},"global":{"hue":0.0,"sat":0.0,"lum":0.0},)"
    R"("blending":50.0,"balance":0.0})";
constexpr const char* kEffects = R"({"texture":0.0,"clarity":0.0,"dehaze":0.0})";
constexpr const char* kVignette =
    R"({"amount":0.0,"midpoint":50.0,"roundness":0.0,"feather":50.0,"highlights":0.0,"style":"highlightPriority"})";
constexpr const char* kGrain = R"({"amount":0.0,"size":25.0,"roughness":50.0,"seed":0})";
constexpr const char* kDetail =
    R"({"sharpen_amount":0.0,"sharpen_radius":1.0,"sharpen_detail":25.0,"sharpen_masking":0.0,)"
    R"("nr_luminance":0.0,"nr_detail":50.0,"nr_contrast":0.0,"nr_color":0.0,"nr_color_detail":50.0,)"
    R"("nr_color_smoothness":50.0})";
constexpr const char* kOptics =
    R"({"remove_ca":false,"lens_profile":false,"profile_distortion":100.0,"profile_vignetting":100.0,)"
    R"("defringe_purple_amount":0.0,"defringe_purple_hue_lo":30.0,"defringe_purple_hue_hi":70.0,)"
    R"("defringe_green_amount":0.0,"defringe_green_hue_lo":40.0,"defringe_green_hue_hi":60.0,)"
    R"("distortion":0.0,"vignetting":0.0,"vignetting_midpoint":50.0,"ca_red":0.0,"ca_blue":0.0})";
constexpr const char* kGeometry =
    R"({"upright":"off","guides":[],"upright_transform":null,"vertical":0.0,"horizontal":0.0,"rotate":0.0,)"
    R"("aspect":0.0,"scale":100.0,"offset_x":0.0,"offset_y":0.0,"constrain_crop":false})";
constexpr const char* kCrop =
    R"({"geometry":{"rect":{"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},"angle":0.0},"aspect":null,"flip_h":false,"flip_v":false})";
constexpr const char* kLensBlur = R"({"enabled":false,"amount":0.0,"focal_distance":0.0,"focal_range":0.0})";
// denoise_on is missing because it is written only when false, while the other two flags are
// written at their default as well.
constexpr const char* kEnhance = R"({"denoise":0.0,"raw_details":false,"super_resolution":false})";
constexpr const char* kCalibration =
    R"({"shadows_tint":0.0,"red_hue":0.0,"red_sat":0.0,"green_hue":0.0,"green_sat":0.0,"blue_hue":0.0,"blue_sat":0.0})";

// Puts the section texts together in the order the writer uses. A new section has to be added at
// its place here, or the byte comparison fails.
std::string default_settings_text() {
    std::string t = "{";
    t += R"("version":1,"profile":)";
    t += kProfile;
    t += R"(,"treatment":"color","wb":)";
    t += kWb;
    // Naming std::pair in the first entry gives the list its element type, to which the bare
    // braces after it convert. With bare braces alone the type could not be deduced.
    for (auto [key, text] :
         {std::pair{"light", kLight}, {"curve", kCurve}, {"color", kColor}, {"mixer", kMixer}}) {
        // The section text goes in as an argument, so its own braces are not taken for
        // placeholders. Only the two pairs in the format string are.
        t += fmt::format(R"(,"{}":{})", key, text);
    }
    t += R"(,"point_colors":[])";
    for (auto [key, text] : {std::pair{"bw_mix", kBwMix},
                             {"grading", kGrading},
                             {"effects", kEffects},
                             {"vignette", kVignette},
                             {"grain", kGrain},
                             {"detail", kDetail},
                             {"optics", kOptics},
                             {"geometry", kGeometry},
                             {"crop", kCrop}}) {
        t += fmt::format(R"(,"{}":{})", key, text);
    }
    t += R"(,"orientation":"Normal","masks":[],"spots":[],"red_eye":[])";
    for (auto [key, text] :
         {std::pair{"lens_blur", kLensBlur}, {"enhance", kEnhance}, {"calibration", kCalibration}}) {
        t += fmt::format(R"(,"{}":{})", key, text);
    }
    t += R"(,"disabled_sections":[]})";
    return t;
}

TEST(CompactText, DefaultSectionsByteForByte) {
    const DevelopSettings d;
    // The left side is a std::string that owns the text made in the initializer, and it makes the
    // comparison below one of content, not of pointers.
    const std::pair<std::string, const char*> cases[] = {
        {json::to_compact(d.profile), kProfile},
        {json::to_compact(d.wb), kWb},
        {json::to_compact(d.light), kLight},
        {json::to_compact(d.curve), kCurve},
        {json::to_compact(d.color), kColor},
        {json::to_compact(d.mixer), kMixer},
        {json::to_compact(d.bw_mix), kBwMix},
        {json::to_compact(d.grading), kGrading},
        {json::to_compact(d.effects), kEffects},
        {json::to_compact(d.vignette), kVignette},
        {json::to_compact(d.grain), kGrain},
        {json::to_compact(d.detail), kDetail},
        {json::to_compact(d.optics), kOptics},
        {json::to_compact(d.geometry), kGeometry},
        {json::to_compact(d.crop), kCrop},
        {json::to_compact(d.lens_blur), kLensBlur},
        {json::to_compact(d.enhance), kEnhance},
        {json::to_compact(d.calibration), kCalibration},
        {json::to_compact(d.treatment), R"("color")"},
        {json::to_compact(PointColor{}),
         R"({"lum":0.5,"chroma":0.1,"hue":0.0,"hue_shift":0.0,"sat_shift":0.0,"lum_shift":0.0,"variance":0.0,)"
         R"("range":50.0,"hue_range":50.0,"sat_range":50.0,"lum_range":50.0})"},
        {json::to_compact(Spot{SpotMode::Remove, {{0.5, 0.5}}, 0.02, 50.0, 100.0, std::nullopt}),
         R"({"mode":"remove","points":[{"x":0.5,"y":0.5}],"size":0.02,"feather":50.0,"opacity":100.0,"source_offset":null})"},
        {json::to_compact(Mask{}),
         R"({"id":0,"name":"Mask 1","visible":true,"invert":false,"components":[],"adjust":{"temp":0.0,"tint":0.0,)"
         R"("exposure":0.0,"contrast":0.0,"highlights":0.0,"shadows":0.0,"whites":0.0,"blacks":0.0,"texture":0.0,)"
         R"("clarity":0.0,"dehaze":0.0,"hue":0.0,"saturation":0.0,"sharpness":0.0,"noise":0.0,"moire":0.0,)"
         R"("defringe":0.0,"color_hue":0.0,"color_sat":0.0,"amount":100.0}})"},
        {json::to_compact(BrushStroke{}),
         R"({"points":[],"size":0.03,"feather":50.0,"flow":100.0,"density":100.0,"erase":false,"auto_mask":false})"},
        {json::to_compact(MaskShape{shape::Sky{}}), R"({"kind":"sky"})"},
        {json::to_compact(MaskShape{shape::Object{}}), R"({"kind":"object","hint":[]})"},
        {json::to_compact(EmbeddedLens{}), R"({"warp":null,"vignette":null})"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// The three checks separate the causes of a failure: the text tests the writer, the last line
// tests the hash function on a fixed text, and hash64() ties the two together. A new field in the
// text or a changed default also needs a new hash constant.
TEST(CompactText, DefaultSettingsAndTheirHash) {
    const std::string expected = default_settings_text();
    EXPECT_EQ(to_compact(DevelopSettings{}), expected);
    // FNV-1a 64 of the text above, computed apart from this code.
    EXPECT_EQ(DevelopSettings{}.hash64(), 0xf45bd9f9ba38d57bULL);
    EXPECT_EQ(json::fnv1a64(expected), 0xf45bd9f9ba38d57bULL);
}

TEST(CompactText, OmissionsAndNumberForms) {
    Mask m;
    // Negative zero compares equal to 0.0, so it counts as the default and is left out, although
    // its text would differ.
    m.refine = -0.0;
    EXPECT_EQ(json::to_compact(m).find("refine"), std::string::npos);
    m.refine = 0.5;
    const std::string t = json::to_compact(m);
    EXPECT_TRUE(t.ends_with(R"(100.0},"refine":0.5})")) << t;

    shape::Object o;
    o.edge = -0.0;
    EXPECT_EQ(json::to_compact(MaskShape{o}), R"({"kind":"object","hint":[]})");
    o.edge = 0.5;
    // Large numbers switch to exponent form with a sign, 1e+16, and small ones below give 1e-6
    // without padding zeros.
    o.exclude = {{0.25, 1e16}};
    o.seg = SegMask{4, "eJw=", std::nullopt};
    // Six entries exceed the four that a read keeps, so the record read back below is compared
    // with a copy cut to four.
    o.detail.assign(6, SegMask{2, "", std::array<double, 4>{0, 0, 0.5, 1}});
    const std::string ot = json::to_compact(MaskShape{o});
    EXPECT_NE(
        ot.find(R"("exclude":[{"x":0.25,"y":1e+16}],"seg":{"side":4,"data":"eJw="},"detail":[{"side":2)"),
        std::string::npos);
    EXPECT_TRUE(ot.ends_with(R"(]}],"edge":0.5})")) << ot;
    EXPECT_EQ(json::from_text<MaskShape>(ot).value(), MaskShape{[&] {
                  shape::Object four = o;
                  four.detail.resize(4);
                  return four;
              }()})
        << "a read keeps four detail segmentations";

    Enhance e;
    e.denoise_on = false;
    EXPECT_EQ(json::to_compact(e),
              R"({"denoise":0.0,"denoise_on":false,"raw_details":false,"super_resolution":false})");

    MaskComponent c;
    c.shape = shape::Subject{};
    EXPECT_EQ(json::to_compact(c), R"({"op":"add","invert":false,"shape":{"kind":"subject"}})");
    // An optional name is left out while it has no value. Once set, it comes first in the object,
    // ahead of op.
    c.name = "";
    EXPECT_EQ(json::to_compact(c), R"({"name":"","op":"add","invert":false,"shape":{"kind":"subject"}})");

    WhiteBalance wb;
    wb.temp = 5000.0;
    wb.tint = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(json::to_compact(wb), R"({"mode":"asShot","temp":5000.0,"tint":null})");
    Profile p{"a\nb\x1b/é\"", 1e-6};
    EXPECT_EQ(json::to_compact(p), "{\"id\":\"a\\nb\\u001b/é\\\"\",\"amount\":1e-6}");
}

// The hash is taken over the text, not over the values. -0.0 and 0.0 are equal but print
// differently, so equal settings can have different hashes; NaN and infinity are both written as
// null, so different settings can share one. Equality of records and of hashes must not stand in
// for each other.
TEST(CompactText, HashTellsSignedZerosApartAndNaNFromInfinityNot) {
    DevelopSettings a;
    DevelopSettings b;
    EXPECT_EQ(a.hash64(), b.hash64());
    b.light.exposure = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_NE(a.hash64(), b.hash64());
    a.light.exposure = std::numeric_limits<double>::quiet_NaN();
    b.light.exposure = std::numeric_limits<double>::infinity();
    EXPECT_EQ(a.hash64(), b.hash64());
}

// The value tree sorts its keys, so bw_mix comes first and wb last, and light starts with blacks.
// The compact text starts with version and light with exposure, so the two printed forms are not
// the same bytes.
TEST(ValueTree, KeysInByteOrderAndNonFiniteAsNull) {
    DevelopSettings s;
    s.wb.tint = std::numeric_limits<double>::infinity();
    const std::string printed = json::to_string(to_json(s));
    EXPECT_TRUE(printed.starts_with(R"({"bw_mix":{"aqua":0.0,"blue":0.0,)")) << printed;
    EXPECT_NE(printed.find(R"("light":{"blacks":0.0,"contrast":0.0,"exposure":0.0,"highlights":0.0,)"),
              std::string::npos);
    EXPECT_TRUE(printed.ends_with(R"(},"wb":{"mode":"asShot","temp":6500.0,"tint":null}})")) << printed;
    // In the tree kind falls between end and start by sorting, whereas the compact text of a shape
    // puts it first.
    const json::Value shape = json::to_value(MaskShape{shape::Linear{{0, 1}, {2, 3}}});
    EXPECT_EQ(json::to_string(shape),
              R"({"end":{"x":2.0,"y":3.0},"kind":"linear","start":{"x":0.0,"y":1.0}})");
    // Integers stay integers in the tree.
    EXPECT_EQ(to_json(s).find("version")->kind(), json::Kind::U64);
}

// Random finite settings with every mask-shape kind survive every road and every sink.
TEST(RoundTrip, RandomSettingsOnAllRoads) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        // The settings come from the seed alone, so a failure that prints its seed can be
        // repeated.
        testing::RandomSettings gen(seed);
        const DevelopSettings s = gen.settings();
        // The round trip holds only for finite numbers. NaN or infinity would be written as null,
        // and NaN does not even equal itself.
        ASSERT_EQ(find_non_finite(s), std::nullopt);
        const std::string text = to_compact(s);

        auto t = from_text(text);
        ASSERT_TRUE(t) << t.error().to_string();
        EXPECT_EQ(*t, s) << "seed " << seed;
        // Comparing the text again goes further than the equality above, which would not notice a
        // 0.0 that came back as -0.0.
        EXPECT_EQ(to_compact(*t), text) << "seed " << seed;

        auto content = json::parse(text, json::ParseMode::Buffered);
        ASSERT_TRUE(content) << content.error().to_string();
        // from_buffered() is handed the parsed content by move, so content must not be used after
        // this.
        auto b = from_buffered(std::move(*content));
        ASSERT_TRUE(b) << b.error().to_string();
        EXPECT_EQ(*b, s) << "seed " << seed;

        const json::Value tree = to_json(s);
        auto v = from_json(tree);
        ASSERT_TRUE(v) << v.error().to_string();
        EXPECT_EQ(*v, s) << "seed " << seed;

        // The tree printed as text reads back too (keys in another order).
        auto printed = from_text(json::to_string(tree));
        ASSERT_TRUE(printed) << printed.error().to_string();
        EXPECT_EQ(*printed, s);

        EXPECT_EQ(s.hash64(), json::fnv1a64(text)) << "seed " << seed;
    }
}

// Damaged text never crashes a reader: a cut text always fails, and whatever a road accepts after
// random byte changes writes back to a text that reads as the same record.
TEST(RoundTrip, DamagedTextFailsCleanlyOrReadsConsistently) {
    testing::RandomSettings gen(7);
    const std::string text = to_compact(gen.settings());
    // Each cut is shorter than the whole text, so at least the closing brace is missing. The step
    // of 13 keeps the number of reads down.
    for (std::size_t n = 0; n < text.size(); n += 13) {
        EXPECT_FALSE(from_text(std::string_view(text).substr(0, n))) << n;
    }
    std::mt19937_64 rng(11);
    // The set favours JSON punctuation and number characters, which damage the structure, and adds
    // a control byte and one that is not valid in UTF-8. The terminating zero is kept out by the -
    // 1 below.
    const char bytes[] = "{}[],:\"0123456789-+.eE tnfa\x01\xff";
    int accepted = 0;
    for (int i = 0; i < 400; ++i) {
        std::string t = text;
        for (int k = 0; k < 3; ++k) t[rng() % t.size()] = bytes[rng() % (sizeof(bytes) - 1)];
        // Both roads read the same damaged text. The lambda names its return type because its two
        // return statements, a failure and a read result, need not have the same type.
        auto roads = {from_text(t), [&]() -> json::Result<DevelopSettings> {
                          auto c = json::parse(t, json::ParseMode::Buffered);
                          if (!c) return json::fail(c.error());
                          return from_buffered(std::move(*c));
                      }()};
        for (const auto& r : roads) {
            // Refusing damaged text is a correct outcome, so only accepted records are checked.
            // The counter makes sure that this loop does not pass without checking one.
            if (!r) continue;
            ++accepted;
            auto again = from_text(to_compact(*r));
            ASSERT_TRUE(again) << again.error().to_string();
            EXPECT_EQ(*again, *r);
        }
    }
    EXPECT_GT(accepted, 0) << "some changes (inside texts, digits) leave valid settings";
}

TEST(RoundTrip, StreamSinkWritesTheSameBytes) {
    testing::RandomSettings gen(99);
    const DevelopSettings s = gen.settings();
    std::string streamed;
    {
        json::StreamSink sink(
            [&](std::string_view bytes) -> json::Status {
                streamed.append(bytes);
                return {};
            },
            64);
        json::Writer<json::StreamSink> w(sink);
        json::write(w, s);
        // The flush has to come before the comparison, so that bytes the sink still holds reach
        // the callback. Its status also reports whether writing succeeded.
        ASSERT_TRUE(sink.flush());
    }
    EXPECT_EQ(streamed, to_compact(s));
}

// Texts that are not UTF-8 (a mask name with the byte 0xFF, a profile id in Latin-1) are written
// with U+FFFD in their place, so settings written anyway always read back, on every road.
TEST(RoundTrip, TextsThatAreNotUtf8AreWrittenSoThatTheyReadBack) {
    DevelopSettings s;
    s.profile.id = "Caf\xe9 Portrait";
    Mask m;
    m.id = 1;
    m.name = "bad \xff name";
    s.masks.push_back(m);
    const std::string text = to_compact(s);
    auto back = from_text(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->profile.id, "Caf\xEF\xBF\xBD Portrait");
    ASSERT_EQ(back->masks.size(), 1U);
    EXPECT_EQ(back->masks[0].name, "bad \xEF\xBF\xBD name");
    EXPECT_EQ(to_compact(*back), text);  // the replacement is stable
    // The hash of the settings read back matches the text, because the replaced characters are now
    // part of the strings themselves.
    EXPECT_EQ(back->hash64(), json::fnv1a64(text));
    auto tree = from_json(to_json(s));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->masks[0].name, "bad \xff name");  // a value tree holds the bytes as they are
    auto parsed = json::parse(text, json::ParseMode::Buffered);
    ASSERT_TRUE(parsed);
    auto buffered = from_buffered(std::move(*parsed));
    ASSERT_TRUE(buffered);
    EXPECT_TRUE(*buffered == *back);
}

// Each call starts from s and not from the previous result. Objects are merged key by key,
// anything else takes the place of the old value, and the outcome then has to read as valid
// settings.
TEST(Merge, PatchesMergeObjectsAndReplaceTheRest) {
    DevelopSettings s;
    s.light.contrast = 20.0;
    s.masks.resize(2);

    auto r = merged(s, json::parse(R"({"light":{"exposure":1}})").value());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->light.exposure, 1.0);
    EXPECT_EQ(r->light.contrast, 20.0);

    // Arrays are not merged by element: an empty one removes both masks.
    r = merged(s, json::parse(R"({"masks":[]})").value());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->masks.empty());

    // Null does not mean a return to the defaults. It replaces the whole light object, and the
    // reader then refuses it.
    r = merged(s, json::parse(R"({"light":null})").value());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid type: null, expected struct Light");

    r = merged(s, json::parse(R"({"unknown":{"a":1}})").value());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, s);

    // An array is read by position: 3 is the version and the object is the profile. Nothing of s
    // remains, so contrast 20 and the two masks are gone and the other fields have their defaults.
    r = merged(s, json::parse(R"([3,{"amount":50}])").value());
    ASSERT_TRUE(r);
    DevelopSettings expected;
    expected.version = 3;
    expected.profile.amount = 50.0;
    EXPECT_EQ(*r, expected) << "an array patch replaces the whole record";

    // Number types convert one way only: the integer 1 was accepted for exposure above, but 2.0 is
    // refused for an integer field even though it is whole.
    r = merged(s, json::parse(R"({"grain":{"seed":2.0}})").value());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid type: floating point `2.0`, expected u32");
}

}  // namespace
}  // namespace vm::develop
