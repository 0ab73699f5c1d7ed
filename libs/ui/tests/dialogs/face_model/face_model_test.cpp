// The face-model dialog in frames: nothing fetched before its box is ticked, files checked before they
// are shown, and its lines in both languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <engine/session/session.hpp>
#include <engine/testing/area_states.hpp>
#include <thread>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/drawn_texts.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/panels/models/info.hpp>

#include "app_frames.hpp"
#include "denoise/model_folder.hpp"
#include "parsed_json.hpp"
#include "widget_frames.hpp"

namespace vm::ui::dialogs::face_model {
namespace {

namespace fs = std::filesystem;

using testing::parsed;

// A session whose face models folder lists one recognition model with a download that cannot arrive.
struct FaceModelFrames : ::testing::Test {
    denoise_test::Folder dir;
    std::unique_ptr<testing::AppFrames> f;
    void SetUp() override {
        f = std::make_unique<testing::AppFrames>(std::make_unique<engine::Session>());
        engine::testing::use_face_models(f->s(), dir.path / "faces");
        denoise_test::write_file(
            dir.path / "faces" / "catalog.json",
            R"({"models":[{"url":"https://127.0.0.1:9/cat-net.onnx","id":"cat-net","name":"Cat net","version":"1",)"
            R"("role":"embedder","licence":{"name":"MIT","commercial":"yes","notice":"n"},"provenance":"p",)"
            R"("sha256":")" +
                std::string(64, 'a') +
                R"(","sizeBytes":1234,"input":{"width":16,"height":16},"output":{"kind":"embedding","dim":8}}]})");
    }
    template <class D>
    const D* open_as() const {
        return f->dialog() != nullptr ? f->dialog()->get_if<D>() : nullptr;
    }
    // Draws frames until every file the dialog opened on has been read off the frame thread.
    void wait_for_inspections() {
        constexpr int kFrames = 1'000;
        constexpr auto kFrameGap = std::chrono::milliseconds(5);
        for (int i = 0; i < kFrames && !dialogs::face_model::inspections(f->app).empty(); ++i) {
            f->frame();
            std::this_thread::sleep_for(kFrameGap);
        }
        ASSERT_TRUE(dialogs::face_model::inspections(f->app).empty()) << "a file was not read in time";
    }
};

TEST_F(FaceModelFrames, NothingIsFetchedBeforeTheBoxIsTicked) {
    f->open(dialogs::Dialog{dialogs::settings::Settings{"faces"}});
    f->frames(2);
    ASSERT_TRUE(f->rect("check:settings.facesEnabled"));
    ASSERT_TRUE(f->rect("faces:download:cat-net")) << "a recognition model with a pinned download";
    f->click("faces:download:cat-net");
    const auto* d = open_as<dialogs::face_model::FaceModel>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->info.find("download")->as_string(), "cat-net");
    f->frames(1);  // the dialog that took the Settings' place only measured itself in its first frame
    EXPECT_TRUE(f->rect("check:faceModel.accept"));
    EXPECT_FALSE(f->rect("faceModel:page")) << "no source and no licence address: no link";

    // Confirming with the box clear does nothing.
    f->click("button:dialogOk");
    ASSERT_NE(open_as<dialogs::face_model::FaceModel>(), nullptr);
    EXPECT_TRUE(panels::faces::scan(f->app).download_ids.empty());

    f->click("check:faceModel.accept");
    ASSERT_NE(open_as<dialogs::face_model::FaceModel>(), nullptr);
    EXPECT_TRUE(open_as<dialogs::face_model::FaceModel>()->accepted);
    const auto before = panels::faces::scan(f->app).models_generation;
    f->click("button:dialogOk");
    const auto* tab = open_as<dialogs::settings::Settings>();
    ASSERT_NE(tab, nullptr) << "the download started: the Faces tab replaces the dialog";
    EXPECT_EQ(tab->tab, "faces");
    EXPECT_GT(panels::faces::scan(f->app).models_generation, before);
    // The engine lists the download; nothing listens on port 9, so it may have failed already, and only
    // then has it left the watch list.
    const auto listed = f->s().execute("faces.models.downloads", json::Value::object());
    ASSERT_TRUE(listed);
    std::string state;
    for (const json::Value& d : listed->find("downloads")->as_array())
        if (d.find("id")->as_string() == "cat-net") state = d.find("state")->as_string();
    if (panels::faces::scan(f->app).download_ids.empty())
        EXPECT_EQ(state, "failed") << json::to_string(*listed);
    else
        EXPECT_EQ(panels::faces::scan(f->app).download_ids, std::vector<std::string>{"cat-net"});

    // Nothing listens on port 9: the download fails, leaves the watch list silently, and the row offers
    // Try again.
    for (int i = 0; i < 400 && !panels::faces::scan(f->app).download_ids.empty(); ++i) f->frame();
    EXPECT_TRUE(panels::faces::scan(f->app).download_ids.empty());
    EXPECT_FALSE(f->app.state().toast) << "no message for a failed download";
    f->frames(40);  // the list is read again within 1.5 s
    EXPECT_TRUE(f->rect("faces:download:cat-net"));
}

