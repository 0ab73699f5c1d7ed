// The value tree: key order, replacement, numbers, equality, the two parse modes.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace vm::json;

TEST(JsonValue, ObjectsKeepKeysSortedAndSetReplaces) {
    Value v = Value::object();
    v.set("wb", 1);
    v.set("bw_mix", 2);
    v.set("Z", 3);
    v.set("\xc3\xa9", 4);  // non-ASCII sorts after ASCII by bytes
    v.set("wb", "again");
    EXPECT_EQ(to_string(v), "{\"Z\":3,\"bw_mix\":2,\"wb\":\"again\",\"\xc3\xa9\":4}");
    ASSERT_NE(v.find("bw_mix"), nullptr);
    EXPECT_EQ(v.find("bw_mix")->as_u64(), 2u);
    EXPECT_EQ(v.find("nope"), nullptr);
    EXPECT_TRUE(v.as_object().erase("Z"));
    EXPECT_EQ(v.as_object().size(), 3u);
}

// Many members in a scrambled order with repeated keys, set one by one or appended and sorted once,
// onto an empty object, one that already holds some of the keys, and a buffered one: each gives the
// keys in byte order, each once, with the value set last.
TEST(JsonValue, ManyMembersSetOrAppendedAndSortedGiveTheSameTree) {
    constexpr std::uint64_t kMembers = 5000, kKeys = 1500;
    std::vector<std::pair<std::string, std::uint64_t>> given;
    std::uint64_t seed = 12345;
    for (std::uint64_t i = 0; i < kMembers; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        given.emplace_back("k" + std::to_string((seed >> 33) % kKeys), i);
    }
    const auto starts = [] {
        std::vector<Object> s(3);
        s[1].set("k7", "before");
        s[1].set("zz", "kept");
        s[2].append("zz", 1);
        s[2].append("k9", 2);
        s[2].append("zz", 3);
        return s;
    }();
    for (const Object& start : starts) {
        std::map<std::string, Value> model;
        for (const auto& [k, v] : start) model[k] = v;
        for (const auto& [k, v] : given) model[k] = v;
        Object one_by_one = start, sorted_once = start;
        for (const auto& [k, v] : given) {
            one_by_one.set(k, v);
            sorted_once.append(k, v);
        }
        sorted_once.sort_unique();
        for (const Object* o : {&one_by_one, &sorted_once}) {
            ASSERT_TRUE(o->sorted());
            ASSERT_EQ(o->size(), model.size());
            auto m = model.begin();
            for (const auto& [k, v] : *o) {
                EXPECT_EQ(k, m->first);
                EXPECT_EQ(v, m->second) << k;
                ++m;
            }
        }
        EXPECT_EQ(to_string(Value(one_by_one)), to_string(Value(sorted_once)));
    }
}

TEST(JsonValue, NumbersAndEquality) {
    EXPECT_TRUE(Value(std::numeric_limits<double>::quiet_NaN()).is_null());
    EXPECT_TRUE(Value(-std::numeric_limits<double>::infinity()).is_null());
    EXPECT_EQ(Value(std::int64_t{3}).kind(), Kind::U64);
    EXPECT_EQ(Value(-3).kind(), Kind::I64);
    EXPECT_EQ(Value(std::int64_t{3}), Value(std::uint64_t{3}));
    EXPECT_FALSE(Value(3) == Value(3.0));
    EXPECT_EQ(Value(0.0), Value(-0.0));
    EXPECT_FALSE(Value("3") == Value(3));
    EXPECT_EQ(*parse("{\"a\":[1,{\"b\":null}],\"c\":\"x\"}"), *parse("{\"c\":\"x\",\"a\":[1,{\"b\":null}]}"));
    EXPECT_FALSE(*parse("[1,2]") == *parse("[2,1]"));
    EXPECT_EQ(describe(Value(1.0)), "floating point `1.0`");
    EXPECT_EQ(describe(Value(-5)), "integer `-5`");
    EXPECT_EQ(describe(Value("a\"\\\t\n\r\x1b")), "string \"a\\\"\\\\\\t\\n\\r\\u{1b}\"");
    EXPECT_EQ(describe(Value()), "null");
    EXPECT_EQ(describe(Value(false)), "boolean `false`");
    EXPECT_EQ(describe(Value::array()), "sequence");
    EXPECT_EQ(describe(Value::object()), "map");
}

