// What the window keeps about the selected photos, on the demo library: it follows deletions, restores,
// selection changes and the view's filter, and finds it from every selected photo only once per selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <functional>
#include <json/value.hpp>
#include <ui/shell/selection_facts.hpp>
#include <vector>

namespace vm::ui::shell {
namespace {

json::Value ids_of(std::initializer_list<catalog::PhotoId> ids) {
    json::Array a;
    for (const catalog::PhotoId id : ids) a.emplace_back(id.value);
    json::Value p = json::Value::object();
    p.set("ids", json::Value(std::move(a)));
    return p;
}

// The marks as a walk of the selection and the active photo finds them: deleted, kept.
std::pair<std::size_t, std::size_t> walked(const engine::Session& s) {
    std::vector<catalog::PhotoId> ids = s.selection().ids;
    if (s.selection().active && std::ranges::find(ids, *s.selection().active) == ids.end())
        ids.push_back(*s.selection().active);
    std::pair<std::size_t, std::size_t> n;
    for (const catalog::PhotoId id : ids)
        if (const auto p = s.catalog().photo(id)) ++(p->deleted ? n.first : n.second);
    return n;
}

TEST(SelectionFacts, FollowTheCatalogAndTheSelectionAndWalkOncePerSelection) {
    engine::Session s;
    engine::demo::load(s);
    const std::vector<catalog::PhotoId> shown = *s.visible();
    ASSERT_GE(shown.size(), 5u);
    SelectionFacts facts;
    const auto same = [&] { return std::pair(facts.deleted(s), facts.kept(s)) == walked(s); };
    const std::vector<catalog::PhotoId> three{shown[0], shown[1], shown[2]};
    s.select(engine::Selection{three, shown[0]});
    EXPECT_EQ(facts.deleted(s), 0u);
    EXPECT_EQ(facts.kept(s), 3u);
    EXPECT_EQ(facts.targets(s), 3u);
    EXPECT_TRUE(facts.selected(s, shown[2]));
    EXPECT_FALSE(facts.selected(s, shown[3]));

    // Changes that leave the selection are followed from the photos they changed, frame after frame.
    const std::uint64_t walks = facts.walks();
    const auto rate = [&](catalog::PhotoId id, std::uint64_t rating) {
        json::Value p = ids_of({id});
        p.set("rating", json::Value(rating));
        ASSERT_TRUE(s.execute("photo.rate", std::move(p)));
    };
    rate(shown[0], 5);
    rate(shown[1], 1);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(same());
        EXPECT_TRUE(facts.selected(s, shown[0]));
    }
    EXPECT_EQ(facts.walks(), walks);

    // A deletion and a restore of selected photos, however they leave the selection.
    ASSERT_TRUE(s.execute("photo.delete", ids_of({shown[1]})));
    EXPECT_TRUE(same());
    s.select(engine::Selection{three, shown[0]});
    EXPECT_EQ(facts.deleted(s), 1u);
    EXPECT_EQ(facts.kept(s), 2u);
    ASSERT_TRUE(s.execute("photo.restore", ids_of({shown[1]})));
    EXPECT_TRUE(same());
    s.select(engine::Selection{three, shown[0]});
    EXPECT_EQ(facts.deleted(s), 0u);

    // A command that changes the selection, and one made in code, are both seen.
    ASSERT_TRUE(s.execute("photo.delete", ids_of({shown[3]})));
    ASSERT_TRUE(s.execute("library.selectAll", json::Value::object()));
    EXPECT_TRUE(same());
    EXPECT_TRUE(facts.selected(s, shown[4]));
    s.select(engine::Selection::single(shown[3]));
    EXPECT_EQ(facts.deleted(s), 1u);
    EXPECT_EQ(facts.kept(s), 0u);
    EXPECT_FALSE(facts.selected(s, shown[4]));

    // The count in view follows the filter.
    s.select(engine::Selection{{shown[0], shown[1]}, shown[0]});
    EXPECT_EQ(facts.in_view(s), 2u);
    ASSERT_TRUE(s.execute("library.filter", json::parse(R"({"rating": 5})").value()));
    EXPECT_EQ(facts.in_view(s), 1u);
    EXPECT_EQ(facts.targets(s), s.targets_in_view() ? 1u : 2u);
}

// A photo that leaves the view while selected leaves the selection, and the facts follow: it is no
// longer drawn as selected, nor counted among the selected photos in Recently Deleted, whatever made it
// leave (a deletion done again, the active photo's or another's; a photo the program removed).
TEST(SelectionFacts, APhotoThatLeavesTheSelectionWithTheViewLeavesTheFacts) {
    engine::Session s;
    engine::demo::load(s);
    const std::vector<catalog::PhotoId> shown = *s.visible();
    ASSERT_GE(shown.size(), 4u);
    const auto run = [&](const char* name, json::Value params) {
        auto r = s.execute(name, std::move(params));
        ASSERT_TRUE(r) << name << ": " << r.error().to_string();
    };
    const struct {
        const char* what;
        std::vector<catalog::PhotoId> selected;
        catalog::PhotoId active;
        catalog::PhotoId leaving;
        std::function<void()> before;  // what is done before the selection is made
        std::function<void()> leave;   // what makes the photo leave the view
        std::function<void()> after;   // what brings it back
    } rows[] = {
        {"a deletion done again, others staying",
         {shown[0], shown[1], shown[2]},
         shown[0],
         shown[1],
         [&] {
             run("photo.delete", ids_of({shown[1]}));
             run("edit.undo", json::Value::object());
         },
         [&] { run("edit.redo", json::Value::object()); },
         [&] { run("photo.restore", ids_of({shown[1]})); }},
        {"a deletion done again, the active photo leaving",
         {shown[0], shown[2]},
         shown[0],
         shown[0],
         [&] {
             run("photo.delete", ids_of({shown[0]}));
             run("edit.undo", json::Value::object());
         },
         [&] { run("edit.redo", json::Value::object()); },
         [&] { run("photo.restore", ids_of({shown[0]})); }},
        {"a photo removed by the program",
         {shown[0], shown[3]},
         shown[0],
         shown[3],
         [] {},
         [&] { ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::RemovePhoto{shown[3]}})); },
         [] {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SelectionFacts facts;
        row.before();
        s.select(engine::Selection{row.selected, row.active});
        ASSERT_TRUE(facts.selected(s, row.leaving));
        ASSERT_EQ(facts.deleted(s), 0u);
        row.leave();
        ASSERT_FALSE(s.selection().contains(row.leaving)) << "the photo stayed in the selection";
        EXPECT_FALSE(facts.selected(s, row.leaving)) << "still drawn as selected";
        EXPECT_EQ(facts.deleted(s), 0u) << "counted as a selected photo in Recently Deleted";
        row.after();
    }
}

}  // namespace
}  // namespace vm::ui::shell
