/*
 * Checks how a mirror list is put together from three sources: a separated string, a text file and
 * built-in entries, in that order. Entries are normalised by dropping trailing slashes, then
 * repeated and unusable ones are left out. Bad input never gives an error here, just a shorter or
 * empty list.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fetch/mirrors.hpp>
#include <string>
#include <vector>

#include "fetch_support.hpp"

namespace {

using vm::fetch::kMirrorsFileLimit;
using vm::fetch::mirrors;
namespace t = vm::fetch::test;
using List = std::vector<std::string>;

TEST(Mirrors, SeparatedListFileAndBuiltInsInOrder) {
    const t::TempFolder folder;
    const auto file = folder.path() / "sam3-mirrors.txt";
    // The file holds one URL per line, so the line with a comma is dropped whole instead of being
    // split. CRLF endings, trailing comments and a last line without a line feed are accepted.
    t::write_file(file,
                  "# only a comment\r\n"
                  "   \n"
                  "https://file.example/models/ # trailing comment\r\n"
                  "https://a.example\n"
                  "not a url\n"
                  "https://b.example, https://c.example\n"
                  "https://last.example");
    const std::string_view builtin[] = {"https://builtin.example//", "https://a.example/"};
    EXPECT_EQ(mirrors("https://a.example/,  https://a.example//\thttp://plain.example:8080/m,,ftp://x\n",
                      file, builtin),
              (List{"https://a.example", "http://plain.example:8080/m", "https://file.example/models",
                    "https://last.example", "https://builtin.example"}));
}

TEST(Mirrors, EdgeCases) {
    struct Row {
        const char* name;
        // Nullopt stands for no list at all; a list of blanks must give the same empty result.
        std::optional<std::string_view> separated;
        List expected;
    };
    const Row rows[] = {
        {"comma and space",
         "https://a.example, https://b.example",
         {"https://a.example", "https://b.example"}},
        {"trailing comma", "https://a.example,", {"https://a.example"}},
        {"slashes differ", "https://a.example/// https://a.example/", {"https://a.example"}},
        {"bad piece between",
         "https://a.example user@b.example https://c.example",
         {"https://a.example", "https://c.example"}},
        {"nothing", std::nullopt, {}},
        {"blank", " \t\n", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(mirrors(row.separated, std::nullopt, {}), row.expected);
    }
}

TEST(Mirrors, AtMostSixteen) {
    std::string many;
    List first16;
    for (int i = 0; i < 20; ++i) {
        many += fmt::format("https://m{}.example ", i);
        // Of the 20 distinct mirrors offered, m0 to m15 are kept and the rest are dropped.
        if (i < 16) first16.push_back(fmt::format("https://m{}.example", i));
    }
    EXPECT_EQ(mirrors(many, std::nullopt, {}), first16);
}

TEST(Mirrors, FileLimitsAndEncoding) {
    const t::TempFolder folder;
    const auto file = folder.path() / "m.txt";
    const std::string line = "https://f.example\n";
    // Fills up to the wanted size with `#`, a comment line, so the sizes differ but the one mirror
    // stays the same.
    auto padded = [&](std::size_t size) { return line + std::string(size - line.size(), '#'); };

    t::write_file(file, padded(kMirrorsFileLimit - 1));
    EXPECT_EQ(mirrors(std::nullopt, file, {}), List{"https://f.example"});
    // The limit is exclusive: a file of exactly kMirrorsFileLimit bytes is ignored as a whole, not
    // cut short.
    t::write_file(file, padded(kMirrorsFileLimit));
    EXPECT_EQ(mirrors(std::nullopt, file, {}), List{});
    // These bytes are not valid UTF-8. Even inside a comment they discard the whole file,
    // including the good line before them.
    t::write_file(file, line + "# \xff\xfe\n");
    EXPECT_EQ(mirrors(std::nullopt, file, {}), List{});
    EXPECT_EQ(mirrors(std::nullopt, folder.path() / "missing.txt", {}), List{});
}

}  // namespace
