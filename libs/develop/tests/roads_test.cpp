// One table over the three reading roads: JSON text (with positions), buffered content (document
// order, repeated keys kept) and value trees. Each row gives the outcome on every road: the compact
// text of what was read, or the error. An empty buffered outcome means "as on the text road,
// without the position"; an empty tree outcome means "as on the buffered road".
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <develop/json.hpp>
#include <develop/schema.hpp>
#include <string>

namespace vm::develop {
namespace {

// Names the C++ type a row is read as, since a table entry cannot carry a template argument. An
// enumerator added here needs its own case in read_as.
enum class Type {
    // Rows of this type show only what differs from the defaults: [7] gives {"version":7}, and an
    // ignored unknown key gives {}.
    Settings,
    // Both members are optional: an amount alone keeps the id vm.color, and an id alone keeps the
    // amount 100.
    Profile,
    // The mode is given as a string or as a one-key object whose value is null. With a temperature
    // alone it stays asShot.
    WhiteBalance,
    // Six numbers that may also come as a shorter array, the rest keeping their defaults. A
    // seventh is refused on each road, but in three different wordings.
    Light,
    // Curve points are read as objects or as pairs and keep their order; a point at 0.9 before one
    // at 0.1 is not sorted.
    Curve,
    // Four numbers for a colour of three fail. The text road stops at the extra element, column
    // 15, while the other roads know the whole array and report length 4.
    Mixer,
    // Three leading numbers are enough; the four range members then stay at 50.
    PointColor,
    // Keys match by exact case, so a wheel under "Global" counts as unknown and the real one keeps
    // its zeros.
    Grading,
    // The one-key form of the style accepts null as its value; a number there is refused even
    // though the name is valid.
    Vignette,
    // The seed must be written as an integer. Both 3.0 and 2e3 are refused as floating point, the
    // latter reported as 2000.0.
    Grain,
    // A single number sets the sharpening amount; the other nine members keep their defaults.
    Detail,
    // The optional denoise_on accepts null and is then left out of the written text, as
    // [30,null,true] shows.
    Enhance,
    // The enabled flag has to be a real boolean; 1 does not stand for true.
    LensBlur,
    // Several defaults are not zero, such as 100 for the profile strengths, so two flags alone
    // still give a full set of values.
    Optics,
    // A transform needs exactly nine numbers: eight fail for being too few, ten as an array that
    // is too long.
    Geometry,
    // The aspect is a pair of u32, so negative numbers and fractions are refused. The geometry may
    // be missing as a whole, but once given it needs its angle.
    Crop,
    // Both parts may be missing and are written as null. A part that is present must be complete:
    // a warp needs three planes, a vignette its center.
    EmbeddedLens,
    // An unknown mode name is reported before the value beside it is looked at. A missing source
    // offset is written as null.
    Spot,
    // Only the catchlight may be left off. The message for a short array still names seven
    // elements, the optional one included.
    RedEye,
    // In array form the points and size come first, and the remaining members may be left off.
    Stroke,
    // The side is required even when the data is there. The rectangle is optional and left out of
    // the text when unset.
    SegMask,
    // The kind may stand anywhere in the object, so the content is buffered until the object ends
    // and only then read as that shape. Errors in its members therefore name the closing brace:
    // for {"kind":"radial","rx":"1"} that is column 26. A one-element array such as ["sky"] works
    // as well.
    Shape,
    // Only the shape is required; the operation falls back to add, and a null name is left out of
    // the text.
    Component,
    // No member is required, but null does not stand for a missing one: a null name or refine is
    // an error.
    Mask,
    // The amount defaults to 100 and the other adjustments to 0. A key such as amount2 is unknown
    // and does not touch the amount.
    Adjust,
};

// Settings are shown by their top-level members that differ from the defaults ("{}": all default).
std::string render(const DevelopSettings& s) {
    // The tree comes from the same to_json as the defaults, and each of its top-level keys is
    // looked up there. A key written only for certain values would have no default to compare
    // with.
    const json::Value d = to_json(DevelopSettings{});
    json::Value diff = json::Value::object();
    const json::Value tree = to_json(s);
    for (const auto& [k, v] : tree.as_object()) {
        // A section with one changed value is shown whole, which is why a row that sets only the
        // exposure lists all six light members.
        if (!(*d.find(k) == v)) diff.set(k, v);
    }
    return json::to_string(diff);
}
// Taken for the types other than DevelopSettings, for which the plain overload is the better
// match. The compact text follows the declaration order of the members, whereas the settings
// difference above comes from a tree and lists them by key. The same Light therefore appears in
// two orders in the table.
template <class T>
std::string render(const T& r) {
    return json::to_compact(r);
}

template <class T>
std::string outcome(json::Result<T> r) {
    // The error prints its position only where it has one, so the same message can appear with and
    // without it.
    if (!r) return "error: " + r.error().to_string();
    return render(*r);
}

template <class T>
std::string read_on(json::Road road, const std::string& text) {
    // Text is read straight into the type, and an unknown value is skipped without being stored.
    // That is why {"x":[1e400]} reads as defaults here but fails as out of range on the other two
    // roads, which have to turn the number into a value first.
    if (road == json::Road::Text) return outcome(json::from_text<T>(text));
    // The parse mode has to match the road passed on below: buffered content keeps document order
    // and repeated keys, a tree has neither.
    auto parsed =
        json::parse(text, road == json::Road::Buffered ? json::ParseMode::Buffered : json::ParseMode::Tree);
    // Failures of the parser itself still carry a position, unlike the errors of from_value, which
    // no longer sees the text.
    if (!parsed) return "error: " + parsed.error().to_string();
    return outcome(json::from_value<T>(std::move(*parsed), road));
}

// Turns the run-time tag of a row into the template argument that picks the reader. Each case must
// name the type its rows were written for; a wrong one still compiles and shows only as failing
// rows.
std::string read_as(Type type, json::Road road, const std::string& text) {
    switch (type) {
        case Type::Settings:
            return read_on<DevelopSettings>(road, text);
        case Type::Profile:
            return read_on<Profile>(road, text);
        case Type::WhiteBalance:
            return read_on<WhiteBalance>(road, text);
        case Type::Light:
            return read_on<Light>(road, text);
        case Type::Curve:
            return read_on<ToneCurve>(road, text);
        case Type::Mixer:
            return read_on<Mixer>(road, text);
        case Type::PointColor:
            return read_on<PointColor>(road, text);
        case Type::Grading:
            return read_on<ColorGrading>(road, text);
        case Type::Vignette:
            return read_on<Vignette>(road, text);
        case Type::Grain:
            return read_on<Grain>(road, text);
        case Type::Detail:
            return read_on<Detail>(road, text);
        case Type::Enhance:
            return read_on<Enhance>(road, text);
        case Type::LensBlur:
            return read_on<LensBlur>(road, text);
        case Type::Optics:
            return read_on<Optics>(road, text);
        case Type::Geometry:
            return read_on<Geometry>(road, text);
        case Type::Crop:
            return read_on<Crop>(road, text);
        case Type::EmbeddedLens:
            return read_on<EmbeddedLens>(road, text);
        case Type::Spot:
            return read_on<Spot>(road, text);
        case Type::RedEye:
            return read_on<RedEye>(road, text);
        case Type::Stroke:
            return read_on<BrushStroke>(road, text);
        case Type::SegMask:
            return read_on<SegMask>(road, text);
        case Type::Shape:
            return read_on<MaskShape>(road, text);
        case Type::Component:
            return read_on<MaskComponent>(road, text);
        case Type::Mask:
            return read_on<Mask>(road, text);
        case Type::Adjust:
            return read_on<LocalAdjustments>(road, text);
    }
    // Reached only for a value outside the enumeration. The switch has no default, so a compiler
    // can warn when an enumerator lacks a case.
    return {};
}

std::string without_position(const std::string& s) {
    // Searches from the end because a message can quote the input, which might hold the same
    // words; the real position stands last.
    const std::size_t at = s.rfind(" at line ");
    // The column has to follow the line, or the match is not taken for a position.
    if (at == std::string::npos || s.find(" column ", at) == std::string::npos) return s;
    return s.substr(0, at);
}

// An empty string can serve as the mark for a fallback because no real outcome is empty: each is
// either JSON text or starts with "error: ". The last two members default to it, so a row may stop
// after the text outcome.
struct Row {
    Type type;
    std::string input;
    // Columns count from 1 and name the last character read: in {"wb":5 the 5 is column 7, and for
    // {"light":null} the error is at 13, the final l. Empty input gives column 0.
    std::string text;
    std::string buffered = {};
    std::string tree = {};
};

// Written just as the compact form writes it, without a rectangle, so the same string serves in a
// row's input and in its expected text.
const std::string kSeg = R"({"side":2,"data":"AA=="})";
// As many segmentations as a detail list keeps. The row using it adds 1 and "x" after them and
// expects both to be ignored, while a bad entry after a single segmentation is an error.
const std::string kSegs4 = kSeg + "," + kSeg + "," + kSeg + "," + kSeg;
// The result of reading {} as a mask. It has no refine member, because that one is left out of the
// text when it was not given.
const std::string kDefaultMask =
    R"({"id":0,"name":"Mask 1","visible":true,"invert":false,"components":[],"adjust":{"temp":0.0,"tint":0.0,)"
    R"("exposure":0.0,"contrast":0.0,"highlights":0.0,"shadows":0.0,"whites":0.0,"blacks":0.0,"texture":0.0,)"
    R"("clarity":0.0,"dehaze":0.0,"hue":0.0,"saturation":0.0,"sharpness":0.0,"noise":0.0,"moire":0.0,)"
    R"("defringe":0.0,"color_hue":0.0,"color_sat":0.0,"amount":100.0}})";
// Follows directly after the comma behind the contrast and closes the object, so a row spells out
// only the two members it sets.
const std::string kLightDefaultTail = R"("highlights":0.0,"shadows":0.0,"whites":0.0,"blacks":0.0})";
// Listed in the order of the variant, which is also how buffered content numbers the kinds: index
// 3 is colorRange and 7 is sky. Inserting a kind shifts the indexes after it, and with them the
// rows that use numbers.
const std::string kKinds =
    "one of `brush`, `linear`, `radial`, `colorRange`, `luminanceRange`, `depthRange`, `subject`, `sky`, "
    "`background`, `object`, `prompt`, `people`, `landscape`";

// Puts nested empty arrays under a key that no section uses. With 200 levels the parser gives up
// at column 132: five characters come before the first bracket, so that is the 127th array, or the
// 128th level with the object around it. The text road skips the unknown value and accepts it.
std::string deep_unknown(int levels) {
    return R"({"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}
// The default settings in array form, with `extra` elements appended.
std::string settings_array(const std::string& extra) {
    // The extra text has to bring its own leading comma. With ",1" the comma takes the place of
    // the closing bracket and the added element sits one column beyond the plain array's length,
    // which is how the row for 27 elements computes its column.
    std::string s = "[";
    // Buffered mode keeps the members in the order the struct writes them, which is the order the
    // array form is read in. A tree would sort them by key and put the values in the wrong slots.
    // The variable also keeps the object alive while the loop walks it.
    const json::Value members = json::parse(to_compact(DevelopSettings{}), json::ParseMode::Buffered).value();
    for (const auto& [key, v] : members.as_object()) {
        // Only the opening bracket is there before the first member, so that one gets no comma.
        if (s.size() > 1) s += ",";
        s += json::to_string(v);
    }
    return s + extra + "]";
}

// Built once, on the first call from the test, when the string constants above are initialised
// already. Parse errors keep their position on each road, so their rows have to spell out all
// three outcomes; the fallback would strip it. When a reader changes, the three outcomes of a row
// are best checked together, since an empty one follows the column before it.
const std::vector<Row>& rows() {
    static const std::vector<Row> r = {
        // Which error wins: text order on the text roads, key byte order in a tree.
        {Type::Settings, R"({"wb":5,"light":true})",
         "error: invalid type: integer `5`, expected struct WhiteBalance at line 1 column 7", "",
         "error: invalid type: boolean `true`, expected struct Light"},
        // Repeated keys: refused where text order is kept, the last one wins in a tree.
        {Type::Settings, R"({"light":{},"light":{}})", "error: duplicate field `light` at line 1 column 19",
         "", "{}"},
        {Type::Settings, R"({"effects":{"clarity":10,"clarity":20}})",
         "error: duplicate field `clarity` at line 1 column 34", "",
         R"({"effects":{"clarity":20.0,"dehaze":0.0,"texture":0.0}})"},
        {Type::Enhance, R"({"denoise_on":null,"denoise_on":true})",
         "error: duplicate field `denoise_on` at line 1 column 31", "",
         R"({"denoise":0.0,"denoise_on":true,"raw_details":false,"super_resolution":false})"},
        {Type::Settings, R"({"x":1,"x":2})", "{}"},
        // Over-long arrays.
        {Type::Light, "[0.5,10,0,0,0,0,7]", "error: trailing characters at line 1 column 17",
         "error: invalid length 7, expected 6 elements in sequence",
         "error: invalid length 7, expected fewer elements in array"},
        {Type::Light, "[0.5,10,0,0,0,0,]", "error: trailing comma at line 1 column 17",
         "error: trailing comma at line 1 column 17", "error: trailing comma at line 1 column 17"},
        {Type::Profile, R"(["vm.mono",50,1])", "error: trailing characters at line 1 column 15",
         "error: invalid length 3, expected 2 elements in sequence",
         "error: invalid length 3, expected fewer elements in array"},
        {Type::Settings, settings_array(""), "{}"},
        {Type::Settings, settings_array(",1"),
         fmt::format("error: trailing characters at line 1 column {}", settings_array("").size() + 1),
         "error: invalid length 27, expected 26 elements in sequence",
         "error: invalid length 27, expected fewer elements in array"},
        {Type::Crop, R"({"aspect":[3,2,1]})", "error: trailing characters at line 1 column 16",
         "error: invalid length 3, expected 2 elements in sequence",
         "error: invalid length 3, expected fewer elements in array"},
        {Type::Spot, R"({"points":[[0.5,0.5,1]]})", "error: trailing characters at line 1 column 21",
         "error: invalid length 3, expected 2 elements in sequence",
         "error: invalid length 3, expected fewer elements in array"},
        // Inside a mask shape the buffered rules hold on every road.
        {Type::Shape,
         R"({"kind":"radial","center":[0.5,0.5,1],"rx":1,"ry":1,"angle":0,"feather":0,"invert":false})",
         "error: invalid length 3, expected 2 elements in sequence at line 1 column 89"},
        {Type::Shape, R"({"kind":"object","hint":[],"seg":{"side":1,"data":"","rect":[0,0,1,1,1]}})",
         "error: invalid length 5, expected 4 elements in sequence at line 1 column 73"},
        // One-key enumeration objects.
        {Type::Settings, R"({"treatment":{"bw":null}})", R"({"treatment":"bw"})"},
        {Type::Settings, R"({"treatment":{"bw":{}}})",
         "error: invalid type: map, expected unit at line 1 column 20", R"({"treatment":"bw"})",
         "error: invalid type: map, expected unit"},
        {Type::Settings, R"({"treatment":{"bw":0}})",
         "error: invalid type: integer `0`, expected unit at line 1 column 20"},
        {Type::Settings, R"({"treatment":{}})", "error: expected value at line 1 column 15",
         "error: invalid value: map, expected map with a single key"},
        {Type::Settings, R"({"treatment":{"bw":null,"color":null}})",
         "error: expected value at line 1 column 24",
         "error: invalid value: map, expected map with a single key"},
        {Type::Settings, R"({"treatment":1})", "error: expected value at line 1 column 14",
         "error: invalid type: integer `1`, expected string or map"},
        {Type::Settings, R"({"treatment":"Color"})",
         "error: unknown variant `Color`, expected `color` or `bw` at line 1 column 20"},
        {Type::WhiteBalance, R"({"mode":"AsShot"})",
         "error: unknown variant `AsShot`, expected one of `asShot`, `auto`, `daylight`, `cloudy`, `shade`, "
         "`tungsten`, `fluorescent`, `flash`, `custom` at line 1 column 16"},
        {Type::WhiteBalance, R"({"mode":{"daylight":null}})",
         R"({"mode":"daylight","temp":6500.0,"tint":0.0})"},
        {Type::WhiteBalance, R"(["daylight"])", R"({"mode":"daylight","temp":6500.0,"tint":0.0})"},
        {Type::WhiteBalance, R"({"temp":5000})", R"({"mode":"asShot","temp":5000.0,"tint":0.0})"},
        {Type::Vignette, R"({"style":{"colorPriority":1}})",
         "error: invalid type: integer `1`, expected unit at line 1 column 27"},
        {Type::Vignette, R"({"style":"ColorPriority"})",
         "error: unknown variant `ColorPriority`, expected one of `highlightPriority`, `colorPriority`, "
         "`paintOverlay` at line 1 column 24"},
        {Type::Component, R"({"op":"Add","shape":{"kind":"sky"}})",
         "error: unknown variant `Add`, expected one of `add`, `subtract`, `intersect` at line 1 column 11"},
        {Type::Component, R"({"shape":{"kind":"sky"},"op":{"subtract":null}})",
         R"({"op":"subtract","invert":false,"shape":{"kind":"sky"}})"},
        // Numeric kind tags: a variant index in buffered content only.
        {Type::Shape, R"({"kind":3,"samples":[],"refine":5})",
         "error: invalid type: integer `3`, expected variant identifier at line 1 column 34",
         R"({"kind":"colorRange","samples":[],"refine":5.0})",
         "error: invalid type: integer `3`, expected variant identifier"},
        {Type::Shape, R"({"kind":13})",
         "error: invalid type: integer `13`, expected variant identifier at line 1 column 11",
         "error: invalid value: integer `13`, expected variant index 0 <= i < 13",
         "error: invalid type: integer `13`, expected variant identifier"},
        {Type::Shape, R"(["sky"])", R"({"kind":"sky"})"},
        {Type::Shape, R"([7])",
         "error: invalid type: integer `7`, expected variant identifier at line 1 column 3",
         R"({"kind":"sky"})", "error: invalid type: integer `7`, expected variant identifier"},
        {Type::Shape, R"({"kind":"sky","kind":"sky"})", "error: duplicate field `kind` at line 1 column 27",
         "", R"({"kind":"sky"})"},
        // Syntax and nesting.
        {Type::Settings, "", "error: EOF while parsing a value at line 1 column 0",
         "error: EOF while parsing a value at line 1 column 0",
         "error: EOF while parsing a value at line 1 column 0"},
        {Type::Settings, R"({"light":{"exposure":1,}})", "error: trailing comma at line 1 column 24",
         "error: trailing comma at line 1 column 24", "error: trailing comma at line 1 column 24"},
        {Type::Settings, deep_unknown(200), "{}", "error: recursion limit exceeded at line 1 column 132",
         "error: recursion limit exceeded at line 1 column 132"},
        {Type::Settings, R"({"x":[1e400]})", "{}", "error: number out of range at line 1 column 11",
         "error: number out of range at line 1 column 11"},
        {Type::Settings, R"({"light":{"exposure":1e400}})", "error: number out of range at line 1 column 26",
         "error: number out of range at line 1 column 26", "error: number out of range at line 1 column 26"},

        // The same on every road (the text road adds the position).
        {Type::Settings, "{}", "{}"},
        {Type::Settings, "[]", "{}"},
        {Type::Settings, "[7]", R"({"version":7})"},
        {Type::Settings, R"({"version":4294967295})", R"({"version":4294967295})"},
        {Type::Settings, R"({"version":4294967296})",
         "error: invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {Type::Settings, R"({"version":1.0})",
         "error: invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
        {Type::Settings, R"({"version":-1})",
         "error: invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {Type::Settings, R"({"Light":{"exposure":3},"wB":{}})", "{}"},
        {Type::Settings, R"({"li\u0067ht":{"exposure":0.25}})",
         R"({"light":{"blacks":0.0,"contrast":0.0,"exposure":0.25,"highlights":0.0,"shadows":0.0,"whites":0.0}})"},
        {Type::Settings, R"({"light":null})",
         "error: invalid type: null, expected struct Light at line 1 column 13"},
        {Type::Settings, R"({"point_colors":null})",
         "error: invalid type: null, expected a sequence at line 1 column 20"},
        {Type::Settings, R"({"point_colors":[{"hue_shift":20},{"lum":"x"}]})",
         "error: invalid type: string \"x\", expected f64 at line 1 column 44"},
        {Type::Settings, R"({"disabled_sections":[5]})",
         "error: invalid type: integer `5`, expected a string at line 1 column 23"},
        {Type::Settings, R"({"disabled_sections":["light","x","light"]})",
         R"({"disabled_sections":["light","x","light"]})"},
        {Type::Settings, R"({"light":{"exposure":9007199254740993}})",
         R"({"light":{"blacks":0.0,"contrast":0.0,"exposure":9007199254740992.0,"highlights":0.0,"shadows":0.0,"whites":0.0}})"},
        {Type::Settings, R"("x")",
         "error: invalid type: string \"x\", expected struct DevelopSettings at line 1 column 3"},
        {Type::Settings, "7",
         "error: invalid type: integer `7`, expected struct DevelopSettings at line 1 column 1"},
        {Type::Light, "[0.5,10]", R"({"exposure":0.5,"contrast":10.0,)" + kLightDefaultTail},
        {Type::Light, R"({"exposure":"1"})",
         "error: invalid type: string \"1\", expected f64 at line 1 column 15"},
        {Type::Light, R"({"exposure":null})", "error: invalid type: null, expected f64 at line 1 column 16"},
        {Type::Profile, R"({"amount":50})", R"({"id":"vm.color","amount":50.0})"},
        {Type::Profile, R"(["vm.mono"])", R"({"id":"vm.mono","amount":100.0})"},
        {Type::Curve, "[10,0,-5]",
         R"({"highlights":10.0,"lights":0.0,"darks":-5.0,"shadows":0.0,"split_shadows":25.0,"split_mid":50.0,)"
         R"("split_highlights":75.0,"master":[],"red":[],"green":[],"blue":[],"refine_saturation":100.0})"},
        {Type::Curve, R"({"red":null})",
         "error: invalid type: null, expected a sequence at line 1 column 11"},
        {Type::Curve, R"({"master":[{"x":0.9,"y":1},[0.1,0]]})",
         R"({"highlights":0.0,"lights":0.0,"darks":0.0,"shadows":0.0,"split_shadows":25.0,"split_mid":50.0,)"
         R"("split_highlights":75.0,"master":[{"x":0.9,"y":1.0},{"x":0.1,"y":0.0}],"red":[],"green":[],"blue":[],)"
         R"("refine_saturation":100.0})"},
        {Type::Mixer, R"({"red":[1,2,3,4]})", "error: trailing characters at line 1 column 15",
         "error: invalid length 4, expected 3 elements in sequence",
         "error: invalid length 4, expected fewer elements in array"},
        {Type::PointColor, "[0.7,0.05,120]",
         R"({"lum":0.7,"chroma":0.05,"hue":120.0,"hue_shift":0.0,"sat_shift":0.0,"lum_shift":0.0,"variance":0.0,)"
         R"("range":50.0,"hue_range":50.0,"sat_range":50.0,"lum_range":50.0})"},
        {Type::Grading, R"({"shadows":[200,30,-10],"Global":{"sat":9}})",
         R"({"shadows":{"hue":200.0,"sat":30.0,"lum":-10.0},"midtones":{"hue":0.0,"sat":0.0,"lum":0.0},)"
         R"("highlights":{"hue":0.0,"sat":0.0,"lum":0.0},"global":{"hue":0.0,"sat":0.0,"lum":0.0},)"
         R"("blending":50.0,"balance":0.0})"},
        {Type::Grading, R"({"global":"x"})",
         "error: invalid type: string \"x\", expected struct Wheel at line 1 column 13"},
        {Type::Grain, "[20,30,40,7]", R"({"amount":20.0,"size":30.0,"roughness":40.0,"seed":7})"},
        {Type::Grain, R"({"seed":3.0})",
         "error: invalid type: floating point `3.0`, expected u32 at line 1 column 11"},
        {Type::Grain, R"({"seed":2e3})",
         "error: invalid type: floating point `2000.0`, expected u32 at line 1 column 11"},
        {Type::Grain, R"({"seed":-1})",
         "error: invalid value: integer `-1`, expected u32 at line 1 column 10"},
        {Type::Detail, "[40]",
         R"({"sharpen_amount":40.0,"sharpen_radius":1.0,"sharpen_detail":25.0,"sharpen_masking":0.0,)"
         R"("nr_luminance":0.0,"nr_detail":50.0,"nr_contrast":0.0,"nr_color":0.0,"nr_color_detail":50.0,)"
         R"("nr_color_smoothness":50.0})"},
        {Type::Enhance, "[30,null,true]", R"({"denoise":30.0,"raw_details":true,"super_resolution":false})"},
        {Type::Enhance, R"({"denoise_on":1})",
         "error: invalid type: integer `1`, expected a boolean at line 1 column 15"},
        {Type::LensBlur, "[true,50]",
         R"({"enabled":true,"amount":50.0,"focal_distance":0.0,"focal_range":0.0})"},
        {Type::LensBlur, R"({"enabled":1})",
         "error: invalid type: integer `1`, expected a boolean at line 1 column 12"},
        {Type::Optics, "[true,true]",
         R"({"remove_ca":true,"lens_profile":true,"profile_distortion":100.0,"profile_vignetting":100.0,)"
         R"("defringe_purple_amount":0.0,"defringe_purple_hue_lo":30.0,"defringe_purple_hue_hi":70.0,)"
         R"("defringe_green_amount":0.0,"defringe_green_hue_lo":40.0,"defringe_green_hue_hi":60.0,)"
         R"("distortion":0.0,"vignetting":0.0,"vignetting_midpoint":50.0,"ca_red":0.0,"ca_blue":0.0})"},
        {Type::Geometry, R"(["auto",[],null,5.0])",
         R"({"upright":"auto","guides":[],"upright_transform":null,"vertical":5.0,"horizontal":0.0,"rotate":0.0,)"
         R"("aspect":0.0,"scale":100.0,"offset_x":0.0,"offset_y":0.0,"constrain_crop":false})"},
        {Type::Geometry, R"({"upright":null})", "error: expected value at line 1 column 12",
         "error: invalid type: null, expected string or map"},
        {Type::Geometry, R"({"guides":[[{"x":0,"y":0}]]})",
         "error: invalid length 1, expected a tuple of size 2 at line 1 column 26"},
        {Type::Crop, R"({"aspect":[3]})",
         "error: invalid length 1, expected a tuple of size 2 at line 1 column 13"},
        {Type::Crop, R"({"aspect":[-3,2]})",
         "error: invalid value: integer `-3`, expected u32 at line 1 column 13"},
        {Type::Crop, R"({"aspect":[1.5,1]})",
         "error: invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
        {Type::Crop, R"({"geometry":{"rect":[0,0,1,1]}})",
         "error: missing field `angle` at line 1 column 30"},
        {Type::Geometry, R"({"upright_transform":[1,2,3,4,5,6,7,8]})",
         "error: invalid length 8, expected an array of length 9 at line 1 column 38"},
        {Type::Geometry, R"({"upright_transform":[1,2,3,4,5,6,7,8,9,10]})",
         "error: trailing characters at line 1 column 41",
         "error: invalid length 10, expected 9 elements in sequence",
         "error: invalid length 10, expected fewer elements in array"},
        {Type::Crop, R"({"aspect":[3,2],"flip_h":true})",
         R"({"geometry":{"rect":{"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},"angle":0.0},"aspect":[3,2],"flip_h":true,"flip_v":false})"},
        {Type::EmbeddedLens, "{}", R"({"warp":null,"vignette":null})"},
        {Type::EmbeddedLens, R"({"warp":{"planes":[[0,0,0,0,0,0]],"center":{"x":0.5,"y":0.5},"radius":1}})",
         "error: invalid length 1, expected an array of length 3 at line 1 column 33"},
        {Type::EmbeddedLens, R"({"vignette":{"k":[1,2,3,4,5],"radius":1}})",
         "error: missing field `center` at line 1 column 40"},
        {Type::Spot, R"({"points":{}})", "error: invalid type: map, expected a sequence at line 1 column 11"},
        {Type::Spot, R"(["clone",[{"x":0.1,"y":0.2}]])",
         R"({"mode":"clone","points":[{"x":0.1,"y":0.2}],"size":0.02,"feather":50.0,"opacity":100.0,"source_offset":null})"},
        {Type::Spot, R"({"mode":{"wash":0}})",
         "error: unknown variant `wash`, expected one of `remove`, `heal`, `clone` at line 1 column 15"},
        {Type::Spot, R"({"mode":""})",
         "error: unknown variant ``, expected one of `remove`, `heal`, `clone` at line 1 column 10"},
        {Type::Spot, R"({"mode":"Heal"})",
         "error: unknown variant `Heal`, expected one of `remove`, `heal`, `clone` at line 1 column 14"},
        {Type::RedEye, R"({"center":{"x":0.4,"y":0.5},"rx":0.01,"ry":0.01,"pupil_size":50,"darken":50})",
         "error: missing field `pet` at line 1 column 76"},
        {Type::RedEye, R"([[0.4,0.5],0.01,0.01,50,50,true])",
         R"({"center":{"x":0.4,"y":0.5},"rx":0.01,"ry":0.01,"pupil_size":50.0,"darken":50.0,"pet":true,"catchlight":null})"},
        {Type::RedEye, R"([[0.4,0.5],0.01,0.01,50,50])",
         "error: invalid length 5, expected struct RedEye with 7 elements at line 1 column 27"},
        {Type::Stroke, R"([[],0.05])",
         R"({"points":[],"size":0.05,"feather":50.0,"flow":100.0,"density":100.0,"erase":false,"auto_mask":false})"},
        {Type::Stroke, R"({"erase":1})",
         "error: invalid type: integer `1`, expected a boolean at line 1 column 10"},
        {Type::SegMask, R"({"data":"x"})", "error: missing field `side` at line 1 column 12"},
        {Type::SegMask, "[1]",
         "error: invalid length 1, expected struct SegMask with 3 elements at line 1 column 3"},
        {Type::Mask, "{}", kDefaultMask},
        {Type::Mask, R"({"refine":null})", "error: invalid type: null, expected f64 at line 1 column 14"},
        {Type::Mask, R"({"name":null})", "error: invalid type: null, expected a string at line 1 column 12"},
        {Type::Mask, R"({"id":1.5})",
         "error: invalid type: floating point `1.5`, expected u32 at line 1 column 9"},
        {Type::Mask, R"({"components":[["n","subtract",true]]})",
         "error: invalid length 3, expected struct MaskComponent with 4 elements at line 1 column 36"},
        {Type::Component, R"({"op":"add"})", "error: missing field `shape` at line 1 column 12"},
        {Type::Component, R"({"name":null,"shape":{"kind":"sky"}})",
         R"({"op":"add","invert":false,"shape":{"kind":"sky"}})"},
        {Type::Adjust, R"({"exposure":1,"amount2":5})",
         R"({"temp":0.0,"tint":0.0,"exposure":1.0,"contrast":0.0,"highlights":0.0,"shadows":0.0,"whites":0.0,)"
         R"("blacks":0.0,"texture":0.0,"clarity":0.0,"dehaze":0.0,"hue":0.0,"saturation":0.0,"sharpness":0.0,)"
         R"("noise":0.0,"moire":0.0,"defringe":0.0,"color_hue":0.0,"color_sat":0.0,"amount":100.0})"},
        {Type::Shape, R"({"hint":[],"kind":"object"})", R"({"kind":"object","hint":[]})"},
        {Type::Shape, R"({"start":[0,0],"end":[1,1],"kind":"linear"})",
         R"({"kind":"linear","start":{"x":0.0,"y":0.0},"end":{"x":1.0,"y":1.0}})"},
        {Type::Shape, R"(["linear",{"x":0,"y":0}])",
         "error: invalid length 1, expected struct variant MaskShape::Linear with 2 elements at line 1 "
         "column 24"},
        {Type::Shape, R"(["brush"])",
         "error: invalid length 0, expected struct variant MaskShape::Brush with 1 element at line 1 column "
         "9"},
        {Type::Shape, R"(["brush",[],[]])",
         "error: invalid length 2, expected 1 element in sequence at line 1 column 15"},
        {Type::Shape, R"(["sky",1])",
         "error: invalid length 1, expected 0 elements in sequence at line 1 column 9"},
        {Type::Shape, R"({"kind":"sky","strokes":null})", R"({"kind":"sky"})"},
        {Type::Shape, "[]", "error: missing field `kind` at line 1 column 2"},
        {Type::Shape, R"({"Kind":"sky"})", "error: missing field `kind` at line 1 column 14"},
        {Type::Shape, R"({"kind":"Sky"})",
         "error: unknown variant `Sky`, expected " + kKinds + " at line 1 column 14"},
        {Type::Shape, R"("sky")",
         "error: invalid type: string \"sky\", expected internally tagged enum MaskShape at line 1 column 5"},
        {Type::Shape, R"({"kind":"radial","center":[0,0],"rx":1,"ry":1,"feather":0})",
         "error: missing field `angle` at line 1 column 58"},
        {Type::Shape, R"({"kind":"radial","rx":"1"})",
         "error: invalid type: string \"1\", expected f64 at line 1 column 26"},
        {Type::Shape, R"({"kind":"radial","rx":"1","angle":"2"})",
         "error: invalid type: string \"1\", expected f64 at line 1 column 38", "",
         "error: invalid type: string \"2\", expected f64"},
        {Type::Shape, R"({"kind":"luminanceRange","lo":0,"hi":1,"loFeather":0,"hiFeather":0})",
         "error: missing field `lo_feather` at line 1 column 67"},
        {Type::Shape, R"(["linear",[0,0],[1,1],5])",
         "error: invalid length 3, expected 2 elements in sequence at line 1 column 24"},
        {Type::Shape, R"({"kind":"people","person":4294967296,"parts":[]})",
         "error: invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
        {Type::Shape, R"({"kind":"colorRange","samples":[[1,2,3],[1,2]],"refine":0})",
         "error: invalid length 2, expected an array of length 3 at line 1 column 58"},
        {Type::Shape, R"({"kind":"prompt","text":""})", R"({"kind":"prompt","text":""})"},
        {Type::Shape, R"({"kind":"prompt"})", "error: missing field `text` at line 1 column 17"},
        {Type::Shape, R"({"kind":"prompt","text":"t","seg":null,"detail":[)" + kSegs4 + R"(,1,"x"]})",
         R"({"kind":"prompt","text":"t","detail":[)" + kSegs4 + "]}"},
        {Type::Shape, R"({"kind":"prompt","text":"t","detail":[)" + kSeg + R"(,1]})",
         "error: invalid type: integer `1`, expected struct SegMask at line 1 column 66"},
        {Type::Shape, R"({"kind":"object","hint":[],"detail":null})",
         "error: invalid type: null, expected a list of segmentations at line 1 column 41"},
        {Type::Shape, R"(["object",[]])", R"({"kind":"object","hint":[]})"},
        {Type::Shape, R"(["object",[],[],null,[],0,1])",
         "error: invalid length 6, expected 5 elements in sequence at line 1 column 28"},
    };
    return r;
}

// Reads each input once per road. The checks do not stop at a failure, so one run shows all rows
// that differ, each with its road and input.
TEST(ThreeRoads, Table) {
    for (const Row& row : rows()) {
        const std::string on_text = read_as(row.type, json::Road::Text, row.input);
        const std::string on_buffered = read_as(row.type, json::Road::Buffered, row.input);
        const std::string on_tree = read_as(row.type, json::Road::Tree, row.input);
        const std::string want_buffered = row.buffered.empty() ? without_position(row.text) : row.buffered;
        // The position is stripped here too, so a tree error that does carry one has to be written
        // out in its row. The repeated key shows the other use of an explicit entry: the tree
        // keeps the last value and expects {}.
        const std::string want_tree = row.tree.empty() ? without_position(want_buffered) : row.tree;
        EXPECT_EQ(on_text, row.text) << "text road: " << row.input;
        EXPECT_EQ(on_buffered, want_buffered) << "buffered road: " << row.input;
        EXPECT_EQ(on_tree, want_tree) << "tree road: " << row.input;
    }
}

}  // namespace
}  // namespace vm::develop
