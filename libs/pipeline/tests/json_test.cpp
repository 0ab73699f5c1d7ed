/*
 * Checks the JSON form of output spaces, proof settings and camera tone curves: values survive a
 * round trip, and bad input fails with a message that names the problem. Errors are matched by a
 * fragment of the message, so the rest of the wording may change freely.
 */
#include <gtest/gtest.h>

#include <pipeline/json.hpp>

namespace vm::pipeline {
namespace {

TEST(PipelineJson, OutputSpaceNames) {
    // The index doubles as the enum value, so the name table must stay in the order of the
    // enumerators.
    for (std::size_t i = 0; i < kOutputSpaceNames.size(); ++i) {
        const auto s = static_cast<OutputSpace>(i);
        EXPECT_EQ(json::to_compact(s), "\"" + std::string(kOutputSpaceNames[i]) + "\"");
        EXPECT_EQ(json::from_text<OutputSpace>(json::to_compact(s)), s);
    }
    // Names are case-sensitive: "sRGB" is refused, and the message offers the accepted spellings.
    const auto bad = json::from_text<OutputSpace>("\"sRGB\"");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("srgb"), std::string::npos) << bad.error().message;
    EXPECT_NE(bad.error().message.find("rec2020"), std::string::npos) << bad.error().message;
}

TEST(PipelineJson, Proof) {
    EXPECT_EQ(json::from_text<Proof>("{}"), Proof{});
    const Proof p{OutputSpace::ProPhoto, true, false};
    EXPECT_EQ(json::to_compact(p), R"({"space":"proPhoto","displayWarning":true,"destWarning":false})");
    EXPECT_EQ(json::from_text<Proof>(json::to_compact(p)), p);
    // Fields left out keep their defaults, and an unknown field is skipped along with its nested
    // value.
    EXPECT_EQ(json::from_text<Proof>(R"({"destWarning":true,"other":[1,2]})"),
              (Proof{OutputSpace::Srgb, false, true}));
    // A repeated field is an error; neither the first nor the last value wins.
    const auto dup = json::from_text<Proof>(R"({"space":"srgb","space":"p3"})");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message.find("duplicate field"), std::string::npos) << dup.error().message;
    const auto kind = json::from_text<Proof>("3");
    ASSERT_FALSE(kind);
    EXPECT_NE(kind.error().message.find("struct Proof"), std::string::npos) << kind.error().message;
}

// Builds a JSON array of rising [x, y] knots. With the defaults x runs from 0.01 to 0.32 and y
// from 0.025 to 0.8, the last knot lying on the same line as the others (0.025 * 32). The
// parameters let a caller spoil the end value or the length.
std::string knots_text(float last_y = 0.8f, int n = 32) {
    std::string t = "[";
    for (int i = 0; i < n; ++i) {
        if (i) t += ",";
        const float y = i == n - 1 ? last_y : 0.025f * (i + 1);
        t += "[" + std::to_string(0.01 * (i + 1)) + "," + std::to_string(y) + "]";
    }
    return t + "]";
}

TEST(PipelineJson, CameraTone) {
    const auto t = camera_tone_from_json(R"({"knots":)" + knots_text() + "}");
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->chroma()[3], 1.0f);
    const auto back = camera_tone_from_json(camera_tone_to_json(*t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->knots(), t->knots());
    // The array form is positional, knots first and then the eight chroma values.
    const auto arr = camera_tone_from_json("[" + knots_text() + ",[1,1,1,1,1,1,1,2]]");
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_EQ(arr->chroma()[7], 2.0f);
    // Each text breaks one rule: the array form may not drop chroma although the object form may,
    // the top level must be a struct, a last knot at 1.0 and a chroma of 5 are refused, and 31
    // knots are one too few.
    const struct {
        std::string text;
        const char* message;
    } errors[] = {
        {"[" + knots_text() + "]", "struct Wire with 2 elements"},
        {"true", "struct Wire"},
        {R"({"knots":)" + knots_text(1.0f) + "}", "invalid camera tone curve"},
        {R"({"knots":)" + knots_text() + R"(,"chroma":[1,1,1,1,1,1,1,5]})", "invalid camera chroma curve"},
        {R"({"knots":)" + knots_text(0.8f, 31) + "}", "length"},
    };
    for (const auto& e : errors) {
        const auto r = camera_tone_from_json(e.text);
        ASSERT_FALSE(r) << e.text;
        EXPECT_NE(r.error().message.find(e.message), std::string::npos) << r.error().message;
    }
}

}  // namespace
}  // namespace vm::pipeline
