#include <fmt/format.h>
#include <gtest/gtest.h>

#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/fs_hooks.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/drawn_texts.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/panels/faces/hints.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/views/people/person.hpp>
#include <ui/views/people/state.hpp>

#include "app_frames.hpp"
#include "denoise/model_folder.hpp"
#include "gui_fixture.hpp"
#include "widget_frames.hpp"

namespace vm::ui::views::people {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace people_frames_test {
namespace {

namespace fs = std::filesystem;
using panels::faces::EditorOutcome;

// The name editor on its own: what each frame answers, the last decision kept.
struct EditorFrames : testing::WidgetFrames {
    panels::faces::NameEditor editor;
    bool open = false;
    std::vector<panels::faces::Candidate> hints{{"Anna", 0.874f}};
    std::vector<std::string> names{"Anna", "Andre"};
    std::optional<EditorOutcome> decided;
    EditorFrames() {
        body = [this] {
            if (!open) return;
            auto out =
                panels::faces::name_editor(editor, hints, names, 100.0f, 100.0f, panels::faces::Setup::ready);
            if (out.kind != EditorOutcome::Kind::Open) decided = out;
        };
        frames(2);
    }
    void open_now() {
        open = true;
        editor = {};
        decided.reset();
    }
};

TEST(NameEditorFrames, EscapeAndPressOutside) {
    EditorFrames f;
    // The press that opens the editor, outside it, does not close it.
    f.move(ImVec2(700, 500));
    f.settle();
    f.open_now();
    f.press(true);
    f.frame();
    EXPECT_FALSE(f.decided);
    f.press(false);
    f.settle();
    EXPECT_FALSE(f.decided);
    EXPECT_TRUE(f.has("field:faceName"));
    EXPECT_TRUE(f.has("faceName:pick:Anna"));
    EXPECT_FALSE(f.has("faces:setup"));
    // A later press outside does.
    f.press(true);
    f.press(false);
    f.settle();
    ASSERT_TRUE(f.decided);
    EXPECT_EQ(f.decided->kind, EditorOutcome::Kind::Cancel);
    // Escape cancels.
    f.open_now();
    f.settle();
    EXPECT_FALSE(f.decided);
    f.tap(kit::input::keys::kEscape);
    f.settle();
    ASSERT_TRUE(f.decided);
    EXPECT_EQ(f.decided->kind, EditorOutcome::Kind::Cancel);
}

TEST(NameEditorFrames, EnterAndRows) {
    EditorFrames f;
    f.open_now();
    f.settle();
    f.feed.push(kit::input::Text{U' '});
    f.feed.push(kit::input::Text{U' '});
    f.settle();
    f.tap(kit::input::keys::kEnter);
    f.settle();
    ASSERT_TRUE(f.decided);
    EXPECT_EQ(f.decided->kind, EditorOutcome::Kind::Name);
    EXPECT_EQ(f.decided->name, "");
    f.open_now();
    f.settle();
    f.feed.push(kit::input::Text{U'a'});
    f.feed.push(kit::input::Text{U'n'});
    f.settle();
    EXPECT_TRUE(f.has("faceName:pick:Andre"));
    f.click(testing::WidgetFrames::centre(f.rect("faceName:pick:Andre")));
    ASSERT_TRUE(f.decided);
    EXPECT_EQ(f.decided->kind, EditorOutcome::Kind::Name);
    EXPECT_EQ(f.decided->name, "Andre");
}

// The people view on a library of the sample photo with two named MWG faces.
struct PeopleApp {
    denoise_test::Folder dir;
    std::unique_ptr<testing::AppFrames> f;
    catalog::PhotoId portrait;

