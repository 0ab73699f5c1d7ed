// The built-in creative profiles, the profile menu and the recently used list, through the session
// and the two query commands.
#include <gtest/gtest.h>

#include <engine/presets/profiles.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <vector>

#include "parse_json.hpp"
#include "session/preferences.hpp"

namespace vm::engine {
namespace {

LutProfile lut(std::string id, std::string name, std::string group) {
    return {std::move(id), std::move(name), std::move(group), "/nowhere/" + name + ".cube"};
}

// The names of a menu list's entries ("favorites" or "recent") or of its groups.
std::vector<std::string> texts(const json::Value& list, std::string_view key) {
    // The key must be present in each entry and hold a string, since the result of find() is
    // dereferenced directly. Works for "name" and "id" alike.
    std::vector<std::string> out;
    for (const json::Value& v : list.as_array()) out.push_back(v.find(key)->as_string());
    return out;
}

TEST(Profiles, TableLookupIsExact) {
    // The 22 entries match the group sizes 6 + 4 + 4 + 4 + 4 checked in the menu test. Adding a
    // built-in profile means changing both, and the count in the query test too.
    ASSERT_EQ(presets::profile_table().size(), 22u);
    EXPECT_EQ(presets::profile_table().back().name, "Sepia Tone");
    const auto teal = presets::profile("vm.cine.teal-amber");
    ASSERT_TRUE(teal);
    EXPECT_EQ(teal->name, "Teal & Amber");
    EXPECT_EQ(teal->group, "Cinematic");
    // Near misses: other case, a space on either side, a bare prefix, and a built-in id behind the
    // prefix of imported ones. None may be trimmed or folded into a match.
    for (const char* near : {"VM.color", " vm.color", "vm.color ", "vm.", "lut:vm.color"})
        EXPECT_FALSE(presets::profile(near)) << near;
    EXPECT_EQ(
        std::vector<std::string_view>(presets::profile_groups().begin(), presets::profile_groups().end()),
        (std::vector<std::string_view>{"Basic", "Film", "Cinematic", "Muted", "B&W"}));
}

TEST(Profiles, MenuGroupsFavouritesAndRecent) {
    Session s;
    // Taken before the preferences are edited, so it shows the menu with built-in profiles alone.
    const json::Value plain = s.profile_menu();
    ASSERT_EQ(texts(*plain.find("groups"), "name"),
              (std::vector<std::string>{"Basic", "Film", "Cinematic", "Muted", "B&W"}));
    std::vector<std::size_t> sizes;
    for (const json::Value& g : plain.find("groups")->as_array())
        sizes.push_back(g.find("profiles")->as_array().size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{6, 4, 4, 4, 4}));
    EXPECT_EQ(texts(*plain.find("groups")->as_array()[0].find("profiles"), "name"),
              (std::vector<std::string>{"Color", "Neutral", "Vivid", "Landscape", "Portrait", "Monochrome"}));

