/*
 * Checks which fonts a watermark gets and in which order fallback fonts are tried, once with the
 * embedded font alone and then with small made-up tables. The ordering tests leave the font bytes
 * empty, since only name, style and scripts decide there; the last test loads a real font, because
 * watermark_fonts has to parse the bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <formats/fonts/fonts.hpp>
#include <fstream>
#include <iterator>
#include <string>

#include "fonts/font.hpp"

namespace vm::formats::fonts {
namespace {

constexpr std::array<std::string_view, 1> kJpan = {"Jpan"};
constexpr std::array<std::string_view, 2> kJpanLatn = {"Jpan", "Latn"};
constexpr std::array<std::string_view, 1> kLatn = {"Latn"};
constexpr std::array<std::string_view, 1> kHans = {"Hans"};
constexpr std::array<std::string_view, 1> kKore = {"Kore"};
constexpr unsigned char kNotAFont[] = "not a font at all";

// The order functions return pointers, and the views refer to the names behind them, so the table
// must outlive the result.
std::vector<std::string_view> names(const std::vector<const TesselFont*>& fonts) {
    std::vector<std::string_view> out;
    for (const TesselFont* f : fonts) out.push_back(f->name);
    return out;
}

TEST(WatermarkFonts, TheEmbeddedFontAloneWithTheEmptyTable) {
    EXPECT_TRUE(candidates().empty());
    const std::vector<Font> fonts = watermark_fonts();
    ASSERT_EQ(fonts.size(), 1u);
    // Inter SemiBold as Debian ships it (4.0 beta, CFF): the ascender's share of the text size is the
    // one the TrueType 4.001 cut gives (1984 / 2478 = 0.8006).
    const Font& inter = fonts.front();
    // The descender is negative, so subtracting it gives the full height from lowest to highest.
    const double share = static_cast<double>(inter.ascender()) / (inter.ascender() - inter.descender());
    EXPECT_NEAR(share, 1984.0 / 2478.0, 0.0005);
    // Glyph 0 is the missing-glyph shape, so any other number means the font covers the character.
    EXPECT_NE(inter.glyph(U'A'), 0u);
    EXPECT_EQ(inter.kerning(inter.glyph(U'A'), inter.glyph(U'V')), 0);  // no "kern" table
    EXPECT_TRUE(inter.can_shape());
    for (const char* script : {"Latn", "Hant", "Jpan"})
        for (const char* style : {"Regular", "Bold"})
            EXPECT_TRUE(cjk_fallback(candidates(), script, style).empty());
}

TEST(WatermarkFonts, WatermarkAndInterfaceOrders) {
    const std::array<TesselFont, 4> table = {{
        {"A Mincho", "Regular", kJpan, {}},
        {"Latin Only", "Regular", kLatn, {}},
        {"B Gothic", "Regular", kJpanLatn, {}},
        {"C Gothic", "Regular", kJpan, {}},
    }};
    // Latin alone does not make a font CJK capable, so that entry is absent from both orders
    // below; Latin beside Japanese does no harm.
    EXPECT_FALSE(cjk_capable(table[1]));
    EXPECT_TRUE(cjk_capable(table[2]));
    EXPECT_EQ(names(watermark_order(table)),
              (std::vector<std::string_view>{"A Mincho", "B Gothic", "C Gothic"}));
    // "Jpan": all cover it; single-script fonts first, Mincho last among those.
    EXPECT_EQ(names(cjk_fallback(table, "Jpan", "Regular")),
              (std::vector<std::string_view>{"C Gothic", "A Mincho", "B Gothic"}));
    // Mincho against Gothic with every other key tied.
    const std::array<TesselFont, 2> pair = {
        {{"A Mincho", "Regular", kJpan, {}}, {"B Gothic", "Regular", kJpan, {}}}};
    EXPECT_EQ(names(watermark_order(pair)), (std::vector<std::string_view>{"A Mincho", "B Gothic"}));
    // Neither font covers Latn, so coverage ties as well and the Gothic goes before the Mincho,
    // the reverse of the watermark order.
    EXPECT_EQ(names(cjk_fallback(pair, "Latn", "Regular")),
              (std::vector<std::string_view>{"B Gothic", "A Mincho"}));
}

TEST(WatermarkFonts, InterfaceKeysInTheirOrder) {
    const std::array<TesselFont, 5> table = {{
        {"Korean", "Regular", kKore, {}},
        {"Bold Hans", "Bold", kHans, {}},
        {"Simplified", "Regular", kHans, {}},
        {"BIZ UDPGothic", "Bold", kHans, {}},
        {"Both", "Regular", kJpanLatn, {}},
    }};
    // "Hant" is covered by "Hans"; then BIZ UDPGothic; then the style; Korean does not cover it.
    EXPECT_EQ(names(cjk_fallback(table, "Hant", "Regular")),
              (std::vector<std::string_view>{"BIZ UDPGothic", "Simplified", "Bold Hans", "Korean", "Both"}));
    // Asking for Bold swaps only the two fonts that differ in style. BIZ UDPGothic led the Regular
    // request too although its style is Bold, so its name outranks the style.
    EXPECT_EQ(names(cjk_fallback(table, "Hans", "Bold")),
              (std::vector<std::string_view>{"BIZ UDPGothic", "Bold Hans", "Simplified", "Korean", "Both"}));
}

TEST(WatermarkFonts, ACandidateThatIsNoFontIsDropped) {
    std::ifstream in(VM_CJK_TEST_FONT, std::ios::binary);
    ASSERT_TRUE(in) << VM_CJK_TEST_FONT;
    const std::vector<unsigned char> cjk{std::istreambuf_iterator<char>(in), {}};
    const std::array<TesselFont, 2> table = {{
        {"Broken Mincho", "Regular", kJpan, std::span(kNotAFont)},
        {"Real Gothic", "Regular", kJpan, cjk},
    }};
    const std::vector<Font> fonts = watermark_fonts(table);
    // Of two candidates one is left, behind the embedded font at index 0: bytes that don't parse
    // cost only their own entry, and the real font moves up to index 1.
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_EQ(fonts[0].glyph(U'漢'), 0u);
    EXPECT_NE(fonts[1].glyph(U'漢'), 0u);
}

}  // namespace
}  // namespace vm::formats::fonts
