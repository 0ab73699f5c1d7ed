// Syntax messages with their positions, the nesting limit and hostile input.

#include <gtest/gtest.h>

#include <json/lexer.hpp>
#include <json/schema.hpp>
#include <json/value.hpp>
#include <string>
#include <vector>

namespace {

using namespace vm::json;

// Feeds small JSON documents to the lexer and the tree parser and compares the messages,
// positions, decoded strings and number classes that come back. Whole documents go through parse;
// where a test needs a single step it drives a Lexer by hand, entering the object, asking for a
// member and then passing over its value before asking for the next. Expectations sit in local
// tables of rows, and no state passes from one test to another.
std::string parse_error(std::string_view text) {
    auto v = parse(text);
    return v ? std::string("ok") : v.error().to_string();
}

TEST(JsonLexer, SyntaxMessagesWithPositions) {
    struct Row {
        std::string text;
        const char* error;
    };
    const std::vector<Row> rows = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  ", "EOF while parsing a value at line 1 column 2"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"trux", "expected ident at line 1 column 4"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"x", "expected value at line 1 column 1"},
        {"[1,x]", "expected value at line 1 column 4"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"[\n  1,\n  x]", "expected value at line 3 column 3"},
        {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_error(row.text), row.error) << row.text;
}

TEST(JsonLexer, NumericKeys) {
    struct Row {
        const char* text;
        const char* error;
    };
    // The third row's second key is 2^64-1, the largest a u64 holds. In the first row the x is
    // byte 10, so a key that does not start as a number is refused at its first character; "12a"
    // fails later, at byte 5, where the closing quote had to be.
    const Row rows[] = {
        {"{\"12\":1,\"x\":2}", "invalid value: expected key to be a number in quotes at line 1 column 10"},
        {"{\"12a\":1}", "expected `\"` at line 1 column 5"},
        {"{\"7\":1,\"18446744073709551615\":2}", "ok"},
    };
    for (const auto& row : rows) {
        Lexer lex(row.text);
        ASSERT_TRUE(lex.enter_object());
        std::string got = "ok";
        for (;;) {
            Number key;
            // The result has three outcomes: an error, true with the key filled in, or false at
            // the end of the object.
            auto more = lex.next_member_numeric(key);
            if (!more) {
                got = more.error().to_string();
                break;
            }
            if (!*more) break;
            // The member's value has to be consumed here, because the next call expects to stand
            // at a comma or the closing brace.
            ASSERT_TRUE(lex.skip_value());
        }
        EXPECT_EQ(got, row.error) << row.text;
    }
}

TEST(JsonLexer, NestingLimit) {
    auto nested = [](int n) {
        return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']');
    };
    // 127 and 128 pin both sides of the limit: the 128th open level is the one refused.
    EXPECT_TRUE(parse(nested(127)));
    EXPECT_EQ(parse(nested(128)).error().message, "recursion limit exceeded");
    EXPECT_EQ(parse(nested(10000)).error().message, "recursion limit exceeded");
    EXPECT_EQ(parse(nested(10000), ParseMode::Buffered).error().message, "recursion limit exceeded");
    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    objects += "1" + std::string(128, '}');
    // Each opening `{"a":` takes 5 bytes, so 127 of them fill 635 and the 128th brace is byte 636.
    EXPECT_EQ(parse(objects).error().to_string(), "recursion limit exceeded at line 1 column 636");

    // An unknown key's value is skipped without taking levels, at any depth; the same value read
    // into a tree fails.
    const std::string doc = "{\"a\":" + nested(10000) + ",\"b\":1}";
    Lexer lex(doc);
    ASSERT_TRUE(lex.enter_object());
    std::string_view key;
    ASSERT_TRUE(*lex.next_member(key));
    EXPECT_TRUE(lex.skip_value());
    // Finding "b" here shows that the skip stopped exactly behind the 10000 closing brackets.
    ASSERT_TRUE(*lex.next_member(key));
    EXPECT_EQ(key, "b");
    EXPECT_FALSE(parse(doc));
    // Skipping still checks the syntax of what it passes over.
    Lexer bad("[[1,2],{\"x\":[3,]}]");
    EXPECT_EQ(bad.skip_value().error().to_string(), "trailing comma at line 1 column 16");
}

TEST(JsonLexer, TruncatedDocumentsFailCleanly) {
    const std::string doc =
        "{\"name\":\"caf\xc3\xa9 \\u00e9\\ud83d\\ude00\",\"n\":[-1.5e-3,0,true,false,null],\"o\":{\"k\":{}}}";
    ASSERT_TRUE(parse(doc));
    for (std::size_t n = 0; n < doc.size(); ++n) {
        auto r = parse(std::string_view(doc).substr(0, n));
        ASSERT_FALSE(r) << n;
        // With a start of 0, rfind can match at the front only, which makes this a prefix test;
        // the rest of the message depends on what was cut.
        EXPECT_EQ(r.error().message.rfind("EOF while parsing", 0), 0u) << n << ": " << r.error().message;
        Lexer lex(std::string_view(doc).substr(0, n));
        EXPECT_FALSE(lex.skip_value()) << n;
    }
}

TEST(JsonLexer, StringsDecodeEscapesAndRefuseMalformedUtf8) {
    struct Row {
        std::string text;
        std::string value;
    };
    // The pair d83d, de00 combines as 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, four bytes in
    // UTF-8. The last row needs an explicit length, or its NUL would end the expected string at
    // once.
    const std::vector<Row> ok = {
        {"\"\\u0069d\"", "id"},
        {"\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "/\b\f\n\r\t\"\\"},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
        {"\"\\u00E9\xc3\xa9\"", "\xc3\xa9\xc3\xa9"},
        {"\"\xf0\x9f\x98\x80\x7f\"", "\xf0\x9f\x98\x80\x7f"},
        {"\"\\u0000\"", std::string("\0", 1)},
    };
    for (const auto& row : ok) {
        auto v = parse(row.text);
        ASSERT_TRUE(v) << row.text << ": " << v.error().to_string();
        EXPECT_EQ(v->as_string(), row.value);
    }
    // In order: a lead byte without its continuation, an encoded surrogate, a value above
    // U+10FFFF, an overlong slash, a stray continuation byte, a three-byte sequence cut off by an
    // escape, and a five-byte form.
    for (const std::string bad : {"\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xc0\xaf\"",
                                  "\"\x80\"", "\"a\xe2\x82\\n\"", "\"\xf8\x88\x80\x80\x80\""}) {
        auto v = parse(bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error().message, "invalid unicode code point") << bad;
    }
}

TEST(JsonLexer, NumberClasses) {
    struct Row {
        const char* text;
        Number::Class cls;
    };
    // The spelling decides the class. Integers stay exact up to 2^64-1 and down to -2^63, and one
    // step past either end becomes F64. "-0" is F64 because an integer has no negative zero, and
    // "1E2" is F64 although its value is whole.
    const Row rows[] = {
        {"0", Number::Class::U64},
        {"18446744073709551615", Number::Class::U64},
        {"18446744073709551616", Number::Class::F64},
        {"-1", Number::Class::I64},
        {"-9223372036854775808", Number::Class::I64},
        {"-9223372036854775809", Number::Class::F64},
        {"-0", Number::Class::F64},
        {"1.0", Number::Class::F64},
        {"1E2", Number::Class::F64},
    };
    for (const auto& row : rows) {
        Lexer lex(row.text);
        auto n = lex.read_number();
        ASSERT_TRUE(n) << row.text;
        EXPECT_EQ(n->cls, row.cls) << row.text;
        EXPECT_EQ(n->text, row.text);
    }
}

}  // namespace
