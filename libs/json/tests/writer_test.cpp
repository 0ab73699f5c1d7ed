// Number and string forms of the compact text, the sinks and the indented layout.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vm::json;

TEST(JsonWriter, F64Forms) {
    struct Row {
        double v;
        const char* text;
    };
    const Row rows[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {6500, "6500.0"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {1.0, "1.0"},
        {0.5, "0.5"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {0.25, "0.25"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {0.000001, "1e-6"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.7, "1234567890123456.8"},
        {1e16, "1e+16"},
        {2.5e20, "2.5e+20"},
        {1.5e-7, "1.5e-7"},
        {-1.5e-7, "-1.5e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e100, "1e+100"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& row : rows) EXPECT_EQ(f64_text(row.v), row.text) << row.text;
}

TEST(JsonWriter, F32Forms) {
    struct Row {
        float v;
        const char* text;
    };
    const Row rows[] = {
        {0.1f, "0.1"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {5.6f, "5.6"},
        {2.8f, "2.8"},
        {-0.0f, "-0.0"},
        {16777216.f, "16777216.0"},
        {3.4028235e38f, "3.4028235e+38"},
        {1e-45f, "1e-45"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& row : rows) EXPECT_EQ(f32_text(row.v), row.text) << row.text;
}

// Formatting random doubles and floats gives text that reads back to the same bits with exactly
// the shortest digit count.
template <class F, class Bits>
void round_trip(std::mt19937_64& rng, int count, std::string (*text_of)(F)) {
    for (int i = 0; i < count; ++i) {
        const F v = std::bit_cast<F>(static_cast<Bits>(rng()));
        if (!std::isfinite(v)) continue;
        const std::string t = text_of(v);
        F back{};
        const auto r = std::from_chars(t.data(), t.data() + t.size(), back);
        ASSERT_EQ(r.ec, std::errc()) << t;
        ASSERT_EQ(r.ptr, t.data() + t.size()) << t;
        ASSERT_EQ(std::bit_cast<Bits>(back), std::bit_cast<Bits>(v)) << t;
        // Significant digits of our text versus the shortest scientific form.
        char sci[64];
        const auto s = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
        auto digits = [](std::string_view x) {
            std::string d;
            for (char c : x) {
                if (c == 'e') break;
                if (c >= '0' && c <= '9') d += c;
            }
            const auto nz = d.find_first_not_of('0');
            d = nz == std::string::npos ? "0" : d.substr(nz);
            while (d.size() > 1 && d.back() == '0') d.pop_back();
            return d;
        };
        ASSERT_EQ(digits(t), digits(std::string_view(sci, static_cast<std::size_t>(s.ptr - sci)))) << t;
    }
}

TEST(JsonWriter, RandomRoundTrip) {
    std::mt19937_64 rng(20261216);
    round_trip<double, std::uint64_t>(rng, 200000, &f64_text);
    round_trip<float, std::uint32_t>(rng, 200000, &f32_text);
    // Decimal-looking values too (the common case in settings).
    std::uniform_int_distribution<int> digits(0, 999999);
    std::uniform_int_distribution<int> exps(-12, 18);
    for (int i = 0; i < 50000; ++i) {
        const double v = digits(rng) * std::pow(10.0, exps(rng));
        const std::string t = f64_text(v);
        double back = 0;
        std::from_chars(t.data(), t.data() + t.size(), back);
        ASSERT_EQ(back, v) << t;
    }
}

TEST(JsonWriter, StringEscapes) {
    struct Row {
        std::string in;
        const char* out;
    };
    const Row rows[] = {
        {"plain", "\"plain\""},
        {"line\nfeed", "\"line\\nfeed\""},
        {"tab\t\"q\"\\", "\"tab\\t\\\"q\\\"\\\\\""},
        {"\b\f\r", "\"\\b\\f\\r\""},
        {std::string("\x01\x1b\x1f", 3), "\"\\u0001\\u001b\\u001f\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"a/b\x7f\xc3\xa9", "\"a/b\x7f\xc3\xa9\""},
        {"", "\"\""},
    };
    for (const auto& row : rows) {
        std::string out;
        append_quoted(out, row.in);
        EXPECT_EQ(out, row.out);
    }
}

// Text that is not UTF-8 is never written raw: each maximal ill-formed sequence becomes U+FFFD,
// so everything written reads back.
TEST(JsonWriter, TextThatIsNotUtf8IsWrittenLossily) {
    const std::string r = "\xEF\xBF\xBD";
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"bad \xff name", "bad " + r + " name"},
        {"caf\xe9", "caf" + r},         // Latin-1 e acute
        {"caf\xe9!", "caf" + r + "!"},  // lead byte without its tail
        {"\xe2\x82", r},                // a cut three-byte sequence
        {"\xe2\x82\xac\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", "\xe2\x82\xac\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
        {"\xc0\xaf", r + r},                  // overlong
        {"\xed\xa0\x80", r + r + r},          // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\x80x", r + "x"},                   // a lone continuation byte
        {"\xf0\x9f\x98", r},
    };
    for (const auto& row : rows) {
        std::string out;
        append_quoted(out, row.in);
        EXPECT_EQ(out, "\"" + row.out + "\"") << row.in;
        auto back = parse(out);
        ASSERT_TRUE(back) << out;
        EXPECT_EQ(back->as_string(), row.out);
    }
}

TEST(JsonWriter, CompactAndIndentedLayout) {
    Value v = Value::object();
    v.set("b", Value(Array{Value(1), Value(-2), Value(true), Value()}));
    v.set("a", Value::object());
    v.set("c", Value::array());
    v.set("d", Value(Object{}));
    v.as_object().find("d")->set("x", "y");
    EXPECT_EQ(to_string(v), "{\"a\":{},\"b\":[1,-2,true,null],\"c\":[],\"d\":{\"x\":\"y\"}}");
    EXPECT_EQ(to_pretty_string(v),
              "{\n  \"a\": {},\n  \"b\": [\n    1,\n    -2,\n    true,\n    null\n  ],\n  \"c\": [],\n"
              "  \"d\": {\n    \"x\": \"y\"\n  }\n}");

    std::string out;
    BufferSink sink(out);
    Writer w(sink);
    w.begin_array();
    w.u64(18446744073709551615ULL);
    w.i64(std::numeric_limits<std::int64_t>::min());
    w.f32(2.8f);
    w.f64(2.8f);
    w.end_array();
    EXPECT_EQ(out, "[18446744073709551615,-9223372036854775808,2.8,2.799999952316284]");
}

TEST(JsonWriter, FnvSinkMatchesHashOfBuffer) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    Value v = *parse("{\"k\":[1,2.5,\"x\"],\"e\":{}}");
    FnvSink f;
    Writer wf(f);
    write_value(wf, v);
    EXPECT_EQ(f.hash(), fnv1a64(to_string(v)));
}

// The writer gathers bytes in a small buffer of its own; a complete top-level value has always
// reached the sink, and pieces longer than the buffer pass straight through. Hashing folds the
// same bytes.
TEST(JsonWriter, EveryTopLevelValueReachesTheSink) {
    std::string out;
    BufferSink sink(out);
    Writer w(sink);
    const std::string long_text(3 * TokenWriter::kBufferSize + 7, 'a');
    std::string expected = "[";
    for (int i = 0; i < 300; ++i) expected += (i ? "," : "") + f64_text(i + 0.5);
    expected += ",\"" + long_text + "\",\"k\":7]";
    w.begin_array();
    for (int i = 0; i < 300; ++i) w.f64(i + 0.5);
    w.string(long_text);
    w.key("k");  // (a key outside an object is the caller's fault; bytes still go in order)
    w.u64(7);
    EXPECT_EQ(out, expected.substr(0, out.size()));
    EXPECT_LT(out.size(), expected.size() - 1);  // the tail is still in the writer's buffer
    w.end_array();
    EXPECT_EQ(out, expected);
    w.u64(1);  // a second top-level value
    EXPECT_EQ(out, expected + "1");
    EXPECT_EQ(&w.sink(), &sink);

    FnvSink f;
    {
        Writer wf(f);
        wf.begin_array();
        for (int i = 0; i < 300; ++i) wf.f64(i + 0.5);
        wf.string(long_text);
        wf.key("k");
        wf.u64(7);
        wf.end_array();
        EXPECT_EQ(f.hash(), fnv1a64(expected));
    }
}

TEST(JsonWriter, StreamSinkBuffersAndKeepsTheFirstError) {
    std::vector<std::size_t> writes;
    std::string got;
    {
        StreamSink s(
            [&](std::string_view b) -> Status {
                writes.push_back(b.size());
                got.append(b);
                return {};
            },
            8);
        s.write("abcde", 5);  // buffered
        s.write("fgh", 3);    // fills the buffer exactly
        EXPECT_TRUE(writes.empty());
        s.put('i');                 // does not fit: the buffer goes out first
        s.write("0123456789", 10);  // larger than the buffer: buffer out, then directly
        ASSERT_TRUE(s.flush());
        EXPECT_EQ(got, "abcdefghi0123456789");
        EXPECT_EQ(writes, (std::vector<std::size_t>{8, 1, 10}));
    }
    EXPECT_EQ(StreamSink::kDefaultCapacity, 1048576u);

    // A sink that fails on its first write: the writer's status reports that error and nothing
    // further is handed to the output.
    int calls = 0;
    StreamSink bad(
        [&](std::string_view) -> Status {
            ++calls;
            return fail(Error("disk full"));
        },
        4);
    Writer w(bad);
    w.begin_array();
    for (int i = 0; i < 100; ++i) w.u64(12345);
    w.end_array();
    auto st = bad.flush();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "disk full");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(w.status());
}

}  // namespace
