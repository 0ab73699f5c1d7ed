/*
 * Pins what the manifest and picture-header readers accept, the messages they fail with, and the
 * exact text the writers give. JSON text goes through read_manifest or product::read_header, and
 * the result is compared with a record, a message or written text. Manifests have two written
 * forms: manifest_text in a fixed, indented key order, and manifest_value as a value tree with
 * sorted keys. The tests share only the constant kRequired and two small helpers, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <denoise_core/records_json.hpp>
#include <json/value.hpp>

namespace {

using namespace vm::denoise_core;

// The optional keys are left out on purpose: a test that reads this sees the defaults, and one
// that appends to it tests what may follow the closing brace.
constexpr const char* kRequired =
    R"({"id":"m","name":"N","version":"1","domain":"bayerToRgb","tile":256,"overlap":32,"gain":{"kind":"none"}})";

// The required keys with `replace` put in place of the gain.
std::string with_gain(const std::string& gain) {
    // The gain is spliced in as raw JSON, so a row can pass an object, a bare string or a wrongly
    // typed value. The brace that closes the manifest is added here, not by the caller.
    return std::string(
               R"({"id":"m","name":"N","version":"1","domain":"bayerToRgb","tile":256,"overlap":32,"gain":)") +
           gain + "}";
}

// Folds both outcomes into one string so a table row needs a single expected value. It takes the
// bare message, because to_string() adds the line and column.
std::string failure(std::string_view text) {
    auto m = read_manifest(text);
    return m ? "read" : m.error().message;
}

TEST(DenoiseRecords, RequiredKeysOnlyAndTheTextWriter) {
    auto m = read_manifest(kRequired);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->provenance, "");
    EXPECT_FALSE(m->source);
    EXPECT_FALSE(m->sha256);
    EXPECT_FALSE(m->size_bytes);
    EXPECT_EQ(m->licence, licence::Licence{});
    EXPECT_EQ(m->licence.commercial, licence::Commercial::Unknown);
    const std::string text = manifest_text(*m);
    // Absent optionals are written as null rather than dropped, and the licence is written in full
    // even though the input had none.
    EXPECT_EQ(text,
              "{\n  \"id\": \"m\",\n  \"name\": \"N\",\n  \"version\": \"1\",\n  \"licence\": {\n    "
              "\"name\": \"\",\n"
              "    \"commercial\": \"unknown\",\n    \"url\": null,\n    \"notice\": \"\"\n  },\n  "
              "\"source\": null,\n"
              "  \"sha256\": null,\n  \"sizeBytes\": null,\n  \"provenance\": \"\",\n  \"domain\": "
              "\"bayerToRgb\",\n"
              "  \"tile\": 256,\n  \"overlap\": 32,\n  \"gain\": {\n    \"kind\": \"none\"\n  }\n}");
    // Reading the written text back must give an equal record, so the nulls for source, sha256 and
    // sizeBytes have to read as empty optionals.
    auto back = read_manifest(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *m);
}

TEST(DenoiseRecords, ReadingRows) {
    // The reader checks types, not usable ranges: tile 7 reads, while 4294967296 is one past the
    // largest u32 and fails. Null is accepted for source but not for provenance. Unknown keys are
    // skipped, so a gain spelled maxDeviation fails only because max_deviation is then missing; a
    // repeated known key is an error.
    const struct {
        std::string text;
        std::string expected;  // "read" or the message without its position
    } rows[] = {
        {R"({"id":"m","name":"N","version":"1","source":null,"sha256":null,"sizeBytes":null,"domain":"bayerToRgb","tile":256,"overlap":32,"gain":{"kind":"none"}})",
         "read"},
        {R"({"id":"m","name":"N","version":"1","provenance":null,"domain":"bayerToRgb","tile":256,"overlap":32,"gain":{"kind":"none"}})",
         "invalid type: null, expected a string"},
        {R"({"id":"m","name":"N","version":"1","comment":[1,{"a":2}],"domain":"bayerToRgb","tile":256,"overlap":32,"gain":{"kind":"none"}})",
         "read"},
        {R"({"id":"m","name":"N","version":"1","domain":"bayerToRgb","tile":256,"tile":256,"overlap":32,"gain":{"kind":"none"}})",
         "duplicate field `tile`"},
        {R"({"id":"m","name":"N","version":"1","tile":256,"overlap":32})", "missing field `domain`"},
        {R"({"id":"m","name":"N","version":"1","domain":"bayerToRgb","tile":256.0,"overlap":32,"gain":{"kind":"none"}})",
         "invalid type: floating point `256.0`, expected u32"},
        {R"({"id":"m","name":"N","version":"1","domain":"bayerToRgb","tile":4294967296,"overlap":32,"gain":{"kind":"none"}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":"m","name":"N","version":"1","domain":"bayerToRgb","tile":7,"overlap":32,"gain":{"kind":"none"}})",
         "read"},
        {with_gain(R"({"kind":"matchMean","nominal":1,"maxDeviation":0.1})"),
         "missing field `max_deviation`"},
        {with_gain(R"({"kind":"none","nominal":-1})"), "read"},
        {with_gain(R"("none")"), "invalid type: string \"none\", expected internally tagged enum Gain"},
        {with_gain(R"({"nominal":1})"), "missing field `kind`"},
        {with_gain(R"({"kind":"MatchMean"})"), "unknown variant `MatchMean`, expected `none` or `matchMean`"},
        {R"({"id":"m","name":"N","version":"1","domain":"BayerToRgb","tile":256,"overlap":32,"gain":{"kind":"none"}})",
         "unknown variant `BayerToRgb`, expected `bayerToRgb`"},
        {R"({"id":"m","name":"N","version":"1","domain":{"bayerToRgb":null},"tile":256,"overlap":32,"gain":{"kind":"none"}})",
         "read"},
        {R"({"id":"m","name":"N","version":"1","licence":{},"domain":"bayerToRgb","tile":256,"overlap":32,"gain":{"kind":"none"}})",
         "read"},
        {std::string(kRequired) + " \n\t", "read"},
        {std::string(kRequired) + "{}", "trailing characters"},
    };
    for (const auto& row : rows) EXPECT_EQ(failure(row.text), row.expected) << row.text;
}

TEST(DenoiseRecords, ValueTreesAndFloats) {
    // The integer 1 is accepted for a float field.
    auto m = read_manifest(with_gain(R"({"kind":"matchMean","nominal":0.1,"max_deviation":1})"));
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(std::get<gain::MatchMean>(m->gain).max_deviation, 1.0f);
    EXPECT_NE(manifest_text(*m).find("\"nominal\": 0.1,"), std::string::npos);
    // The tree holds the float widened to a double, so 0.1 shows as 0.10000000149011612, while the
    // text writer keeps the short form.
    const std::string tree = vm::json::to_string(manifest_value(*m));
    EXPECT_EQ(tree.find("{\"domain\""), 0u) << tree;
    EXPECT_NE(tree.find("\"nominal\":0.10000000149011612"), std::string::npos) << tree;
    EXPECT_LT(tree.find("\"tile\""), tree.find("\"version\""));
    EXPECT_EQ(vm::json::to_string(commercial_value(licence::Commercial::No)), "\"no\"");
    EXPECT_EQ(vm::json::to_string(licence_value({})),
              R"({"commercial":"unknown","name":"","notice":"","url":null})");
}

TEST(DenoiseRecords, PictureHeader) {
    EXPECT_EQ(product::header_text(6000, 4000, 128, "k\"1"),
              R"({"width":6000,"height":4000,"strip":128,"key":"k\"1"})");
    const product::Header expected{3, 2, 128, "abc"};
    // Keys may come in any order, extra ones are ignored, and an array is read by position as
    // width, height, strip, key.
    for (const char* text :
         {R"({"key":"abc","strip":128,"height":2,"width":3})",
          R"({"width":3,"height":2,"strip":128,"key":"abc","extra":true})", R"([3,2,128,"abc"])"}) {
        auto h = product::read_header(text);
        ASSERT_TRUE(h) << text << ": " << h.error().to_string();
        EXPECT_EQ(*h, expected);
    }
    auto missing = product::read_header(R"({"width":3,"height":2,"strip":128})");
    ASSERT_FALSE(missing);
    // Column 34 is the closing brace, the point where the key is known to be missing.
    EXPECT_EQ(missing.error().to_string(), "missing field `key` at line 1 column 34");
}

}  // namespace