TEST_F(FaceModelFrames, AFileThatCannotBeUsedOnlyCloses) {
    const fs::path junk = dir.path / "junk.onnx";
    denoise_test::write_file(junk, "not a model");
    EXPECT_FALSE(dialogs::face_model::open_dialog(f->app, (dir.path / "missing.onnx").string()));
    EXPECT_EQ(f->dialog(), nullptr) << "a failed inspection opens nothing";
    ASSERT_TRUE(dialogs::face_model::open_dialog(f->app, junk.string()));
    ASSERT_NE(open_as<dialogs::face_model::FaceModel>(), nullptr);
    EXPECT_TRUE(open_as<dialogs::face_model::FaceModel>()->info.is_null())
        << "checking until the file is read";
    wait_for_inspections();
    f->frames(3);
    const auto* d = open_as<dialogs::face_model::FaceModel>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->info.find("kind")->as_string(), "unsupported");
    EXPECT_FALSE(f->rect("check:faceModel.accept"));
    EXPECT_FALSE(f->rect("button:dialogCancel"));
    f->click("button:dialogOk");
    EXPECT_EQ(f->dialog(), nullptr);
    EXPECT_TRUE(fs::is_empty(dir.path / "faces") || !fs::exists(dir.path / "faces" / "junk"));
    // Installing refuses without the box, whatever the caller.
    EXPECT_EQ(dialogs::face_model::install(f->app, junk.string(), json::Value::object(), false).error(),
              "Tick the box to accept the model's terms first");
    EXPECT_EQ(dialogs::denoise_model::install(f->app, json::Value::object(), true).error(),
              "There is no model file to install");
}

// A file is read off the frame thread: the dialog opens at once in its checking state (the file named, no
// terms, nothing to accept), then shows the file as the inspect command describes it. A checking dialog
// closed, or replaced by another file's, never shows the first file.
TEST_F(FaceModelFrames, TheDialogChecksTheFileBeforeItShowsIt) {
    const fs::path net = dir.path / "net.onnx";
    denoise_test::write_file(net, "not a network");
    const fs::path other = dir.path / "other.onnx";
    denoise_test::write_file(other, "not a model");

    f->open(dialogs::Dialog{dialogs::settings::Settings{"faces"}});
    ASSERT_TRUE(dialogs::face_model::open_dialog(f->app, net.string()));
    const auto* checking = open_as<dialogs::face_model::FaceModel>();
    ASSERT_NE(checking, nullptr);
    EXPECT_EQ(checking->path, net.string());
    EXPECT_TRUE(checking->info.is_null());
    // Confirming a dialog that is still checking installs nothing.
    EXPECT_EQ(
        dialogs::face_model::install(f->app, checking->path, checking->info, checking->accepted).error(),
        "Tick the box to accept the model's terms first");
    wait_for_inspections();
    f->frames(2);
    const auto* shown = open_as<dialogs::face_model::FaceModel>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->info.find("kind")->as_string(), "unsupported");
    json::Value inspect = json::Value::object();
    inspect.set("path", net.string());
    const auto described = f->s().execute("faces.models.inspect", inspect);
    ASSERT_TRUE(described);
    EXPECT_EQ(json::to_string(shown->info), json::to_string(*described));
    EXPECT_FALSE(f->rect("faceModel:checking"));

    // Closed while checking: the file's answer opens nothing.
    f->app.state().dialog.reset();
    ASSERT_TRUE(dialogs::face_model::open_dialog(f->app, net.string()));
    f->app.state().dialog.reset();
    wait_for_inspections();
    EXPECT_EQ(f->dialog(), nullptr);

    // A second file opened while the first is checked: only the second shows.
    ASSERT_TRUE(dialogs::face_model::open_dialog(f->app, net.string()));
    ASSERT_TRUE(dialogs::face_model::open_dialog(f->app, other.string()));
    wait_for_inspections();
    ASSERT_NE(open_as<dialogs::face_model::FaceModel>(), nullptr);
    EXPECT_EQ(open_as<dialogs::face_model::FaceModel>()->path, other.string());
    EXPECT_EQ(open_as<dialogs::face_model::FaceModel>()->info.find("kind")->as_string(), "unsupported");
}

