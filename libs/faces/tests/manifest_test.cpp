/*
 * Pins the manifest format from text to model and back: what parse accepts, the exact wording of
 * its errors, the limits validate enforces and the bytes write produces. Most cases start from one
 * small valid embedder manifest and change a single thing, so a failure points at one rule.
 * Parsing checks the size first, then reads the JSON into a model, then validates it, and the
 * tests tell these stages apart by error kind or message. The last tests cover the JSON values
 * built for a licence and the catalogue entry, which is a manifest with a download address beside
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <faces/catalog.hpp>
#include <faces/manifest.hpp>
#include <json/value.hpp>
#include <limits>
#include <string>

namespace vm::faces {
namespace {

// Holds no optional key, so whatever else a parsed model contains is a default. The size test
// inserts text just before the last character, so this must keep ending in the object's closing
// brace.
constexpr std::string_view kSmallest =
    R"({"id":"m","name":"M","version":"1","role":"embedder","output":{"kind":"embedding","dim":512}})";

// A valid embedder manifest to which each case makes one change.
ModelManifest base_manifest() {
    return manifest::parse(kSmallest).value();
}

// Folds both outcomes of validate into one string, so a table row can expect either "valid" or an
// exact message with the same comparison.
std::string invalid_text(const ModelManifest& m) {
    auto c = manifest::validate(m);
    return c ? std::string("valid") : c.error().text();
}

// Takes a string rather than a char because "é" is two bytes in UTF-8, which the fill constructor
// of std::string cannot repeat.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Manifest, SmallestTakesTheDefaults) {
    const ModelManifest m = base_manifest();
    EXPECT_EQ(m.input.width, 112U);
    EXPECT_EQ(m.input.height, 112U);
    EXPECT_EQ(m.input.colour, Colour::Rgb);
    EXPECT_EQ(m.input.resize, Resize::Stretch);
    for (int c = 0; c < 3; ++c) {
        // Exact comparison is sound here because 127.5 has an exact binary form.
        EXPECT_EQ(m.input.mean[c], 127.5F);
        EXPECT_EQ(m.input.std[c], 127.5F);
    }
    EXPECT_EQ(m.licence, Licence{});
    EXPECT_EQ(m.licence.commercial, Commercial::Unknown);
    EXPECT_EQ(m.provenance, "");
    EXPECT_EQ(m.thresholds, Thresholds{});
    EXPECT_FALSE(m.speed);
    EXPECT_FALSE(m.source);
    // Comparing the whole value checks both that the output is an embedding and that its dimension
    // is 512.
    EXPECT_EQ(m.output.value, (decltype(m.output.value){OutputSpec::Embedding{512}}));
}

TEST(Manifest, SizeLimitComesBeforeParsing) {
    std::string text(kSmallest);
    // Pads with an unknown key to land exactly on the limit. The 9 counts the eight characters
    // that open the pad entry and its closing quote: 93 bytes of manifest leave 65536 - 93 - 9 =
    // 65434 x's, and 93 + 8 + 65434 + 1 = 65536. The length is read before the insert changes it.
    text.insert(text.size() - 1,
                R"(,"pad":")" + std::string(manifest::kMaxBytes - text.size() - 9, 'x') + "\"");
    ASSERT_EQ(text.size(), manifest::kMaxBytes);
    EXPECT_TRUE(manifest::parse(text));
    const std::string over = "{" + std::string(manifest::kMaxBytes, ' ');  // malformed, and too long
    // This text is 65537 bytes, one over. Had the JSON been read first, the malformed text would
    // have given NotManifest, so the TooLarge kind below proves the order.
    auto r = manifest::parse(over);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ManifestError::Kind::TooLarge);
    EXPECT_EQ(r.error().text(), "a manifest may be at most 65536 bytes");
}

TEST(Manifest, ReadingMessages) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // The column is that of the last character read when the fault was noticed. A missing field
    // shows only when its object closes, so the first row reports column 53, the final brace,
    // while a missing `kind` reports the inner brace at 71. A duplicate is caught at the end of
    // the second key, column 14, before its value is read. A wrong value is reported at its own
    // last character: 1.5 fills columns 71 to 73.
    const Case cases[] = {
        {R"({"id":"m","name":"M","version":"1","role":"embedder"})",
         "not a face-model manifest: missing field `output` at line 1 column 53"},
        {R"({"name":"M","version":"1","role":"embedder"})",
         "not a face-model manifest: missing field `id` at line 1 column 44"},
        {R"({"id":"m","name":"M","version":"1","role":"Embedder","output":{"kind":"embedding","dim":5}})",
         "not a face-model manifest: unknown variant `Embedder`, expected `detector` or `embedder` at line 1 "
         "column 52"},
        {R"({"id":"m","id":"n","name":"M","version":"1","role":"embedder","output":{"kind":"embedding","dim":5}})",
         "not a face-model manifest: duplicate field `id` at line 1 column 14"},
        {R"({"id":"m","name":"M","version":"1","role":"embedder","output":{"dim":5}})",
         "not a face-model manifest: missing field `kind` at line 1 column 71"},
        {R"({"id":"m","name":"M","version":"1","role":"embedder","output":{"kind":"embedding"}})",
         "not a face-model manifest: missing field `dim` at line 1 column 82"},
        {R"({"id":"m","name":"M","version":"1","role":"embedder","input":{"mean":[1,2]},"output":{"kind":"embedding","dim":5}})",
         "not a face-model manifest: invalid length 2, expected an array of length 3 at line 1 column 74"},
        {R"({"id":"m","name":"M","version":"1","role":"embedder","licence":{"commercial":"maybe"},"output":{"kind":"embedding","dim":5}})",
         "not a face-model manifest: unknown variant `maybe`, expected one of `yes`, `no`, `unknown` at line "
         "1 "
         "column 84"},
        {R"({"id":"m","name":"M","version":"1","role":"embedder","input":{"width":1.5},"output":{"kind":"embedding","dim":5}})",
         "not a face-model manifest: invalid type: floating point `1.5`, expected u32 at line 1 column 73"},
        {R"({"id":"m","name":null,"version":"1","role":"embedder","output":{"kind":"embedding","dim":5}})",
         "not a face-model manifest: invalid type: null, expected a string at line 1 column 21"},
        {R"({"id":"m","name":"M","version":"1","role":"embedder","output":{"kind":"embedding","dim":5}} x)",
         "not a face-model manifest: trailing characters at line 1 column 93"},
    };
    for (const auto& c : cases) {
        auto r = manifest::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, ManifestError::Kind::NotManifest);
        EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
}

TEST(Manifest, UnknownKeysAndNullOptionalsAreAccepted) {
    // An unknown key may even appear twice, as "comment" does, although a repeated known key is an
    // error. Null in an optional field reads as if the key were absent, also inside nested
    // objects, and `dim` may come before `kind`. The result must equal the base manifest, so
    // nothing of the unknown keys is kept in the model.
    auto r = manifest::parse(
        R"({"comment":[1,2],"id":"m","name":"M","version":"1","role":"embedder","comment":{"x":1},)"
        R"("licence":{"url":null,"comment":[1]},"source":null,"sha256":null,"sizeBytes":null,"speed":null,)"
        R"("thresholds":{"score":null,"extra":true},"output":{"dim":512,"kind":"embedding","note":"x"}})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, base_manifest());
}

TEST(Manifest, IdRule) {
    // The first character must be a lowercase letter or digit, while '.', '_' and '-' are allowed
    // from the second on, even at the end as in "a-". Lengths 64 and 65 sit on either side of the
    // limit.
    for (const std::string& id :
         std::initializer_list<std::string>{"a", "0", "a-", "a.b_c-9", repeat("a", 64)})
        EXPECT_TRUE(manifest::valid_id(id)) << id;
    for (const std::string& id :
         std::initializer_list<std::string>{"", "A", "-a", ".a", "_a", "é", "aB", repeat("a", 65)})
        EXPECT_FALSE(manifest::valid_id(id)) << id;
    ModelManifest m = base_manifest();
    m.id = "A";
    EXPECT_EQ(invalid_text(m),
              "`id` is not valid: must be 1 to 64 characters: lowercase letters and digits, then also '.', "
              "'_' or '-'");
}

// One change to a valid manifest per row, and what validate says of it.
TEST(Manifest, ValidationTable) {
    using Edit = void (*)(ModelManifest&);
    // The edit is a plain function pointer, so the lambdas in the table cannot capture. The label
    // is printed when a row fails, since the edit itself cannot be shown.
    struct Case {
        const char* what;
        Edit edit;
        std::string_view result;
    };
    // These are static so that the captureless lambdas can use them. 120 of "é" is 240 bytes and
    // still passes as a name, which shows that the name limit counts characters and not bytes.
    static const std::string k120 = repeat("é", 120);
    static const std::string k121 = repeat("é", 121);
    // Eight characters of scheme and 492 of filler make exactly 500, the longest address accepted.
    static const std::string k500 = "https://" + std::string(492, 'a');
    // Rows come mostly in pairs on either side of a limit. Some results are less obvious: a line
    // feed is allowed in a name but a tab is not, the bare scheme counts as a valid address, and a
    // std of 0.0005 is refused as too near zero while -0.5 passes, so its size matters and not its
    // sign. NaN fails the range checks like any number outside them.
    const Case cases[] = {
        {"120 non-ASCII", [](ModelManifest& m) { m.name = k120; }, "valid"},
        {"121 non-ASCII", [](ModelManifest& m) { m.name = k121; },
         "`name` is not valid: must be 1 to 120 characters"},
        {"empty name", [](ModelManifest& m) { m.name = ""; },
         "`name` is not valid: must be 1 to 120 characters"},
        {"line feed", [](ModelManifest& m) { m.name = "a\nb"; }, "valid"},
        {"tab", [](ModelManifest& m) { m.name = "a\tb"; },
         "`name` is not valid: must not contain control characters"},
        {"C1 control", [](ModelManifest& m) { m.provenance = "a\u0085"; },
         "`provenance` is not valid: must not contain control characters"},
        {"version 41", [](ModelManifest& m) { m.version = std::string(41, 'v'); },
         "`version` is not valid: must be 1 to 40 characters"},
        {"licence name 81", [](ModelManifest& m) { m.licence.name = std::string(81, 'n'); },
         "`licence.name` is not valid: must be 0 to 80 characters"},
        {"http", [](ModelManifest& m) { m.licence.url = "http://example.org"; },
         "`licence.url` is not valid: must be an https:// address of at most 500 characters"},
        {"https only", [](ModelManifest& m) { m.licence.url = "https://"; }, "valid"},
        {"space", [](ModelManifest& m) { m.source = "https://a b"; },
         "`source` is not valid: must be an https:// address of at most 500 characters"},
        {"no-break space", [](ModelManifest& m) { m.source = "https://a\u00a0b"; },
         "`source` is not valid: must be an https:// address of at most 500 characters"},
        {"500 bytes", [](ModelManifest& m) { m.source = k500; }, "valid"},
        {"501 bytes", [](ModelManifest& m) { m.source = k500 + "a"; },
         "`source` is not valid: must be an https:// address of at most 500 characters"},
        {"upper digest", [](ModelManifest& m) { m.sha256 = std::string(64, 'A'); },
         "`sha256` is not valid: must be 64 lowercase hexadecimal digits"},
        {"63 digits", [](ModelManifest& m) { m.sha256 = std::string(63, 'a'); },
         "`sha256` is not valid: must be 64 lowercase hexadecimal digits"},
        {"65 digits", [](ModelManifest& m) { m.sha256 = std::string(65, 'a'); },
         "`sha256` is not valid: must be 64 lowercase hexadecimal digits"},
        {"size 0", [](ModelManifest& m) { m.size_bytes = 0; },
         "`sizeBytes` is not valid: must be 1 to 536870912"},
        {"size max", [](ModelManifest& m) { m.size_bytes = 536870912; }, "valid"},
        {"size over", [](ModelManifest& m) { m.size_bytes = 536870913; },
         "`sizeBytes` is not valid: must be 1 to 536870912"},
        {"width 15", [](ModelManifest& m) { m.input.width = 15; },
         "`input.width/height` is not valid: must be 16 to 4096"},
        {"height 4097", [](ModelManifest& m) { m.input.height = 4097; },
         "`input.width/height` is not valid: must be 16 to 4096"},
        {"16 and 4096", [](ModelManifest& m) { m.input.width = 16, m.input.height = 4096; }, "valid"},
        {"std 0.0005", [](ModelManifest& m) { m.input.std[1] = 0.0005F; },
         "`input.std` is not valid: must be finite, not zero, within ±1000"},
        {"std -0.5", [](ModelManifest& m) { m.input.std[2] = -0.5F; }, "valid"},
        {"mean -1000", [](ModelManifest& m) { m.input.mean[0] = -1000.0F; }, "valid"},
        {"mean 1000.5", [](ModelManifest& m) { m.input.mean[0] = 1000.5F; },
         "`input.mean` is not valid: must be finite numbers within ±1000"},
        {"mean NaN", [](ModelManifest& m) { m.input.mean[0] = std::nanf(""); },
         "`input.mean` is not valid: must be finite numbers within ±1000"},
        {"embedder with detector output",
         [](ModelManifest& m) { m.output.value = OutputSpec::Detector{"yunet-v2"}; },
         "`output` is not valid: a detector output needs the detector role"},
        {"detector with embedding output", [](ModelManifest& m) { m.role = Role::Detector; },
         "`output` is not valid: an embedding output needs the embedder role"},
        {"dim 0", [](ModelManifest& m) { m.output.value = OutputSpec::Embedding{0}; },
         "`output.dim` is not valid: must be 1 to 4096"},
        {"decoder case",
         [](ModelManifest& m) { m.role = Role::Detector, m.output.value = OutputSpec::Detector{"YuNet-v2"}; },
         "`output.decoder` is not valid: unknown decoder `YuNet-v2`"},
        {"decoder 50",
         [](ModelManifest& m) {
             // The role changes together with the output because a detector output under the
             // embedder role is an error of its own. That leaves the 50-character decoder name as
             // the only fault. The message quotes just the first part of it, with the two-byte
             // characters kept whole.
             m.role = Role::Detector,
             m.output.value = OutputSpec::Detector{repeat("é", 10) + std::string(40, 'd')};
         },
         "`output.decoder` is not valid: unknown decoder `éééééééééédddddddddddddddddddddddddddddd`"},
        {"cosine -1", [](ModelManifest& m) { m.thresholds.match_cosine = -1.0F; }, "valid"},
        {"cosine -1.01", [](ModelManifest& m) { m.thresholds.match_cosine = -1.01F; },
         "`thresholds.matchCosine` is not valid: must be a number from -1 to 1"},
        {"score NaN", [](ModelManifest& m) { m.thresholds.score = std::nanf(""); },
         "`thresholds.score` is not valid: must be a number from 0 to 1"},
        {"nms 1.5", [](ModelManifest& m) { m.thresholds.nms_iou = 1.5F; },
         "`thresholds.nmsIou` is not valid: must be a number from 0 to 1"},
        {"speed 0.01", [](ModelManifest& m) { m.speed = 0.01F; }, "valid"},
        {"speed 0.0099", [](ModelManifest& m) { m.speed = 0.0099F; },
         "`speed` is not valid: must be a number from 0.01 to 1000"},
        {"first failure wins", [](ModelManifest& m) { m.name = "", m.speed = 0.0F; },
         "`name` is not valid: must be 1 to 120 characters"},
    };
    // Each row edits a fresh copy, so no change carries over to the next. The last row breaks both
    // name and speed and expects only the name to be reported, which fixes the order of the
    // checks.
    for (const auto& c : cases) {
        ModelManifest m = base_manifest();
        c.edit(m);
        EXPECT_EQ(invalid_text(m), c.result) << c.what;
    }
}

TEST(Manifest, InfiniteSpeedIsRefusedAfterReading) {
    // 1e39 is valid JSON but lies beyond the largest float, about 3.4e38. Reading lets it through
    // and validation refuses it: the message has no "not a face-model manifest" prefix and no
    // column, unlike a reading error.
    auto r = manifest::parse(
        R"({"id":"m","name":"M","version":"1","role":"embedder","output":{"kind":"embedding","dim":5},"speed":1e39})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "`speed` is not valid: must be a number from 0.01 to 1000");
}

TEST(Manifest, DescribeSpeed) {
    struct Case {
        float speed;
        std::string_view text;
    };
    // A factor above 1 is shown to one decimal, with a trailing .0 dropped. 1.15F is stored
    // slightly below 1.15, so it gives 1.1 and not 1.2. Below 1 the inverse is shown as slower: 1
    // / 0.87 is about 1.149, hence 1.1, and 1 / 0.5 gives 2. Zero, negative, NaN and infinite
    // speeds have no description and yield empty text.
    const Case cases[] = {
        {2.0F, "2× faster than a ResNet-100 model"},
        {2.54F, "2.5× faster than a ResNet-100 model"},
        {1.15F, "1.1× faster than a ResNet-100 model"},
        {1.0F, "Same speed as a ResNet-100 model"},
        {0.87F, "1.1× slower than a ResNet-100 model"},
        {0.5F, "2× slower than a ResNet-100 model"},
        {0.0F, ""},
        {-1.0F, ""},
        {std::nanf(""), ""},
        {std::numeric_limits<float>::infinity(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest::describe_speed(c.speed), c.text) << c.speed;
}

// Mixes set and unset fields so the writer has to show both: source, two of the thresholds and the
// input height keep what the base manifest gave them.
ModelManifest full_manifest() {
    ModelManifest m = base_manifest();
    m.id = "yunet-test";
    // Quote, backslash, line feed and tab each need an escape in JSON, while the accented letter
    // is written as it is.
    m.name = "Détecteur \"x\"\\ \n\t";
    m.role = Role::Detector;
    m.licence = Licence{"MIT", Commercial::Yes, "https://example.org/LICENSE", "notice"};
    m.sha256 = std::string(64, 'f');
    m.size_bytes = 232589;
    m.input.width = 640;
    m.input.colour = Colour::Bgr;
    // Covers number formatting: whole values keep a ".0", and 0.6, which a float cannot hold
    // exactly, must come out as 0.6 without stray digits.
    m.input.mean = {0.0F, 0.6F, 2.0F};
    m.input.resize = Resize::Letterbox;
    m.output.value = OutputSpec::Detector{"yunet-v2"};
    m.thresholds.score = 0.6F;
    m.speed = 6.9F;
    return m;
}

TEST(Manifest, WriterIsByteExact) {
    // In this raw string the backslashes are literal, so the \n in the name stands for two
    // characters of output. Indentation is two spaces, keys follow a fixed order, unset source and
    // thresholds appear as null, and no newline follows the last brace.
    const std::string expected = R"({
  "id": "yunet-test",
  "name": "Détecteur \"x\"\\ \n\t",
  "version": "1",
  "role": "detector",
  "licence": {
    "name": "MIT",
    "commercial": "yes",
    "url": "https://example.org/LICENSE",
    "notice": "notice"
  },
  "source": null,
  "sha256": "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
  "sizeBytes": 232589,
  "provenance": "",
  "input": {
    "width": 640,
    "height": 112,
    "colour": "bgr",
    "mean": [
      0.0,
      0.6,
      2.0
    ],
    "std": [
      127.5,
      127.5,
      127.5
    ],
    "resize": "letterbox"
  },
  "output": {
    "kind": "detector",
    "decoder": "yunet-v2"
  },
  "thresholds": {
    "matchCosine": null,
    "score": 0.6,
    "nmsIou": null
  },
  "speed": 6.9
})";
    EXPECT_EQ(manifest::write(full_manifest()), expected);
}

TEST(Manifest, WrittenTextReadsBackEqual) {
    // The loop variable is a copy, because the name is replaced before writing. The writer does
    // not validate, but parse does.
    for (ModelManifest m : {base_manifest(), full_manifest()}) {
        m.name = "name";  // the full manifest's tab would not validate
        const std::string text = manifest::write(m);
        // The key must be present exactly when a speed is set. It is left out when unset, whereas
        // an unset source is written as null.
        EXPECT_EQ(text.find("\"speed\"") == std::string::npos, !m.speed);
        auto back = manifest::parse(text);
        ASSERT_TRUE(back) << back.error().text();
        // Equality also covers the floats, so 0.6 and 6.9 must survive the trip through text
        // without any change in value.
        EXPECT_EQ(*back, m);
    }
}

TEST(Manifest, LicenceValue) {
    const json::Value v = manifest::licence_value(Licence{"MIT", Commercial::No, std::nullopt, "n"});
    // The keys come out in alphabetical order here, unlike in the written manifest, where name
    // precedes commercial and url precedes notice.
    EXPECT_EQ(json::to_string(v), R"({"commercial":"no","name":"MIT","notice":"n","url":null})");
    EXPECT_EQ(json::to_string(manifest::commercial_value(Commercial::Unknown)), R"("unknown")");
}

TEST(Manifest, CatalogueEntryTakesItsAddressApart) {
    auto entry = [](std::string_view text) { return json::parse(text).value(); };
    // The address is read from the same object as the manifest fields, yet the manifest must equal
    // the base one, so the extra key leaves no trace in it.
    auto r = catalog::read_raw(entry(
        R"({"url":"https://h/m.onnx","id":"m","name":"M","version":"1","role":"embedder","output":{"kind":"embedding","dim":512}})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->url, "https://h/m.onnx");
    EXPECT_EQ(r->manifest, base_manifest());

    // Entries arrive as parsed JSON values, not text, so these messages carry neither a line and
    // column nor the "not a face-model manifest" prefix. The wording otherwise matches that of
    // parse.
    const std::pair<std::string_view, std::string_view> failures[] = {
        {R"({"id":"m","name":"M","version":"1","role":"embedder","output":{"kind":"embedding","dim":5}})",
         "missing field `url`"},
        {R"({"url":5,"id":"m","name":"M","version":"1","role":"embedder","output":{"kind":"embedding","dim":5}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"url":"https://h","name":"M","version":"1","role":"embedder","output":{"kind":"embedding","dim":5}})",
         "missing field `id`"},
        {R"({"url":"https://h","id":"m","name":"M","version":"1","role":"Embedder","output":{"kind":"embedding","dim":5}})",
         "unknown variant `Embedder`, expected `detector` or `embedder`"},
    };
    for (const auto& [text, message] : failures) {
        auto f = catalog::read_raw(entry(text));
        ASSERT_FALSE(f) << text;
        EXPECT_EQ(f.error(), message);
    }
}

}  // namespace
}  // namespace vm::faces
