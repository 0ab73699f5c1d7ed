// AI Denoise asked for without a model: the request parked while the set-up is open, dropped or
// resumed, and the detail rows that follow the photo's state.
#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/area_states.hpp>
#include <engine/testing/session_setup.hpp>
#include <models/denoise/settings.hpp>
#include <string>
#include <ui/dialogs/settings/denoise_tab.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/theme.hpp>
#include <ui/panels/denoise/detail.hpp>
#include <ui/panels/denoise/model_setup.hpp>
#include <ui/panels/denoise/work.hpp>

#include "app_frames.hpp"
#include "denoise/model_folder.hpp"
#include "parsed_json.hpp"
#include "widget_frames.hpp"

namespace vm::ui::panels::denoise {
namespace {

namespace fs = std::filesystem;

using testing::parsed;

// A library with a denoise models folder and no model: raw photos and a JPEG.
struct DenoiseSetup : ::testing::Test {
    denoise_test::Folder dir;
    std::unique_ptr<testing::AppFrames> f;
    std::vector<catalog::PhotoId> raws;
    catalog::PhotoId jpeg;

    void SetUp() override {
        auto s = std::make_unique<engine::Session>();
        ASSERT_TRUE(s->open_library(dir.path / "lib.vmlx"));
        f = std::make_unique<testing::AppFrames>(std::move(s));
        engine::testing::use_denoise_models(f->s(), models());
        fs::create_directories(models());
        for (int i = 0; i < 2; ++i)
            raws.push_back(add("r" + std::to_string(i) + ".dng", catalog::MediaKind::Raw));
        jpeg = add("j.jpg", catalog::MediaKind::Image);
    }
    void TearDown() override { f.reset(); }
    fs::path models() const { return dir.path / "models"; }
    catalog::PhotoId add(const std::string& name, catalog::MediaKind kind) {
        engine::Session& s = f->s();
        auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file((dir.path / name).string()),
                                      name, "dng", 30, 20, "2026-01-01T00:00:00");
        p.kind = kind;
        const catalog::PhotoId id = p.id;
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }
    std::string run(std::string_view name, std::string_view params) {
        auto r = f->app.run(name, parsed(params));
        return r ? json::to_string(*r) : r.error();
    }
    std::string toggle(catalog::PhotoId id, std::string_view more = "") {
        return run("denoise.toggle", "{\"id\":" + std::to_string(id.value) + std::string(more) + "}");
    }
    void install_model() {
        denoise_test::add_model(models(), "m", "m", "model bytes");
        denoise_test::write_file(models() / "settings.json", R"({"model":"m"})");
    }
};

TEST_F(DenoiseSetup, ParametersAreChecked) {
    EXPECT_EQ(run("denoise.toggle", R"({"id":-3})"),
              "invalid parameters for `denoise.toggle`: `id` must be a photo id, not -3");
    EXPECT_EQ(run("denoise.toggle", R"({"id":"12"})"),
              R"(invalid parameters for `denoise.toggle`: `id` must be a photo id, not "12")");
    EXPECT_EQ(run("denoise.toggle", R"({"id":1.5})"),
              "invalid parameters for `denoise.toggle`: `id` must be a photo id, not 1.5");
    EXPECT_EQ(run("denoise.toggle", R"({"id":999})"), "no such photo PhotoId(999)");
    EXPECT_EQ(toggle(raws[0], R"(,"enabled":"yes")"), "denoise.toggle: enabled must be true or false");
    EXPECT_EQ(f->app.state().status, "denoise.toggle: enabled must be true or false");
    EXPECT_EQ(run("denoise.toggle", "{}"), "select a raw photo");
    EXPECT_EQ(run("modelSetup.cancel", "{}"), "modelSetup.cancel: use kind denoise");
    EXPECT_EQ(run("modelSetup.cancel", R"({"kind":"faces"})"), "modelSetup.cancel: use kind denoise");
    // Nothing parked: cancelling still answers and says so.
    EXPECT_EQ(run("modelSetup.cancel", R"({"kind":"denoise"})"), R"({"cancelled":true})");
    EXPECT_EQ(f->app.state().status, "Pending photo action cancelled");
    EXPECT_FALSE(panels::denoise::work(f->app).parked);
}

TEST_F(DenoiseSetup, ParkedThenDroppedOrResumed) {
    const std::string id = std::to_string(raws[0].value);
    // Without a model the toggle parks the request, opens the set-up and keeps the switch ticked.
    EXPECT_EQ(toggle(raws[0]), R"({"photo":)" + id + R"(,"setupRequired":true})");
    ASSERT_TRUE(panels::denoise::work(f->app).parked);
    EXPECT_EQ(panels::denoise::work(f->app).parked->photo, raws[0]);
    EXPECT_EQ(f->app.state().status, "Install a denoise model to enable AI Denoise on this photo");
    ASSERT_NE(f->dialog(), nullptr);
    const auto* tab = f->dialog()->get_if<dialogs::settings::Settings>();
    ASSERT_NE(tab, nullptr) << "no download is offered: the AI Denoise tab with its install button";
    EXPECT_EQ(tab->tab, "denoise");
    EXPECT_TRUE(panels::denoise::model_setup::denoise_requested(f->app, raws[0]));
    EXPECT_FALSE(panels::denoise::model_setup::denoise_requested(f->app, raws[1]));
    f->frames(3);
    EXPECT_TRUE(f->rect("modelSetup:cancel:denoise")) << "the tab shows the parked request";
    EXPECT_TRUE(panels::denoise::work(f->app).parked) << "still no model: the pump keeps it";

    // A second toggle of the same photo withdraws it and turns AI Denoise off in the engine.
    const std::string off = toggle(raws[0]);
    EXPECT_NE(off.find(R"("enabled":false)"), std::string::npos) << off;
    EXPECT_FALSE(panels::denoise::work(f->app).parked);

    // Parked for A, then "enabled": false for B drops it as well.
    EXPECT_NE(toggle(raws[0]).find("setupRequired"), std::string::npos);
    EXPECT_NE(toggle(raws[1], R"(,"enabled":false)").find(R"("enabled":false)"), std::string::npos);
    EXPECT_FALSE(panels::denoise::work(f->app).parked);

    // Parked, then the library opening changes: the pump drops it with its message.
    EXPECT_NE(toggle(raws[0]).find("setupRequired"), std::string::npos);
    engine::testing::mark_reopened(f->s());
    f->frames(2);
    EXPECT_FALSE(panels::denoise::work(f->app).parked);
    EXPECT_EQ(f->app.state().status, "Pending photo action cancelled because its library or photo changed");
}

// Another library opened or restored, or the model download cancelled, drops the parked request, whether
// the command then succeeds or not; other commands leave it parked.
TEST_F(DenoiseSetup, CommandsThatDropTheParkedRequest) {
    const struct {
        const char* command;
        const char* params;
        bool drops;
    } cases[] = {
        {"denoise.models.downloadCancel", "{}", true},
        {"view.detail", "{}", false},
        {"denoise.models.list", "{}", false},
        {"file.restoreLibrary", "{}", true},
        {"app.openLibrary", R"({"path":"/nonexistent/Other.vmlx"})", true},  // last: the library may change
    };
    for (const auto& c : cases) {
        EXPECT_NE(toggle(raws[0]).find("setupRequired"), std::string::npos) << c.command;
        ASSERT_TRUE(panels::denoise::work(f->app).parked) << c.command;
        (void)f->app.run(c.command, parsed(c.params));
        EXPECT_EQ(panels::denoise::work(f->app).parked.has_value(), !c.drops) << c.command;
        panels::denoise::work(f->app).parked.reset();
    }
}

TEST_F(DenoiseSetup, ResumesOnceAModelIsReadyAndNotDuringADrag) {
    EXPECT_NE(toggle(raws[1]).find("setupRequired"), std::string::npos);
    ASSERT_TRUE(f->app.run("library.select", parsed("{\"ids\":[" + std::to_string(raws[1].value) + "]}")));
    const auto begun = f->s().begin_interaction("Amount");
    ASSERT_TRUE(begun) << begun.error().to_string();
    install_model();
    for (int i = 0; i < 60; ++i) f->frame();  // three seconds of frames: the drag holds it back
    EXPECT_TRUE(panels::denoise::work(f->app).parked);
    ASSERT_TRUE(f->s().end_interaction());
    for (int i = 0; i < 60 && panels::denoise::work(f->app).parked; ++i) f->frame();
    EXPECT_FALSE(panels::denoise::work(f->app).parked);
    EXPECT_EQ(f->app.state().status, "AI Denoise is enabled on the requesting photo");
    const auto settings = f->s().develop_of(raws[1]);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->enhance.denoise_on.value_or(settings->enhance.denoise > 0.0));
    // With a model the toggle goes to the engine: a JPEG is refused there, not parked.
    EXPECT_EQ(toggle(jpeg).find("setupRequired"), std::string::npos);
    EXPECT_FALSE(panels::denoise::work(f->app).parked);
}

