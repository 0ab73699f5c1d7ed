// The cross-reader table: the same inputs fed to the reader of an enumeration, of an enumeration
// with a data word, of an identifier-keyed map, of a tagged record and of a record with an array
// form, on each road (JSON text with positions, buffered content, value trees). Each row gives the
// outcome on every road: the compact text of what was read, or the error. An empty buffered
// outcome means "as on the text road, without the position"; an empty tree outcome means "as on
// the buffered road".
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <json/schema.hpp>
#include <limits>
#include <map>
#include <string>

namespace road_types {

enum class Treatment : std::uint8_t { Color, Bw };
constexpr auto json_enum(std::type_identity<Treatment>) {
    return vm::json::enum_names<Treatment>({"color", "bw"});
}

struct Look {
    Treatment treatment = Treatment::Color;
    float gain = 0;
};
constexpr auto json_schema(std::type_identity<Look>) {
    using namespace vm::json;
    return record<Look>("Look", field<&Look::treatment>("treatment"), field<&Look::gain>("gain"));
}

// A word of which one carries a text.
struct Sort {
    enum class Tag : std::uint8_t { Face, Pet, Other };
    Tag tag = Tag::Face;
    std::string other;
};
constexpr auto json_enum(std::type_identity<Sort::Tag>) {
    return vm::json::enum_names<Sort::Tag>({"Face", "Pet", "Other"});
}
constexpr auto json_codec(std::type_identity<Sort>) {
    return vm::json::enum_with_data<&Sort::tag, &Sort::other, Sort::Tag::Other>();
}

struct Id {
    std::uint64_t value = 0;
    constexpr Id() = default;
    constexpr explicit Id(std::uint64_t v) : value(v) {}
    friend constexpr auto operator<=>(Id, Id) = default;
};
using LookMap = std::map<Id, Look>;
using Names = std::map<Treatment, std::string>;

// A record whose array form requires positions 0, 1 and 3 (2 has a default), as a photo does.
struct Entry {
    std::uint64_t id = 0;
    std::string name;
    std::uint8_t rating = 0;
    bool local = false;
};
constexpr auto json_schema(std::type_identity<Entry>) {
    using namespace vm::json;
    return record<Entry>("Entry", field<&Entry::id>("id").required(), field<&Entry::name>("name").required(),
                         field<&Entry::rating>("rating"), field<&Entry::local>("local").required());
}

struct Line {
    double len = 0;
};
struct Dot {};
using Shape = std::variant<Line, Dot>;
constexpr auto json_schema(std::type_identity<Line>) {
    using namespace vm::json;
    return record<Line>("Shape::Line", field<&Line::len>("len").required());
}
constexpr auto json_schema(std::type_identity<Dot>) {
    return vm::json::record<Dot>("Shape::Dot");
}
constexpr auto json_tagged(std::type_identity<Shape>) {
    return vm::json::tagged<Shape>("Shape", "kind", {"line", "dot"}, {"Shape::Line", "Shape::Dot"});
}

}  // namespace road_types

