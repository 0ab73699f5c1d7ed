/*
 * Checks how the catalog turns ids and enum values into text and back. Two kinds of reading are
 * kept apart: the exact words, where a change of case already fails, and the lenient parsers,
 * which ignore case. The parsers differ on blanks and empty text, so each has its own table of
 * inputs, and a failing row prints its input in quotes.
 */
#include <gtest/gtest.h>

#include <catalog/ids.hpp>
#include <optional>
#include <string>

namespace vm::catalog {
namespace {

TEST(CatalogIds, DebugTextNamesTypeAndNumber) {
    EXPECT_EQ(debug_text(PhotoId{12}), "PhotoId(12)");
    EXPECT_EQ(debug_text(AlbumId{0}), "AlbumId(0)");
    // The largest 64-bit value: a path through a signed or narrower number would print something
    // else.
    EXPECT_EQ(debug_text(StackId{18446744073709551615ULL}), "StackId(18446744073709551615)");
}

TEST(CatalogIds, JsonWordsAreExact) {
    EXPECT_EQ(media_kind_from_word("raw"), MediaKind::Raw);
    EXPECT_EQ(media_kind_from_word("RAW"), std::nullopt);
    EXPECT_EQ(copyright_from_word("publicDomain"), CopyrightStatus::PublicDomain);
    EXPECT_EQ(copyright_from_word("publicdomain"), std::nullopt);
    for (const ColorLabel l : kAllLabels) EXPECT_EQ(label_from_word(word(l)), l);
    for (const Flag f : kAllFlags) EXPECT_EQ(flag_from_word(word(f)), f);
}

TEST(CatalogIds, ColorLabelParser) {
    // Case is the only freedom here: a leading blank fails, and so do "" and "none", which the
    // flag parser accepts.
    const struct {
        const char* in;
        std::optional<ColorLabel> out;
    } cases[] = {
        {"PURPLE", ColorLabel::Purple}, {"red", ColorLabel::Red}, {"Yellow", ColorLabel::Yellow},
        {" red", std::nullopt},         {"grey", std::nullopt},   {"", std::nullopt},
        {"none", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_color_label(c.in), c.out) << '"' << c.in << '"';
}

TEST(CatalogIds, FlagParser) {
    // Empty text is a valid answer, no flag, while nullopt means an unknown word. Blanks are not
    // trimmed.
    const struct {
        const char* in;
        std::optional<Flag> out;
    } cases[] = {
        {"", Flag::None},        {"none", Flag::None},  {"Unflagged", Flag::None}, {"Picked", Flag::Pick},
        {"FLAGGED", Flag::Pick}, {"pick", Flag::Pick},  {"reject", Flag::Reject},  {"Rejected", Flag::Reject},
        {" pick", std::nullopt}, {"yes", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_flag(c.in), c.out) << '"' << c.in << '"';
}

TEST(CatalogIds, CopyrightStatusParser) {
    // Outer blanks go, Unicode ones included, and inner spaces, hyphens and underscores are
    // skipped. "---" is thus left with nothing and reads as Unknown, like "". An inner tab is not
    // skipped.
    const struct {
        const char* in;
        std::optional<CopyrightStatus> out;
    } cases[] = {
        {"  Public-Domain  ", CopyrightStatus::PublicDomain},
        {"public_domain", CopyrightStatus::PublicDomain},
        {"PUBLIC DOMAIN", CopyrightStatus::PublicDomain},
        {"\xE3\x80\x80publicdomain\xC2\xA0",
         CopyrightStatus::PublicDomain},  // ideographic space, no-break space
        {"---", CopyrightStatus::Unknown},
        {"", CopyrightStatus::Unknown},
        {"Unknown", CopyrightStatus::Unknown},
        {"Copyrighted", CopyrightStatus::Copyrighted},
        {"public domain 2", std::nullopt},
        {"public\tdomain", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_copyright_status(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
}  // namespace vm::catalog
