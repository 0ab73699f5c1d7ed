// Records declared through the schema machinery, read on the three roads and written compactly,
// as a tree and hashed.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <json/schema.hpp>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace rec {

using namespace vm::json;

// Describes a few records, enumerations and a tagged variant to the JSON schema code, then checks
// how they are read, written, compared and hashed. The functions json_schema, json_enum and
// json_tagged stand beside the types in rec, where argument-dependent lookup finds them from a
// type_identity argument that carries no data. The table tests pass a text through read_roads,
// which parses it afresh for each road and keeps three messages to hold against a row. The writing
// tests start from sample_settings or from seeded random Settings and compare compact text, tree
// and hash. Tests share no mutable state.
struct Point {
    double x = 0, y = 0;
};
// Both fields are required, so `{"x":1}` and `[1]` fail, each with its own message: a missing
// field for the object, an invalid length for the array. The declared order also gives the
// positions in the array form, x first.
constexpr auto json_schema(std::type_identity<Point>) {
    return record<Point>("Point", field<&Point::x>("x").required(), field<&Point::y>("y").required());
}

struct Rect {
    double x = 0, y = 0, w = 1, h = 1;
};
// No field is required, so `{}` is a complete Rect and reads as the default 0, 0, 1, 1. The capped
// list test depends on this when it writes `"rect":{}`.
constexpr auto json_schema(std::type_identity<Rect>) {
    return record<Rect>("Rect", field<&Rect::x>("x"), field<&Rect::y>("y"), field<&Rect::w>("w"),
                        field<&Rect::h>("h"));
}

enum class Mode : std::uint8_t { AsShot, Auto, Custom };
constexpr auto json_enum(std::type_identity<Mode>) {
    // Names are matched to enumerators by position, so this list must follow the order of the
    // enum: "auto" is second and stands for the second enumerator. Matching is case-sensitive;
    // "Auto" is an unknown variant.
    return enum_names<Mode>({"asShot", "auto", "custom"});
}
enum class Treat : std::uint8_t { Color, Bw };
constexpr auto json_enum(std::type_identity<Treat>) {
    return enum_names<Treat>({"color", "bw"});
}
// A single-name enumeration, for the wording of the unknown-variant message, which differs for one
// name, two names and more.
enum class One : std::uint8_t { Only };
constexpr auto json_enum(std::type_identity<One>) {
    return enum_names<One>({"only"});
}

// The defaults 6500 and AsShot differ from zero or are easily told from the values in the tests,
// so a field that was not reached by the input can be recognised by its default.
struct Wb {
    Mode mode = Mode::AsShot;
    double temp = 6500;
    double tint = 0;
};
constexpr auto json_schema(std::type_identity<Wb>) {
    return record<Wb>("Wb", field<&Wb::mode>("mode"), field<&Wb::temp>("temp"), field<&Wb::tint>("tint"));
}

struct Light {
    double exposure = 0, contrast = 0;
};
constexpr auto json_schema(std::type_identity<Light>) {
    return record<Light>("Light", field<&Light::exposure>("exposure"), field<&Light::contrast>("contrast"));
}

struct Linear {
    Point start, end;
};
constexpr auto json_schema(std::type_identity<Linear>) {
    return record<Linear>("Linear", field<&Linear::start>("start").required(),
                          field<&Linear::end>("end").required());
}
// Has no fields: inside a Shape it is written as nothing but its tag, `{"kind":"sky"}`, and other
// keys in its object are passed over.
struct Sky {};
constexpr auto json_schema(std::type_identity<Sky>) {
    return record<Sky>("Sky");
}
struct Radial {
    Rect rect;
    double feather = 50;
    std::vector<Rect> detail;
};
constexpr auto json_schema(std::type_identity<Radial>) {
    // The cap of 2 bounds how many elements of detail are kept; later ones are not read as Rect,
    // so they may be of another kind. An element inside the cap must still be a valid Rect. The
    // expecting text is what the error shows when the value is not a list.
    return record<Radial>(
        "Radial", field<&Radial::rect>("rect").required(), field<&Radial::feather>("feather"),
        field<&Radial::detail>("detail", List<Record<Rect>>{.cap = 2, .expecting = "a list of rectangles"})
            .omit_if_empty());
}
using Shape = std::variant<Linear, Sky, Radial>;
}  // namespace rec

