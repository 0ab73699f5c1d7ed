#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <geom/json.hpp>
#include <json/value.hpp>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::geom {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace json_test {
namespace {

using Guides = std::vector<std::pair<Point, Point>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- reading on the three roads ----------------------------------------------------------------

enum RoadId { kText, kBuffered, kTree };
constexpr const char* kRoadNames[] = {"text", "buffered", "tree"};

template <class T>
json::Result<T> read_on(RoadId road, std::string_view doc) {
    if (road == kText) return json::from_text<T>(doc);
    auto v = json::parse(doc, road == kBuffered ? json::ParseMode::Buffered : json::ParseMode::Tree);
    if (!v) return json::fail(std::move(v).error());
    return json::from_value<T>(std::move(*v), road == kBuffered ? json::Road::Buffered : json::Road::Tree);
}

// Expected outcome on one road: a message, or success (empty text).
struct Outcome {
    std::string message;  // empty: reads successfully
};

template <class T>
void expect_outcomes(std::string_view doc, const Outcome (&per_road)[3]) {
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(std::string(kRoadNames[r]) + " road: " + std::string(doc));
        const auto got = read_on<T>(static_cast<RoadId>(r), doc);
        if (per_road[r].message.empty()) {
            EXPECT_TRUE(got.has_value()) << got.error().to_string();
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, per_road[r].message);
            EXPECT_EQ(got.error().has_position(), r == kText) << got.error().to_string();
        }
    }
}

template <class T>
void expect_all_roads(std::string_view doc, const std::string& message) {
    const Outcome same[3] = {{message}, {message}, {message}};
    expect_outcomes<T>(doc, same);
}

template <class T>
void expect_reads(std::string_view doc, const T& want) {
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(std::string(kRoadNames[r]) + " road: " + std::string(doc));
        const auto got = read_on<T>(static_cast<RoadId>(r), doc);
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        EXPECT_TRUE(json::equal(*got, want));
    }
}

const std::string kOrientationNames =
    "expected one of `Normal`, `FlipH`, `Rotate180`, `FlipV`, `Transpose`, `Rotate90`, "
    "`Transverse`, `Rotate270`";

// ---- writing ---------------------------------------------------------------------------------

TEST(GeomJson, CompactAndTreeForms) {
    struct {
        std::string compact, from_tree;
    } cases[] = {
        {json::to_compact(Point{1, 2}), json::to_compact(json::to_value(Point{1, 2}))},
        {json::to_compact(Rect{0, 0.25, 1, 0.75}), json::to_compact(json::to_value(Rect{0, 0.25, 1, 0.75}))},
        {json::to_compact(CropGeometry{{0, 0, 1, 1}, 1.5}),
         json::to_compact(json::to_value(CropGeometry{{0, 0, 1, 1}, 1.5}))},
        {json::to_compact(Orientation::FlipH), json::to_compact(json::to_value(Orientation::FlipH))},
        {json::to_compact(Homography::identity()), json::to_compact(json::to_value(Homography::identity()))},
    };
    const std::string want_compact[] = {
        R"({"x":1.0,"y":2.0})",
        R"({"x0":0.0,"y0":0.25,"x1":1.0,"y1":0.75})",
        R"({"rect":{"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},"angle":1.5})",
        R"("FlipH")",
        R"([1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0])",
    };
    const std::string want_tree[] = {
        R"({"x":1.0,"y":2.0})",
        R"({"x0":0.0,"x1":1.0,"y0":0.25,"y1":0.75})",
        R"({"angle":1.5,"rect":{"x0":0.0,"x1":1.0,"y0":0.0,"y1":1.0}})",
        R"("FlipH")",
        R"([1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0])",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].compact, want_compact[i]);
        EXPECT_EQ(cases[i].from_tree, want_tree[i]);
    }
    for (int o = 0; o < kOrientationCount; ++o) {
        const auto v = static_cast<Orientation>(o);
        EXPECT_EQ(json::to_compact(v), "\"" + std::string(orientation_name(v)) + "\"");
    }
}

