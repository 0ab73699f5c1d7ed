// The Lightroom catalog tasks in the interface, on catalogs made with libsqlite3 whose originals are
// copies of real samples: the command's parameter cases, an inspection and an import waited for, the
// toasts of every ending in both languages, a second start refused, cancelling while reading and
// while preparing (nothing placed remains), the library switched under a preparation, and the endings
// of an import whose save or index write fails, the same through the engine command and the task.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <engine/lightroom/index.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/session_setup.hpp>
#include <filesystem>
#include <sys_calls.hpp>
#include <thread>
#include <ui/dialogs/lightroom/lightroom_import.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/shell/menus/menus.hpp>

#include "app_frames.hpp"
#include "lightroom/test_catalog.hpp"

namespace vm::ui::dialogs::lightroom {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace lightroom_import_test {
namespace {

namespace fs = std::filesystem;
using dialogs::lightroom::Kind;
using engine::lightroom_test::TestCatalog;
using formats::lightroom_test::ScratchDir;

std::string lr_json(const base::expected<json::Value, std::string>& r) {
    return r ? json::to_string(*r) : "error " + r.error();
}

json::Value lr_parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::Value();
}

TEST(LightroomTask, Messages) {
    const struct {
        Kind kind;
        const char* result;
        kit::Locale language;
        const char* text;
    } rows[] = {
        {Kind::Inspect, R"({"collections":0,"missing":[],"photos":0,"warnings":[]})", kit::Locale::En,
         "Lightroom catalog inspected: 0 photos, 0 collections, 0 missing"},
        {Kind::Inspect, R"({"collections":2,"missing":["/a"],"photos":5})", kit::Locale::Fr,
         "Catalogue Lightroom examiné : 5 photos, 2 collections, 1 manquantes"},
        {Kind::Inspect, R"({"cancelled":true})", kit::Locale::En, "Lightroom inspection cancelled"},
        {Kind::Inspect, R"({"error":"bad file"})", kit::Locale::En, "Lightroom inspection failed: bad file"},
        {Kind::Import, R"({"cancelled":true})", kit::Locale::En, "Lightroom import cancelled"},
        {Kind::Import, R"({"imported":3,"failed":[]})", kit::Locale::En,
         "Lightroom import complete: 3 photos added"},
        {Kind::Import, R"({"imported":-1,"failed":["x","y"]})", kit::Locale::En,
         "Lightroom import complete: 0 photos added, 2 failed"},
        {Kind::Import, R"({"report":{"imported":4},"indexWarning":"too big"})", kit::Locale::En,
         "Lightroom import complete: 4 photos added; index warning: too big"},
        {Kind::Import, R"({"report":{"imported":4},"error":"disk","indexWarning":"too big"})",
         kit::Locale::Fr, "Échec de l'import Lightroom : disk; index warning: too big"},
        {Kind::Import, R"({"error":"Lightroom worker stopped unexpectedly"})", kit::Locale::En,
         "Lightroom import failed: Lightroom worker stopped unexpectedly"},
        {Kind::Import, R"({"imported":2})", kit::Locale::Fr, "Import Lightroom terminé : 2 photos ajoutées"},
    };
    for (const auto& r : rows) {
        kit::i18n::set_language(r.language);
        EXPECT_EQ(dialogs::lightroom::message(r.kind, lr_parse(r.result)), r.text) << r.result;
    }
    kit::i18n::set_language(kit::Locale::En);
}

// A library in a scratch folder and a catalog naming two copied samples and one missing file, with
// collections: one system-only (not counted), one with "systemOnly" 0 and one plain.
struct CatalogScene {
    ScratchDir dir;
    fs::path photos = dir.path / "photos";
    std::optional<TestCatalog> cat;
    std::optional<testing::AppFrames> f;