// json_tagged is looked up through the variant's alternatives, which live in namespace rec.
namespace rec {
// Both lists run parallel to the alternatives of the variant, so a new alternative needs an entry
// at the same place in each. The first list holds the words found under "kind"; the second holds
// the names used in length errors, such as "struct variant Shape::Linear with 2 elements", in
// place of the record's own name "Linear".
constexpr auto json_tagged(std::type_identity<Shape>) {
    return tagged<Shape>("Shape", "kind", {"linear", "sky", "radial"},
                         {"Shape::Linear", "Shape::Sky", "Shape::Radial"});
}

// Gathers one field of nearly every kind the schema code handles: integers of two widths, a float
// and doubles, an enumeration, nested records, lists, optionals, a fixed array, a tagged variant
// and a map. Each has a default, so an empty object is a valid Settings.
struct Settings {
    std::uint32_t version = 1;
    Treat treatment = Treat::Color;
    Wb wb;
    Light light;
    std::vector<Point> points;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> aspect;
    std::optional<std::string> note;
    std::array<double, 3> rgb{0, 0, 0};
    std::vector<Shape> shapes;
    std::map<std::string, std::string> names;
    float focal = 0;
    std::int8_t bias = 0;
};
// The order of the fields here is the order of the keys in the compact text, and hash64 is taken
// over that text. Moving, renaming or adding a field therefore changes the hashes of existing
// values, even though reading does not depend on key order.
constexpr auto json_schema(std::type_identity<Settings>) {
    return record<Settings>(
        "Settings", field<&Settings::version>("version"), field<&Settings::treatment>("treatment"),
        field<&Settings::wb>("wb"), field<&Settings::light>("light"), field<&Settings::points>("points"),
        field<&Settings::aspect>("aspect"), field<&Settings::note>("note").omit_if_none(),
        field<&Settings::rgb>("rgb"), field<&Settings::shapes>("shapes"), field<&Settings::names>("names"),
        field<&Settings::focal>("focal"), field<&Settings::bias>("bias"));
}

// A record whose middle field is defaulted in an object but required in the array form.
struct Entry {
    std::uint64_t id = 0;
    std::optional<std::uint32_t> group;
    bool best = false;
};
// `{"id":7}` is accepted and leaves group empty, but `[7]` is refused because position 1 must be
// present there; `[7,null]` satisfies it. The field best may be left off in both forms.
constexpr auto json_schema(std::type_identity<Entry>) {
    return record<Entry>("Entry", field<&Entry::id>("id").required(),
                         field<&Entry::group>("group").required_in_array(), field<&Entry::best>("best"));
}

// Pairs a record held through a shared pointer with a free JSON value that keeps whatever was
// under its key.
struct Holder {
    std::shared_ptr<const Wb> wb;
    Value extra;
};
constexpr auto json_schema(std::type_identity<Holder>) {
    return record<Holder>("Holder", field<&Holder::wb>("wb"), field<&Holder::extra>("extra"));
}
}  // namespace rec

