// The sort values' text: ordered as the texts are, held without an allocation when short, and a
// library's sort values made with no allocation per photo.
#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/query.hpp>
#include <catalog/sort_text.hpp>
#include <string>
#include <utility>
#include <vector>

#include "allocation_count.hpp"
#include "query_fixture.hpp"

namespace vm::catalog {
namespace {

TEST(SortText, OrdersAndComparesAsTheTexts) {
    // Around the inline length, bytes past 0x7f, an inner NUL, a prefix of another.
    const std::vector<std::string> texts{"",
                                         "2024-03-01T10:00:00",
                                         "2024-03-01T10:00:0",
                                         "2024-03-01T10:00:00Z",
                                         std::string(SortText::kInline, 'a'),
                                         std::string(SortText::kInline - 1, 'a'),
                                         std::string(SortText::kInline + 1, 'a'),
                                         std::string(SortText::kInline, 'a') + "\xC3\xA9",
                                         "\xC3\xA9t\xC3\xA9.jpg",
                                         std::string("a\0b", 3),
                                         std::string("a\0a", 3),
                                         "a very long lower-cased file name of a photo.jpeg",
                                         "a very long lower-cased file name of a photo.jpg"};
    for (const std::string& a : texts) {
        const SortText ta(a);
        EXPECT_EQ(ta.view(), a);
        for (const std::string& b : texts) {
            const SortText tb(b);
            const int want = a.compare(b);
            EXPECT_EQ(ta.compare(tb) < 0, want < 0) << a << " | " << b;
            EXPECT_EQ(ta.compare(tb) > 0, want > 0) << a << " | " << b;
            EXPECT_EQ(ta == tb, a == b) << a << " | " << b;
        }
    }
}

TEST(SortText, CopiesAndMovesKeepTheText) {
    for (const std::string& text :
         {std::string("2024-03-01T10:00:00"), std::string(40, 'x'), std::string()}) {
        SCOPED_TRACE(text);
        SortText a(text);
        SortText copy(a);
        EXPECT_EQ(copy.view(), text);
        SortText moved(std::move(copy));
        EXPECT_EQ(moved.view(), text);
        EXPECT_TRUE(copy.view().empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
        SortText other("something else entirely, longer than inline");
        other = a;
        EXPECT_EQ(other.view(), text);
        SortText& self = other;
        other = self;
        EXPECT_EQ(other.view(), text);
        other = SortText("short");
        EXPECT_EQ(other.view(), "short");
        other = std::move(a);
        EXPECT_EQ(other.view(), text);
        std::vector<SortText> grown;
        for (int i = 0; i < 100; ++i) grown.push_back(other);
        EXPECT_TRUE(
            std::all_of(grown.begin(), grown.end(), [&](const SortText& t) { return t.view() == text; }));
    }
}

TEST(SortText, DateSortValuesNeedNoAllocationPerPhoto) {
    constexpr std::uint64_t kPhotos = 20'000;
    Catalog c;
    for (std::uint64_t i = 1; i <= kPhotos; ++i)
        testing::add(c, testing::photo(i, [i](Photo& p) {
                         p.captured = "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) +
                                      "T10:00:0" + std::to_string(i % 7);
                     }));
    // A few allocations per worker thread and for the lists themselves, none per photo.
    constexpr std::uint64_t kAllowed = kPhotos / 20;
    for (const SortKey key : {SortKey::CaptureDate, SortKey::ImportDate}) {
        SCOPED_TRACE(std::string(word(key)));
        const Sort sort{key, false, GroupBy::Auto, 0};
        const std::uint64_t before = test_support::allocations();
        std::vector<SortedPhoto> values = query_sorted(c, Filter{}, sort);
        const std::uint64_t made = test_support::allocations() - before;
        ASSERT_EQ(values.size(), kPhotos);
        EXPECT_LT(made, kAllowed);
        const std::vector<SortedPhoto> copy = values;
        EXPECT_EQ(copy, values);
        EXPECT_EQ(test_support::allocations() - before - made, 1U);  // the copy's array alone
        // The same values one by one, and in the query's order.
        for (std::size_t i = 0; i < values.size(); i += 997)
            EXPECT_EQ(sort_value(*c.photo(values[i].id), sort), values[i]);
        EXPECT_TRUE(std::is_sorted(
            values.begin(), values.end(),
            [&](const SortedPhoto& a, const SortedPhoto& b) { return sorts_before(a, b, sort.ascending); }));
    }
}

}  // namespace
}  // namespace vm::catalog
