// The cross-reader table of the catalog: the same inputs fed to every reader of an enumeration
// (ColorLabel), of an identifier-keyed map (the snapshot's stacks) and of records (Stack, Analysis,
// Region), on each road: JSON text, buffered content and value trees. Every reader of a road must
// give the same outcome: the compact text of what was read, or the error message (text-road
// positions are checked by read_test). An empty buffered outcome means "as on the text road"; an
// empty tree outcome means "as on the buffered road".
#include <gtest/gtest.h>

#include <catalog/json.hpp>
#include <functional>
#include <string>
#include <vector>

#include "schema.hpp"

namespace vm::catalog {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace cross_reader_test {
namespace {

using Outcome = std::string;
using TextReader = std::function<Outcome(json::Lexer&)>;
using ValueReader = std::function<Outcome(const json::Value&)>;

struct Readers {
    const char* name;
    std::vector<TextReader> text;
    std::vector<ValueReader> buffered;
    std::vector<ValueReader> tree;
};

template <class T>
Outcome show(const json::Result<T>& r) {
    if (!r) return r.error().message;
    return json::to_compact(*r);
}

// The reader of a whole text: the value and then nothing but whitespace.
template <class T>
TextReader text_entry(json::Result<T> (*read)(json::Lexer&)) {
    return [read](json::Lexer& lx) -> Outcome {
        auto r = read(lx);
        if (r) {
            if (auto st = lx.finish(); !st) return st.error().message;
        }
        return show(r);
    };
}
template <class T>
TextReader text_schema() {
    return [](json::Lexer& lx) -> Outcome {
        T out{};
        if (auto st = json::read(lx, out); !st) return st.error().message;
        if (auto st = lx.finish(); !st) return st.error().message;
        return json::to_compact(out);
    };
}
template <class T>
ValueReader value_entry(json::Result<T> (*read)(const json::Value&)) {
    return [read](const json::Value& v) { return show(read(v)); };
}
template <class T>
ValueReader value_schema(json::Road road) {
    return [road](const json::Value& v) { return show(json::from_value<T>(v, road)); };
}

// A label read as the element of a list.
template <class List>
Outcome first_of(const json::Result<List>& r) {
    if (!r) return r.error().message;
    return json::to_compact(r->front());
}

const Readers kLabel{
    "label",
    {text_entry<ColorLabel>(read_label), text_schema<ColorLabel>(),
     [](json::Lexer& lx) -> Outcome {
         auto r = read_optional_label(lx);
         if (r && !*r) return "none";
         return r ? json::to_compact(**r) : r.error().message;
     }},
    {value_entry<ColorLabel>(read_label), value_schema<ColorLabel>(json::Road::Buffered),
     [](const json::Value& v) -> Outcome {
         json::Array a;
         a.push_back(v);
         return first_of(read_labels(json::Value(std::move(a))));
     }},
    {value_entry<ColorLabel>(label_from_value), value_schema<ColorLabel>(json::Road::Tree),
     [](const json::Value& v) -> Outcome {
         json::Array a;
         a.push_back(v);
         return first_of(labels_from_value(json::Value(std::move(a))));
     }},
};

// The copyright status of a metadata record, as the record reads it.
template <class Read>
auto status_of(Read read) {
    return [read](auto& in) -> Outcome {
        auto r = read(in);
        if (!r) return r.error().message;
        return json::to_compact(r->copyright_status);
    };
}

const Readers kMeta{
    "meta",
    {[](json::Lexer& lx) -> Outcome {
        auto r = read_meta(lx);
        if (!r) return r.error().message;
        if (auto st = lx.finish(); !st) return st.error().message;
        return json::to_compact(r->copyright_status);
    }},
    {status_of([](const json::Value& v) { return read_meta(v); }),
     status_of([](const json::Value& v) { return json::from_value<Meta>(v, json::Road::Buffered); })},
    {status_of([](const json::Value& v) { return json::from_value<Meta>(v, json::Road::Tree); })},
};

const Readers kStackMap{
    "stack map",
    {text_entry<StackMap>(read_stack_map), text_schema<StackMap>()},
    {value_schema<StackMap>(json::Road::Buffered)},
    {value_schema<StackMap>(json::Road::Tree)},
};

const Readers kStack{
    "stack",
    {text_entry<Stack>(read_stack), text_schema<Stack>()},
    {value_entry<Stack>(read_stack), value_schema<Stack>(json::Road::Buffered)},
    {value_schema<Stack>(json::Road::Tree)},
};

const Readers kAnalysis{
    "analysis",
    {text_entry<Analysis>(read_analysis), text_schema<Analysis>()},
    {value_entry<Analysis>(read_analysis), value_schema<Analysis>(json::Road::Buffered)},
    {value_schema<Analysis>(json::Road::Tree)},
};

const Readers kRegion{
    "region",
    {text_entry<Region>(read_region), text_schema<Region>()},
    {value_entry<Region>(read_region), value_schema<Region>(json::Road::Buffered)},
    {value_schema<Region>(json::Road::Tree)},
};

struct Row {
    const Readers* readers;
    std::string json;
    Outcome text;
    Outcome buffered;  // empty: as text
    Outcome tree;      // empty: as buffered
};

const std::string kLabels =
    "unknown variant `orange`, expected one of `red`, `yellow`, `green`, `blue`, `purple`";
constexpr std::string_view kStack1 = R"({"id":1,"photos":[2],"collapsed":false})";

std::vector<Row> rows() {
    const std::string stack1(kStack1);
    return {
        // an enumeration of words
        {&kLabel, R"("red")", R"("red")", "", ""},
        {&kLabel, R"({"blue":null})", R"("blue")", "", ""},
        {&kLabel, R"({"blue":{}})", "invalid type: map, expected unit", R"("blue")",
         "invalid type: map, expected unit"},
        {&kLabel, R"({"blue":1})", "invalid type: integer `1`, expected unit", "", ""},
        {&kLabel, R"("orange")", kLabels, "", ""},
        {&kLabel, R"({"orange":null})", kLabels, "", ""},
        {&kLabel, R"("Red")",
         "unknown variant `Red`, expected one of `red`, `yellow`, `green`, `blue`, `purple`", "", ""},
        {&kLabel, "{}", "expected value", "invalid value: map, expected map with a single key", ""},
        {&kLabel, R"({"red":null,"blue":null})", "expected value",
         "invalid value: map, expected map with a single key", ""},
        {&kLabel, "0", "expected value", "invalid type: integer `0`, expected string or map", ""},
        {&kLabel, "[]", "expected value", "invalid type: sequence, expected string or map", ""},
        {&kLabel, R"({"red":)", "EOF while parsing a value", "", ""},
        // the text road refuses the map where the unit belongs before reading it
        {&kLabel, R"({"red":{)", "invalid type: map, expected unit", "EOF while parsing an object", ""},
        // a truncated one-key object as a record's field
        {&kMeta, R"({"copyright_status":{)", "EOF while parsing an object", "", ""},
        {&kMeta, R"({"copyright_status":{"publicDomain":null}})", R"("publicDomain")", "", ""},
        {&kMeta, R"({"copyright_status":"PublicDomain"})",
         "unknown variant `PublicDomain`, expected one of `unknown`, `copyrighted`, `publicDomain`", "", ""},
        // a map keyed by identifiers: a repeated key keeps its last record on every road
        {&kStackMap, "{}", "{}", "", ""},
        {&kStackMap, R"({"1":)" + stack1 + "}", R"({"1":)" + stack1 + "}", "", ""},
        {&kStackMap, R"({"7":{"id":7,"photos":[]},"7":)" + stack1 + "}", R"({"7":)" + stack1 + "}", "", ""},
        {&kStackMap, R"({"x":)" + stack1 + "}", "invalid value: expected key to be a number in quotes", "",
         ""},
        {&kStackMap, R"({"":)" + stack1 + "}", "invalid value: expected key to be a number in quotes", "",
         ""},
        {&kStackMap, R"({"-1":)" + stack1 + "}", "invalid value: integer `-1`, expected u64", "", ""},
        {&kStackMap, R"({"1.5":)" + stack1 + "}", "invalid type: floating point `1.5`, expected u64", "", ""},
        {&kStackMap, R"({"18446744073709551616":)" + stack1 + "}",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64", "", ""},
        {&kStackMap, R"({"1x":)" + stack1 + "}", "expected `\"`", "", ""},
        {&kStackMap, R"({"1":5})", "invalid type: integer `5`, expected struct Stack", "", ""},
        {&kStackMap, "[]", "invalid type: sequence, expected a map", "", ""},
        {&kStackMap, "null", "invalid type: null, expected a map", "", ""},
        // records
        {&kStack, stack1, stack1, "", ""},
        {&kStack, "[1,[2]]", stack1, "", ""},
        {&kStack, "[1]", "invalid length 1, expected struct Stack with 3 elements", "", ""},
        {&kStack, "[1,[2],false,0]", "trailing characters",
         "invalid length 4, expected 3 elements in sequence",
         "invalid length 4, expected fewer elements in array"},
        {&kStack, R"({"id":1})", "missing field `photos`", "", ""},
        {&kStack, R"({"id":1,"id":1,"photos":[2]})", "duplicate field `id`", "", stack1},
        {&kStack, R"({"id":1,"photos":null})", "invalid type: null, expected a sequence", "", ""},
        {&kStack, R"({"id":-1,"photos":[]})", "invalid value: integer `-1`, expected u64", "", ""},
        {&kStack, "5", "invalid type: integer `5`, expected struct Stack", "", ""},
        {&kAnalysis, R"({"sharpness":0.5,"clipped":1,"best":true})",
         R"({"sharpness":0.5,"clipped":1.0,"group":null,"best":true})", "", ""},
        {&kAnalysis, "[0.5,1,null]", "invalid length 3, expected struct Analysis with 4 elements", "", ""},
        // beyond the 32-bit range: refused in text, an infinity (written as null) elsewhere
        {&kAnalysis, R"({"sharpness":1e39,"clipped":0,"best":false})", "number out of range",
         R"({"sharpness":null,"clipped":0.0,"group":null,"best":false})", ""},
        {&kAnalysis, R"({"sharpness":null,"clipped":0,"best":false})", "invalid type: null, expected f32", "",
         ""},
        // a record holding a word with data
        {&kRegion, R"({"rect":[0,0,1,1],"kind":{"Other":"tree"}})",
         R"({"rect":{"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},"kind":{"Other":"tree"},"name":null,"description":null})",
         "", ""},
        {&kRegion, R"({"rect":[0,0,1,1],"kind":"Other"})",
         "invalid type: unit variant, expected newtype variant", "", ""},
        {&kRegion, R"({"rect":[0,0,1,1],"kind":{"Other":null}})", "invalid type: null, expected a string", "",
         ""},
        {&kRegion, R"({"rect":[0,0,1,1],"kind":"Tree"})",
         "unknown variant `Tree`, expected one of `Face`, `Pet`, `Focus`, `BarCode`, `Other`", "", ""},
        {&kRegion, R"([[0,0,1,1],"Face",null])", "invalid length 3, expected struct Region with 4 elements",
         "", ""},
    };
}

TEST(CatalogCrossReaders, EveryReaderOfARoadGivesTheSameOutcome) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(std::string(row.readers->name) + " " + row.json);
        const Outcome& buffered = row.buffered.empty() ? row.text : row.buffered;
        const Outcome& tree = row.tree.empty() ? buffered : row.tree;
        for (const TextReader& read : row.readers->text) {
            json::Lexer lx(row.json);
            EXPECT_EQ(read(lx), row.text) << "text";
        }
        for (const auto& [mode, readers, expected] :
             {std::tuple{json::ParseMode::Buffered, &row.readers->buffered, &buffered},
              std::tuple{json::ParseMode::Tree, &row.readers->tree, &tree}}) {
            auto v = json::parse(row.json, mode);
            for (const ValueReader& read : *readers) {
                EXPECT_EQ(v ? read(*v) : v.error().message, *expected)
                    << (mode == json::ParseMode::Buffered ? "buffered" : "tree");
            }
        }
    }
}

}  // namespace
}  // namespace cross_reader_test
}  // namespace vm::catalog