TEST(GeomJson, CompositeFormsAndNumbers) {
    const Guides one{{{0.1, 0.2}, {0.1, 0.9}}};
    EXPECT_EQ(json::to_compact(one), R"([[{"x":0.1,"y":0.2},{"x":0.1,"y":0.9}]])");
    EXPECT_EQ(json::to_compact(std::vector<Point>{}), "[]");
    EXPECT_EQ(json::to_compact(std::optional<Point>{}), "null");
    EXPECT_EQ(json::to_compact(std::optional<Homography>{}), "null");
    EXPECT_EQ(json::to_compact(Point{1e16, 1e-6}), R"({"x":1e+16,"y":1e-6})");
    EXPECT_EQ(json::to_compact(Point{0.00001, -0.0}), R"({"x":0.00001,"y":-0.0})");
    EXPECT_EQ(json::to_compact(Point{3, -2.5}), R"({"x":3.0,"y":-2.5})");

    // A non-finite coordinate is written as null and cannot be read back.
    const std::string nan_text = json::to_compact(Point{kNaN, 1});
    EXPECT_EQ(nan_text, R"({"x":null,"y":1.0})");
    EXPECT_FALSE(json::from_text<Point>(nan_text).has_value());

    // Round trips through the text road keep every value.
    const Rect r{0.1, 1.0 / 3, 0.9, 2.0 / 3};
    EXPECT_EQ(*json::from_text<Rect>(json::to_compact(r)), r);
    const Homography h{{1.5, 0.2, 3, -0.1, 0.9, -2, 1e-7, 0.002, 1}};
    EXPECT_EQ(*json::from_text<Homography>(json::to_compact(h)), h);
    const auto empty = json::from_text<std::vector<Point>>("[]");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    for (const char* doc : {"null", " null "}) {
        const auto none = json::from_text<std::optional<Point>>(doc);
        ASSERT_TRUE(none.has_value());
        EXPECT_FALSE(none->has_value());
        const auto no_h = json::from_text<std::optional<Homography>>(doc);
        ASSERT_TRUE(no_h.has_value());
        EXPECT_FALSE(no_h->has_value());
    }
}

// ---- reading ---------------------------------------------------------------------------------

TEST(GeomJson, AcceptedForms) {
    expect_reads<Point>(R"({"x": 1, "y": -2})", Point{1, -2});
    expect_reads<Point>("[3.5, 4]", Point{3.5, 4});
    expect_reads<Point>(R"({"x": 1, "y": 2, "z": 3, "label": "a", "deep": {"a": [1, {"b": null}]}})",
                        Point{1, 2});
    expect_reads<Point>(R"({"y": 2e-3, "x": -0})", Point{-0.0, 0.002});
    expect_reads<Rect>("[0, 0.5, 1, 1]", Rect{0, 0.5, 1, 1});
    expect_reads<Rect>(R"({"y1": 1, "x0": 0, "x1": 1, "y0": 0.5})", Rect{0, 0.5, 1, 1});
    expect_reads<CropGeometry>(R"({"rect": [0, 0, 1, 1], "angle": 0})", CropGeometry{});
    expect_reads<CropGeometry>(R"([{"x0": 0.1, "y0": 0.2, "x1": 0.3, "y1": 0.4}, -2.5])",
                               CropGeometry{{0.1, 0.2, 0.3, 0.4}, -2.5});
    expect_reads<Orientation>(R"("Rotate90")", Orientation::Rotate90);
    expect_reads<Orientation>(R"({"Rotate90": null})", Orientation::Rotate90);
    expect_reads<Homography>("[1, 0, 0, 0, 1, 0, 0, 0, 1]", Homography::identity());
    expect_reads<Guides>(R"([[{"x": 0, "y": 1}, [2, 3]]])", Guides{{{0, 1}, {2, 3}}});

    // Negative zero survives.
    const auto z = json::from_text<Point>(R"({"x": -0, "y": -0.0})");
    ASSERT_TRUE(z.has_value());
    EXPECT_TRUE(std::signbit(z->x));
    EXPECT_TRUE(std::signbit(z->y));

    // The array and object forms of a rectangle read alike and are written back in key order.
    const auto a = json::from_text<Rect>("[0, 0.5, 1, 1]");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(json::to_compact(*a), R"({"x0":0.0,"y0":0.5,"x1":1.0,"y1":1.0})");
}

