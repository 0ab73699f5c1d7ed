// The command table as clients see it ("engine.commands"), with each command's journal flag, against
// the stored golden file. VM_UPDATE_GOLDEN=1 rewrites the file from the table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <engine/session/session.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vm::engine {
namespace {

// One line per command in table order: its description in a fresh in-memory session plus "journal".
std::string table_text() {
    Session s;
    std::string out;
    for (const CommandSpec& spec : cmd::command_specs()) {
        json::Value row = spec.info(s).to_value();
        row.set("journal", spec.journal);
        out += json::to_string(row);
        out += '\n';
    }
    return out;
}

TEST(CommandsGolden, TableMatchesTheGoldenFile) {
    const std::string path = VM_ENGINE_COMMANDS_GOLDEN;
    const std::string text = table_text();
    if (const char* update = std::getenv("VM_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        GTEST_SKIP() << "rewrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << "the command table changed; VM_UPDATE_GOLDEN=1 rewrites " << path;
}

// The golden file is written from the table, so it cannot catch a command out of place; the names are
// kept apart, one a line, in the order the areas contribute them.
TEST(CommandsGolden, ListingFollowsTheTableOrderNameByName) {
    std::ifstream in(VM_ENGINE_COMMAND_ORDER, std::ios::binary);
    ASSERT_TRUE(in) << VM_ENGINE_COMMAND_ORDER;
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) expected.push_back(line);
    Session s;
    const auto listing = s.commands();
    ASSERT_EQ(listing.size(), expected.size());
    for (std::size_t i = 0; i < listing.size(); ++i)
        EXPECT_EQ(listing[i].id, expected[i]) << "position " << i;
}

TEST(CommandsGolden, NamesAreUniqueAndEveryRowHasAHandler) {
    std::set<std::string_view> names;
    for (const CommandSpec& spec : cmd::command_specs()) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        EXPECT_NE(spec.run, nullptr) << spec.name;
        EXPECT_NE(spec.available, nullptr) << spec.name;
    }
}

}  // namespace
}  // namespace vm::engine
