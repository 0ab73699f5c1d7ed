// The Edit Color Label Names dialog: names taken from a set, typed and saved as a set, cleared names
// giving the colours their own names back, and Cancel leaving the library alone.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <catalog/ids.hpp>
#include <engine/render/demo.hpp>
#include <ui/dialogs/label_names/label_names.hpp>

#include "app_frames.hpp"
#include "parsed_json.hpp"

namespace vm::ui::dialogs::label_names {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace label_names_dialog_test {
namespace {

using dialogs::label_names::LabelNames;

using testing::parsed;

struct LabelApp : testing::AppFrames {
    LabelApp() : AppFrames(demo()) {}
    static std::unique_ptr<engine::Session> demo() {
        auto s = std::make_unique<engine::Session>();
        engine::demo::load(*s);
        return s;
    }
    std::optional<std::string> red() { return s().catalog().custom_label_name(catalog::ColorLabel::Red); }
    json::Value sets() {
        const auto r = s().execute("label.sets", json::Value::object());
        EXPECT_TRUE(r);
        return r ? *r->find("sets") : json::Value();
    }
    bool has_set(std::string_view name) {
        const json::Value list = sets();
        for (const auto& set : list.as_array())
            if (set.find("name")->as_string() == name) return true;
        return false;
    }
    const LabelNames& names() const { return dialog()->get<LabelNames>(); }
};

TEST(LabelNamesDialog, SetNamesReadFiveTexts) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(dialogs::label_names::set_names(parsed(R"({"names":["a",3,"c"]})")),
              (Names{"a", "", "c", "", ""}));
    EXPECT_EQ(dialogs::label_names::set_names(parsed(R"({"names":["1","2","3","4","5","6"]})")),
              (Names{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(dialogs::label_names::set_names(parsed(R"({"name":"x"})")), Names(5));
}

TEST(LabelNamesDialog, ASetFillsTheFieldsAndCancelChangesNothing) {
    LabelApp f;
    const auto before = f.red();
    ASSERT_TRUE(f.app.run("dialog.labelNames", json::Value::object()));
    f.frames(2);
    for (const auto word : catalog::kLabelWords)
        EXPECT_TRUE(f.rect(fmt::format("field:labelName-{}", word))) << word;
    const json::Value list = f.sets();
    ASSERT_TRUE(list.is_array() && !list.as_array().empty());
    const json::Value& first = list.as_array().front();
    f.click("button:labelSet-" + first.find("name")->as_string());
    ASSERT_NE(f.dialog(), nullptr);
    EXPECT_EQ(f.names().names, dialogs::label_names::set_names(first));
    f.key(kit::input::keys::kEscape);
    EXPECT_EQ(f.dialog(), nullptr);
    EXPECT_EQ(f.red(), before);
}

TEST(LabelNamesDialog, TypedNamesAreSavedAsATrimmedSetAndClearedOnesComeBack) {
    LabelApp f;
    f.open(dialogs::Dialog{LabelNames{std::vector<std::string>(5), ""}});
    f.click("field:labelName-red");
    f.type("Urgent");
    f.click("field:labelSetName");
    f.type("  Mine  ");
    EXPECT_EQ(f.names().names[0], "Urgent");
    f.click("button:dialogOk");
    EXPECT_EQ(f.dialog(), nullptr);
    EXPECT_EQ(f.red(), "Urgent");
    EXPECT_TRUE(f.has_set("Mine"));

    f.open(
        dialogs::Dialog{LabelNames{std::vector<std::string>(5), "   "}});  // a blank set name saves nothing
    f.click("button:dialogOk");
    EXPECT_EQ(f.red(), std::nullopt);  // the colour's own name again
    EXPECT_FALSE(f.has_set(""));
}

}  // namespace
}  // namespace label_names_dialog_test
}  // namespace vm::ui::dialogs::label_names
