// Query results written as value trees: keys sorted when printed, integers for counts, [] for empty
// lists and leaves, trees to any depth.
#include <gtest/gtest.h>

#include <catalog/results_json.hpp>
#include <catalog/sort.hpp>
#include <string>
#include <vector>

#include "query_fixture.hpp"

namespace vm::catalog {
namespace {

// Builds query results by hand, or with `keyword_tree` from a small catalog, turns them into
// values with `to_value` and compares the printed text. Since keys print in alphabetical order,
// the expected strings do not follow the field order of the initialisers.
TEST(CatalogResultsJson, DateGroupsAndRuns) {
    EXPECT_EQ(json::to_string(to_value(std::vector<DateGroup>{})), "[]");
    EXPECT_EQ(json::to_string(to_value(std::vector<DateRun>{})), "[]");
    // Month and day counts are written as two-element arrays and stay in the order given, here
    // newest first; only object keys are sorted.
    const std::vector<DateGroup> groups = {
        {"2024", 3, {{"2024-05", 2}, {"2024-01", 1}}, {{"2024-05-17", 2}, {"2024-01-02", 1}}},
        {"2023", 0, {}, {}}};
    EXPECT_EQ(
        json::to_string(to_value(groups)),
        R"([{"count":3,"days":[["2024-05-17",2],["2024-01-02",1]],"months":[["2024-05",2],["2024-01",1]],)"
        R"("year":"2024"},{"count":0,"days":[],"months":[],"year":"2023"}])");
    // The second run starts at 2, just past the two items of the first. Its empty key is still
    // written, as "".
    const std::vector<DateRun> runs = {{"2024-05-17", "Friday, 17 May 2024", 0, 2},
                                       {"", "Unknown Date", 2, 1}};
    EXPECT_EQ(json::to_string(to_value(runs)),
              R"([{"count":2,"key":"2024-05-17","label":"Friday, 17 May 2024","start":0},)"
              R"({"count":1,"key":"","label":"Unknown Date","start":2}])");
}

TEST(CatalogResultsJson, TreesToAnyDepth) {
    EXPECT_EQ(json::to_string(to_value(std::vector<FolderNode>{})), "[]");
    FolderNode leaf{"2024", "/photos/2024", 2, 2, false, true, {}};
    // Counts are written as they stand, not summed from the children: 5 stays 5 beside a single
    // child of 2.
    FolderNode top{"/", "/", 5, 0, true, false, {leaf}};
    EXPECT_EQ(
        json::to_string(to_value(std::vector<FolderNode>{top})),
        R"([{"children":[{"children":[],"count":2,"name":"2024","own":2,"path":"/photos/2024",)"
        R"("selectable":true,"volume":false}],"count":5,"name":"/","own":0,"path":"/","selectable":false,)"
        R"("volume":true}])");

    // A keyword five levels deep, through the catalog's own tree builder.
    Catalog c;
    // One keyword on one photo is enough, as each part between the bars becomes a level.
    testing::add(c, testing::photo(1, [](Photo& p) { p.meta.keywords = {"a|b|c|d|e"}; }));
    const std::vector<KeywordNode> tree = keyword_tree(c);
    json::Value v = to_value(tree);
    int depth = 0;
    // Points into `v`, which has to outlive the walk down the first child of each level.
    const json::Value* level = &v;
    while (level->is_array() && !level->as_array().empty()) {
        ++depth;
        const json::Value& node = level->as_array()[0];
        ASSERT_TRUE(node.find("count") && node.find("count")->is_integer());
        ASSERT_TRUE(node.find("name") && node.find("path"));
        level = node.find("children");
        ASSERT_TRUE(level);
    }
    EXPECT_EQ(depth, 5);
    // The deepest node still has a `children` key holding an empty array, which is what ends the
    // loop.
    EXPECT_EQ(json::to_string(*level), "[]");
    EXPECT_EQ(json::to_string(to_value(std::vector<KeywordNode>{{"x", "x", 0, {}}})),
              R"([{"children":[],"count":0,"name":"x","path":"x"}])");
}

}  // namespace
}  // namespace vm::catalog