TEST(JsonValue, TreeParseKeepsLastRepeatedKeyAndBufferedKeepsDocumentOrder) {
    const char* text = "{\"b\":1,\"a\":2,\"b\":3}";
    auto tree = parse(text);
    ASSERT_TRUE(tree);
    EXPECT_EQ(to_string(*tree), "{\"a\":2,\"b\":3}");
    auto buffered = parse(text, ParseMode::Buffered);
    ASSERT_TRUE(buffered);
    EXPECT_EQ(to_string(*buffered), text);
    EXPECT_FALSE(buffered->as_object().sorted());
    EXPECT_EQ(buffered->find("b")->as_u64(), 1u);  // the first occurrence
    // Setting a key on buffered content turns it into a tree object.
    buffered->set("c", true);
    EXPECT_EQ(to_string(*buffered), "{\"a\":2,\"b\":3,\"c\":true}");
}

// Buffered objects compare key by key; a repeated key compares its values in document order.
TEST(JsonValue, BufferedObjectsWithRepeatedKeysCompare) {
    const auto buffered = [](const char* text) { return *parse(text, ParseMode::Buffered); };
    const Value repeated = buffered(R"({"b":1,"a":2,"b":3})");
    EXPECT_EQ(repeated, repeated);
    EXPECT_EQ(repeated, buffered(R"({"a":2,"b":1,"b":3})"));
    EXPECT_NE(repeated, buffered(R"({"b":3,"a":2,"b":1})"));
    EXPECT_NE(repeated, buffered(R"({"b":1,"a":2,"c":3})"));
    EXPECT_NE(repeated, *parse(R"({"b":1,"a":2,"b":3})"));  // the tree keeps one "b"
    EXPECT_EQ(buffered(R"({"b":3,"a":2})"), *parse(R"({"a":2,"b":3})"));
}

TEST(JsonValue, PrintParsePrintIsStable) {
    const std::string text =
        "{\"big\":18446744073709551615,\"f\":[0.1,-0.0,1e+300,5e-324,1000000000000000.0],\"neg\":-"
        "9223372036854775808,"
        "\"s\":\"\\u0001\\\"/\xc3\xa9\",\"t\":[true,false,null,{},[]]}";
    auto v = parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(to_string(*v), text);
    auto again = parse(to_pretty_string(*v));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v);
}

// A failed check shows a value as its compact text, alone or inside the containers GoogleTest prints.
TEST(JsonValue, GoogleTestPrintsAValueAsItsText) {
    Value v = Value::object();
    v.set("b", Array{Value(1), Value("x")});
    v.set("a", nullptr);
    EXPECT_EQ(::testing::PrintToString(v), R"({"a":null,"b":[1,"x"]})");
    EXPECT_EQ(::testing::PrintToString(Array{Value(-2), Value(0.5)}), "{ -2, 0.5 }");
    EXPECT_EQ(::testing::PrintToString(std::optional<Value>(Value(true))), "(true)");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(Value("one"), Value(2)), R"(Which is: "one")");
}

// Real documents: every JSON file of the shared samples (if any) and of system packages
// reads, prints and reads back to an equal tree.
TEST(JsonValue, RealDocumentsRoundTrip) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const fs::path& root : {fs::path(VM_SAMPLES_DIR), fs::path("/usr/share/iso-codes/json")}) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file() && it->path().extension() == ".json" && it->file_size() < (8u << 20))
                files.push_back(it->path());
        }
    }
    if (files.empty()) GTEST_SKIP() << "no JSON files found in VM_SAMPLES_DIR or /usr/share/iso-codes/json";
    int read = 0;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        auto v = parse(ss.str());
        if (!v) continue;  // not every file named .json is JSON
        ++read;
        const std::string printed = to_string(*v);
        auto back = parse(printed);
        ASSERT_TRUE(back) << f << ": " << back.error().to_string();
        EXPECT_EQ(*back, *v) << f;
        EXPECT_EQ(to_string(*back), printed) << f;
    }
    EXPECT_GT(read, 0);
}

}  // namespace
