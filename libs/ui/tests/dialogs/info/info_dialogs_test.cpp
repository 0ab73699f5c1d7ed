// The System Info and All Metadata dialogs: the copied text, the filtered groups, and what the dialog
// shows for a demo photo without a file.

#include <gtest/gtest.h>

#include <engine/render/demo.hpp>
#include <ui/dialogs/info/info.hpp>

#include "app_frames.hpp"

namespace vm::ui::dialogs::info {
namespace {

// The entries are interleaved on purpose: an IFD0 entry sits between the two EXIF ones, one entry
// has no group and one value is a number. The expected names and counts below depend on this exact
// list.
json::Value metadata() {
    auto v = json::parse(R"({
        "exif": [
            {"group": "EXIF", "tag": 34855, "name": "ISO", "value": "400"},
            {"group": "IFD0", "tag": 271, "name": "Make", "value": "Canon"},
            {"group": "EXIF", "tag": 33434, "name": "ExposureTime", "value": "1/250"},
            {"group": "IFD0", "tag": 305, "name": "Software", "value": "Isolde 2"},
            {"group": "GPS", "tag": 2, "name": "GPSLatitude", "value": 36.46},
            {"tag": 1, "name": "NoGroup", "value": "x"}
        ],
        "xmp": [{"name": "dc:subject", "value": "Iso week"}, {"name": "xmp:Rating", "value": "3"}]
    })");
    // A failed parse is recorded here and a default value returned, so the caller never
    // dereferences an empty result.
    EXPECT_TRUE(v);
    return v ? *v : json::Value();
}

// Keeps the order and any duplicates, so one comparison checks both which groups exist and how
// they are sorted.
std::vector<std::string> group_names(const std::vector<MetadataGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g.name);
    return out;
}

TEST(InfoDialogs, SystemInfoCopiesOneLinePerRow) {
    // No rows give an empty text, while the last row of a filled list still ends with a newline.
    EXPECT_EQ(dialogs::info::system_info_text({}), "");
    EXPECT_EQ(dialogs::info::system_info_text({{"Version", "0.1.0"}, {"System", "Linux"}, {"Threads", "8"}}),
              "Version: 0.1.0\nSystem: Linux\nThreads: 8\n");
}

TEST(InfoDialogs, GroupsInOrderOfAppearanceWithXmpLast) {
    // An empty filter keeps every field. The second EXIF entry joins the group opened by the
    // first, and the entry without a group lands under an empty name.
    const auto all = dialogs::info::metadata_groups(metadata(), "");
    EXPECT_EQ(group_names(all), (std::vector<std::string>{"EXIF", "IFD0", "GPS", "", "XMP"}));
    EXPECT_EQ(all[0].rows, (InfoRows{{"ISO", "400"}, {"ExposureTime", "1/250"}}));
    EXPECT_EQ(all[2].rows, (InfoRows{{"GPSLatitude", ""}}));  // a value that is not text is empty

    struct Row {
        std::string_view filter;
        std::vector<std::string> groups;
        std::size_t fields;
    };
    // Matching ignores case and the blanks around the filter, and a group left without rows is
    // dropped.
    const Row rows[] = {
        {"iso", {"EXIF", "IFD0", "XMP"}, 3},  // name ISO, value Isolde 2, value Iso week
        {"  CANON ", {"IFD0"}, 1},
        {"rating", {"XMP"}, 1},
        {"nothing like it", {}, 0},
    };
    for (const auto& r : rows) {
        const auto groups = dialogs::info::metadata_groups(metadata(), r.filter);
        EXPECT_EQ(group_names(groups), r.groups) << r.filter;
        // Counting rows shows that a match does not keep its whole group: "iso" leaves one row in
        // each of three groups, 3 in all, where whole groups would give 6.
        std::size_t fields = 0;
        for (const auto& g : groups) fields += g.rows.size();
        EXPECT_EQ(fields, r.fields) << r.filter;
    }
    // With neither list present there is no empty XMP group either.
    EXPECT_TRUE(dialogs::info::metadata_groups(json::Value(), "").empty());
}

TEST(InfoDialogs, TheDialogsOfTheDemoLibrary) {
    auto s = std::make_unique<engine::Session>();
    // The demo is loaded first because the session is moved away on the next line.
    engine::demo::load(*s);
    testing::AppFrames f(std::move(s));
    f.select({0});
    ASSERT_TRUE(f.app.run("dialog.allMetadata", json::Value::object()));
    ASSERT_NE(f.dialog(), nullptr);
    const auto& d = f.dialog()->get<AllMetadata>();
    EXPECT_EQ(d.data.find("note")->as_string(), "a generated demo photo has no file");
    EXPECT_TRUE(dialogs::info::metadata_groups(d.data, "").empty());
    f.frames(2);
    EXPECT_TRUE(f.rect("field:metadataSearch"));
    f.click("field:metadataSearch");
    f.type("iso");
    EXPECT_EQ(f.dialog()->get<AllMetadata>().filter, "iso");

    // Run while the metadata dialog is still open: the new dialog takes its place.
    ASSERT_TRUE(f.app.run("app.systemInfo", json::Value::object()));
    ASSERT_TRUE(f.dialog()->is<SystemInfo>());
    const auto rows = f.dialog()->get<SystemInfo>().rows;
    ASSERT_FALSE(rows.empty());
    f.frames(2);
    f.click("button:dialogOk");  // nothing to confirm: it closes
    EXPECT_EQ(f.dialog(), nullptr);
}

}  // namespace
}  // namespace vm::ui::dialogs::info