TEST(GeomJson, RefusedForms) {
    // Same message on every road.
    struct {
        const char* type;
        const char* doc;
        std::string message;
    } same[] = {
        {"Point", R"({"x": 1})", "missing field `y`"},
        {"Rect", "{}", "missing field `x0`"},
        {"Rect", R"({"y0": 0, "x1": 1})", "missing field `x0`"},
        {"Rect", R"({"x0": 0, "y0": 0, "x1": 1})", "missing field `y1`"},
        {"CropGeometry", R"({"rect": [0, 0, 1, 1]})", "missing field `angle`"},
        {"Point", "[1]", "invalid length 1, expected struct Point with 2 elements"},
        {"Point", "[]", "invalid length 0, expected struct Point with 2 elements"},
        {"Rect", "[0, 0, 1]", "invalid length 3, expected struct Rect with 4 elements"},
        {"CropGeometry", "[[0, 0, 1, 1]]", "invalid length 1, expected struct CropGeometry with 2 elements"},
        {"Point", R"({"x": null, "y": 0})", "invalid type: null, expected f64"},
        {"Point", R"({"x": "1", "y": 0})", "invalid type: string \"1\", expected f64"},
        {"Point", R"([true, 0])", "invalid type: boolean `true`, expected f64"},
        {"Point", "5", "invalid type: integer `5`, expected struct Point"},
        {"Rect", R"("full")", "invalid type: string \"full\", expected struct Rect"},
        {"CropGeometry", "null", "invalid type: null, expected struct CropGeometry"},
        {"CropGeometry", R"({"rect": 1, "angle": 0})", "invalid type: integer `1`, expected struct Rect"},
        {"Homography", "[1, 2, 3, 4, 5, 6, 7, 8]", "invalid length 8, expected an array of length 9"},
        {"Homography", R"({"h": 1})", "invalid type: map, expected an array of length 9"},
        {"Homography", "[1, 2, 3, 4, null, 6, 7, 8, 9]", "invalid type: null, expected f64"},
        {"Orientation", R"("rotate90")", "unknown variant `rotate90`, " + kOrientationNames},
        {"Orientation", R"({"Normal": 1})", "invalid type: integer `1`, expected unit"},
        {"Guides", R"([[{"x": 0, "y": 1}]])", "invalid length 1, expected a tuple of size 2"},
        {"Guides", R"([{"x": 0, "y": 1}])", "invalid type: map, expected a tuple of size 2"},
        {"Guides", "{}", "invalid type: map, expected a sequence"},
        {"Points", R"({"x": 0, "y": 1})", "invalid type: map, expected a sequence"},
        {"Points", R"([{"x": 0, "y": 1}, {"x": 0}])", "missing field `y`"},
    };
    for (const auto& c : same) {
        const std::string& message = c.message;
        const std::string type = c.type;
        if (type == "Point")
            expect_all_roads<Point>(c.doc, message);
        else if (type == "Rect")
            expect_all_roads<Rect>(c.doc, message);
        else if (type == "CropGeometry")
            expect_all_roads<CropGeometry>(c.doc, message);
        else if (type == "Homography")
            expect_all_roads<std::optional<Homography>>(c.doc, message);
        else if (type == "Orientation")
            expect_all_roads<Orientation>(c.doc, message);
        else if (type == "Guides")
            expect_all_roads<Guides>(c.doc, message);
        else if (type == "Points")
            expect_all_roads<std::vector<Point>>(c.doc, message);
        else
            FAIL() << type;
    }
}