namespace {

using namespace vm::json;
using rec::Point;
using rec::Rect;
using rec::Settings;

// Reads `text` as T on the three roads: T straight from the text, B from buffered content of the
// text, V from its value tree. Returns the error message (without position) or "ok".
template <class T>
struct Roads {
    std::string t, b, v;
};

// Drops the position, since the same fault has to compare equal whether the reader saw text or an
// already parsed value. Tests that care about positions call to_string on the error themselves.
template <class T>
std::string outcome(const Result<T>& r) {
    return r ? std::string("ok") : r.error().message;
}

// Every road starts again from the text, because from_value is handed its parsed value by move. On
// the two value roads a parse failure stands in for the reader's outcome: `{1:null}` never reaches
// the enumeration reader there, and the message comes from parse.
template <class T>
Roads<T> read_roads(std::string_view text) {
    Roads<T> out;
    out.t = outcome(from_text<T>(text));
    auto buffered = parse(text, ParseMode::Buffered);
    out.b =
        buffered ? outcome(from_value<T>(std::move(*buffered), Road::Buffered)) : buffered.error().message;
    auto tree = parse(text, ParseMode::Tree);
    out.v = tree ? outcome(from_value<T>(std::move(*tree), Road::Tree)) : tree.error().message;
    return out;
}

// The values are picked for what they do to the output. 0.1 + 0.2 needs 17 digits, -0.0 must keep
// its sign, 1e-7 and 1e16 switch to exponent form, and the note holds a tab and quotes that need
// escaping beside a character that does not. The names are given as red, blue and come out as
// blue, red, since the map sorts them.
Settings sample_settings() {
    Settings s;
    s.version = 3;
    s.treatment = rec::Treat::Bw;
    s.wb = {rec::Mode::Custom, 5000.5, -3};
    s.light = {0.1 + 0.2, -0.0};
    s.points = {{0, 0}, {0.25, 1e-7}};
    s.aspect = std::pair<std::uint32_t, std::uint32_t>{3, 2};
    s.note = "tab\there \"q\" \xc3\xa9";
    s.rgb = {1, 2.5, 1e16};
    s.shapes = {rec::Linear{{0, 0}, {1, 1}}, rec::Sky{}, rec::Radial{{0.1, 0.2, 0.3, 0.4}, 25, {{}}}};
    s.names = {{"red", "Urgent"}, {"blue", "Later"}};
    s.focal = 2.8f;
    s.bias = -7;
    return s;
}

TEST(JsonSchema, CompactTextInDeclarationOrderAndTreeInKeyOrder) {
    const Settings s = sample_settings();
    const std::string compact = to_compact(s);
    EXPECT_EQ(
        compact,
        "{\"version\":3,\"treatment\":\"bw\",\"wb\":{\"mode\":\"custom\",\"temp\":5000.5,\"tint\":-3.0},"
        "\"light\":{\"exposure\":0.30000000000000004,\"contrast\":-0.0},"
        "\"points\":[{\"x\":0.0,\"y\":0.0},{\"x\":0.25,\"y\":1e-7}],\"aspect\":[3,2],"
        "\"note\":\"tab\\there \\\"q\\\" \xc3\xa9\",\"rgb\":[1.0,2.5,1e+16],"
        "\"shapes\":[{\"kind\":\"linear\",\"start\":{\"x\":0.0,\"y\":0.0},\"end\":{\"x\":1.0,\"y\":1.0}},"
        "{\"kind\":\"sky\"},{\"kind\":\"radial\",\"rect\":{\"x\":0.1,\"y\":0.2,\"w\":0.3,\"h\":0.4},"
        "\"feather\":25.0,\"detail\":[{\"x\":0.0,\"y\":0.0,\"w\":1.0,\"h\":1.0}]}],"
        "\"names\":{\"blue\":\"Later\",\"red\":\"Urgent\"},\"focal\":2.8,\"bias\":-7}");
    // Pins the hash to the exact bytes of the compact text, so any change in number formatting,
    // key order or escaping shows up as a different hash.
    EXPECT_EQ(hash64(s), fnv1a64(compact));

    const Value tree = to_value(s);
    // Keys of the tree come out in byte order; the f32 field is widened to a double.
    EXPECT_EQ(
        to_string(tree).rfind("{\"aspect\":[3,2],\"bias\":-7,\"focal\":2.799999952316284,\"light\":", 0), 0u);
    EXPECT_EQ(to_string(*tree.find("wb")), "{\"mode\":\"custom\",\"temp\":5000.5,\"tint\":-3.0}");
    // Member for member the tree the written text reads back as (the f32 field set apart).
    Value read = *parse(compact);
    // The compact text says 2.8, which parses as the double 2.8, while the tree holds the float
    // widened to 2.799999952316284. Without copying that one member over, the two strings would
    // differ there.
    read.set("focal", tree.find("focal")->as_f64());
    EXPECT_EQ(to_string(tree), to_string(read));
}

TEST(JsonSchema, EveryRoadReadsBackWhatWasWritten) {
    const Settings s = sample_settings();
    const std::string compact = to_compact(s);
    auto t = from_text<Settings>(compact);
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_TRUE(equal(*t, s));
    auto b = from_value<Settings>(*parse(compact, ParseMode::Buffered), Road::Buffered);
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_TRUE(equal(*b, s));
    auto v = from_value<Settings>(to_value(s));
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_TRUE(equal(*v, s));
    // The indented form reads back too.
    auto i = from_text<Settings>(to_indented(s));
    ASSERT_TRUE(i) << i.error().to_string();
    EXPECT_TRUE(equal(*i, s));

    // Equality goes by numeric value, not by what is written: this copy has contrast 0.0 where the
    // sample has -0.0, so the two are equal although their compact texts, and the bytes hashed,
    // differ.
    Settings other = s;
    other.light.contrast = 0.0;  // -0.0 equals 0.0
    EXPECT_TRUE(equal(other, s));
    other.wb.tint = std::nan("");
    EXPECT_FALSE(equal(other, other));  // NaN equals nothing
}

TEST(JsonSchema, MissingKeysTakeDefaultsAndUnknownKeysAreSkipped) {
    // "Version" with a capital is just another unknown key, so version keeps its default 1 instead
    // of taking 9. The empty array passes because no field of Settings is required by position.
    for (std::string_view text : {std::string_view("{}"), std::string_view("[]"),
                                  std::string_view("{\"Version\":9,\"zz\":{\"a\":[1,{\"b\":null}]}}")}) {
        auto r = read_roads<Settings>(text);
        EXPECT_EQ(r.t, "ok") << text;
        EXPECT_EQ(r.b, "ok") << text;
        EXPECT_EQ(r.v, "ok") << text;
        auto s = from_text<Settings>(text);
        EXPECT_EQ(s->version, 1u);
        EXPECT_EQ(s->wb.temp, 6500);
        EXPECT_FALSE(s->aspect);
    }
    // A partial record in array form keeps the defaults of the fields it does not reach.
    auto wb = from_text<rec::Wb>("[\"auto\"]");
    ASSERT_TRUE(wb);
    EXPECT_EQ(wb->mode, rec::Mode::Auto);
    EXPECT_EQ(wb->temp, 6500);
    // Reverse key order reads the same record.
    EXPECT_TRUE(equal(*from_text<rec::Wb>("{\"tint\":2,\"temp\":1,\"mode\":\"auto\"}"),
                      rec::Wb{rec::Mode::Auto, 1, 2}));
}

// The documents the roads treat differently, and what they give.
TEST(JsonSchema, RoadDifferences) {
    struct Row {
        const char* name;
        std::string t, b, v;
        // Filled while the table is being built, so the reads have already happened when the loop
        // below compares them with the expected strings.
        Roads<Point> got;
    };
    // A tree has merged repeated keys before the record reader runs, so it cannot report the
    // duplicate. For `[1,2,3]` the text road has taken its two values and meets more input,
    // whereas the value roads know the full length, 3. A trailing comma is a syntax error and
    // gives the same message everywhere.
    const std::vector<Row> rows = {
        {"duplicate key", "duplicate field `x`", "duplicate field `x`", "ok",
         read_roads<Point>("{\"x\":1,\"y\":2,\"x\":3}")},
        {"array too long", "trailing characters", "invalid length 3, expected 2 elements in sequence",
         "invalid length 3, expected fewer elements in array", read_roads<Point>("[1,2,3]")},
        {"trailing comma", "trailing comma", "trailing comma", "trailing comma", read_roads<Point>("[1,2,]")},
        {"array too short", "invalid length 1, expected struct Point with 2 elements",
         "invalid length 1, expected struct Point with 2 elements",
         "invalid length 1, expected struct Point with 2 elements", read_roads<Point>("[1]")},
        {"missing key", "missing field `y`", "missing field `y`", "missing field `y`",
         read_roads<Point>("{\"x\":1}")},
        {"wrong kind", "invalid type: null, expected struct Point",
         "invalid type: null, expected struct Point", "invalid type: null, expected struct Point",
         read_roads<Point>("null")},
        // Which error wins: the first in text order, or the first in key order for a tree.
        {"first error", "invalid type: string \"a\", expected f64",
         "invalid type: string \"a\", expected f64", "invalid type: boolean `true`, expected f64",
         read_roads<Point>("{\"y\":\"a\",\"x\":true}")},
        // Values under unknown keys: the text road only checks their syntax and takes no nesting
        // levels; buffering and tree parsing read them whole.
        {"deep unknown value", "ok", "recursion limit exceeded", "recursion limit exceeded",
         read_roads<Point>("{\"x\":1,\"y\":2,\"deep\":" + std::string(200, '[') + std::string(200, ']') +
                           "}")},
        {"huge number under unknown key", "ok", "number out of range", "number out of range",
         read_roads<Point>("{\"x\":1,\"y\":2,\"z\":1e999}")},
        {"bad syntax under unknown key", "expected value", "expected value", "expected value",
         read_roads<Point>("{\"x\":1,\"y\":2,\"z\":[1,,2]}")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.got.t, row.t) << row.name;
        EXPECT_EQ(row.got.b, row.b) << row.name;
        EXPECT_EQ(row.got.v, row.v) << row.name;
    }
    // Repeated key on the tree road: the last value wins.
    EXPECT_EQ(from_value<Point>(*parse("{\"x\":1,\"y\":2,\"x\":3}"))->x, 3);
}

TEST(JsonSchema, EnumerationShapes) {
    struct Row {
        const char* text;
        std::string t, b, v;
    };
    const std::string unknown3 = "unknown variant `Auto`, expected one of `asShot`, `auto`, `custom`";
    // A word may come as a string or as an object with that one key and a null value. The text
    // road decides by the first character, so 3, null and an opening bracket all end in "expected
    // value"; the value roads already know the kind and name it. An empty object in place of null
    // passes as the unit on the buffered road and is refused on the other two.
    const std::vector<Row> rows = {
        {"\"auto\"", "ok", "ok", "ok"},
        {"{\"auto\":null}", "ok", "ok", "ok"},
        {"{\"auto\":{}}", "invalid type: map, expected unit", "ok", "invalid type: map, expected unit"},
        {"{\"auto\":1}", "invalid type: integer `1`, expected unit",
         "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
        {"{}", "expected value", "invalid value: map, expected map with a single key",
         "invalid value: map, expected map with a single key"},
        {"{\"auto\":null,\"custom\":null}", "expected value",
         "invalid value: map, expected map with a single key",
         "invalid value: map, expected map with a single key"},
        {"3", "expected value", "invalid type: integer `3`, expected string or map",
         "invalid type: integer `3`, expected string or map"},
        {"null", "expected value", "invalid type: null, expected string or map",
         "invalid type: null, expected string or map"},
        {"[\"auto\"]", "expected value", "invalid type: sequence, expected string or map",
         "invalid type: sequence, expected string or map"},
        {"\"Auto\"", unknown3, unknown3, unknown3},
        {"{\"Auto\":null}", unknown3, unknown3, unknown3},
        {"{1:null}", "key must be a string", "key must be a string", "key must be a string"},
    };
    for (const auto& row : rows) {
        auto r = read_roads<rec::Mode>(row.text);
        EXPECT_EQ(r.t, row.t) << row.text;
        EXPECT_EQ(r.b, row.b) << row.text;
        EXPECT_EQ(r.v, row.v) << row.text;
    }
    // Lists of names in the unknown-variant message: one, two, more.
    EXPECT_EQ(from_text<rec::One>("\"x\"").error().message, "unknown variant `x`, expected `only`");
    EXPECT_EQ(from_text<rec::Treat>("\"x\"").error().message,
              "unknown variant `x`, expected `color` or `bw`");
}

TEST(JsonSchema, NumbersByFieldWidth) {
    struct Row {
        const char* text;
        std::string u32, i8, f64;
    };
    // The rows sit on the edges of the widths: 4294967295 is the last u32 and 4294967296 the first
    // beyond it, and -129 is one below the i8 range. A whole number spelled with a point or
    // exponent is a wrong type, not a wrong value, because 1.0 and 1e3 arrive as floats. So does
    // 2^64, which no longer fits a 64-bit integer.
    const std::vector<Row> rows = {
        {"1", "ok", "ok", "ok"},
        {"1.0", "invalid type: floating point `1.0`, expected u32",
         "invalid type: floating point `1.0`, expected i8", "ok"},
        {"-1", "invalid value: integer `-1`, expected u32", "ok", "ok"},
        {"4294967295", "ok", "invalid value: integer `4294967295`, expected i8", "ok"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32",
         "invalid value: integer `4294967296`, expected i8", "ok"},
        {"-129", "invalid value: integer `-129`, expected u32", "invalid value: integer `-129`, expected i8",
         "ok"},
        {"1e3", "invalid type: floating point `1000.0`, expected u32",
         "invalid type: floating point `1000.0`, expected i8", "ok"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u32",
         "invalid type: floating point `1.8446744073709552e+19`, expected i8", "ok"},
        {"\"2\"", "invalid type: string \"2\", expected u32", "invalid type: string \"2\", expected i8",
         "invalid type: string \"2\", expected f64"},
        {"null", "invalid type: null, expected u32", "invalid type: null, expected i8",
         "invalid type: null, expected f64"},
        {"true", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i8",
         "invalid type: boolean `true`, expected f64"},
    };
    for (const auto& row : rows) {
        const auto u = read_roads<std::uint32_t>(row.text);
        const auto i = read_roads<std::int8_t>(row.text);
        const auto f = read_roads<double>(row.text);
        // These expectations hold for all three roads, so each row has one message per field type
        // and not one per road.
        for (const auto* got : {&u.t, &u.b, &u.v}) EXPECT_EQ(*got, row.u32) << row.text;
        for (const auto* got : {&i.t, &i.b, &i.v}) EXPECT_EQ(*got, row.i8) << row.text;
        for (const auto* got : {&f.t, &f.b, &f.v}) EXPECT_EQ(*got, row.f64) << row.text;
    }
    EXPECT_EQ(*from_text<double>("1"), 1.0);
    // This is 2^53 + 1, which a double cannot hold; it lies halfway between two doubles and rounds
    // to the even one, 9007199254740992. The next check expects the same rounding when the integer
    // comes from a value instead of text.
    EXPECT_EQ(*from_text<double>("9007199254740993"), 9007199254740992.0);
    EXPECT_EQ(*from_value<double>(Value(std::uint64_t{9007199254740993ULL})), 9007199254740992.0);
    EXPECT_EQ(*from_text<std::uint64_t>("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(*from_text<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // "-0" is a float: an integer field refuses it.
    EXPECT_EQ(from_text<std::uint32_t>("-0").error().message,
              "invalid type: floating point `-0.0`, expected u32");
    // A 32-bit field converts the text straight to its width; overflow is an error on the text road,
    // an infinity from a tree.
    EXPECT_EQ(*from_text<float>("0.1"), 0.1f);
    // The text lies a hair above 1 + 2^-24, the midpoint between 1 and the next float, so it must
    // round up. Going through a double first would lose the last digits, land on the midpoint and
    // round to the even neighbour, 1.0.
    EXPECT_EQ(*from_text<float>("1.00000005960464477539062500001"), 1.0000001192092896f);
    EXPECT_EQ(from_text<float>("1e39").error().message, "number out of range");
    EXPECT_EQ(*from_value<float>(Value(1e40)), std::numeric_limits<float>::infinity());
    EXPECT_EQ(from_text<double>("1e400").error().message, "number out of range");
    // Underflow is not an error, unlike overflow: the result is zero, and it keeps the sign of the
    // text.
    EXPECT_EQ(*from_text<double>("1e-400"), 0.0);
    EXPECT_TRUE(std::signbit(*from_text<double>("-1e-400")));
    // A non-finite float is written as null and cannot be read back into the float.
    EXPECT_EQ(to_compact(std::nan("")), "null");
    // Infinity takes the same path as NaN: it is written as null, which a plain double refuses.
    EXPECT_EQ(from_text<double>(to_compact(HUGE_VAL)).error().message, "invalid type: null, expected f64");
}

TEST(JsonSchema, ListsPairsFixedArraysAndOptionals) {
    struct Row {
        const char* text;
        std::string t, b, v;
    };
    // Fixed array of three doubles.
    const std::vector<Row> fixed = {
        {"[1,2,3]", "ok", "ok", "ok"},
        {"[1,2]", "invalid length 2, expected an array of length 3",
         "invalid length 2, expected an array of length 3",
         "invalid length 2, expected an array of length 3"},
        {"[1,2,3,4]", "trailing characters", "invalid length 4, expected 3 elements in sequence",
         "invalid length 4, expected fewer elements in array"},
        {"{}", "invalid type: map, expected an array of length 3",
         "invalid type: map, expected an array of length 3",
         "invalid type: map, expected an array of length 3"},
    };
    for (const auto& row : fixed) {
        auto r = read_roads<std::array<double, 3>>(row.text);
        EXPECT_EQ(r.t, row.t) << row.text;
        EXPECT_EQ(r.b, row.b) << row.text;
        EXPECT_EQ(r.v, row.v) << row.text;
    }
    using Aspect = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // Null gives an empty optional; anything else is read as the pair and must have exactly two
    // elements. "nulx" starts like null and so fails as a misspelt literal, before the pair is
    // considered.
    const std::vector<Row> pair = {
        {"null", "ok", "ok", "ok"},
        {"[3,2]", "ok", "ok", "ok"},
        {"[3]", "invalid length 1, expected a tuple of size 2",
         "invalid length 1, expected a tuple of size 2", "invalid length 1, expected a tuple of size 2"},
        {"[3,2,1]", "trailing characters", "invalid length 3, expected 2 elements in sequence",
         "invalid length 3, expected fewer elements in array"},
        {"\"3:2\"", "invalid type: string \"3:2\", expected a tuple of size 2",
         "invalid type: string \"3:2\", expected a tuple of size 2",
         "invalid type: string \"3:2\", expected a tuple of size 2"},
        {"nulx", "expected ident", "expected ident", "expected ident"},
    };
    for (const auto& row : pair) {
        auto r = read_roads<Aspect>(row.text);
        EXPECT_EQ(r.t, row.t) << row.text;
        EXPECT_EQ(r.b, row.b) << row.text;
        EXPECT_EQ(r.v, row.v) << row.text;
    }
    // The first star opens the Result and the second the optional. In the check after this one a
    // single star is used, since the read succeeds and it is the optional that is empty.
    EXPECT_EQ(**from_text<Aspect>("[3,2]"), (std::pair<std::uint32_t, std::uint32_t>{3, 2}));
    EXPECT_FALSE(*from_text<Aspect>("null"));

    // A list fails as a whole with its first bad element's message.
    EXPECT_EQ(from_text<std::vector<Point>>("[{\"x\":1,\"y\":2},{\"x\":1}]").error().message,
              "missing field `y`");
    EXPECT_EQ(from_text<std::vector<Point>>("{}").error().message, "invalid type: map, expected a sequence");
    // Unlike a capped list, a plain list reads every element, so the 1 behind a good string fails
    // the whole read.
    EXPECT_EQ(from_text<std::vector<std::string>>("[\"a\",1]").error().message,
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(from_text<std::vector<std::string>>("null").error().message,
              "invalid type: null, expected a sequence");
}

TEST(JsonSchema, CappedListKeepsTheFirstElementsAndPassesOverTheRest) {
    // The 7 and the "x" are not rectangles, but they stand at positions 2 and 3, beyond the cap,
    // and are passed over. Further down, a 5 at position 1 is still inside the cap and fails.
    const char* text = "{\"kind\":\"radial\",\"rect\":{},\"detail\":[{\"w\":2},{\"w\":3},7,\"x\"]}";
    auto r = read_roads<rec::Shape>(text);
    EXPECT_EQ(r.t, "ok");
    EXPECT_EQ(r.b, "ok");
    EXPECT_EQ(r.v, "ok");
    auto s = from_text<rec::Shape>(text);
    ASSERT_TRUE(s);
    const auto& radial = std::get<rec::Radial>(*s);
    ASSERT_EQ(radial.detail.size(), 2u);
    EXPECT_EQ(radial.detail[1].w, 3);
    EXPECT_EQ(
        from_text<rec::Shape>("{\"kind\":\"radial\",\"rect\":{},\"detail\":[{\"w\":2},5]}").error().message,
        "invalid type: integer `5`, expected struct Rect");
    EXPECT_EQ(from_text<rec::Shape>("{\"kind\":\"radial\",\"rect\":{},\"detail\":null}").error().message,
              "invalid type: null, expected a list of rectangles");
}

TEST(JsonSchema, TaggedRecords) {
    struct Row {
        const char* text;
        std::string t, b, v;
    };
    const std::string all = "unknown variant `ring`, expected one of `linear`, `sky`, `radial`";
    // The tag may come last in an object, as in the first row; in the array form it is element 0
    // and is not counted, so `["linear",[0,0]]` has length 1. The buffered road also takes an
    // integer as the index of the alternative: 1 selects sky, which passes over start and end as
    // unknown keys, and 3 is outside 0 to 2. The other two roads refuse an integer tag.
    const std::vector<Row> rows = {
        {"{\"start\":{\"x\":0,\"y\":0},\"end\":[1,1],\"kind\":\"linear\"}", "ok", "ok", "ok"},
        {"[\"linear\",[0,0],[1,1]]", "ok", "ok", "ok"},
        {"{\"kind\":\"sky\",\"extra\":[1,2]}", "ok", "ok", "ok"},
        {"{\"start\":[0,0]}", "missing field `kind`", "missing field `kind`", "missing field `kind`"},
        {"[]", "missing field `kind`", "missing field `kind`", "missing field `kind`"},
        {"{\"kind\":\"ring\"}", all, all, all},
        {"{\"kind\":1,\"start\":[0,0],\"end\":[0,0]}",
         "invalid type: integer `1`, expected variant identifier", "ok",
         "invalid type: integer `1`, expected variant identifier"},
        {"{\"kind\":3}", "invalid type: integer `3`, expected variant identifier",
         "invalid value: integer `3`, expected variant index 0 <= i < 3",
         "invalid type: integer `3`, expected variant identifier"},
        {"{\"kind\":\"linear\",\"start\":[0,0]}", "missing field `end`", "missing field `end`",
         "missing field `end`"},
        {"[\"linear\",[0,0]]", "invalid length 1, expected struct variant Shape::Linear with 2 elements",
         "invalid length 1, expected struct variant Shape::Linear with 2 elements",
         "invalid length 1, expected struct variant Shape::Linear with 2 elements"},
        // Inside a tagged body every road follows the buffered rules.
        {"[\"linear\",[0,0],[1,1],[2,2]]", "invalid length 3, expected 2 elements in sequence",
         "invalid length 3, expected 2 elements in sequence",
         "invalid length 3, expected 2 elements in sequence"},
        {"{\"kind\":\"linear\",\"start\":[0,0,1],\"end\":[0,0]}",
         "invalid length 3, expected 2 elements in sequence",
         "invalid length 3, expected 2 elements in sequence",
         "invalid length 3, expected 2 elements in sequence"},
        {"\"sky\"", "invalid type: string \"sky\", expected internally tagged enum Shape",
         "invalid type: string \"sky\", expected internally tagged enum Shape",
         "invalid type: string \"sky\", expected internally tagged enum Shape"},
    };
    for (const auto& row : rows) {
        auto r = read_roads<rec::Shape>(row.text);
        EXPECT_EQ(r.t, row.t) << row.text;
        EXPECT_EQ(r.b, row.b) << row.text;
        EXPECT_EQ(r.v, row.v) << row.text;
    }
    // The two points may use different forms in one document: start is an array here and end an
    // object.
    auto lin = from_text<rec::Shape>("[\"linear\",[0,0],{\"x\":1,\"y\":2}]");
    ASSERT_TRUE(lin);
    EXPECT_EQ(std::get<rec::Linear>(*lin).end.y, 2);
    // An error inside a tagged body read from text carries the position after the collected value.
    auto e = from_text<std::vector<rec::Shape>>("[{\"kind\":\"ring\"}, 5]");
    ASSERT_FALSE(e);
    // Column 16 is the closing brace of the first element, not the place of "ring", which ends at
    // column 15. The 5 after it is not a Shape either, but the list has already stopped at the
    // first error.
    EXPECT_EQ(e.error().to_string(), all + " at line 1 column 16");
}

TEST(JsonSchema, ArrayFormRequiredOnlyInArrays) {
    auto r = from_text<rec::Entry>("{\"id\":7}");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->group);
    // The 3 in the message counts the declared fields, not the required ones; two elements would
    // be enough.
    EXPECT_EQ(from_text<rec::Entry>("[7]").error().message,
              "invalid length 1, expected struct Entry with 3 elements");
    EXPECT_EQ(from_text<rec::Entry>("[]").error().message,
              "invalid length 0, expected struct Entry with 3 elements");
    auto a = from_text<rec::Entry>("[7,null]");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->best);
    EXPECT_EQ(from_text<rec::Entry>("{\"group\":1}").error().message, "missing field `id`");
}

TEST(JsonSchema, MapsSharedRecordsAndFreeValues) {
    using Names = std::map<std::string, std::string>;
    // Repeated keys in a map are no error even on the text road, where a record would report a
    // duplicate field; the last value replaces the earlier one.
    auto m = from_text<Names>("{\"red\":\"a\",\"blue\":\"b\",\"red\":\"c\"}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->at("red"), "c");
    EXPECT_EQ(to_compact(*m), "{\"blue\":\"b\",\"red\":\"c\"}");
    EXPECT_EQ(from_text<Names>("[]").error().message, "invalid type: sequence, expected a map");

    // The keys under extra are given as b, a and written back as a, b. Its numbers keep their
    // kind, 1 as an integer and 2.0 as a float, while the 5 for temp becomes 5.0 because that
    // field is a double.
    auto h = from_text<rec::Holder>("{\"wb\":{\"temp\":5},\"extra\":{\"b\":[1,2.0],\"a\":null}}");
    ASSERT_TRUE(h) << h.error().to_string();
    ASSERT_TRUE(h->wb);
    EXPECT_EQ(h->wb->temp, 5);
    EXPECT_EQ(
        to_compact(*h),
        "{\"wb\":{\"mode\":\"asShot\",\"temp\":5.0,\"tint\":0.0},\"extra\":{\"a\":null,\"b\":[1,2.0]}}");
    rec::Holder copy = *h;
    // Gives the copy its own Wb with the same content, so that equality has to look through the
    // pointer; comparing addresses would make the two differ.
    copy.wb = std::make_shared<const rec::Wb>(*h->wb);
    EXPECT_TRUE(equal(copy, *h));
}

TEST(JsonSchema, WriteLeavingOutOneKeyAndErrorPositions) {
    const rec::Wb wb{rec::Mode::Auto, 1, 2};
    std::string out;
    BufferSink sink(out);
    Writer w(sink);
    // The comma follows the members really written, so leaving out the middle key gives no doubled
    // or dangling comma.
    write_except(w, wb, "temp");
    EXPECT_EQ(out, "{\"mode\":\"auto\",\"tint\":2.0}");

    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"{\"x\":1,\"x\":2}", "duplicate field `x` at line 1 column 10"},
        {"{\"x\":1}", "missing field `y` at line 1 column 7"},
        {"{\"x\":null,\"y\":1}", "invalid type: null, expected f64 at line 1 column 9"},
        {"{\"x\":1,\n \"y\":[1]}", "invalid type: sequence, expected f64 at line 2 column 6"},
        {"[1]", "invalid length 1, expected struct Point with 2 elements at line 1 column 3"},
        {"[1,2,3]", "trailing characters at line 1 column 6"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(from_text<Point>(row.text).error().to_string(), row.error) << row.text;
    EXPECT_EQ(from_text<Settings>("{\"light\":{},\"light\":{}}").error().to_string(),
              "duplicate field `light` at line 1 column 19");
    // Null does not count as an absent key: leaving light out gives the defaults, whereas null is
    // a wrong type for a record.
    EXPECT_EQ(from_text<Settings>("{\"light\":null}").error().to_string(),
              "invalid type: null, expected struct Light at line 1 column 13");
}

}  // namespace

namespace {

// Random records survive every road bit for bit, and the hash sink sees the same bytes as the buffer.
TEST(JsonSchema, RandomRecordsRoundTripOnEveryRoad) {
    // The fixed seed makes each run draw the same records, so a failure can be repeated.
    std::mt19937_64 rng(42);
    // Draws from four kinds of double: raw bit patterns, which include subnormals, infinities and
    // NaN; multiples of 1/64 from -15625 to 15625; powers of two with exponents from -1000 to 999;
    // and zeros of both signs. The cast to a signed type in the second case comes before the
    // subtraction, which would otherwise wrap around for small draws.
    auto any_double = [&] {
        switch (rng() % 4) {
            case 0:
                return std::bit_cast<double>(rng());
            case 1:
                return static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 64;
            case 2:
                return (rng() % 2 ? -1.0 : 1.0) * std::ldexp(1.0, static_cast<int>(rng() % 2000) - 1000);
            default:
                return rng() % 2 ? -0.0 : 0.0;
        }
    };
    // Draws again until the number is finite, because NaN and infinities are written as null and
    // could not be read back.
    auto finite = [&] {
        double d = any_double();
        while (!std::isfinite(d)) d = any_double();
        return d;
    };
    auto text = [&] {
        std::string s;
        // Four bytes per piece hold at most three bytes of text and the terminator, which the euro
        // sign uses up. The modulus in the loop below must stay equal to the number of pieces, 10.
        const char pieces[][4] = {"a",    "\"", "\\",       "\n",           "\x01",
                                  "\x7f", "/",  "\xc3\xa9", "\xe2\x82\xac", " "};
        for (std::size_t n = rng() % 8; n > 0; --n) s += pieces[rng() % 10];
        return s;
    };
    for (int iter = 0; iter < 300; ++iter) {
        Settings s;
        s.version = static_cast<std::uint32_t>(rng());
        s.treatment = static_cast<rec::Treat>(rng() % 2);
        s.wb = {static_cast<rec::Mode>(rng() % 3), finite(), finite()};
        s.light = {finite(), finite()};
        for (std::size_t n = rng() % 4; n > 0; --n) s.points.push_back({finite(), finite()});
        if (rng() % 2)
            s.aspect = std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(rng()), 7};
        if (rng() % 2) s.note = text();
        s.rgb = {finite(), finite(), finite()};
        for (std::size_t n = rng() % 4; n > 0; --n) {
            switch (rng() % 3) {
                case 0:
                    s.shapes.push_back(rec::Linear{{finite(), finite()}, {finite(), finite()}});
                    break;
                case 1:
                    s.shapes.push_back(rec::Sky{});
                    break;
                default:
                    s.shapes.push_back(rec::Radial{{finite(), finite(), finite(), finite()}, finite(), {}});
            }
        }
        // A drawn key may be empty or may repeat an earlier one, in which case it overwrites that
        // entry, so the map can hold fewer names than n.
        for (std::size_t n = rng() % 3; n > 0; --n) s.names[text()] = text();
        s.focal = static_cast<float>(finite());
        // A finite double such as 2^500 is far beyond the float range, and an infinite focal would
        // be written as null and refused on reading, so 1.5 takes its place.
        if (!std::isfinite(s.focal)) s.focal = 1.5f;
        s.bias = static_cast<std::int8_t>(rng());

        const std::string compact = to_compact(s);
        // Checks on each record that hashing directly gives the same result as building the text
        // and hashing that.
        ASSERT_EQ(hash64(s), fnv1a64(compact));
        auto t = from_text<Settings>(compact);
        ASSERT_TRUE(t) << t.error().to_string() << "\n" << compact;
        ASSERT_TRUE(equal(*t, s)) << compact;
        // Stricter than the equality above, which lets 0.0 pass for -0.0; the texts differ in that
        // case.
        ASSERT_EQ(to_compact(*t), compact);  // -0.0 stays -0.0 and every float keeps its bits
        auto b = from_value<Settings>(*parse(compact, ParseMode::Buffered), Road::Buffered);
        ASSERT_TRUE(b) << b.error().to_string();
        ASSERT_EQ(to_compact(*b), compact);
        // Takes the longest way round: record, tree, text, tree and back. The float field is
        // written as its widened double on this path, and narrowing it again must give the same
        // float, or the compact text would change.
        auto v = from_value<Settings>(*parse(to_string(to_value(s))));
        ASSERT_TRUE(v) << v.error().to_string();
        ASSERT_EQ(to_compact(*v), compact);
    }
}

}  // namespace