    PeopleApp() {
        auto session = std::make_unique<engine::Session>();
        EXPECT_TRUE(session->open_library(dir.path / "lib.vmlx"));
        session->with_fs(preview::files::fs_hooks());
        f = std::make_unique<testing::AppFrames>(std::move(session));
        json::Value paths = json::Value::array();
        paths.push_back((fs::path(VM_SAMPLES_DIR) / "jpeg" / "immich_portrait_mwg_faces.jpg").string());
        json::Value import = json::Value::object();
        import.set("paths", std::move(paths));
        EXPECT_TRUE(f->app.run("library.import", std::move(import)));
        portrait = f->photo(0);
        EXPECT_TRUE(f->app.run("view.people", json::Value::object()));
        f->frames(3);
    }
    std::optional<std::size_t> region_named(std::string_view name) {
        const auto& regions = f->s().catalog().photo(portrait)->meta.regions;
        for (std::size_t i = 0; i < regions.size(); ++i)
            if (regions[i].name && *regions[i].name == name) return i;
        return std::nullopt;
    }
};

bool have_samples() {
    return fs::exists(fs::path(VM_SAMPLES_DIR) / "jpeg" / "immich_portrait_mwg_faces.jpg");
}

TEST(PeopleFrames, CardsPersonPageAndBack) {
    if (!have_samples()) GTEST_SKIP() << "samples folder not found";
    PeopleApp p;
    auto& f = *p.f;
    ASSERT_TRUE(f.rect("person:Marie Curie"));
    ASSERT_TRUE(f.rect("person:Pierre Curie"));
    EXPECT_FALSE(f.rect("people:last"));
    f.click("person:Marie Curie");
    EXPECT_EQ(f.app.state().person, "Marie Curie");
    f.frames(2);
    const auto marie = p.region_named("Marie Curie");
    ASSERT_TRUE(marie);
    EXPECT_TRUE(f.rect(fmt::format("person-face:{}:{}", p.portrait.value, *marie)));
    EXPECT_TRUE(f.rect("person:photos"));
    f.click("person:back");
    EXPECT_FALSE(f.app.state().person);
    f.frames(2);
    EXPECT_TRUE(f.rect("people:last"));
    // A name nobody carries: the header alone.
    ASSERT_TRUE(f.app.run("view.person", json::parse(R"({"name":"Nobody"})").value()));
    f.frames(2);
    EXPECT_TRUE(f.rect("person:back"));
    EXPECT_FALSE(f.rect(fmt::format("person-face:{}:{}", p.portrait.value, *marie)));
    // "Show photos" filters the library by the person and shows the grid.
    ASSERT_TRUE(f.app.run("view.person", json::parse(R"({"name":"Pierre Curie"})").value()));
    f.click("person:photos");
    EXPECT_EQ(f.s().filter().person, "Pierre Curie");
    EXPECT_EQ(f.app.state().view, shell::ViewMode::photoGrid);
}

// The pointer resting on a person's card shows what a click does, in the interface's language.
TEST(PeopleFrames, ACardsTooltipInBothLanguages) {
    if (!have_samples()) GTEST_SKIP() << "samples folder not found";
    PeopleApp p;
    auto& f = *p.f;
    const struct {
        kit::Locale language;
        std::string_view tooltip;
    } rows[] = {{kit::Locale::En, "Marie Curie — show their photos"},
                {kit::Locale::Fr, "Marie Curie — afficher leurs photos"}};
    for (const auto& r : rows) {
        f.app.state().language = r.language;
        kit::i18n::set_language(r.language);
        f.frames(2);
        const auto card = f.rect("person:Marie Curie");
        ASSERT_TRUE(card);
        f.feed.push(
            kit::input::PointerMove{(card->min_x + card->max_x) / 2, (card->min_y + card->max_y) / 2});
        f.settle();
        std::vector<std::string> drawn;
        for (const kit::drawn::Text& t : kit::drawn::texts(*ImGui::GetDrawData(), testing::shared_atlas()))
            drawn.push_back(t.text);
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), r.tooltip), drawn.end()) << r.tooltip;
        f.feed.push(kit::input::PointerMove{1.0f, 1.0f});
        f.settle();
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(PeopleFrames, NameUnnamedFacesThenUndo) {
    if (!have_samples()) GTEST_SKIP() << "samples folder not found";
    PeopleApp p;
    auto& f = *p.f;
    const auto pierre = p.region_named("Pierre Curie");
    ASSERT_TRUE(pierre);
    // Clearing the name makes the face an unnamed one.
    ASSERT_TRUE(f.app.run("faces.nameFaces",
                          json::parse(fmt::format(R"({{"faces":[{{"photo":{},"index":{}}}],"name":""}})",
                                                  p.portrait.value, *pierre))
                              .value()));
    f.frames(2);
    const std::string tile = fmt::format("unnamed-face:{}:{}", p.portrait.value, *pierre);
    ASSERT_TRUE(f.rect(tile));
    EXPECT_TRUE(f.rect("unnamed:selectAll"));
    EXPECT_FALSE(f.rect("unnamed:name"));
    f.click(tile);
    EXPECT_EQ(views::people::view_state(f.app).unnamed_selection.size(), 1u);
    f.frames(2);
    ASSERT_TRUE(f.rect("unnamed:name"));
    ASSERT_TRUE(f.rect("field:unnamedName"));
    f.type("Ada");
    // Completion offers the named people that start with the text.
    f.frames(1);
    EXPECT_FALSE(f.rect("unnamed:pick:Marie Curie"));
    const std::size_t undo = f.s().undo().size();
    f.click("unnamed:name");
    EXPECT_EQ(p.region_named("Ada"), pierre);
    EXPECT_EQ(f.s().undo().size(), undo + 1);
    EXPECT_TRUE(views::people::view_state(f.app).unnamed_selection.empty());
    EXPECT_TRUE(views::people::view_state(f.app).unnamed_name.empty());
    f.frames(2);
    EXPECT_FALSE(f.rect(tile));
    EXPECT_TRUE(f.rect("person:Ada"));
    ASSERT_TRUE(f.app.run("edit.undo", json::Value::object()));
    f.frames(2);
    EXPECT_FALSE(p.region_named("Ada"));
    EXPECT_TRUE(f.rect(tile));
    // "Select all" then "Select none".
    f.click("unnamed:selectAll");
    EXPECT_EQ(views::people::view_state(f.app).unnamed_selection.size(), 1u);
    f.click("unnamed:selectAll");
    EXPECT_TRUE(views::people::view_state(f.app).unnamed_selection.empty());
    // Escape in the name field clears the selection and the text without naming.
    f.click(tile);
    f.frames(2);
    f.type("Bo");
    f.key(kit::input::keys::kEscape);
    f.frames(1);
    EXPECT_TRUE(views::people::view_state(f.app).unnamed_selection.empty());
    EXPECT_TRUE(views::people::view_state(f.app).unnamed_name.empty());
    EXPECT_FALSE(p.region_named("Bo"));
}

}  // namespace
}  // namespace people_frames_test
}  // namespace vm::ui::views::people
namespace vm::ui::views::people {
namespace people_frames_test {
namespace {

TEST(PeopleFrames, HintsAndSetupSteps) {
    if (!have_samples()) GTEST_SKIP() << "samples folder not found";
    PeopleApp p;
    auto& app = p.f->app;
    panels::faces::scan(app).active = false;
    EXPECT_EQ(panels::faces::hints_for(app, p.portrait.value), nullptr);
    EXPECT_FALSE(views::people::view_state(app).hints_cache);
    panels::faces::scan(app).active = true;
    // This session has no face models: "faces.suggest" fails, which gives no hints and caches nothing.
    EXPECT_EQ(panels::faces::hints_for(app, p.portrait.value), nullptr);
    EXPECT_FALSE(views::people::view_state(app).hints_cache);
    panels::faces::take_step(app, panels::faces::Setup::needs_model);
    ASSERT_TRUE(app.state().dialog);
    const auto* settings = dialogs::open_dialog_of(app.state())->get_if<dialogs::settings::Settings>();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->tab, "faces");
    const auto generation = panels::faces::scan(app).models_generation;
    panels::faces::take_step(app, panels::faces::Setup::off);
    // "faces.enable" fails here: the error is the status, no toast, the model list is not read again.
    EXPECT_EQ(panels::faces::scan(app).models_generation, generation);
    EXPECT_NE(app.state().status.find("nowhere to keep face models"), std::string::npos)
        << app.state().status;
    EXPECT_FALSE(app.state().toast);
}

}  // namespace
}  // namespace people_frames_test
}  // namespace vm::ui::views::people
namespace vm::ui::views::people {
namespace people_frames_test {
namespace {

// A candidate on a person page: × hides it for the rest of the run, a click names it after the person.
TEST(PeopleFrames, CandidateHiddenThenConfirmed) {
    if (!have_samples()) GTEST_SKIP() << "samples folder not found";
    PeopleApp p;
    auto& f = *p.f;
    const auto marie = p.region_named("Marie Curie");
    const auto pierre = p.region_named("Pierre Curie");
    ASSERT_TRUE(marie && pierre);
    ASSERT_TRUE(f.app.run("faces.nameFaces",
                          json::parse(fmt::format(R"({{"faces":[{{"photo":{},"index":{}}}],"name":""}})",
                                                  p.portrait.value, *pierre))
                              .value()));
    ASSERT_TRUE(f.app.run("view.person", json::parse(R"({"name":"Marie Curie"})").value()));
    f.frames(2);
    // The engine finds look-alikes only with a recognition model: the page is put in the cache as the
    // engine would answer with one candidate.
    auto page = std::make_shared<views::people::person::PersonPage>();
    page->name = "Marie Curie";
    page->total = 1;
    page->ready = true;
    const auto& regions = f.s().catalog().photo(p.portrait)->meta.regions;
    page->confirmed.push_back(
        views::people::person::Face{regions[*marie].rect, p.portrait.value, *marie, 0.0f});
    page->more.push_back(views::people::person::Face{regions[*pierre].rect, p.portrait.value, *pierre, 0.7f});
    auto& cache = views::people::view_state(f.app).person_cache;
    ASSERT_TRUE(cache);
    cache->page = page;
    f.frames(2);
    const std::string tile = fmt::format("more-face:{}:{}", p.portrait.value, *pierre);
    const auto r = f.rect(tile);
    ASSERT_TRUE(r);
    // The × square in the tile's top-right corner.
    f.click_at(r->max_x - 14.0f, r->min_y + 14.0f);
    EXPECT_TRUE(views::people::view_state(f.app).hidden_faces.contains(FaceKey{p.portrait.value, *pierre}));
    f.frames(1);
    EXPECT_FALSE(f.rect(tile));
    EXPECT_EQ(p.region_named("Pierre Curie"), std::nullopt);
    views::people::view_state(f.app).hidden_faces.clear();
    f.click(tile);
    EXPECT_EQ(p.region_named("Marie Curie"), marie);
    EXPECT_EQ(f.s().catalog().photo(p.portrait)->meta.regions[*pierre].name, "Marie Curie");
}

}  // namespace
}  // namespace people_frames_test
}  // namespace vm::ui::views::people
