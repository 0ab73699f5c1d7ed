// Element readers of array-form records: each element read by its kind, null as absent, the end of
// the array told apart from an element, and the reader's error for a wrong one.
#include <gtest/gtest.h>

#include <catalog/elements.hpp>
#include <string>
#include <vector>

namespace vm::catalog {
namespace {

TEST(CatalogElements, ReadsEachKindUntilTheArrayEnds) {
    // The readers share one lexer and each takes the next element, so the calls below must follow
    // the order of this array.
    json::Lexer lx(R"([7, null, "raw", "a", true, 4294967295, ["x","y"], ["red","blue"]])");
    ASSERT_TRUE(lx.enter_array());
    auto album = read_element_album(lx);
    // Three layers: the outer one holds an error, the middle one is empty once the array has
    // ended, and the innermost is empty for a null element.
    ASSERT_TRUE(album && *album);
    EXPECT_EQ(**album, std::optional<AlbumId>(AlbumId{7}));
    auto none = read_element_media_kind(lx);
    ASSERT_TRUE(none && *none);
    EXPECT_EQ(**none, std::nullopt);
    auto kind = read_element_media_kind(lx);
    ASSERT_TRUE(kind && *kind);
    EXPECT_EQ(**kind, std::optional<MediaKind>(MediaKind::Raw));
    auto text = read_element_text(lx);
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, std::optional<std::string>("a"));
    auto flag = read_element_bool(lx);
    ASSERT_TRUE(flag && *flag);
    EXPECT_EQ(**flag, std::optional<bool>(true));
    auto big = read_element_u32(lx);
    ASSERT_TRUE(big && *big);
    EXPECT_EQ(**big, std::optional<std::uint32_t>(4294967295U));
    // The list readers have no innermost layer for null: the value is the vector itself, and a
    // null element is an error.
    auto texts = read_element_texts(lx);
    ASSERT_TRUE(texts && *texts);
    EXPECT_EQ(**texts, (std::vector<std::string>{"x", "y"}));
    auto labels = read_element_labels(lx);
    ASSERT_TRUE(labels && *labels);
    EXPECT_EQ(**labels, (std::vector<ColorLabel>{ColorLabel::Red, ColorLabel::Blue}));
    // The array has ended: every further reader says so.
    auto end = read_element_text(lx);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

// Runs one reader on the first element and returns its error message. An unexpected success
// returns "read", so a failed comparison shows what happened.
template <class R>
std::string error_of(const char* text, R (*read)(json::Lexer&)) {
    json::Lexer lx(text);
    if (!lx.enter_array()) return "not an array";
    auto r = read(lx);
    return r ? std::string("read") : r.error().message;
}

// The numbers sit just outside the range: 4294967296 is one above the largest u32. Label names are
// matched with their case, so "Red" is refused.
TEST(CatalogElements, WrongElementsFail) {
    EXPECT_EQ(error_of("[-1]", &read_element_album), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(error_of("[4294967296]", &read_element_u32),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(error_of("[null]", &read_element_texts), "invalid type: null, expected a sequence");
    EXPECT_EQ(error_of(R"([["Red"]])", &read_element_labels),
              "unknown variant `Red`, expected one of `red`, `yellow`, `green`, `blue`, `purple`");
    EXPECT_EQ(error_of("[1]", &read_element_bool), "invalid type: integer `1`, expected a boolean");
    // The missing comma goes unnoticed, because the wrong type of the first element is reported
    // before the lexer gets that far.
    EXPECT_EQ(error_of("[1 2]", &read_element_text), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace vm::catalog
