/*
 * Checks the export presets from three sides: the listing that joins the built-ins with the user's
 * own, the lookup by name in that listing, and the reading of presets from the preferences text.
 * The listing puts the built-ins first, and the lookup takes the first entry whose name fits, so
 * that order decides which of two equal names wins. Parameters stay JSON objects until
 * ExportOptions turns them into typed values. The tests share no state; each builds its own
 * listing or text.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <engine/export/presets.hpp>
#include <engine/store/prefs.hpp>
#include <formats/export/options.hpp>
#include <json/value.hpp>

#include "parse_json.hpp"

namespace vm::engine::exports {

using formats::exports::ExportFormat;
using formats::exports::ExportOptions;

namespace {

TEST(ExportPresets, BuiltinsListAndRead) {
    const auto listing = list_presets({});
    // Stops the test on a wrong size, since the loop and the fixed indices 0 to 3 below read both
    // arrays without a check.
    ASSERT_EQ(listing.size(), 4u);
    const std::string_view names[] = {"JPEG (Small)", "JPEG (Large)", "Original + Settings", "DNG"};
    for (std::size_t i = 0; i < listing.size(); ++i) {
        EXPECT_EQ(listing[i].preset.name, names[i]);
        EXPECT_TRUE(listing[i].builtin);
    }
    const ExportOptions small = ExportOptions::from_json(listing[0].preset.params);
    EXPECT_EQ(small.quality, 85);
    ASSERT_TRUE(small.resize);
    EXPECT_EQ(small.resize->value, 2048.0f);
    const ExportOptions large = ExportOptions::from_json(listing[1].preset.params);
    EXPECT_EQ(large.quality, 92);
    EXPECT_FALSE(large.resize);
    EXPECT_EQ(ExportOptions::from_json(listing[2].preset.params).format, ExportFormat::Original);
    EXPECT_EQ(ExportOptions::from_json(listing[3].preset.params).format, ExportFormat::Dng);
    for (const ListedPreset& p : listing)
        EXPECT_TRUE(ExportOptions::validate(p.preset.params)) << p.preset.name;
    // The exact text pins that a preset carries just the keys it sets: DNG holds its format and no
    // filled-in defaults such as a quality.
    EXPECT_EQ(json::to_string(listed_json(listing[3])),
              R"({"builtin":true,"name":"DNG","params":{"format":"dng"}})");
}

TEST(ExportPresets, FindByName) {
    // The four built-ins take indices 0 to 3, so these two land at 4 and 5 and the listing has 6
    // entries, even though the first repeats a built-in's name in lower case.
    const std::vector<ExportPreset> user{{"jpeg (large)", test_json::parse(R"({"quality": 10})")},
                                         {"Web Ünï", test_json::parse(R"({"format": "webp"})")}};
    const auto listing = list_presets(user);
    ASSERT_EQ(listing.size(), 6u);
    EXPECT_FALSE(listing[4].builtin);
    // Blanks around the name are dropped and ASCII case is ignored, so this finds "JPEG (Small)".
    const ListedPreset* small = find_preset(listing, "  jpeg (small) ");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->preset.name, "JPEG (Small)");
    // The built-in spelling is found first, so the user's lower-case copy is never reached by name.
    const ListedPreset* large = find_preset(listing, "jpeg (large)");
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(large->builtin);
    EXPECT_NE(find_preset(listing, "WEB Ünï"), nullptr);
    EXPECT_EQ(find_preset(listing, "web ünï"), nullptr);  // letters outside ASCII match exactly
    EXPECT_EQ(find_preset(listing, "missing"), nullptr);
    EXPECT_EQ(unknown_preset("x"), "unknown export preset `x` (see export.presets)");
}

TEST(ExportPresets, ParametersAreCheckedWhenThePreferencesAreRead) {
    struct Row {
        std::string_view presets, error;  // no error: read
    };
    // A null for one parameter is accepted, while null for the whole params object is refused. In
    // the row with two presets the first is good, so the message has to name `B`, the entry that
    // fails.
    for (const Row& r : std::initializer_list<Row>{
             {R"([{"name":"Web","params":{"format":"jpeg","quality":80}}])", ""},
             {R"([{"name":"Web","params":{}}])", ""},
             {R"([{"name":"Web","params":{"quality":null}}])", ""},
             {R"([{"name":"Web","params":[1]}])", "export preset `Web`: params must be an object"},
             {R"([{"name":"Web","params":null}])", "export preset `Web`: params must be an object"},
             {R"([{"name":"A","params":{}},{"name":"B","params":{"qualty":90}}])",
              "export preset `B`: unknown parameter `qualty` (did you mean `quality`?)"},
             {R"([{"name":"Web","params":{"quality":101}}])",
              "export preset `Web`: `quality` must be an integer 1..100"},
             {R"([{"name":"Web"}])", "missing field `params`"},
         }) {
        // Doubled braces are fmt's escape for a single one, so a row's list ends up as
        // {"exportPresets":[...]}.
        auto read = prefs_from_text(fmt::format(R"({{"exportPresets":{}}})", r.presets));
        if (r.error.empty()) {
            EXPECT_TRUE(read) << r.presets << ": " << read.error().to_string();
            continue;
        }
        ASSERT_FALSE(read) << r.presets;
        // Looks for the row's text inside the message, which leaves room for other words around
        // it.
        EXPECT_NE(read.error().to_string().find(r.error), std::string::npos) << read.error().to_string();
    }
}

}  // namespace
}  // namespace vm::engine::exports