TEST(GeomJson, RoadSpecificMessages) {
    // Arrays that are too long.
    expect_outcomes<Point>("[1, 2, 3]", {{"trailing characters"},
                                         {"invalid length 3, expected 2 elements in sequence"},
                                         {"invalid length 3, expected fewer elements in array"}});
    expect_outcomes<std::optional<Homography>>("[1, 0, 0, 0, 1, 0, 0, 0, 1, 0]",
                                               {{"trailing characters"},
                                                {"invalid length 10, expected 9 elements in sequence"},
                                                {"invalid length 10, expected fewer elements in array"}});
    expect_outcomes<Guides>(R"([[[0, 0], [1, 1], [2, 2]]])",
                            {{"trailing characters"},
                             {"invalid length 3, expected 2 elements in sequence"},
                             {"invalid length 3, expected fewer elements in array"}});
    const auto comma = json::from_text<Point>("[1, 2, ]");
    ASSERT_FALSE(comma.has_value());
    EXPECT_EQ(comma.error().message, "trailing comma");

    // A repeated key: the value tree keeps only the last one.
    expect_outcomes<Point>(R"({"x": 1, "x": 2, "y": 3})",
                           {{"duplicate field `x`"}, {"duplicate field `x`"}, {""}});
    EXPECT_EQ(*read_on<Point>(kTree, R"({"x": 1, "x": 2, "y": 3})"), (Point{2, 3}));

    // Orientation: the text road has only the reader's syntax message for odd shapes.
    expect_outcomes<Orientation>("6", {{"expected value"},
                                       {"invalid type: integer `6`, expected string or map"},
                                       {"invalid type: integer `6`, expected string or map"}});
    expect_outcomes<Orientation>("{}", {{"expected value"},
                                        {"invalid value: map, expected map with a single key"},
                                        {"invalid value: map, expected map with a single key"}});
    expect_outcomes<Orientation>(R"({"Normal": null, "FlipH": null})",
                                 {{"expected value"},
                                  {"invalid value: map, expected map with a single key"},
                                  {"invalid value: map, expected map with a single key"}});
    expect_outcomes<Orientation>(
        R"({"Rotate90": {}})",
        {{"invalid type: map, expected unit"}, {""}, {"invalid type: map, expected unit"}});
    EXPECT_EQ(*read_on<Orientation>(kBuffered, R"({"Rotate90": {}})"), Orientation::Rotate90);
}

// The small containers that travel beside the geometry values: a crop's aspect pair, a curve
// preset's [x, y] pairs and a segmentation mask's four-number rectangle.
TEST(GeomJson, NeighbouringForms) {
    using Aspect = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    using CurvePairs = std::vector<std::array<double, 2>>;
    expect_reads<Aspect>("[3, 2]", Aspect{{3, 2}});
    expect_reads<Aspect>("null", Aspect{});
    expect_reads<Aspect>("[4294967295, 0]", Aspect{{4294967295u, 0}});
    expect_all_roads<Aspect>("[3.0, 2]", "invalid type: floating point `3.0`, expected u32");
    expect_all_roads<Aspect>("[-1, 2]", "invalid value: integer `-1`, expected u32");
    expect_all_roads<Aspect>("[4294967296, 2]", "invalid value: integer `4294967296`, expected u32");
    expect_all_roads<Aspect>("[3]", "invalid length 1, expected a tuple of size 2");
    expect_all_roads<Aspect>(R"("3:2")", "invalid type: string \"3:2\", expected a tuple of size 2");

    expect_reads<CurvePairs>("[[0, 0], [0.5, 0.6], [1, 1]]", CurvePairs{{0, 0}, {0.5, 0.6}, {1, 1}});
    expect_all_roads<CurvePairs>("[[0, 0], [0.5]]", "invalid length 1, expected an array of length 2");
    expect_all_roads<CurvePairs>(R"([{"x": 0, "y": 0}])", "invalid type: map, expected an array of length 2");

    EXPECT_EQ(json::to_compact(std::optional<std::array<double, 4>>{{0, 0.25, 1, 0.75}}),
              "[0.0,0.25,1.0,0.75]");
    EXPECT_EQ(json::to_compact(std::optional<std::array<double, 4>>{}), "null");
}

TEST(GeomJson, GuideEquality) {
    const Guides a{{{0.0, 1}, {2, 3}}};
    const Guides b{{{-0.0, 1}, {2, 3}}};
    const Guides c{{{kNaN, 1}, {2, 3}}};
    const Guides longer{{{0.0, 1}, {2, 3}}, {{0.0, 1}, {2, 3}}};
    EXPECT_TRUE(json::equal(a, b));
    EXPECT_FALSE(json::equal(c, c));
    EXPECT_FALSE(json::equal(a, longer));
    EXPECT_FALSE(json::equal(a, Guides{{{0.0, 1}, {2, 3.5}}}));
}

}  // namespace
}  // namespace json_test
}  // namespace vm::geom
