/*
 * Checks what suggest_with makes of a probed ONNX model: a Known manifest when the digest matches,
 * a Draft when the shapes look like a face embedder, or Unsupported with a reason. The helpers
 * build the probe result by hand, so no model file is read. Further cases fix how make_id and
 * display_name turn a file name into the draft's id and name.
 */
#include <gtest/gtest.h>

#include <faces/known.hpp>
#include <faces/suggest.hpp>
#include <string>

namespace vm::faces::suggest {
namespace {

// Has the full 64 hex digits of a SHA-256; its first eight, 0123abcd, reappear in the expected
// ids.
constexpr std::string_view kDigest = "0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd0123abcd";

onnx::Dim fixed(std::uint64_t v) {
    return onnx::Dim{v, {}};
}
// A dimension without a value, only a name, as exporters write for a free batch size.
onnx::Dim symbolic() {
    return onnx::Dim{std::nullopt, "N"};
}

// Type 1 is float in ONNX's numbering; the refusals below pass 10, half precision, to show that it
// is not accepted.
onnx::OnnxInfo probe(std::vector<onnx::Dim> in, std::vector<onnx::Dim> out, std::uint32_t in_type = 1) {
    onnx::OnnxInfo info;
    info.inputs.push_back(onnx::TensorInfo{"input", std::move(in), in_type});
    info.outputs.push_back(onnx::TensorInfo{"output", std::move(out), 1});
    return info;
}

// Draft and Known both read as "supported", so a case accepted by mistake shows up as a plain text
// difference.
std::string reason(const Inspection& i) {
    const auto* u = std::get_if<Unsupported>(&i);
    return u ? u->reason : "supported";
}

TEST(Suggest, DraftFromShapes) {
    const auto i =
        suggest_with(probe({symbolic(), fixed(3), fixed(112), fixed(112)}, {symbolic(), fixed(512)}), kDigest,
                     1000, "ArcFace_R100 Large.onnx", {});
    const auto* d = std::get_if<Draft>(&i);
    ASSERT_TRUE(d);
    const ModelManifest& m = d->manifest;
    EXPECT_EQ(m.id, "custom-arcface-r100-large-0123abcd");
    EXPECT_EQ(m.name, "ArcFace_R100 Large (your model)");
    EXPECT_EQ(m.input.width, 112U);
    // Comparing the whole variant checks the kind of output as well as its dimension.
    EXPECT_EQ(m.output.value, (decltype(m.output.value){OutputSpec::Embedding{512}}));
    EXPECT_EQ(m.sha256, std::string(kDigest));
    EXPECT_EQ(m.size_bytes, 1000U);
    EXPECT_EQ(m.licence.name, "Unknown");
    EXPECT_FALSE(m.licence.url);
    EXPECT_EQ(m.provenance, "Unknown.");
    EXPECT_TRUE(manifest::validate(m));
    const std::vector<std::string> assumptions{
        "Faces are aligned crops of 112 × 112 pixels.",
        "Pixels are RGB, normalised as (x \u2212 127.5) / 127.5: the usual ArcFace convention, which "
        "InsightFace "
        "models use.",
        "Each face becomes a vector of 512 numbers; two faces match when their cosine similarity is high.",
    };
    EXPECT_EQ(d->assumptions, assumptions);

    // The shape is [batch, channels, height, width], so 128 is the height and 96 the width. A
    // digest that is not 64 digits still ends the id but is not stored as sha256, and a size of 0
    // is left unset.
    const auto odd = suggest_with(probe({fixed(1), fixed(3), fixed(128), fixed(96)}, {fixed(1), fixed(128)}),
                                  "short", 0, "m.onnx", {});
    const auto* o = std::get_if<Draft>(&odd);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->manifest.input.width, 96U);
    EXPECT_EQ(o->manifest.input.height, 128U);
    EXPECT_FALSE(o->manifest.sha256);
    EXPECT_FALSE(o->manifest.size_bytes);
    EXPECT_EQ(o->manifest.id, "custom-m-short");
    // Symbolic sides are not refused: the draft falls back to 112.
    const auto sym = suggest_with(probe({fixed(1), fixed(3), symbolic(), symbolic()}, {fixed(1), fixed(8)}),
                                  kDigest, 1, "m.onnx", {});
    ASSERT_TRUE(std::holds_alternative<Draft>(sym));
    EXPECT_EQ(std::get<Draft>(sym).manifest.input.height, 112U);
}

TEST(Suggest, KnownByDigestWhateverTheShapes) {
    // These shapes would be refused on their own, so the digest has to be looked up before the
    // shapes are judged.
    const auto bad = probe({fixed(1)}, {fixed(1)});
    const auto k = suggest_with(bad, *known::sface().sha256, 1, "x.onnx", {});
    ASSERT_TRUE(std::holds_alternative<Known>(k));
    EXPECT_EQ(std::get<Known>(k).manifest.id, "sface-2021dec");

    ModelManifest first = known::sface(), second = known::sface();
    first.id = "first", second.id = "second";
    // Both entries share a digest that differs from the built-in one, so the match must come from
    // the catalogue, where the earlier entry wins.
    first.sha256 = second.sha256 = std::string(kDigest);
    const std::vector<ModelManifest> catalogued{first, second};
    const auto c = suggest_with(bad, kDigest, 1, "x.onnx", catalogued);
    ASSERT_TRUE(std::holds_alternative<Known>(c));
    EXPECT_EQ(std::get<Known>(c).manifest.id, "first");
}

TEST(Suggest, Refusals) {
    constexpr std::string_view kInput = "its input is not a float image of shape [batch, 3, height, width]";
    constexpr std::string_view kSize = "its output size is not a fixed number between 8 and 4096";
    constexpr std::string_view kVector = "its output is not one vector per face (shape [batch, dimension])";
    const std::vector<onnx::Dim> image{fixed(1), fixed(3), fixed(112), fixed(112)};
    const std::vector<onnx::Dim> vec{fixed(1), fixed(512)};
    struct Case {
        onnx::OnnxInfo info;
        std::string_view reason;
    };
    onnx::OnnxInfo two_inputs = probe(image, vec);
    // Appending an element of the same vector is allowed, even when the vector has to grow.
    two_inputs.inputs.push_back(two_inputs.inputs.front());
    onnx::OnnxInfo two_outputs = probe(image, vec);
    two_outputs.outputs.push_back(two_outputs.outputs.front());
    // Each case spoils one property of a good probe. Sides of 8 and 2048 lie outside the accepted
    // range, as do output sizes of 4 and 5000. An output of [1,128,1,1] holds 128 numbers but is
    // refused for its four dimensions.
    const Case cases[] = {
        {two_inputs, "the model has 2 inputs; face models here take one image input"},
        {probe({fixed(1), fixed(3), fixed(8), fixed(8)}, vec), kInput},
        {probe({fixed(1), fixed(3), fixed(2048), fixed(2048)}, vec), kInput},
        {probe({fixed(1), fixed(1), fixed(112), fixed(112)}, vec), kInput},
        {probe(image, vec, 10), kInput},
        {probe({fixed(3), fixed(112), fixed(112)}, vec), kInput},
        {two_outputs,
         "it has several outputs, like a face detector; only models that give one vector per face are "
         "supported for "
         "now"},
        {probe(image, {fixed(1), fixed(4)}), kSize},
        {probe(image, {fixed(1), fixed(5000)}), kSize},
        {probe(image, {fixed(1), symbolic()}), kSize},
        {probe(image, {fixed(1), fixed(128), fixed(1), fixed(1)}), kVector},
    };
    for (std::size_t n = 0; n < std::size(cases); ++n)
        EXPECT_EQ(reason(suggest_with(cases[n].info, kDigest, 1, "m.onnx", {})), cases[n].reason)
            << "case " << n;
}

TEST(Suggest, IdsAndNames) {
    struct Case {
        std::string file;
        std::string_view digest;
        std::string id;
        std::string name;
    };
    // Longer than both limits: the id keeps 40 letters of the file name and the display name 60.
    const std::string letters(100, 'q');
    // In ids, letters become lower case and other characters hyphens, with those at the ends
    // trimmed. So "__" leaves nothing and the id goes straight to the digest, while the display
    // name keeps it. The two-byte é gives one hyphen, but the written "--" stays double. An empty
    // digest adds no suffix, and a name of only blanks and control characters counts as empty.
    const Case cases[] = {
        {"ArcFace_R100 Large.onnx", kDigest, "custom-arcface-r100-large-0123abcd",
         "ArcFace_R100 Large (your model)"},
        {".onnx", kDigest, "custom-0123abcd", "Custom face model"},
        {"__.onnx", kDigest, "custom-0123abcd", "__ (your model)"},
        {letters + ".onnx", "", "custom-" + std::string(40, 'q'), std::string(60, 'q') + " (your model)"},
        {"", "", "custom", "Custom face model"},
        {"a--b.c.onnx", "ab", "custom-a--b-c-ab", "a--b.c (your model)"},
        {"Résumé\t.onnx", "x", "custom-r-sum-x", "Résumé (your model)"},
        {"  \x01 .onnx", "", "custom", "Custom face model"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_id(c.file, c.digest), c.id) << c.file;
        EXPECT_EQ(display_name(c.file), c.name) << c.file;
    }
}

}  // namespace
}  // namespace vm::faces::suggest