TEST_F(DenoiseSetup, DetailRowsFollowThePhotoState) {
    testing::WidgetFrames w;
    catalog::PhotoId shown = raws[0];
    bool applicable = true;
    w.body = [&] {
        denoise::detail_toggle(f->app, shown, false, applicable);
        denoise::detail_status(f->app, shown, 0.0);
    };
    w.frames(2);
    ASSERT_TRUE(w.has("denoise:enabled"));
    ASSERT_TRUE(w.has("denoise:setup")) << "no model: the status offers the set-up";
    // Ticking the switch parks the request; it stays ticked, so the next click turns it off again.
    w.click(testing::WidgetFrames::centre(w.rect("denoise:enabled")));
    ASSERT_TRUE(panels::denoise::work(f->app).parked);
    EXPECT_EQ(panels::denoise::work(f->app).parked->photo, raws[0]);
    w.click(testing::WidgetFrames::centre(w.rect("denoise:enabled")));
    EXPECT_FALSE(panels::denoise::work(f->app).parked);
    w.click(testing::WidgetFrames::centre(w.rect("denoise:setup")));
    EXPECT_TRUE(panels::denoise::work(f->app).parked) << "Set up AI Denoise… asks for the switch on";
    ASSERT_TRUE(f->app.run("modelSetup.cancel", parsed(R"({"kind":"denoise"})")));
    // A JPEG: the switch is disabled and no status shows.
    shown = jpeg;
    applicable = false;
    w.frames(2);
    EXPECT_FALSE(w.has("denoise:setup"));
    w.click(testing::WidgetFrames::centre(w.rect("denoise:enabled")));
    EXPECT_FALSE(panels::denoise::work(f->app).parked);
}