    CatalogScene() {
        fs::create_directories(photos);
        for (const char* name : {"IMG_5910.jpg", "exiftool_XMP.jpg"})
            fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg" / name, photos / name);
        cat.emplace(dir.path / "Main.lrcat");
        const std::string root = photos.string() + "/";
        const auto a = cat->add_image({.file = cat->add_file(root, "", "IMG_5910.jpg"), .uuid = "A"});
        cat->add_image({.file = cat->add_file(root, "", "exiftool_XMP.jpg"), .uuid = "B"});
        cat->add_image({.file = cat->add_file("/nowhere/", "", "IMG_0001.CR2"), .uuid = "C"});
        const auto trips = cat->add_collection("Trips", "com.adobe.ag.library.collection", 0, false);
        cat->add_member(trips, a, "1");
        cat->add_collection("Quick Collection", "com.adobe.ag.library.collection", 0, true);
        auto session = std::make_unique<engine::Session>();
        EXPECT_TRUE(session->open_library(dir.path / "lib.vmlx"));
        f.emplace(std::move(session));
    }
    base::expected<json::Value, std::string> run(std::string_view name, std::string params) {
        auto p = lr_parse(params);
        return f->app.run(name, std::move(p));
    }
    std::string path() const { return cat->file().string(); }
    std::string toast() const { return f->app.state().toast ? f->app.state().toast->text : std::string(); }
    bool running() { return dialogs::long_ops(f->app).lightroom.has_value(); }
};

// The two roads of an import: the engine's command in one call, and the interface's task waited for.
enum class Road { Command, Task };

base::expected<json::Value, std::string> import_by(CatalogScene& s, Road road) {
    if (road == Road::Task)
        return s.run("library.importLightroom", fmt::format(R"({{"path":"{}","wait":true}})", s.path()));
    json::Value p = json::Value::object();
    p.set("path", s.path());
    auto r = s.f->s().execute("library.importLightroom", std::move(p));
    if (!r) return base::unexpected(r.error().to_string());
    return std::move(*r);
}

const char* road_name(Road road) {
    return road == Road::Command ? "command" : "task";
}

// The rename that puts the import index in place fails, once: the one after the pending index, written
// before the journal takes the import, is in place.
class IndexRenameFails final : public catalog::sys::FaultPlan {
  public:
    IndexRenameFails() { catalog::sys::install(this); }
    ~IndexRenameFails() override { catalog::sys::install(nullptr); }
    IndexRenameFails(const IndexRenameFails&) = delete;
    IndexRenameFails& operator=(const IndexRenameFails&) = delete;
    void point(std::string_view name, std::string_view file) override {
        if (name == "renamed" && file == engine::lightroom_catalog::kPendingIndexName) armed_ = true;
    }
    int fail(catalog::sys::Call call) override {
        if (call != catalog::sys::Call::Rename || !armed_.exchange(false)) return 0;
        spent_ = true;
        return EIO;
    }
    bool spent() const { return spent_; }

  private:
    std::atomic<bool> armed_{false};
    std::atomic<bool> spent_{false};
};

// Once the source archive is in place (the first file the import puts in place), every write of the
// thread that made the plan fails: the journal's append after the commit among them.
class SavesFailAfterTheArchive final : public catalog::sys::FaultPlan {
  public:
    SavesFailAfterTheArchive() { catalog::sys::install(this); }
    ~SavesFailAfterTheArchive() override { catalog::sys::install(nullptr); }
    SavesFailAfterTheArchive(const SavesFailAfterTheArchive&) = delete;
    SavesFailAfterTheArchive& operator=(const SavesFailAfterTheArchive&) = delete;
    void point(std::string_view name, std::string_view) override {
        if (name == "renamed") armed_ = true;
    }
    int fail(catalog::sys::Call call) override {
        if (call != catalog::sys::Call::Write || !armed_ || std::this_thread::get_id() != owner_) return 0;
        spent_ = true;
        return ENOSPC;
    }
    bool spent() const { return spent_; }

