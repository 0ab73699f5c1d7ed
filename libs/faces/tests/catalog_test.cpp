/*
 * Feeds complete catalogue texts to `parse` and compares both halves of its result: the accepted
 * entries and the problem lines. `model` writes one JSON element, `file_of` joins elements into a
 * file, and the tests vary one thing at a time. A bad element costs only itself and one problem
 * line, while a bad size, shape or syntax leaves a single line for the whole file. Problem lines
 * are mostly compared word for word, so rewording one in the parser means changing it here too.
 */
#include <gtest/gtest.h>

#include <faces/catalog.hpp>
#include <string>
#include <vector>

namespace vm::faces::catalog {
namespace {

// One catalogue element: a valid recognition model unless the extra members change it.
std::string model(std::string_view id, std::string_view extra = {},
                  std::string_view url = "https://h.example/m.onnx", char digest = 'a') {
    // `url` and `id` go in without JSON escaping. The cases use this: "a\\tb" reaches the parser
    // as the escape \t and becomes a real tab there.
    std::string s = "{\"url\":\"" + std::string(url) + "\",\"id\":\"" + std::string(id) +
                    R"(","name":"N","version":"1","role":"embedder","sha256":")" + std::string(64, digest) +
                    R"(","sizeBytes":100,"output":{"kind":"embedding","dim":512})";
    // The extra members come last, so a key such as `sha256` or `role` can stand in the element
    // twice. The cases below count on the later value winning.
    if (!extra.empty()) s += "," + std::string(extra);
    return s + "}";
}

std::string file_of(const std::vector<std::string>& elements) {
    std::string s = R"({"models":[)";
    for (std::size_t i = 0; i < elements.size(); ++i) s += (i ? "," : "") + elements[i];
    return s + "]}";
}

TEST(Catalog, SizeBomAndShape) {
    std::string text = file_of({model("m1")});
    // Spaces after the closing brace are valid JSON, so the text can be filled up to exactly
    // `kMaxBytes`, which still passes; one more space makes the whole file unread.
    const std::string padded = text + std::string(kMaxBytes - text.size(), ' ');
    EXPECT_EQ(parse(padded).entries.size(), 1U);
    const Catalog over = parse(padded + " ");
    EXPECT_TRUE(over.entries.empty());
    EXPECT_EQ(over.problems, std::vector<std::string>{"catalog.json is larger than 256 KB: not read"});

    // The three bytes are the UTF-8 byte order mark, which some editors put first; it is skipped
    // without a problem line.
    const Catalog bom = parse("\xEF\xBB\xBF" + text);
    ASSERT_EQ(bom.entries.size(), 1U);
    EXPECT_TRUE(bom.problems.empty());
    EXPECT_EQ(bom.entries[0].manifest.id, "m1");

    // No list at all, a list at the top level, and `models` as an object: each gives the same
    // line.
    for (std::string_view shape : {"{}", "[]", R"({"models":{}})"})
        EXPECT_EQ(parse(shape).problems, std::vector<std::string>{"catalog.json needs a \"models\" list"})
            << shape;
    const Catalog broken = parse("{\"models\":[");
    ASSERT_EQ(broken.problems.size(), 1U);
    // Only the start is compared, because the rest is the JSON parser's own wording.
    EXPECT_TRUE(broken.problems[0].starts_with("catalog.json is not valid JSON: ")) << broken.problems[0];
}

TEST(Catalog, FirstFiftyEntries) {
    std::vector<std::string> elements;
    // Ids m0 to m59: the first fifty stay in file order, up to m49, and the ten dropped ones share
    // one problem line.
    for (int i = 0; i < 60; ++i) elements.push_back(model("m" + std::to_string(i)));
    const Catalog c = parse(file_of(elements));
    EXPECT_EQ(c.entries.size(), kMaxEntries);
    EXPECT_EQ(c.problems, std::vector<std::string>{"only the first 50 models of the catalog are read"});
    EXPECT_EQ(c.entries.back().manifest.id, "m49");
}

TEST(Catalog, ProblemLinesPerEntry) {
    // Longer than a problem line quotes: the expected line shows 40 of the 45 characters.
    const std::string long_id(45, 'x');
    // The numbers at the right are the positions used in problem lines, counted from 1, for
    // elements whose id cannot be read. Element 12 has an address of 8 + 493 = 501 characters, one
    // over the limit. Element 9 shows that the scheme must be in lower case, and 11 that a tab
    // counts as a space. Element 13 takes a known id with another digest, 14 a known digest under
    // a new id.
    const std::vector<std::string> elements{
        model("ok"),                                                                             // 1
        R"({"id":5,"name":"N"})",                                                                // 2
        R"({"name":"N","url":"https://h/x.onnx"})",                                              // 3
        "5",                                                                                     // 4
        model(long_id, R"("thresholds":{"score":2})"),                                           // 5
        model("det", R"("role":"detector","output":{"kind":"detector","decoder":"yunet-v2"})"),  // 6
        model("nodigest", R"("sha256":null)"),                                                   // 7
        model("http", {}, "http://h/m.onnx"),                                                    // 8
        model("caps", {}, "HTTPS://h/m.onnx"),                                                   // 9
        model("space", {}, "https://h/a b.onnx"),                                                // 10
        model("tab", {}, "https://h/a\\tb.onnx"),                                                // 11
        model("long", {}, "https://" + std::string(493, 'a')),                                   // 12
        model("sface-2021dec", {}, "https://h/m.onnx", 'b'),                                     // 13
        model("mine",
              R"("sha256":"0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79")"),  // 14
        model("ok", {}, "https://h/second.onnx"),                                                 // 15
        model("dup", {}, "http://h/refused.onnx"),                                                // 16
        model("dup", {}, "https://"),                                                             // 17
    };
    const Catalog c = parse(file_of(elements));
    // In the order of the elements, one line for each refused one; 1 and 17 are accepted and have
    // none.
    const std::vector<std::string> expected{
        "model 2: missing field `url`",
        "model 3: missing field `id`",
        "model 4: invalid type: integer `5`, expected struct Raw",
        "`xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx`: `thresholds.score` is not valid: must be a number from "
        "0 to 1",
        "`det`: only face recognition models (role \"embedder\") can be downloaded",
        "`nodigest`: needs `sha256` and `sizeBytes`: a download is checked against them",
        "`http`: `url` must be an https:// address of at most 500 characters, without spaces",
        "`caps`: `url` must be an https:// address of at most 500 characters, without spaces",
        "`space`: `url` must be an https:// address of at most 500 characters, without spaces",
        "`tab`: `url` must be an https:// address of at most 500 characters, without spaces",
        "`long`: `url` must be an https:// address of at most 500 characters, without spaces",
        "`sface-2021dec`: that id belongs to a model Kestrane Ruzidav already knows",
        "`mine`: Kestrane Ruzidav already knows a model with that file",
        "`ok`: listed twice, the first is used",
        "`dup`: `url` must be an https:// address of at most 500 characters, without spaces",
    };
    EXPECT_EQ(c.problems, expected);
    // An id is taken only by an accepted element. The second "ok" is therefore a repeat, while the
    // second "dup" gets in because the first was refused for its address.
    ASSERT_EQ(c.entries.size(), 2U);
    EXPECT_EQ(c.entries[0].manifest.id, "ok");
    EXPECT_EQ(c.entries[0].url, "https://h.example/m.onnx");
    EXPECT_EQ(c.entries[1].manifest.id, "dup");  // the first "dup" was refused
    EXPECT_EQ(c.entries[1].file, "model.onnx");

    const auto d = c.entries[0].download();
    ASSERT_TRUE(d);
    // The file name comes from the address, the digest and the size from `sha256` and `sizeBytes`.
    EXPECT_EQ(*d, (known::Download{"ok", "https://h.example/m.onnx", "m.onnx", std::string(64, 'a'), 100}));
}

TEST(Catalog, FileNames) {
    // The query and the fragment are cut first, then the part after the last slash is taken and
    // characters outside the kept set are dropped. Nothing is percent-decoded: "%2B" loses its "%"
    // and leaves "2B". A result without ".onnx" at its end, or with nothing before it, becomes
    // "model.onnx".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://h/models/arcface%2Br100.onnx?download=1", "arcface2Br100.onnx"},
        {"https://h/m/.onnx", "model.onnx"},
        {"https://h/m/weights.bin", "model.onnx"},
        {"https://h/dir/", "model.onnx"},
        {"https://", "model.onnx"},
        {"https://h/a.onnx#frag/x.bin", "a.onnx"},
        {"https://h/é-1_x.onnx", "-1_x.onnx"},
    };
    for (const auto& [url, file] : cases) EXPECT_EQ(file_name_of(url), file) << url;
    // At most 80 kept characters: a long name loses its ".onnx".
    EXPECT_EQ(file_name_of("https://h/" + std::string(80, 'a') + ".onnx"), "model.onnx");
}

}  // namespace
}  // namespace vm::faces::catalog