    // The groups are given out of order and one is called "Film" like a built-in group, to test
    // sorting and the clash of names.
    EXPECT_TRUE(s.edit_prefs([&](auto& edited) {
        edited.lut_profiles = {lut("lut:zeta-a", "A", "Zeta"), lut("lut:alpha-b", "B", "Alpha"),
                               lut("lut:film-c", "C", "Film"), lut("lut:zeta-d", "D", "Zeta")};
    }));
    // "lut:gone" belongs to no profile and comes first, so dropping it must not disturb the order
    // of the others.
    Preferences{s}.set_profile_favorites({"lut:gone", "vm.mono", "lut:zeta-d"});
    Preferences{s}.set_profile_recent({"vm.mono", "lut:gone", "lut:alpha-b"});
    const json::Value menu = s.profile_menu();
    // Imported groups follow the built-in ones in alphabetical order. "Film" therefore appears
    // twice, at index 1 as built-in and at index 6 as imported, and "Zeta" is at index 7.
    EXPECT_EQ(
        texts(*menu.find("groups"), "name"),
        (std::vector<std::string>{"Basic", "Film", "Cinematic", "Muted", "B&W", "Alpha", "Film", "Zeta"}));
    const json::Value& zeta = menu.find("groups")->as_array()[7];
    // Compared as text, which also fixes which keys are written: imported entries carry
    // "imported", while the built-in one among the favourites below has no such key.
    EXPECT_EQ(json::to_string(zeta),
              R"({"imported":true,"name":"Zeta","profiles":[)"
              R"({"favorite":false,"group":"Zeta","id":"lut:zeta-a","imported":true,"name":"A"},)"
              R"({"favorite":true,"group":"Zeta","id":"lut:zeta-d","imported":true,"name":"D"}]})");
    // Unknown ids are left out of the menu but stay in the lists.
    EXPECT_EQ(json::to_string(*menu.find("favorites")),
              R"([{"favorite":true,"group":"Basic","id":"vm.mono","name":"Monochrome"},)"
              R"({"favorite":true,"group":"Zeta","id":"lut:zeta-d","imported":true,"name":"D"}])");
    EXPECT_EQ(texts(*menu.find("recent"), "id"), (std::vector<std::string>{"vm.mono", "lut:alpha-b"}));
    EXPECT_EQ(s.profile_favorites().size(), 3u);
    // A favourite that is also recent says so everywhere; the built-in "Film" group is unchanged.
    EXPECT_TRUE(menu.find("recent")->as_array()[0].find("favorite")->as_bool());
    // The imported profile "C" went into the second "Film" group, so this one still has its four.
    EXPECT_EQ(menu.find("groups")->as_array()[1].find("profiles")->as_array().size(), 4u);

    const auto info = s.profile_info("lut:alpha-b");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->first, "B");
    EXPECT_EQ(info->second, "Alpha");
    EXPECT_EQ(s.profile_info("vm.vivid")->first, "Vivid");
    EXPECT_FALSE(s.profile_info("lut:gone"));
}

TEST(Profiles, RecentlyUsedRule) {
    Session s;
    for (const char* id : {"A", "B", "C", "D", "E", "F"}) EXPECT_TRUE(s.note_profile_used(id));
    // The newest comes first and the list holds five, so the sixth id pushes out "A".
    EXPECT_EQ(s.profile_recent(), (std::vector<std::string>{"F", "E", "D", "C", "B"}));
    EXPECT_TRUE(s.note_profile_used("D"));
    // An id already in the list moves to the front without being repeated, so nothing drops off.
    // Noting the front entry again leaves the list as it is and still succeeds.
    EXPECT_EQ(s.profile_recent(), (std::vector<std::string>{"D", "F", "E", "C", "B"}));
    EXPECT_TRUE(s.note_profile_used("D"));
    EXPECT_EQ(s.profile_recent(), (std::vector<std::string>{"D", "F", "E", "C", "B"}));
    // Starts from a list with a duplicate; after "X" is noted it must be there once, at the front.
    Preferences{s}.set_profile_recent({"X", "Y", "X"});
    EXPECT_TRUE(s.note_profile_used("X"));
    EXPECT_EQ(s.profile_recent(), (std::vector<std::string>{"X", "Y"}));
}

TEST(Profiles, QueryCommands) {
    Session s;
    Preferences{s}.set_profile_favorites({"vm.bw.sepia"});
    // Imported so that its absence from profiles.list can be seen; the menu command does cover
    // imported profiles.
    EXPECT_TRUE(s.edit_prefs([&](auto& edited) { edited.lut_profiles = {lut("lut:x", "X", "Imported")}; }));
    const auto list = s.execute("profiles.list", json::Value::object());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->as_array().size(), 22u);  // imported profiles are not listed
    EXPECT_EQ(json::to_string(list->as_array()[0]),
              R"({"favorite":false,"group":"Basic","id":"vm.color","name":"Color"})");
    EXPECT_EQ(json::to_string(list->as_array()[21]),
              R"({"favorite":true,"group":"B&W","id":"vm.bw.sepia","name":"Sepia Tone"})");
    // An argument the command doesn't know is accepted and has no effect, and the answer equals
    // that of the session's own method.
    const auto menu = s.execute("profiles.menu", test_json::parse(R"({"ignored": 1})"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(*menu, s.profile_menu());
}

}  // namespace
}  // namespace vm::engine