  private:
    std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<bool> armed_{false};
    std::atomic<bool> spent_{false};
};

TEST(LightroomTask, AnIndexThatCannotBeWrittenIsAWarningOnBothRoads) {
    std::optional<std::string> first_warning;
    for (const Road road : {Road::Command, Road::Task}) {
        SCOPED_TRACE(road_name(road));
        CatalogScene s;
        const fs::path index = s.f->s().library_dir().value() / "Interop" / "lightroom-index.json";
        base::expected<json::Value, std::string> reply;
        {
            IndexRenameFails plan;
            reply = import_by(s, road);
            EXPECT_TRUE(plan.spent());
        }
        ASSERT_TRUE(reply) << reply.error();
        const json::Value* report = reply->find("report");
        const json::Value* warning = reply->find("indexWarning");
        ASSERT_TRUE(report && warning && warning->is_string()) << json::to_string(*reply);
        EXPECT_FALSE(reply->find("error"));
        EXPECT_EQ(report->find("imported")->as_u64(), 2u);
        EXPECT_TRUE(warning->as_string().starts_with("invalid parameters for `library.importLightroom`: "))
            << warning->as_string();
        if (first_warning) {
            EXPECT_EQ(warning->as_string(), *first_warning);
        }
        first_warning = warning->as_string();
        // The import stays, as one undo step; no index names it.
        EXPECT_EQ(s.f->s().catalog().photos.size(), 3u);
        EXPECT_EQ(s.f->s().undo().back().label, "Import Lightroom Catalog");
        EXPECT_FALSE(fs::exists(index));
        if (road == Road::Task) {
            EXPECT_EQ(s.toast(), fmt::format("Lightroom import complete: 2 photos added; index warning: {}",
                                             warning->as_string()));
        }
    }
}

TEST(LightroomTask, AnImportTheJournalDidNotTakeWritesNoIndexOnEitherRoad) {
    std::optional<std::string> first_error;
    for (const Road road : {Road::Command, Road::Task}) {
        SCOPED_TRACE(road_name(road));
        CatalogScene s;
        const fs::path index = s.f->s().library_dir().value() / "Interop" / "lightroom-index.json";
        base::expected<json::Value, std::string> reply;
        {
            SavesFailAfterTheArchive plan;
            reply = import_by(s, road);
            EXPECT_TRUE(plan.spent());
        }
        ASSERT_FALSE(reply) << json::to_string(*reply);
        if (first_error) {
            EXPECT_EQ(reply.error(), *first_error);
        }
        first_error = reply.error();
        // The import is in the library, waiting for a save, and no index names its photos.
        EXPECT_EQ(s.f->s().catalog().photos.size(), 3u);
        EXPECT_FALSE(s.f->s().changes_written());
        EXPECT_FALSE(fs::exists(index));
        if (road == Road::Task) {
            const auto kept = s.run("library.importLightroom", "{}");
            ASSERT_TRUE(kept && kept->find("report")) << lr_json(kept);
            EXPECT_EQ(kept->find("report")->find("imported")->as_u64(), 2u);
            EXPECT_EQ(kept->find("error")->as_string(), reply.error());
        }
        // Saves work again: the next one takes the import.
        ASSERT_TRUE(s.f->s().persist());
        EXPECT_TRUE(s.f->s().changes_written());
    }
}

// A scan of the photos folder before the import: the probe of the file the catalog does not name is
// still the session's afterwards, for the next import, whichever road ran the catalog import.
TEST(LightroomTask, TheProbesTheImportDidNotUseGoBackToTheSession) {
    for (const Road road : {Road::Command, Road::Task}) {
        SCOPED_TRACE(road_name(road));
        CatalogScene s;
        const fs::path unnamed = s.photos / "exiftool_IPTC.jpg";
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg" / "exiftool_IPTC.jpg", unnamed);
        json::Value scan = json::Value::object();
        scan.set("paths", json::Value(json::Array{json::Value(s.photos.string())}));
        ASSERT_TRUE(s.f->s().execute("library.importPreview", std::move(scan)));
        ASSERT_TRUE(engine::testing::scan_results(s.f->s()));
        ASSERT_EQ(engine::testing::scan_results(s.f->s())->size(), 3u);
        const auto reply = import_by(s, road);
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->find("imported")->as_u64(), 2u);
        ASSERT_TRUE(engine::testing::scan_results(s.f->s()));
        EXPECT_EQ(engine::testing::scan_results(s.f->s())->size(), 1u);
        EXPECT_TRUE(engine::testing::scan_results(s.f->s())->contains(unnamed.string()));
    }
}

TEST(LightroomTask, ParameterCasesWithoutATask) {
    CatalogScene s;
    for (const char* p : {"{}", R"({"path":5})", R"({"cancel":true})", R"({"cancel":true,"wait":true})"})
        EXPECT_EQ(lr_json(s.run("library.importLightroom", p)), "null") << p;
    EXPECT_EQ(
        lr_json(s.run("library.inspectLightroom", fmt::format(R"({{"path":"{}","status":true}})", s.path()))),
        "null");
    EXPECT_FALSE(s.running());
}

TEST(LightroomTask, InspectionAndImportWaitedFor) {
    CatalogScene s;
    // "status": false starts the task.
    const auto started =
        s.run("library.inspectLightroom", fmt::format(R"({{"path":"{}","status":false}})", s.path()));
    EXPECT_EQ(lr_json(started), fmt::format(R"({{"kind":"inspect","path":"{}","running":true}})", s.path()));
    EXPECT_EQ(
        lr_json(s.run("library.importLightroom", fmt::format(R"({{"path":"{}","wait":true}})", s.path()))),
        "error a Lightroom catalog task is already running");
    // No frame ran since the start, so the task is still there, whatever its worker did.
    const auto status = s.run("library.inspectLightroom", "{}");
    ASSERT_TRUE(status && status->is_object()) << lr_json(status);
    EXPECT_EQ(json::to_string(*status->find("kind")), R"("inspect")");
    EXPECT_EQ(json::to_string(*status->find("phase")), R"("reading")");
    EXPECT_EQ(json::to_string(*status->find("cancelled")), "false");
    const auto report = s.run("library.inspectLightroom", R"({"wait":true})");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(json::to_string(*report),
              R"({"collections":1,"missing":["/nowhere/IMG_0001.CR2"],"photos":3,"warnings":[]})");
    EXPECT_EQ(s.toast(), "Lightroom catalog inspected: 3 photos, 1 collections, 1 missing");

    const auto imported =
        s.run("library.importLightroom", fmt::format(R"({{"path":"{}","wait":true}})", s.path()));
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->find("imported")->as_u64(), 2u) << json::to_string(*imported);
    EXPECT_EQ(s.toast(), "Lightroom import complete: 2 photos added");
    EXPECT_EQ(s.f->s().catalog().photos.size(), 3u);  // the missing file's photo too, kept as missing
    // A later status answers the same result again.
    EXPECT_EQ(lr_json(s.run("library.importLightroom", "{}")), json::to_string(*imported));
}

