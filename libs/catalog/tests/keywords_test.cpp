/*
 * Checks keywords as paths of names parted by '|', from the text helpers up to whole catalogs. The
 * helpers clean, compare, move and dedupe single texts; the tree, counts and suggestions read the
 * keywords of a catalog's photos; the builders return a batch of metadata edits, or a refusal, and
 * change nothing until that batch is applied. Comparisons ignore case except in the exact counts,
 * so many rows mix spellings to show which one is kept. Photo ids follow the order of adding, from
 * 1, and the expected edits rely on that.
 */
#include <gtest/gtest.h>

#include <catalog/keywords.hpp>
#include <catalog/op.hpp>

#include "catalog_fixture.hpp"

namespace vm::catalog {
namespace {

using testing::add_photo_with_keywords;
using Texts = std::vector<std::string>;

// The text is split at each '|', every part is trimmed of blanks, Unicode ones included, and empty
// parts are dropped before joining. A text of separators and blanks alone therefore comes out
// empty.
TEST(KeywordTexts, Clean) {
    const struct {
        const char* text;
        const char* clean;
    } rows[] = {
        {" Places | France || Paris ", "Places|France|Paris"}, {"", ""},        {"|", ""}, {" | ", ""},
        {"\u00a0Paris\u3000|\tLyon\n", "Paris|Lyon"},          {"a||b", "a|b"},
    };
    for (const auto& r : rows) EXPECT_EQ(keywords::clean(r.text), r.clean) << r.text;
}

// A keyword counts as under itself, and a longer one only if a separator follows the ancestor's
// text: "PlacesX" is not under "Places". Neither text is cleaned first, so the blank in "places |
// france" prevents a match.
TEST(KeywordTexts, IsUnder) {
    const struct {
        const char* keyword;
        const char* ancestor;
        bool under;
    } rows[] = {
        {"Places|France", "places", true},    {"Places|France", "PLACES|france", true},
        {"Places", "places", true},           {"PlacesX", "Places", false},
        {"places | france", "places", false}, {"Places", "Places|France", false},
        {"ÉTÉ|Plage", "été", true},           {"Places|", "Places", true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(keywords::is_under(r.keyword, r.ancestor), r.under) << r.keyword << " under " << r.ancestor;
    }
}

// The part matching the old parent is replaced and the rest keeps its spelling: "a|b|c" moved from
// "a|b" to "x" gives "x|c". An empty target lifts the rest to the top, and the parent itself then
// becomes "", which dedupe drops.
TEST(KeywordTexts, Reparent) {
    const struct {
        const char* keyword;
        const char* from;
        const char* to;
        const char* result;
    } rows[] = {
        {"Places|France|Paris", "Places", "", "France|Paris"},
        {"places|France|Paris", "Places", "Travel", "Travel|France|Paris"},
        {"Places", "Places", "Travel", "Travel"},
        {"Places", "Places", "", ""},
        {"a|b|c", "a|b", "x", "x|c"},
        {"a|b|c", "a|b", "", "c"},
        {"a||c", "a", "", "c"},  // leading separators go when moving to the top
    };
    for (const auto& r : rows) EXPECT_EQ(keywords::reparent(r.keyword, r.from, r.to), r.result) << r.keyword;
}

// The first spelling stays in its place, later ones that differ only in case go, and so do empty
// texts.
TEST(KeywordTexts, Dedupe) {
    Texts list{"Paris", "", "paris", "Lyon", "PARIS", "lyon|x", "Lyon|X", "Été", "éTÉ"};
    keywords::dedupe(list);
    EXPECT_EQ(list, (Texts{"Paris", "Lyon", "lyon|x", "Été"}));
}

TEST(KeywordTree, NamesAndPathsAsFirstMet) {
    Catalog cat;
    add_photo_with_keywords(cat, {"Places|France"});
    add_photo_with_keywords(cat, {"places|france|Paris", "Places"});
    const std::vector<KeywordNode> tree = keyword_tree(cat);
    // Paris keeps the path of the photo that brought it, "places|france|Paris", although its
    // parent is named by the earlier "Places|France". The second photo reaches Places through two
    // keywords and adds one to its count.
    const std::vector<KeywordNode> want{
        {"Places", "Places", 2, {{"France", "Places|France", 2, {{"Paris", "places|france|Paris", 1, {}}}}}},
    };
    EXPECT_EQ(tree, want);
}

TEST(KeywordTree, CountsEachPhotoOncePerNode) {
    Catalog cat;
    add_photo_with_keywords(cat, {"a|b", "a|c", "A|B"});
    // The first two texts have no name left and make no node; "A||B" counts as a|b, which brings
    // both a and b to 2.
    add_photo_with_keywords(cat, {" | ", "|", "A||B"});
    // The flags are set on the stored photo through the returned reference. Deleted and local
    // photos give the tree nothing, so no "zoo" node appears.
    add_photo_with_keywords(cat, {"zoo"}).deleted = true;
    add_photo_with_keywords(cat, {"zoo"}).local = true;
    const std::vector<KeywordNode> want{
        {"a", "a", 2, {{"b", "a|b", 2, {}}, {"c", "a|c", 1, {}}}},
    };
    EXPECT_EQ(keyword_tree(cat), want);
}

TEST(KeywordTree, SiblingsSortByLowerCasedName) {
    Catalog cat;
    add_photo_with_keywords(cat, {"b", "Été", "a", "C", "ab"});
    std::vector<std::string> names;
    for (const KeywordNode& n : keyword_tree(cat)) names.push_back(n.name);
    // Plain byte order would put "C" first; lower-cased it follows "b". "Été" comes last because
    // its first letter lies beyond ASCII.
    EXPECT_EQ(names, (Texts{"a", "ab", "b", "C", "Été"}));
}

TEST(KeywordTree, AVeryDeepKeywordIsCutAtTheDepthLimit) {
    Catalog cat;
    std::string deep = "k";
    // Makes 100,001 levels. Those past the limit get no node, and the keyword is still counted on
    // the levels kept.
    for (int i = 0; i < 100'000; ++i) deep += "|k";
    add_photo_with_keywords(cat, {deep});
    const std::vector<KeywordNode> tree = keyword_tree(cat);
    std::size_t depth = 0;
    // Walks down by pointer into the tree, without recursion, so the tree has to stay alive and
    // unchanged during the loop.
    const std::vector<KeywordNode>* level = &tree;
    while (!level->empty()) {
        ASSERT_EQ(level->size(), 1U);
        EXPECT_EQ((*level)[0].count, 1U);
        level = &(*level)[0].children;
        ++depth;
    }
    EXPECT_EQ(depth, keywords::kMaxTreeDepth);
}

// A catalog large enough to be split among threads: the tree is the same with one thread or many. The
// spelling a node is first met with in id order names it, also when later chunks meet it first as
// another spelling; a node met only in the last photos hangs below a node of the first ones.
TEST(KeywordTree, SameTreeWithOneThreadOrMany) {
    Catalog cat;
    add_photo_with_keywords(cat, {"Places|France"});
    const Texts words[] = {{"places|FRANCE|Paris", "Places"},
                           {"Animals|Birds", "animals|birds|Owl"},
                           {"sunset"},
                           {},
                           {"Places|Italy|Rome", "Sunset", "a|b", "A|B"},
                           {" | ", "x||y"}};
    for (std::size_t i = 0; i < 40'000; ++i) {
        // The index drifts with i, so every part of the catalog meets the word lists in mixed
        // order. The photos marked deleted or local below must be left out whatever the number of
        // threads.
        Photo& p = add_photo_with_keywords(cat, words[(i / 3 + i % 5) % std::size(words)]);
        p.deleted = i % 97 == 0;
        p.local = i % 89 == 0;
    }
    add_photo_with_keywords(cat, {"PLACES|france|Lyon"});
    const std::vector<KeywordNode> one = keyword_tree(cat, 1);
    // In lower-cased order the top nodes are a, animals, places, sunset and x, which puts Places
    // at index 2. Lyon sorts before Paris, so it is the front child of France although only the
    // last photo has it.
    ASSERT_EQ(one.size(), 5U);
    ASSERT_EQ(one[2].name, "Places");
    ASSERT_EQ(one[2].children.size(), 2U);
    EXPECT_EQ(one[2].children[0].path, "Places|France");
    EXPECT_EQ(one[2].children[0].children.front().path, "PLACES|france|Lyon");
    EXPECT_EQ(one[2].children[0].children.front().count, 1U);
    for (const unsigned threads : {2U, 3U, 8U}) EXPECT_EQ(keyword_tree(cat, threads), one) << threads;
}

TEST(KeywordCounts, ExactTextsInByteOrder) {
    Catalog cat;
    add_photo_with_keywords(cat, {"beach", "Zoo", "Beach"});
    add_photo_with_keywords(cat, {"Beach", "apple", "Beach"});
    add_photo_with_keywords(cat, {"Beach"}).deleted = true;
    // Repeats within one photo count here, unlike in the tree: "Beach" is 1 from the first photo
    // plus 2 from the second, and the deleted photo adds none. Capitals sort before small letters
    // by byte.
    const std::vector<std::pair<std::string, std::uint64_t>> want{
        {"Beach", 3}, {"Zoo", 1}, {"apple", 1}, {"beach", 1}};
    EXPECT_EQ(keyword_counts(cat), want);
}

TEST(KeywordSuggestions, RankByMatch) {
    Catalog cat;
    for (int i = 0; i < 3; ++i) add_photo_with_keywords(cat, {"Paris"});
    add_photo_with_keywords(cat, {"Places|Paris"});
    for (int i = 0; i < 5; ++i) add_photo_with_keywords(cat, {"Compare"});
    add_photo_with_keywords(cat, {"Lyon"});
    // The kind of match outranks use: a text that starts with the query, then one with a lower
    // name that does, then one that merely contains it. Compare comes last despite its 5 uses.
    EXPECT_EQ(keyword_suggestions(cat, {}, "par", 10), (Texts{"Paris", "Places|Paris", "Compare"}));
    EXPECT_EQ(keyword_suggestions(cat, {}, "  PAR ", 2), (Texts{"Paris", "Places|Paris"}));
    // A current keyword is left out whatever its case, but only as a whole text: "Places|Paris"
    // stays.
    EXPECT_EQ(keyword_suggestions(cat, {"paris"}, "par", 10), (Texts{"Places|Paris", "Compare"}));
    EXPECT_TRUE(keyword_suggestions(cat, {}, "par", 0).empty());
    // Blanks only: an empty query, ranked by use.
    EXPECT_EQ(keyword_suggestions(cat, {}, " \t", 10), (Texts{"Compare", "Paris", "Lyon", "Places|Paris"}));
}

TEST(KeywordSuggestions, RankByCoOccurrence) {
    Catalog cat;
    add_photo_with_keywords(cat, {"Beach", "sand"});
    add_photo_with_keywords(cat, {"beach", "sand", "sun"});
    for (int i = 0; i < 4; ++i) add_photo_with_keywords(cat, {"city"});
    // Were this deleted photo counted, city would score 1,000,000 + 5 and overtake sun.
    add_photo_with_keywords(cat, {"beach", "city"}).deleted = true;
    // sand: 2 × 1,000,000 + 2; sun: 1,000,000 + 1; city: 4.
    EXPECT_EQ(keyword_suggestions(cat, {"beach"}, "", 10), (Texts{"sand", "sun", "city"}));
    // Repeats of the current keywords are allowed.
    EXPECT_EQ(keyword_suggestions(cat, {"beach", "BEACH"}, "", 10), (Texts{"sand", "sun", "city"}));
}

TEST(KeywordSuggestions, APhotoWithManyKeywordsCountsBesideEachOfThem) {
    Catalog cat;
    Texts many{"beach"};
    for (int i = 0; i < 300; ++i) many.push_back("k" + std::to_string(1000 + i));
    add_photo_with_keywords(cat, many);
    add_photo_with_keywords(cat, {"k1299", "zzz"});
    const Texts got = keyword_suggestions(cat, {"beach"}, "", 1000);
    // The 300 numbered keywords and "zzz"; "beach" is left out as a current keyword. "zzz" never
    // occurs beside it, so it ranks last.
    ASSERT_EQ(got.size(), 301U);
    EXPECT_EQ(got.front(), "k1299");  // beside "beach" once and used twice
    EXPECT_EQ(got[1], "k1000");
    EXPECT_EQ(got[299], "k1298");
    EXPECT_EQ(got.back(), "zzz");
}

TEST(KeywordSuggestions, EqualScoresByLowerCasedTextThenByteOrder) {
    Catalog cat;
    add_photo_with_keywords(cat, {"b", "B", "a"});
    // All three are used once. "B" and "b" are equal when lower-cased, so their bytes decide.
    EXPECT_EQ(keyword_suggestions(cat, {}, "", 10), (Texts{"a", "B", "b"}));
}

// The keyword lists a batch gives each photo, by photo id.
std::vector<std::pair<std::uint64_t, Texts>> edits(const Op& batch) {
    std::vector<std::pair<std::uint64_t, Texts>> out;
    for (const Op& op : batch.get_if<Op::Batch>()->ops) {
        const auto* set = op.get_if<Op::SetMeta>();
        out.emplace_back(set->id.value, set->meta->keywords);
    }
    return out;
}
using Edits = std::vector<std::pair<std::uint64_t, Texts>>;

TEST(KeywordOps, Rename) {
    Catalog cat;
    add_photo_with_keywords(cat, {"b", "a|x", "a"});
    add_photo_with_keywords(cat, {"other"});
    add_photo_with_keywords(cat, {"a"}).deleted = true;
    add_photo_with_keywords(cat, {"A|y"}).local = true;
    const CatalogResult<Op> r = rename_keyword_ops(cat, "a", "b");
    ASSERT_TRUE(r);
    // In photo 1 "a" becomes a second "b" and is dropped. Photo 2 has no match and gets no edit.
    // Photos 3 and 4 are edited although deleted and local, which the tree would skip.
    EXPECT_EQ(edits(*r), (Edits{{1, {"b", "b|x"}}, {3, {"b"}}, {4, {"b|y"}}}));
}

TEST(KeywordOps, RenameChangingCaseOnly) {
    Catalog cat;
    add_photo_with_keywords(cat, {"beach|sand", "BEACH"});
    add_photo_with_keywords(cat, {"Beach"});
    const CatalogResult<Op> r = rename_keyword_ops(cat, "beach", "Beach");
    ASSERT_TRUE(r);
    // The old and new names are equal when case is ignored, yet this is not refused as a move
    // below itself. Photo 2 already has the exact spelling, so it gets no edit.
    EXPECT_EQ(edits(*r), (Edits{{1, {"Beach|sand", "Beach"}}}));
}

TEST(KeywordOps, EveryBuilderTidiesDuplicatesAndEmptyTexts) {
    Catalog cat;
    add_photo_with_keywords(cat, {"x", "", "X"});
    add_photo_with_keywords(cat, {"y"});
    // Nothing matches, but photo 1's list still changes by being deduped; any list that differs
    // afterwards gets an edit.
    const CatalogResult<Op> r = delete_keyword_ops(cat, "unrelated");
    ASSERT_TRUE(r);
    EXPECT_EQ(edits(*r), (Edits{{1, {"x"}}}));
}

TEST(KeywordOps, Delete) {
    Catalog cat;
    add_photo_with_keywords(cat, {"Places", "places|france", "Places|France|Paris", "Places|Frances"});
    // The argument is cleaned to "Places|France" first. That keyword and those below it go, while
    // its parent and the longer name "Places|Frances" stay.
    const CatalogResult<Op> r = delete_keyword_ops(cat, " Places | France ");
    ASSERT_TRUE(r);
    EXPECT_EQ(edits(*r), (Edits{{1, {"Places", "Places|Frances"}}}));
    // No match is a success with an empty batch, not a refusal.
    const CatalogResult<Op> none = delete_keyword_ops(cat, "nothing");
    ASSERT_TRUE(none);
    EXPECT_TRUE(edits(*none).empty());
}

TEST(KeywordOps, Merge) {
    Catalog cat;
    add_photo_with_keywords(cat, {"a|b|x", "a", "keep"});
    // The sources are tried in the order given. With "a" first, "a|b|x" becomes "c|b|x", which
    // "a|b" no longer matches; with "a|b" first it becomes "c|x".
    const CatalogResult<Op> r = merge_keywords_ops(cat, {"a", "a|b"}, "c");
    ASSERT_TRUE(r);
    EXPECT_EQ(edits(*r), (Edits{{1, {"c|b|x", "c", "keep"}}}));
    const CatalogResult<Op> second_first = merge_keywords_ops(cat, {"a|b", "a"}, "c");
    ASSERT_TRUE(second_first);
    EXPECT_EQ(edits(*second_first), (Edits{{1, {"c|x", "c", "keep"}}}));
}

TEST(KeywordOps, Refusals) {
    Catalog cat;
    add_photo_with_keywords(cat, {"a"});
    // The checks look at the cleaned texts, ignoring case, and not at the photos: "c" is refused
    // although no photo has it. A source equal to the target is no source, so merging "C" into "c"
    // has nothing left to merge.
    const struct {
        CatalogResult<Op> result;
        const char* message;
    } rows[] = {
        {rename_keyword_ops(cat, "a", "a|b"), "invalid: can't move a keyword below itself"},
        {rename_keyword_ops(cat, "A", " a | b "), "invalid: can't move a keyword below itself"},
        {rename_keyword_ops(cat, " | ", "b"), "invalid: keyword names can't be empty"},
        {rename_keyword_ops(cat, "a", ""), "invalid: keyword names can't be empty"},
        {delete_keyword_ops(cat, "||"), "invalid: empty keyword"},
        {merge_keywords_ops(cat, {"c"}, "c|d"), "invalid: can't merge a keyword into one below it"},
        {merge_keywords_ops(cat, {"C"}, "c"), "invalid: merge needs keywords and a target"},
        {merge_keywords_ops(cat, {"a", " "}, ""), "invalid: merge needs keywords and a target"},
        {merge_keywords_ops(cat, {}, "c"), "invalid: merge needs keywords and a target"},
    };
    for (const auto& r : rows) {
        // Stops before error() is read on a result that holds a batch.
        ASSERT_FALSE(r.result) << r.message;
        EXPECT_EQ(r.result.error().message(), r.message);
    }
}

}  // namespace
}  // namespace vm::catalog

namespace vm::catalog {
namespace {

TEST(KeywordOps, RenamedKeywordsShowInTheTree) {
    Catalog cat;
    add_photo_with_keywords(cat, {"Places|France|Paris", "beach"});
    add_photo_with_keywords(cat, {"Travel|France"});
    CatalogResult<Op> ops = rename_keyword_ops(cat, "places", "Travel");
    ASSERT_TRUE(ops);
    // The builder left the catalog as it was; the lists change only here. The renamed path then
    // joins photo 2's, so Travel and France count 2 and Paris 1.
    ASSERT_TRUE(cat.apply(std::move(*ops)));
    EXPECT_EQ(cat.photo(PhotoId{1})->meta.keywords, (Texts{"Travel|France|Paris", "beach"}));
    const std::vector<KeywordNode> want{
        {"beach", "beach", 1, {}},
        {"Travel", "Travel", 2, {{"France", "Travel|France", 2, {{"Paris", "Travel|France|Paris", 1, {}}}}}},
    };
    EXPECT_EQ(keyword_tree(cat), want);
}

}  // namespace
}  // namespace vm::catalog