// A file whose check fails after the dialog opened on it puts back the dialog that was open before,
// unless that one was checking a file too: that one is given up.
TEST_F(FaceModelFrames, AFailedCheckPutsBackTheDialogBefore) {
    const fs::path net = dir.path / "net.onnx";
    denoise_test::write_file(net, "not a network");
    const dialogs::Dialog tab{dialogs::settings::Settings{"faces"}};
    const dialogs::Dialog checking{
        dialogs::face_model::FaceModel{(dir.path / "other.onnx").string(), json::Value(), false}};
    const struct {
        const char* name;
        const dialogs::Dialog* before;  // open when the dialog opens on `net`
        const dialogs::Dialog* after;   // open once its check has failed
    } cases[] = {
        {"a settings tab", &tab, &tab},
        {"another file's check", &checking, nullptr},
        {"nothing", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f->app.state().dialog.reset();
        if (c.before != nullptr) f->open(*c.before);
        ASSERT_TRUE(dialogs::face_model::open_dialog(f->app, net.string()));
        // The check's answer, handed over here instead of the reading thread's: the file cannot be read.
        auto [sender, receiver] = base::channel<engine::Expected<engine::cmd::face_models::Inspection>>();
        ASSERT_EQ(inspections(f->app).size(), 1u);
        inspections(f->app).back().inspected = std::move(receiver);
        ASSERT_TRUE(sender.send(base::unexpected(engine::EngineError::message("unreadable"))));
        report_inspections(f->app);
        EXPECT_TRUE(inspections(f->app).empty());
        if (c.after == nullptr) {
            EXPECT_EQ(f->dialog(), nullptr);
        } else {
            ASSERT_NE(f->dialog(), nullptr);
            EXPECT_EQ(*f->dialog(), *c.after);
        }
    }
}

// The model dialogs' own lines as drawn: a face dialog still checking its file names it in the
// interface's language; the provenance line is French in the AI Denoise dialog only.
TEST_F(FaceModelFrames, DialogLinesInBothLanguages) {
    const json::Value entry = parsed(R"({"id":"arc","name":"Arc","role":"embedder","provenance":"WIDER"})");
    const dialogs::Dialog checking{
        dialogs::face_model::FaceModel{(dir.path / "net.onnx").string(), json::Value(), false}};
    const dialogs::Dialog denoise{
        dialogs::denoise_model::DenoiseModel{panels::model_info::download_info(entry, "denoise"), false}};
    const dialogs::Dialog face{
        dialogs::face_model::FaceModel{"", panels::model_info::download_info(entry, std::nullopt), false}};
    const struct {
        kit::Locale language;
        const dialogs::Dialog& open;
        std::string_view line;
    } cases[] = {
        {kit::Locale::En, checking, "Checking net.onnx…"},
        {kit::Locale::Fr, checking, "Vérification de net.onnx…"},
        {kit::Locale::En, denoise, "Trained on: WIDER"},
        {kit::Locale::Fr, denoise, "Entraîné sur : WIDER"},
        {kit::Locale::Fr, face, "Trained on: WIDER"},
    };
    for (const auto& c : cases) {
        f->app.state().language = c.language;
        kit::i18n::set_language(c.language);
        f->open(c.open);
        f->frames(2);
        std::vector<std::string> drawn;
        for (const kit::drawn::Text& t : kit::drawn::texts(*ImGui::GetDrawData(), testing::shared_atlas()))
            drawn.push_back(t.text);
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), c.line), drawn.end())
            << c.line << " not among " << ::testing::PrintToString(drawn);
    }
    kit::i18n::set_language(kit::Locale::En);
}

}  // namespace
}  // namespace vm::ui::dialogs::face_model