TEST(LightroomTask, CancelWhileReadingOrPreparing) {
    CatalogScene s;
    ASSERT_TRUE(s.run("library.inspectLightroom", fmt::format(R"({{"path":"{}"}})", s.path())));
    // Whether the read had ended or not, a cancelled task ends as cancelled.
    EXPECT_EQ(lr_json(s.run("library.inspectLightroom", R"({"cancel":true,"wait":true})")),
              R"({"cancelled":true})");
    EXPECT_EQ(s.toast(), "Lightroom inspection cancelled");

    ASSERT_TRUE(s.run("library.importLightroom", fmt::format(R"({{"path":"{}"}})", s.path())));
    const auto status = s.run("library.importLightroom", R"({"cancel":true})");
    ASSERT_TRUE(status);
    EXPECT_EQ(json::to_string(*status->find("cancelled")), "true");
    EXPECT_EQ(lr_json(s.run("library.importLightroom", R"({"wait":true})")), R"({"cancelled":true})");
    EXPECT_EQ(s.toast(), "Lightroom import cancelled");
    EXPECT_TRUE(s.f->s().catalog().photos.empty());
}

TEST(LightroomTask, TheLibrarySwitchedDuringPreparation) {
    CatalogScene s;
    ASSERT_TRUE(s.run("library.importLightroom", fmt::format(R"({{"path":"{}"}})", s.path())));
    ASSERT_TRUE(s.f->s().open_library(s.dir.path / "other.vmlx"));
    // Waiting answers the failure as an error; the status keeps the whole result.
    EXPECT_EQ(lr_json(s.run("library.importLightroom", R"({"wait":true})")),
              "error Lightroom import belongs to a different open library");
    EXPECT_EQ(lr_json(s.run("library.importLightroom", "{}")),
              R"({"error":"Lightroom import belongs to a different open library"})");
    EXPECT_EQ(s.toast(), "Lightroom import failed: Lightroom import belongs to a different open library");
    EXPECT_TRUE(s.f->s().catalog().photos.empty());
}

