// The text and number helpers of the small controls and the credits views, one row per case.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ui/dialogs/about/credits_numbers.hpp>
#include <ui/kit/widget_text.hpp>

namespace vm::ui::kit {
namespace {

TEST(WidgetText, HexTable) {
    struct Row {
        const char* text;
        Rgba colour;
    };
    const Rgba grey{128, 128, 128};
    const Row rows[] = {
        {"#aa0000", {170, 0, 0}},
        {"aa0000", {170, 0, 0}},
        {"#00aaaa", {0, 170, 170}},
        {"##AaBbCc", {170, 187, 204}},
        {"#+102030", {16, 32, 48}},
        {"#fff", {0, 15, 255}},
        {"#ff112233", {17, 34, 51}},
        {"#1ff112233", grey},
        {"#aa00zz", grey},
        {"", grey},
        {"#", grey},
        {"# aa0000", grey},
        {"#-10", grey},
        {"#++10", grey},
    };
    for (const auto& r : rows) {
        const Rgba c = kit::widgets::hex(r.text);
        EXPECT_EQ(c.packed(), r.colour.packed()) << r.text;
        EXPECT_EQ(c.a, 255) << r.text;
    }
}

TEST(WidgetText, ElideHeadDropsLeadingComponentsThenCutsTheEnd) {
    // One point per character ("…" included).
    const auto measure = [](std::string_view s) {
        float n = 0;
        for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1.0f : 0.0f;
        return n;
    };
    struct Row {
        float width;
        const char* expected;
    };
    const Row rows[] = {
        {100, "aaa/b/c.jpg"}, {11, "aaa/b/c.jpg"}, {10, "…/b/c.jpg"}, {9, "…/b/c.jpg"}, {8, "…/c.jpg"},
        {6.5f, "c.jp…"},      {4, "c.j…"},         {2, "c…"},         {1, "…"},         {-5, "…"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(kit::widgets::elide_head("aaa/b/c.jpg", measure, r.width), r.expected) << r.width;
    // Characters, not bytes, are cut: "é" stays whole.
    EXPECT_EQ(kit::widgets::elide_head("ééé", measure, 2), "é…");
}

TEST(CreditsNumbers, GroupSignedAndShare) {
    struct Row {
        std::uint64_t n;
        const char* grouped;
    };
    for (const auto& r : {Row{0, "0"}, Row{999, "999"}, Row{1000, "1,000"}, Row{1234567, "1,234,567"},
                          Row{18446744073709551615ull, "18,446,744,073,709,551,615"}})
        EXPECT_EQ(dialogs::about::credits::group(r.n), r.grouped);
    EXPECT_EQ(dialogs::about::credits::signed_text(0), "+0");
    EXPECT_EQ(dialogs::about::credits::signed_text(-1500), "\u22121,500");
    EXPECT_EQ(dialogs::about::credits::signed_text(12), "+12");
    EXPECT_EQ(dialogs::about::credits::signed_text(std::numeric_limits<std::int64_t>::min()),
              "\u22129,223,372,036,854,775,808");
    EXPECT_DOUBLE_EQ(dialogs::about::credits::share(5, 20, 50), 10.0);
    EXPECT_DOUBLE_EQ(dialogs::about::credits::share(5, 50, 20), 10.0);
    // Both totals 0: the division the share would make has no divisor; the share is 0 %.
    EXPECT_EQ(dialogs::about::credits::share(0, 0, 0), 0.0);
    EXPECT_EQ(dialogs::about::credits::share(3, 0, 0), 0.0);
}

}  // namespace
}  // namespace vm::ui::kit
