/*
 * Fixes the behaviour of the UTF-8 helpers with exact bytes: validation, lossy repair, character
 * boundaries, trimming, case folding and quoting. Inputs are mostly hex escapes, so the result
 * does not depend on the encoding of the source text. A literal is split where the next letter is
 * itself a hex digit, since the escape would otherwise swallow it. Ill-formed input is part of the
 * contract: trimming keeps it, lower-casing replaces it and quoting spells it out.
 */
#include <gtest/gtest.h>

#include <base/utf8.hpp>
#include <optional>
#include <string>

namespace {

using vm::base::utf8_invalid_offset;

// The offset is where the first ill-formed sequence starts, not where the fault shows: C3 A9 E2 82
// gives 2, the position of E2, although the text runs out at 4. No offset means the whole text is
// valid.
struct ValidityCase {
    const char* name;
    std::string text;
    std::optional<std::size_t> offset;
};

TEST(Utf8, InvalidOffsetTable) {
    const ValidityCase cases[] = {
        {"empty", "", std::nullopt},
        {"ascii", "hello", std::nullopt},
        {"two three four byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
        {"max code point", "\xF4\x8F\xBF\xBF", std::nullopt},
        {"last before surrogates", "\xED\x9F\xBF", std::nullopt},
        {"overlong two byte", "ab\xC0\xAF", 2},
        {"overlong C1", "\xC1\xBF", 0},
        {"overlong three byte", "x\xE0\x80\xAF", 1},
        {"overlong four byte", "\xF0\x8F\xBF\xBF", 0},
        {"high surrogate", "ok\xED\xA0\x80", 2},
        {"low surrogate", "\xED\xBF\xBF", 0},
        {"above U+10FFFF", "a\xF4\x90\x80\x80", 1},
        {"F5 lead", "\xF5\x80\x80\x80", 0},
        {"lone continuation", "abc\x80", 3},
        {"truncated at end", "\xC3\xA9\xE2\x82", 2},
        {"truncated before ascii", "\xE2\x82z", 0},
        {"FF byte", "\xC3\xA9\xFF", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_invalid_offset(c.text), c.offset) << c.name;
        // The yes-or-no check must agree with the offset on every row.
        EXPECT_EQ(vm::base::is_utf8(c.text), !c.offset.has_value()) << c.name;
    }
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
    // U+FFFD, the replacement character, in its three UTF-8 bytes.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(vm::base::utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
    // A truncated three-byte sequence is one subpart; a stray continuation is another.
    EXPECT_EQ(vm::base::utf8_lossy("a\xE2\x82"
                                   "b\x80"),
              "a" + r + "b" + r);
    // A surrogate's bytes are each their own subpart.
    EXPECT_EQ(vm::base::utf8_lossy("\xED\xA0\x80"), r + r + r);
    // F0 9F 98 is a proper start of a four-byte character, so the three bytes share one
    // replacement. ED A0 above is no such start, because ED allows a second byte of at most 9F.
    EXPECT_EQ(vm::base::utf8_lossy("\xF0\x9F\x98"), r);
}

TEST(Utf8, CharBoundaries) {
    // The characters start at 0, 1 and 3 and the text ends at 6, so the boundaries are 0, 1, 3 and
    // 6.
    const std::string s = "a\xC3\xA9\xE2\x82\xAC";  // a é €
    EXPECT_TRUE(vm::base::is_char_boundary(s, 0));
    EXPECT_TRUE(vm::base::is_char_boundary(s, 1));
    EXPECT_FALSE(vm::base::is_char_boundary(s, 2));
    EXPECT_TRUE(vm::base::is_char_boundary(s, 3));
    EXPECT_FALSE(vm::base::is_char_boundary(s, 5));
    EXPECT_TRUE(vm::base::is_char_boundary(s, 6));
    // The end of the text is a boundary but a position past it is not; the floor of such a
    // position is the length, as 100 gives 6 below.
    EXPECT_FALSE(vm::base::is_char_boundary(s, 7));
    EXPECT_EQ(vm::base::floor_char_boundary(s, 5), 3u);
    EXPECT_EQ(vm::base::floor_char_boundary(s, 2), 1u);
    EXPECT_EQ(vm::base::floor_char_boundary(s, 100), 6u);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
    using vm::base::trim;
    EXPECT_EQ(trim(" \t\n Ana \r\n"), "Ana");
    EXPECT_EQ(trim("\xC2\xA0"
                   "Ana\xE3\x80\x80"),
              "Ana");                               // U+00A0, U+3000
    EXPECT_EQ(trim("\xE2\x80\xA8x\xC2\x85"), "x");  // U+2028, U+0085
    EXPECT_EQ(trim("\xE2\x80\x8B"
                   "x"),
              "\xE2\x80\x8B"
              "x");  // U+200B is not White_Space
    EXPECT_EQ(trim("a b"), "a b");
    // White space of different byte lengths in a row is trimmed away entirely.
    EXPECT_EQ(trim("\xE3\x80\x80 \xC2\xA0"), "");
    EXPECT_EQ(trim(""), "");
    // A0 is the last byte of an encoded U+00A0 but does not count as one alone, so it stops the
    // trim from the end, and the space before it stays.
    EXPECT_EQ(trim("\xFF \xA0"), "\xFF \xA0");  // ill-formed bytes are not white space
    EXPECT_EQ(vm::base::trim_start(" a "), "a ");
    EXPECT_EQ(vm::base::trim_end(" a\xE3\x80\x80"), " a");
}

TEST(Utf8, TrimsAsciiWhiteSpaceOnly) {
    // The row with NUL bytes gives its length, since a view made from a plain literal would stop
    // at the first NUL.
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\f a b\v", "a b"},
        {"\x08x\x0E", "\x08x\x0E"},  // the bytes either side of tab..carriage return
        {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
        {"\xC2\xA0x\xC2\x85", "\xC2\xA0x\xC2\x85"},  // U+00A0 and U+0085 are kept
        {" \xE3\x80\x80 ", "\xE3\x80\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(vm::base::trim_ascii(c.in), c.out) << vm::base::debug_quoted(c.in);
    // Keeps trim_ascii usable in constant expressions: the build fails if it stops being so.
    static_assert(vm::base::trim_ascii(" a ") == "a");
}

TEST(Utf8, FullUnicodeLowerCase) {
    using vm::base::to_lower;
    // The result may differ in length from the input: U+0130 grows from two bytes to three, and
    // U+1E9E shrinks from three to two. Sigma depends on its neighbours, so characters cannot be
    // lowered one by one without context.
    const struct {
        std::string in, out;
    } cases[] = {
        {"\xC3\x89"
         "COLE",
         "\xC3\xA9"
         "cole"},                      // ÉCOLE
        {"\xC4\xB0", "i\xCC\x87"},     // İ -> i + combining dot
        {"\xE1\xBA\x9E", "\xC3\x9F"},  // ẞ -> ß
        {"STRASSE", "strasse"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ: sigma not final
        {"\xCE\xA3", "\xCF\x83"},      // a lone Σ is not word-final
        {"A\xCE\xA3.", "a\xCF\x82."},  // ends the word before punctuation
        {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",
         "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
        {"", ""},
        {"A\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},  // ill-formed byte -> U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Utf8, AsciiFoldingLeavesOtherBytes) {
    // The T between the two accented letters folds while their bytes pass through unchanged.
    EXPECT_EQ(vm::base::to_ascii_lower("Pick \xC3\x89T\xC3\x89"), "pick \xC3\x89t\xC3\x89");
    EXPECT_TRUE(vm::base::eq_ignore_ascii_case("Purple", "pURPLE"));
    EXPECT_FALSE(vm::base::eq_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(vm::base::eq_ignore_ascii_case("red", "red "));
    // These two differ by 0x20, just as the cases of a letter do, so a comparison that only masks
    // that bit would wrongly match them.
    EXPECT_FALSE(vm::base::eq_ignore_ascii_case("[", "{"));  // only letters fold
}

TEST(Utf8, DebugQuoted) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"8123x", R"("8123x")"},
        {" +1 ", R"(" +1 ")"},
        {"a\"b\\c'd", R"("a\"b\\c'd")"},
        {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
        {"\x01\x7f", R"("\u{1}\u{7f}")"},
        {"\xC2\xA0\xE2\x80\x8B\xE2\x80\xA8", R"("\u{a0}\u{200b}\u{2028}")"},  // NBSP, ZWSP, line separator
        {"e\xCC\x81", R"("e\u{301}")"},                                       // combining acute
        {"\xC3\xA9\xE6\x97\xA5", "\"\xC3\xA9\xE6\x97\xA5\""},                 // printable stays
        {"a\xFF\xE2\x82", R"("a\xff\xe2\x82")"},
    };
    for (const auto& c : cases) EXPECT_EQ(vm::base::debug_quoted(c.in), c.out) << c.in;
}

}  // namespace