TEST(LightroomTask, PhotoAdditionsBrowsingAndLibrarySwitchesWaitForTheTask) {
    CatalogScene s;
    shell::HostServices services;
    services.library_chooser = true;
    s.f->app.set_services(std::move(services));
    const fs::path library = s.f->s().library_dir().value();
    const std::string sample = (s.photos / "IMG_5910.jpg").string();
    const std::string add = fmt::format(R"({{"paths":["{}"]}})", sample);
    const fs::path fresh = s.dir.path / "Fresh";
    ASSERT_TRUE(s.run("library.inspectLightroom", fmt::format(R"({{"path":"{}"}})", s.path())));
    // No frame ran since the start, so the task is still there.
    const struct {
        const char* command;
        std::string params;
        const char* error;
    } refused[] = {
        {"file.addPhotos", add, "finish Lightroom catalog import before adding photos"},
        {"file.addPhotos", "{}", "finish Lightroom catalog import before adding photos"},
        {"library.browse", fmt::format(R"({{"path":"{}"}})", s.photos.string()),
         "finish Lightroom catalog import before browsing folders"},
        {"app.openLibrary", fmt::format(R"({{"path":"{}"}})", fresh.string()),
         "wait for Lightroom catalog import to finish before switching libraries"},
        {"app.openLibrary", "{}", "wait for Lightroom catalog import to finish before switching libraries"},
        {"app.newLibrary", fmt::format(R"({{"path":"{}"}})", fresh.string()),
         "wait for Lightroom catalog import to finish before switching libraries"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(lr_json(s.run(r.command, r.params)), fmt::format("error {}", r.error))
            << r.command << " " << r.params;
    for (const char* id : {"app.newLibrary", "app.openLibrary", "file.addFolder"})
        EXPECT_FALSE(shell::menus::ui_enabled(s.f->app, id)) << id;
    EXPECT_EQ(s.f->s().library_dir().value(), library);
    EXPECT_FALSE(fs::exists(s.dir.path / "Fresh.vmlx"));
    EXPECT_FALSE(dialogs::long_ops(s.f->app).scan.has_value());

    EXPECT_EQ(lr_json(s.run("library.inspectLightroom", R"({"cancel":true,"wait":true})")),
              R"({"cancelled":true})");
    for (const char* id : {"app.newLibrary", "app.openLibrary", "file.addFolder"})
        EXPECT_TRUE(shell::menus::ui_enabled(s.f->app, id)) << id;
    EXPECT_EQ(lr_json(s.run("file.addPhotos", add)), R"({"scanning":true})");
    // A library switch forgets the last task's outcome.
    EXPECT_EQ(lr_json(s.run("library.inspectLightroom", "{}")), R"({"cancelled":true})");
    ASSERT_TRUE(s.run("app.openLibrary", fmt::format(R"({{"path":"{}"}})", fresh.string())));
    EXPECT_EQ(lr_json(s.run("library.inspectLightroom", "{}")), "null");
}

TEST(LightroomTask, PhotosDroppedOnTheWindowWaitForTheTask) {
    CatalogScene s;
    // A task held without a run in the driver: it stays for as many frames as the test runs.
    dialogs::long_ops(s.f->app).lightroom.emplace(LightroomTask{Kind::Inspect});
    const std::string sample = (s.photos / "IMG_5910.jpg").string();
    const auto drop = [&] {
        kit::input::FrameInput in;
        in.dropped = {sample};
        s.f->gui.ctx.make_current();
        s.f->app.logic(s.f->now += 0.05, in);
    };
    drop();
    EXPECT_EQ(s.toast(), "Finish Lightroom catalog import before adding photos");
    EXPECT_FALSE(dialogs::long_ops(s.f->app).import.has_value());
    dialogs::long_ops(s.f->app).lightroom.reset();
    drop();
    EXPECT_TRUE(dialogs::long_ops(s.f->app).import.has_value()) << s.toast();
}

}  // namespace
}  // namespace lightroom_import_test
}  // namespace vm::ui::dialogs::lightroom