// The Speed, Photos and Cache sections of the AI Denoise tab: where the model runs and whether photos are
// queued on their own change in the settings file; the photos with an amount are queued, and Stop
// empties the queue.
TEST_F(DenoiseSetup, WorkSectionChangesTheSettingsAndTheQueue) {
    using engine::denoise::PhotoState;
    install_model();
    engine::Session& s = f->s();
    engine::testing::forget_denoise_refresh(s);
    ASSERT_EQ(toggle(raws[0]).find("setupRequired"), std::string::npos);  // an amount, and queued
    ASSERT_TRUE(s.execute("denoise.cancel", json::Value::object()));
    ASSERT_EQ(engine::denoise::photo_state(s, raws[0]).kind, PhotoState::Kind::Idle);
    const auto list = s.execute("denoise.models.list", json::Value::object());
    const auto status = engine::cmd::denoise::read_status(s, std::nullopt);
    ASSERT_TRUE(list && status);
    testing::WidgetFrames w;
    w.body = [&] { dialogs::settings::denoise_tab::work_section(f->app, kit::Tokens{}, *list, *status); };
    w.frames(2);
    const auto settings = [&] { return vm::models::denoise::read_settings(models()); };

    w.click(testing::WidgetFrames::centre(w.rect("button:denoiseRunOn-2")));
    EXPECT_EQ(settings().run_on, "cpu") << "Processor";
    w.click(testing::WidgetFrames::centre(w.rect("check:settings.denoiseAuto")));
    EXPECT_EQ(settings().auto_queue, false);
    EXPECT_EQ(settings().model, "m");

    w.click(testing::WidgetFrames::centre(w.rect("denoise:queueAll")));
    EXPECT_EQ(engine::denoise::photo_state(s, raws[0]).kind, PhotoState::Kind::Queued);
    EXPECT_EQ(engine::denoise::photo_state(s, raws[1]).kind, PhotoState::Kind::Idle) << "no amount";
    panels::denoise::work(f->app).queued = 1;  // what the pump reads of the queue, shown as Stop
    w.frames(2);
    w.click(testing::WidgetFrames::centre(w.rect("denoise:stop")));
    EXPECT_EQ(engine::denoise::photo_state(s, raws[0]).kind, PhotoState::Kind::Idle);
}

}  // namespace
}  // namespace vm::ui::panels::denoise