namespace vm::json {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace roads_test {
namespace {

using namespace road_types;

enum class Type { Look, Sort, Map, Names, Entry, Shape };

template <class T>
std::string outcome(Result<T> r) {
    if (!r) return "error: " + r.error().to_string();
    return to_compact(*r);
}

template <class T>
std::string read_on(Road road, const std::string& text) {
    if (road == Road::Text) return outcome(from_text<T>(text));
    auto parsed = parse(text, road == Road::Buffered ? ParseMode::Buffered : ParseMode::Tree);
    if (!parsed) return "error: " + parsed.error().to_string();
    return outcome(from_value<T>(std::move(*parsed), road));
}

std::string read_as(Type type, Road road, const std::string& text) {
    switch (type) {
        case Type::Look:
            return read_on<Look>(road, text);
        case Type::Sort:
            return read_on<Sort>(road, text);
        case Type::Map:
            return read_on<LookMap>(road, text);
        case Type::Names:
            return read_on<Names>(road, text);
        case Type::Entry:
            return read_on<Entry>(road, text);
        case Type::Shape:
            return read_on<Shape>(road, text);
    }
    return {};
}

std::string without_position(const std::string& s) {
    const auto at = s.find(" at line ");
    return at == std::string::npos ? s : s.substr(0, at);
}

TEST(JsonRoads, OneTableForEveryReader) {
    struct Row {
        Type type;
        std::string text;
        std::string on_text;
        std::string on_buffered;  // empty: as on the text road without the position
        std::string on_tree;      // empty: as on the buffered road
    };
    const std::string inf = "{\"treatment\":\"color\",\"gain\":null}";  // an infinity is written as null
    const Row rows[] = {
        // enumerations
        {Type::Look, R"({"treatment":"bw"})", R"({"treatment":"bw","gain":0.0})", "", ""},
        {Type::Look, R"({"treatment":{"bw":null}})", R"({"treatment":"bw","gain":0.0})", "", ""},
        {Type::Look, R"({"treatment":{"bw":{}}})",
         "error: invalid type: map, expected unit at line 1 column 20", R"({"treatment":"bw","gain":0.0})",
         "error: invalid type: map, expected unit"},
        {Type::Look, R"({"treatment":{)", "error: EOF while parsing an object at line 1 column 14",
         "error: EOF while parsing an object at line 1 column 14", ""},
        {Type::Look, R"({"treatment":{"bw")", "error: EOF while parsing an object at line 1 column 18",
         "error: EOF while parsing an object at line 1 column 18", ""},
        // an unknown word: after the string, or after the key of the one-key object
        {Type::Look, R"({"treatment":"Color"})",
         "error: unknown variant `Color`, expected `color` or `bw` at line 1 column 20", "", ""},
        {Type::Look, R"({"treatment":{"Color":null}})",
         "error: unknown variant `Color`, expected `color` or `bw` at line 1 column 21", "", ""},
        {Type::Look, R"({"treatment":{"bw":null,"color":null}})", "error: expected value at line 1 column 24",
         "error: invalid value: map, expected map with a single key", ""},
        {Type::Look, R"({"treatment":null})", "error: expected value at line 1 column 14",
         "error: invalid type: null, expected string or map", ""},
        // a 32-bit float beyond its range: an error in text, an infinity elsewhere
        {Type::Look, R"({"gain":1e39})", "error: number out of range at line 1 column 12", inf, inf},
        {Type::Look, R"({"gain":-1e39})", "error: number out of range at line 1 column 13",
         "{\"treatment\":\"color\",\"gain\":null}", ""},
        {Type::Look, R"({"gain":null})", "error: invalid type: null, expected f32 at line 1 column 12", "",
         ""},
        // a word with data
        {Type::Sort, R"("Pet")", R"("Pet")", "", ""},
        {Type::Sort, R"({"Pet":null})", R"("Pet")", "", ""},
        {Type::Sort, R"({"Other":"tree"})", R"({"Other":"tree"})", "", ""},
        {Type::Sort, R"("Other")",
         "error: invalid type: unit variant, expected newtype variant at line 1 column 7", "", ""},
        {Type::Sort, R"({"Other":null})", "error: invalid type: null, expected a string at line 1 column 13",
         "", ""},
        {Type::Sort, R"({"Cat":null})",
         "error: unknown variant `Cat`, expected one of `Face`, `Pet`, `Other` at line 1 column 6", "", ""},
        {Type::Sort, R"({"Other":"a")", "error: EOF while parsing an object at line 1 column 12",
         "error: EOF while parsing an object at line 1 column 12", ""},
        // identifier-keyed maps: the last repeat wins, keys are numbers directly inside the quotes
        {Type::Map, R"({"10":{},"9":{"gain":1}})",
         R"({"9":{"treatment":"color","gain":1.0},"10":{"treatment":"color","gain":0.0}})", "", ""},
        {Type::Map, R"({"3":{"gain":1},"3":{"gain":2}})", R"({"3":{"treatment":"color","gain":2.0}})", "",
         ""},
        {Type::Map, R"({"3":{},"a":{}})",
         "error: invalid value: expected key to be a number in quotes at line 1 column 10", "", ""},
        {Type::Map, R"({" 3":{}})",
         "error: invalid value: expected key to be a number in quotes at line 1 column 3", "", ""},
        {Type::Map, R"({"3a":{}})", "error: expected `\"` at line 1 column 4", "", ""},
        {Type::Map, R"({"-12":{}})", "error: invalid value: integer `-12`, expected u64 at line 1 column 5",
         "", ""},
        {Type::Map, R"({"1.5":{}})",
         "error: invalid type: floating point `1.5`, expected u64 at line 1 column 5", "", ""},
        {Type::Map, R"({"18446744073709551616":{}})",
         "error: invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 22", "",
         ""},
        {Type::Map, R"({"01":{}})", "error: invalid number at line 1 column 4", "error: invalid number", ""},
        {Type::Map, "[]", "error: invalid type: sequence, expected a map at line 1 column 1", "", ""},
        // maps keyed by words: the enumeration's order, the last repeat wins
        {Type::Names, R"({"bw":"B","color":"C","bw":"D"})", R"({"color":"C","bw":"D"})", "", ""},
        {Type::Names, R"({"bw":"B","Bw":"C"})",
         "error: unknown variant `Bw`, expected `color` or `bw` at line 1 column 14", "", ""},
        {Type::Names, R"({"bw":1})", "error: invalid type: integer `1`, expected a string at line 1 column 7",
         "", ""},
        {Type::Names, "null", "error: invalid type: null, expected a map at line 1 column 4", "", ""},
        // the array form of a record: the first required position missing
        {Type::Entry, R"([1,"a"])",
         "error: invalid length 3, expected struct Entry with 4 elements at line 1 column 7", "", ""},
        {Type::Entry, R"([1])",
         "error: invalid length 1, expected struct Entry with 4 elements at line 1 column 3", "", ""},
        {Type::Entry, R"([1,"a",2,true])", R"({"id":1,"name":"a","rating":2,"local":true})", "", ""},
        {Type::Entry, R"([1,"a",2,true,5])", "error: trailing characters at line 1 column 15",
         "error: invalid length 5, expected 4 elements in sequence",
         "error: invalid length 5, expected fewer elements in array"},
        // tagged records: the first tag is read at once
        // (a tree keeps the last of repeated keys)
        {Type::Shape, R"({"kind":"ring","kind":"line","len":1})",
         "error: unknown variant `ring`, expected `line` or `dot` at line 1 column 37",
         "error: unknown variant `ring`, expected `line` or `dot`", R"({"kind":"line","len":1.0})"},
        {Type::Shape, R"({"kind":"line","kind":"ring","len":1})",
         "error: duplicate field `kind` at line 1 column 37", "error: duplicate field `kind`",
         "error: unknown variant `ring`, expected `line` or `dot`"},
        {Type::Shape, R"({"kind":"dot","len":1})", R"({"kind":"dot"})", "", ""},
        {Type::Shape, R"(["dot",1])",
         "error: invalid length 1, expected 0 elements in sequence at line 1 column 9", "", ""},
    };
    for (const Row& row : rows) {
        const std::string buffered =
            row.on_buffered.empty() ? without_position(row.on_text) : row.on_buffered;
        const std::string tree = row.on_tree.empty() ? buffered : row.on_tree;
        EXPECT_EQ(read_as(row.type, Road::Text, row.text), row.on_text) << "text road: " << row.text;
        EXPECT_EQ(read_as(row.type, Road::Buffered, row.text), buffered) << "buffered: " << row.text;
        EXPECT_EQ(read_as(row.type, Road::Tree, row.text), tree) << "tree: " << row.text;
    }
}

TEST(JsonRoads, FloatBeyondThirtyTwoBitsIsAnInfinityOffTheTextRoad) {
    auto tree = parse(R"({"gain":3.5e38})");
    ASSERT_TRUE(tree);
    auto look = from_value<Look>(std::move(*tree));
    ASSERT_TRUE(look);
    EXPECT_TRUE(std::isinf(look->gain));
    EXPECT_GT(look->gain, 0);
    // The largest 32-bit float stays finite on every road.
    EXPECT_FALSE(std::isinf(from_text<Look>(R"({"gain":3.4028234663852886e38})")->gain));
    EXPECT_EQ(from_value<Look>(*parse(R"({"gain":3.4028234663852886e38})"))->gain,
              std::numeric_limits<float>::max());
}

TEST(JsonRoads, WordWithDataAndIdMapsWriteWhatTheyRead) {
    LookMap m{{Id{12}, Look{Treatment::Bw, 1}}, {Id{2}, Look{}}};
    EXPECT_EQ(to_compact(m), R"({"2":{"treatment":"color","gain":0.0},"12":{"treatment":"bw","gain":1.0}})");
    EXPECT_TRUE(equal(*from_text<LookMap>(to_compact(m)), m));
    EXPECT_TRUE(equal(*from_value<LookMap>(to_value(m)), m));
    const Sort other{Sort::Tag::Other, "bad \xff name"};
    EXPECT_EQ(to_compact(other), "{\"Other\":\"bad \xEF\xBF\xBD name\"}");
    EXPECT_EQ(to_value(Sort{Sort::Tag::Pet, {}}), Value("Pet"));
    auto back = from_value<Sort>(to_value(Sort{Sort::Tag::Other, "x"}));
    ASSERT_TRUE(back);
    EXPECT_TRUE(equal(*back, Sort{Sort::Tag::Other, "x"}));
    EXPECT_FALSE(equal(*back, Sort{Sort::Tag::Other, "y"}));
}

// An identifier map's keys in number order are far from byte order ("10" before "9"): 200,000 of them
// make their object in well under a second (inserting each in its place took 7 to 37 seconds), with
// every key once, in byte order, with its value.
TEST(JsonRoads, LargeIdMapBuildsItsObjectQuickly) {
    constexpr std::uint64_t kEntries = 200000;
    std::map<Id, std::uint64_t> m;
    for (std::uint64_t i = 1; i <= kEntries; ++i) m.emplace(Id{i}, i * 3);
    const auto start = std::chrono::steady_clock::now();
    const Value v = to_value(m);
    const auto took = std::chrono::steady_clock::now() - start;
    const Object& o = v.as_object();
    ASSERT_EQ(o.size(), kEntries);
    ASSERT_TRUE(o.sorted());
    for (std::size_t i = 1; i < o.size(); ++i) ASSERT_LT(o.members()[i - 1].first, o.members()[i].first);
    for (const auto& [k, value] : o) ASSERT_EQ(value.as_u64(), std::stoull(k) * 3) << k;
    EXPECT_LT(took, std::chrono::seconds(1));
}

}  // namespace
}  // namespace roads_test
}  // namespace vm::json
