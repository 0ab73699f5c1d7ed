// The Lua reader: its edge cases one row each, and agreement with Lua 5.4 itself on Lightroom-style
// texts (the interpreter loads each fixture and prints the table; the reader must give the same tree).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <formats/crs_report.hpp>
#include <formats/lua.hpp>
#include <formats/lua_settings.hpp>
#include <map>
#include <string>
#include <vector>

#include "foreign_support.hpp"

namespace vm::formats {
namespace {

using preset_import::Lua;
using preset_import::parse_lua;

const std::filesystem::path kFixtures = VM_ENGINE_FOREIGN_FIXTURES;

// Shortest "%g" text that reads back as the same double (the form the Lua dumper prints).
std::string g_text(double v) {
    char buf[64];
    // Precisions are tried from low to high, so the first match is the shortest form: 0.35 stops
    // at two digits. -10 stops at one digit, where %g switches to an exponent and gives "-1e+01";
    // that is why the rows below expect that spelling.
    for (int p = 1; p <= 17; ++p) {
        std::snprintf(buf, sizeof buf, "%.*g", p, v);
        if (std::strtod(buf, nullptr) == v) return buf;
    }
    // Seventeen digits bring back any finite double, so the loop falls through to here for NaN,
    // which never compares equal to itself.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string hex(std::string_view s) {
    std::string out;
    char b[3];
    // The bytes must be unsigned. A signed char such as 0xef would be sign-extended when passed to
    // snprintf, print as ffffffef and be cut off by the three-byte buffer.
    for (const unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The canonical dump of dump.lua: items in order, then named fields by name with Lua's table
// semantics (the last of repeated names wins, nil fields vanish).
std::string dump(const Lua& v) {
    switch (v.kind) {
        case Lua::Kind::Nil:
            return "nil";
        case Lua::Kind::Bool:
            return v.boolean ? "true" : "false";
        case Lua::Kind::Number:
            return "n:" + g_text(v.number);
        case Lua::Kind::String:
            // Text is dumped as hex so that commas, braces, quotes or line breaks inside a string
            // cannot be taken for the dump's own punctuation.
            return "s:" + hex(v.text);
        case Lua::Kind::Table:
            break;
    }
    // The map sorts by name, which makes the output independent of field order. It holds pointers
    // into v.fields, so v must stay alive and unchanged until the loop below ends.
    std::map<std::string, const Lua*> named;
    for (const auto& f : v.fields) named[f.name] = &f.value;
    std::string out = "{";
    bool first = true;
    const auto sep = [&] {
        if (!first) out += ",";
        first = false;
    };
    for (const auto& item : v.items) {
        sep();
        out += dump(item);
    }
    for (const auto& [name, value] : named) {
        // Nil is dropped after repeats are resolved, not before: {x = 1, x = nil} must lose x
        // altogether, whereas filtering first would bring the 1 back. Nil items in the positional
        // part are kept, as they hold a place.
        if (value->kind == Lua::Kind::Nil) continue;
        sep();
        out += name + "=" + dump(*value);
    }
    return out + "}";
}

TEST(LuaReader, AgreesWithLua54) {
    // A missing interpreter fails the test instead of skipping it, so a machine without Lua cannot
    // report agreement that was never checked.
    if (!meta::testing::tool_present("lua5.4", "-v")) GTEST_FAIL() << "lua5.4 is not installed";
    for (const char* name : {"film.lrtemplate", "develop_row.lua", "masks.lrtemplate"}) {
        const auto path = kFixtures / name;
        const auto peer = meta::testing::run({"lua5.4", (kFixtures / "dump.lua").string(), path.string()});
        ASSERT_TRUE(peer.has_value()) << name;
        const auto ours = parse_lua(foreign_test::text_of(path));
        ASSERT_TRUE(ours.has_value()) << name << ": " << ours.error();
        // The script's output ends with a line break that dump() does not add, hence the extra
        // "\n".
        EXPECT_EQ(dump(*ours) + "\n", *peer) << name;
    }
}

// The pointers are borrowed. Rows built from std::string use c_str(), so those strings must be
// declared before the table and outlive it.
struct LuaRow {
    const char* text;
    const char* want;  // the dump, or the error text
};

TEST(LuaReader, EdgeCases) {
    // An empty table dumps as "{}", so 64 nested ones dump to exactly their own source text and
    // the row can use one string for both columns.
    const std::string deep_ok = std::string(64, '{') + std::string(64, '}');
    // The limit counts scalars too: 64 open braces pass, but the "1" inside the innermost table
    // would be level 65 and is refused at its own offset, byte 64.
    const std::string deep_bad = std::string(64, '{') + "1" + std::string(64, '}');
    // Some rows pin leniencies that Lua itself does not have: separators may be missing or
    // repeated, a call such as f({1}) yields its argument, and text after the first value is
    // ignored. Key [1] becomes a field named "1" rather than an item, and a [true] key is dropped.
    // A long string loses a leading "\n" but keeps a leading "\r\n". Offsets in errors are often
    // the point where reading stopped, as in "1.2.3", which is reported at byte 5, after the whole
    // literal.
    const std::vector<LuaRow> rows = {
        {"s = { Exposure2012 = 0.35, Contrast2012 = -10 }", "{Contrast2012=n:-1e+01,Exposure2012=n:0.35}"},
        {"{1, 2, 3}", "{n:1,n:2,n:3}"},
        {"{1, 2; 3}", "{n:1,n:2,n:3}"},
        {"{1 2 3}", "{n:1,n:2,n:3}"},
        {"{,,}", "{}"},
        {"{[1] = 'a', ['b'] = 'c', [true] = 'd'}", "{1=s:61,b=s:63}"},
        {"{x = 1, x = 2}", "{x=n:2}"},
        {"{title = ZSTR \"T\", lone}", "{nil,title=s:54}"},
        {"'\\65'", "s:41"},
        {"'\\300'", "s:efbfbd"},
        {"'a\\\nb\\q\\\\'", "s:610a62715c"},
        {"[=[\nx]]y]=]", "s:785d5d79"},
        {"[[\r\nx]]", "s:0d0a78"},
        {"- 5", "n:-5"},
        {"-- c\n--[[ long ]] 7", "n:7"},
        {"0x1F", "n:31"},
        {"return {a = true}", "{a=true}"},
        {"12 trailing words", "n:12"},
        {"name 'called'", "s:63616c6c6564"},
        {"f({1})", "{n:1}"},
        {"{f(2}", "{n:2}"},
        {deep_ok.c_str(), deep_ok.c_str()},
        // errors
        {"", "unexpected end at byte 0"},
        {"  -- only a comment", "unexpected end at byte 19"},
        {"{1, 2", "unterminated table at byte 5"},
        {"'abc", "unterminated string at byte 4"},
        {"'abc\\", "bad escape"},
        {"[=[abc]]", "unterminated long string"},
        {"- 'x'", "bad negation at byte 5"},
        {"1.2.3", "bad number at byte 5"},
        {"1e", "bad number at byte 2"},
        {"0x", "cannot parse integer from empty string"},
        {"0x8000000000000000", "number too large to fit in target type"},
        {"{+1}", "unexpected character at byte 1"},
        {"{[1 = 2}", "expected ] at byte 4"},
        {"{[1] 2}", "expected = at byte 5"},
        {deep_bad.c_str(), "Lua settings exceed nesting limit at byte 64"},
    };
    for (const auto& row : rows) {
        const auto v = parse_lua(row.text);
        EXPECT_EQ(v ? dump(*v) : v.error(), row.want) << row.text;
    }
    // The size limit is inclusive. One byte more is refused for its size, while exactly 16 * 1024
    // * 1024 = 16777216 blanks get past that check and fail later, for holding no value.
    EXPECT_EQ(parse_lua(std::string(preset_import::kLuaMaxBytes + 1, ' ')).error(),
              "Lua settings exceed 16 MiB");
    EXPECT_EQ(parse_lua(std::string(preset_import::kLuaMaxBytes, ' ')).error(),
              "unexpected end at byte 16777216");
}

TEST(LuaSettings, Properties) {
    const auto lua =
        parse_lua(R"(s = { Exposure2012 = 0.35, WhiteBalance = "As Shot", AutoTone = true, Gone = nil,
        Empty = {}, ToneCurvePV2012 = { 0, 0, 64, 60, 255 }, Named = { a = 1 }, Mixed = { 1, "x" },
        Title = "$$$/Key", Huge = 1e999, Curve = { 0, 0, 1e999, 5 },
        GradientBasedCorrections = { { What = "Correction" } }, Exposure2012 = 0.5 })");
    ASSERT_TRUE(lua.has_value());
    const auto props = preset_import::lua_settings_props(*lua);
    ASSERT_TRUE(props.has_value());
    // What is absent matters as much as what is listed. Nil, the empty table, the infinite number
    // (1e999 overflows a double) and the curve holding an infinite coordinate leave no property.
    // The tone curve has five numbers, so the unpaired 255 is dropped, and the later Exposure2012
    // replaces the earlier one.
    const meta::XmpProps want = {
        {"crs:AutoTone", {"True"}},
        {"crs:Exposure2012", {"0.5"}},
        {"crs:GradientBasedCorrections", {"(table)"}},
        {"crs:Mixed", {"(table)"}},
        {"crs:Named", {"(table)"}},
        {"crs:Title", {"Key"}},
        {"crs:ToneCurvePV2012", {"0, 0", "64, 60"}},
        {"crs:WhiteBalance", {"As Shot"}},
    };
    EXPECT_EQ(props->props, want);
    // Three properties read "(table)", but only the list of corrections also keeps its structure
    // in values; Named and Mixed do not.
    ASSERT_EQ(props->values.size(), 1u);
    const auto& group = props->values.at("crs:GradientBasedCorrections");
    ASSERT_EQ(group.kind, meta::XmpValue::Kind::Array);
    EXPECT_EQ(group.items.at(0).field("crs:What")->str, "Correction");
    EXPECT_EQ(preset_import::lua_settings_props(Lua::make_number(3)).error(),
              "no develop settings in this template");
}

TEST(LuaSettings, Templates) {
    // An empty error marks a row that must succeed. A null title is then still a valid result,
    // meaning that the template gives no usable title.
    struct T {
        const char* text;
        std::optional<std::string> title;  // nullopt with an error
        const char* error = "";
    };
    // internalName stands in only when title is absent. A blank title or a number in its place
    // gives no title, even with internalName beside it. For "$$$/" texts the part after "=" is
    // taken, or without one the path after the prefix.
    const std::vector<T> rows = {
        {"s = { title = '$$$/A/B=Moody', value = { settings = { Exposure2012 = 1 } } }", "Moody"},
        {"s = { title = '$$$/A/B', value = { settings = { Exposure2012 = 1 } } }", "A/B"},
        {"s = { title = '  ', internalName = 'X', value = { settings = { Exposure2012 = 1 } } }",
         std::nullopt},
        {"s = { internalName = 'Inner', value = { settings = { Exposure2012 = 1 } } }", "Inner"},
        {"s = { title = 5, internalName = 'X', value = { settings = { Exposure2012 = 1 } } }", std::nullopt},
        {"s = { title = 'x', value = { other = 1 } }", std::nullopt, "no develop settings in this template"},
        {"s = { title = 'x', value = 3 }", std::nullopt, "no develop settings in this template"},
        {"42", std::nullopt, "no develop settings in this template"},
        {"s = { title = 'x', value = { settings = 5 } }", std::nullopt,
         "no develop settings in this template"},
        {"s = { title = 'x', value = { settings = { a = 1 }", std::nullopt, "unterminated table at byte 49"},
    };
    for (const auto& row : rows) {
        const auto t = preset_import::lrtemplate_props(row.text);
        if (*row.error != 0) {
            ASSERT_FALSE(t.has_value()) << row.text;
            EXPECT_EQ(t.error(), row.error) << row.text;
        } else {
            ASSERT_TRUE(t.has_value()) << row.text << ": " << t.error();
            EXPECT_EQ(t->title, row.title) << row.text;
            EXPECT_EQ(t->settings.props.at("crs:Exposure2012"), std::vector<std::string>{"1"});
        }
    }
    // Without the "$$$/" prefix an equals sign is ordinary text and nothing is cut.
    EXPECT_EQ(preset_import::delocalize("plain=text"), "plain=text");
}

TEST(LuaSettings, CatalogRowTranslates) {
    const auto lua = parse_lua(foreign_test::text_of(kFixtures / "develop_row.lua"));
    ASSERT_TRUE(lua.has_value()) << lua.error();
    const auto props = preset_import::lua_settings_props(*lua);
    ASSERT_TRUE(props.has_value());
    // The flat properties carry just "(table)" for nested data, so the structured values go along
    // with them; the mask checks below depend on that.
    const auto report = crs::to_partial_report(props->props, &props->values, crs::PhotoKind::Raw, 1.5);
    EXPECT_EQ(foreign_test::at(report.patch, "light.exposure"), json::Value(0.35));
    EXPECT_EQ(foreign_test::at(report.patch, "curve.master").as_array().size(), 4u);
    EXPECT_EQ(foreign_test::at(report.patch, "crop.geometry.angle"), json::Value(-1.25));
    const auto& masks = report.patch.find("masks")->as_array();
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(foreign_test::at(masks[0], "adjust.exposure"), json::Value(-1.8));
    // The list is compared whole, so a setting that stops being translated shows up here even if
    // no check above reads it.
    EXPECT_EQ(report.unmapped, (std::vector<std::string>{"CameraProfile"}));
}

}  // namespace
}  // namespace vm::formats
