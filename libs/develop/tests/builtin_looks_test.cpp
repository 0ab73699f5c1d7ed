#include <gtest/gtest.h>

#include <develop/builtin_looks.hpp>
#include <develop/json.hpp>
#include <develop/settings.hpp>
#include <set>
#include <string>

namespace vm::develop {
namespace {

// Every leaf of `patch` holds the same value in `settings` (objects compared member by member).
void expect_leaves(const json::Value& patch, const json::Value& settings, const std::string& where) {
    if (!patch.is_object()) {
        EXPECT_EQ(patch, settings) << where;
        return;
    }
    ASSERT_TRUE(settings.is_object()) << where;
    for (const auto& [key, value] : patch.as_object()) {
        const json::Value* got = settings.find(key);
        ASSERT_NE(got, nullptr) << where << "." << key;
        expect_leaves(value, *got, where + "." + key);
    }
}

TEST(BuiltinLooks, IdsNamesAndGroupsInOrder) {
    const auto looks = presets::builtin();
    ASSERT_EQ(looks.size(), presets::kBuiltinLookCount);
    EXPECT_EQ(looks.front().id, "vm.warm-glow");
    EXPECT_EQ(looks.back().id, "vm.bw-sepia");
    EXPECT_EQ(looks[37].name,
              "Instant \xe2\x80\x99"
              "70s");
    // The group of every position: 1-5 Color, 6-8 Film, 9-11 B&W, 12-14 Landscape, 15-16 Portrait,
    // 17-18 Style, 19-21 Portrait, 22-26 Landscape, 27-30 Urban, 31-33 Food, 34-37 Seasons,
    // 38-40 Vintage, 41 B&W.
    const std::pair<const char*, int> runs[] = {
        {"Color", 5},   {"Film", 3},     {"B&W", 3},       {"Landscape", 3}, {"Portrait", 2},
        {"Style", 2},   {"Portrait", 3}, {"Landscape", 5}, {"Urban", 4},     {"Food", 3},
        {"Seasons", 4}, {"Vintage", 3},  {"B&W", 1},
    };
    std::size_t i = 0;
    for (const auto& [group, count] : runs)
        for (int k = 0; k < count; ++k, ++i) EXPECT_EQ(looks.at(i).group, group) << i;
    EXPECT_EQ(i, looks.size());
    std::set<std::string> ids;
    for (const auto& look : looks) {
        ids.insert(look.id);
        EXPECT_TRUE(look.builtin) << look.id;
        EXPECT_FALSE(look.favorite) << look.id;
        EXPECT_TRUE(look.settings.is_object() && !look.settings.as_object().empty()) << look.id;
    }
    EXPECT_EQ(ids.size(), looks.size());
    EXPECT_EQ(presets::builtin(), looks);
}

TEST(BuiltinLooks, SixSlugsAreNotTheSlugsOfTheirNames) {
    std::set<std::string> differ;
    for (const auto& look : presets::builtin())
        if ("vm." + presets::slug(look.name) != look.id) differ.insert(look.id);
    EXPECT_EQ(differ, (std::set<std::string>{"vm.bw-high-contrast", "vm.bw-soft", "vm.bw-selenium",
                                             "vm.blue-hour", "vm.dark-moody-food", "vm.bw-sepia"}));
}

TEST(BuiltinLooks, Slug) {
    const std::pair<const char*, const char*> rows[] = {
        {"Warm Glow", "warm-glow"},
        {"Teal & Orange", "teal-orange"},
        {"Instant \xe2\x80\x99"
         "70s",
         "instant-70s"},
        {"High Contrast B&W", "high-contrast-b-w"},
        {"Dark & Moody", "dark-moody"},
        {"", "preset"},
        {" -&- ", "preset"},
        {"\xc3\xa9\xc3\xa8", "preset"},  // non-ASCII letters only
        {"\xc3\x89t\xc3\xa9", "t"},      // an accented capital at the start leaves no "-"
        {"--My  Look--", "my-look"},
        {"A1b2", "a1b2"},
    };
    for (const auto& [name, want] : rows) EXPECT_EQ(presets::slug(name), want) << name;
}

TEST(BuiltinLooks, ApplyAtEveryStrengthGivesStorableSettings) {
    DevelopSettings base;
    base.mixer.orange.hue = 7.0;
    base.mixer.orange.lum = -3.0;
    for (const auto& look : presets::builtin()) {
        for (double amount : {0.0, 0.5, 1.0, 2.0}) {
            const DevelopSettings out = look.apply(base, amount);
            EXPECT_EQ(find_unstorable(out), std::nullopt) << look.id << " at " << amount;
            if (amount == 0.0) {
                EXPECT_EQ(out, base) << look.id;
            }
        }
        // At full strength every field the patch names holds the patch's value.
        expect_leaves(look.settings, to_json(look.apply(base, 1.0)), look.id);
    }
    // A patch member left out keeps the photo's value at every depth.
    for (const auto& look : presets::builtin()) {
        if (look.id != "vm.moody-portrait") continue;
        const DevelopSettings out = look.apply(base, 1.0);
        EXPECT_EQ(out.mixer.orange.sat, 6.0);
        EXPECT_EQ(out.mixer.orange.hue, 7.0);
        EXPECT_EQ(out.mixer.orange.lum, -3.0);
    }
}

}  // namespace
}  // namespace vm::develop
