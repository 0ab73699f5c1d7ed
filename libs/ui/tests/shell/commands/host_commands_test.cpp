// The commands that hand work to the host system, on a library of sample photos: the edit copy opened
// in an external editor (or in the sibling picture editor) and read again when the window gets the
// focus back, photos placed on a GPS track log after the camera's time zone is asked, and the library
// backup and restore services.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <engine/session/session.hpp>
#include <filesystem>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/links.hpp>
#include <ui/shell/menus/menus.hpp>
#include <utility>
#include <vector>

#include "app_frames.hpp"

namespace vm::ui::shell::commands {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = VM_SAMPLES_DIR;
const fs::path kTrack = kSamples / "gpx" / "FurnaceCreekInn.gpx";
constexpr std::string_view kNoEditor = "no such editor";

json::Value host_json(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::Value();
}

fs::path host_dir() {
    std::string pattern = (fs::temp_directory_path() / "vm-host-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

// HOME pointed elsewhere while it lives.
struct HomeAt {
    std::optional<std::string> saved;
    explicit HomeAt(const fs::path& home) {
        if (const char* h = std::getenv("HOME")) saved = h;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeAt() {
        if (saved)
            ::setenv("HOME", saved->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
};

// A library of three copied samples: the geotagged Furnace Creek photo (id 1, active), and two photos
// taken years away from its track log. The host opens files through `opened` and links through `links`;
// the editor "broken" cannot be opened.
struct HostApp {
    fs::path dir = host_dir();
    std::vector<std::pair<std::string, std::string>> opened;  // path, application
    std::vector<std::string> links;
    std::vector<shell::PickRequest> requests;
    std::optional<base::Sender<std::vector<std::string>>> dialog;
    std::unique_ptr<testing::AppFrames> f;

    HostApp() {
        auto session = std::make_unique<engine::Session>();
        EXPECT_TRUE(session->open_library(dir / "lib" / "lib.vmlx"));
        session->with_fs(preview::files::fs_hooks());
        f = std::make_unique<testing::AppFrames>(std::move(session));
        shell::HostServices services;
        services.open_with = [this](const std::string& path, std::string_view application) {
            opened.emplace_back(path, std::string(application));
            return application == "broken" ? std::optional<std::string>(kNoEditor) : std::nullopt;
        };
        services.open_link = [this](std::string_view url) {
            links.emplace_back(url);
            return std::optional<std::string>();
        };
        services.file_dialog = [this](shell::PickRequest r)
            -> base::expected<base::Receiver<std::vector<std::string>>, std::string> {
            requests.push_back(std::move(r));
            auto [tx, rx] = base::channel<std::vector<std::string>>();
            dialog = std::move(tx);
            return std::move(rx);
        };
        app().set_services(std::move(services));
        json::Value paths = json::Value::array();
        for (const fs::path& sample :
             {kSamples / "gpx" / "FurnaceCreekInn.jpg", kSamples / "jpeg" / "exiftool_XMP.jpg",
              kSamples / "jpeg" / "immich_rating.jpg"}) {
            fs::create_directories(dir / "photos");
            fs::copy_file(sample, dir / "photos" / sample.filename());
            paths.push_back((dir / "photos" / sample.filename()).string());
        }
        json::Value import = json::Value::object();
        import.set("paths", std::move(paths));
        const auto added = app().run("library.import", std::move(import));
        EXPECT_TRUE(added) << added.error();
        select_original();
    }
    ~HostApp() {
        f.reset();
        fs::remove_all(dir);
    }
    shell::VelmoraApp& app() { return f->app; }
    void select_original() {
        ASSERT_TRUE(app().run("library.select", host_json(R"({"ids":[1],"active":1})")));
    }
    void language(kit::Locale l) {
        app().state().language = l;
        kit::i18n::set_language(l);
    }
    // "ok <result>" or "error <text>".
    std::string run(std::string_view id, const json::Value& params) {
        auto r = app().run(id, params);
        return r ? "ok " + json::to_string(*r) : "error " + r.error();
    }
    std::string toast() const { return f->app.state().toast ? f->app.state().toast->text : ""; }
    void clear_toast() { app().state().toast.reset(); }
    // One frame whose input says whether the window has the keyboard focus.
    void frame(bool focused) {
        f->gui.ctx.make_current();
        f->now += 0.05;
        kit::input::FrameInput in;
        in.focused = focused;
        app().logic(f->now, in);
    }
};

TEST(ExternalEditor, EditCopiesOpenInTheEditorWithTheirToasts) {
    // Each row renders a copy that differs from those before it: the library takes no second copy of
    // the same picture.
    const struct {
        std::uint64_t photo;
        const char* params;
        kit::Locale language;
        const char* application;  // what the host is asked to open the copy with
        const char* toast;        // "{}": the copy's file name
    } rows[] = {
        {1, "{}", kit::Locale::En, "gimp", "{} opened for editing; it is stacked with the original"},
        {1, R"({"app": "krita", "colorSpace": "srgb"})", kit::Locale::En, "krita",
         "{} opened for editing; it is stacked with the original"},
        {1, R"({"app": 7, "colorSpace": "displayP3"})", kit::Locale::Fr, "gimp",
         "{} est ouvert pour modification ; il est empilé avec l'original"},
        {1, R"({"app": "broken", "colorSpace": "proPhoto"})", kit::Locale::En, "broken",
         "Couldn't open the editor: no such editor"},
        {2, R"({"app": "broken"})", kit::Locale::Fr, "broken",
         "Impossible d'ouvrir l'éditeur : no such editor"},
    };
    HostApp h;
    h.app().state().settings.externalEditor = "gimp";
    std::vector<std::uint64_t> ids;
    for (const auto& r : rows) {
        ASSERT_TRUE(h.app().run("library.select",
                                host_json(fmt::format(R"({{"ids":[{0}],"active":{0}}})", r.photo))));
        h.language(r.language);
        h.opened.clear();
        const auto answer = h.app().run("photo.editInExternal", host_json(r.params));
        ASSERT_TRUE(answer) << r.params << ": " << answer.error();
        const std::string path = answer->find("path")->as_string();
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(fs::path(path).parent_path(), h.dir / "photos");
        EXPECT_EQ(answer->find("original")->as_u64(), r.photo);
        ids.push_back(answer->find("id")->as_u64());
        ASSERT_EQ(h.opened.size(), 1u) << r.params;
        EXPECT_EQ(h.opened[0], std::pair(path, std::string(r.application)));
        EXPECT_EQ(h.toast(), fmt::format(fmt::runtime(r.toast), fs::path(path).filename().string()))
            << r.params;
    }
    h.language(kit::Locale::En);
    // Every copy handed over is listed, once per run, in order, whether the editor opened or not.
    EXPECT_EQ(h.app().state().externalEdits, ids);

    // The engine's refusal: nothing is opened, listed or toasted.
    h.clear_toast();
    h.opened.clear();
    ASSERT_TRUE(h.app().run("library.select", host_json(R"({"ids":[]})")));
    EXPECT_EQ(h.run("photo.editInExternal", json::Value::object()),
              "error command `photo.editExternal` is not available right now: no photo selected");
    EXPECT_TRUE(h.opened.empty());
    EXPECT_EQ(h.toast(), "");
    EXPECT_EQ(h.app().state().externalEdits.size(), std::size(rows));

    // Without the host's open-with service the copy is made and toasted all the same.
    ASSERT_TRUE(h.app().run("library.select", host_json(R"({"ids":[3],"active":3})")));
    h.app().set_services(shell::HostServices{});
    const auto plain = h.app().run("photo.editInExternal", json::Value::object());
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(h.toast(), fmt::format("{} opened for editing; it is stacked with the original",
                                     fs::path(plain->find("path")->as_string()).filename().string()));
}

TEST(ExternalEditor, ThePictureEditorWhenInstalledElseItsDownloadPage) {
    HostApp h;
    const fs::path home = h.dir / "home";
    fs::create_directories(home);
    HomeAt at(home);
    const std::string missing =
        "Orvane Tamsel Ruzidav isn't installed on this computer: download it from the Orvane page.";
    EXPECT_EQ(h.run("photo.editInPicture", json::Value::object()), "error " + missing);
    EXPECT_EQ(h.toast(), missing);
    EXPECT_EQ(h.links, std::vector<std::string>{std::string(shell::picture::download_page())});
    EXPECT_TRUE(h.opened.empty());
    EXPECT_TRUE(h.app().state().externalEdits.empty());

    // Installed for this user: parameters that are not an object run the external editor with only
    // the editor; a given "app" is replaced by it.
    fs::create_directories(home / "Applications" / "Orvane Tamsel Ruzidav.app");
    for (const char* params : {"[1, 2]", R"({"app": "gimp", "colorSpace": "srgb"})"}) {
        h.select_original();
        h.opened.clear();
        const auto answer = h.app().run("photo.editInPicture", host_json(params));
        ASSERT_TRUE(answer) << params << ": " << answer.error();
        ASSERT_EQ(h.opened.size(), 1u);
        EXPECT_EQ(h.opened[0],
                  std::pair(answer->find("path")->as_string(), std::string(shell::picture::kEditorName)));
    }
    EXPECT_EQ(h.app().state().externalEdits.size(), 2u);
    EXPECT_EQ(h.links.size(), 1u);
}

TEST(ExternalEditor, EditsAreReadAgainWhenTheWindowGetsTheFocusBack) {
    HostApp h;
    const auto answer = h.app().run("photo.editInExternal", json::Value::object());
    ASSERT_TRUE(answer) << answer.error();
    const fs::path copy = answer->find("path")->as_string();
    const catalog::PhotoId id{answer->find("id")->as_u64()};
    EXPECT_EQ(h.app().session().catalog().photo(id)->width, 400u);
    // The editor saves another picture over the copy while the window is in the background.
    h.frame(false);
    fs::copy_file(kSamples / "tiff" / "tif-with-iptc-icc-xmp.tif", copy,
                  fs::copy_options::overwrite_existing);
    h.clear_toast();
    h.frame(false);
    EXPECT_EQ(h.toast(), "") << "nothing is read while the window stays in the background";
    EXPECT_EQ(h.app().session().catalog().photo(id)->width, 400u);
    h.frame(true);
    EXPECT_EQ(h.toast(), "Updated the edits saved in the external editor");
    EXPECT_EQ(h.app().session().catalog().photo(id)->width, 35u);
    EXPECT_EQ(h.app().session().catalog().photo(id)->height, 23u);
    EXPECT_EQ(h.app().state().externalEdits, std::vector<std::uint64_t>{id.value}) << "the list is kept";
    // Focus lost and regained with nothing changed on disk: no toast.
    h.clear_toast();
    h.frame(false);
    h.frame(true);
    EXPECT_EQ(h.toast(), "");
}

TEST(Tracklog, AskedForTheTrackThenTheTimeZoneThenPlacesThePhotos) {
    HostApp h;
    ASSERT_TRUE(h.app().run("library.selectAll", json::Value::object()));
    EXPECT_EQ(h.run("photo.tagFromTracklog", host_json(R"({"replace": true})")), "ok null");
    ASSERT_EQ(h.requests.size(), 1u);
    EXPECT_EQ(h.requests[0].kind, shell::PickKind::File);
    EXPECT_EQ(h.requests[0].title, "Auto-Tag from Tracklog");
    EXPECT_EQ(h.requests[0].filter, std::pair(std::string("GPS Track Log"), std::vector<std::string>{"gpx"}));
    EXPECT_EQ(h.app().state().dialog, nullptr);
    // The track chosen: the time-zone prompt opens with the parameters so far.
    ASSERT_TRUE(h.dialog->send({kTrack.string()}));
    shell::pick::poll(h.app());
    ASSERT_NE(h.app().state().dialog, nullptr);
    const auto* prompt = dialogs::open_dialog_of(h.app().state())->get_if<dialogs::prompt::Prompt>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->title, "Auto-Tag from Tracklog");
    EXPECT_EQ(prompt->label, "Camera time zone, e.g. -07:00 (empty: UTC)");
    EXPECT_EQ(prompt->value, "");
    EXPECT_EQ(prompt->command, "photo.tagFromTracklog");
    EXPECT_EQ(prompt->key, "offset");
    EXPECT_EQ(
        json::to_string(prompt->params),
        json::to_string(host_json(fmt::format(R"({{"path": "{}", "replace": true}})", kTrack.string()))));
    // The camera ran eight hours behind UTC: the Furnace Creek photo lands 3 s from a track point.
    dialogs::prompt::Prompt typed = *prompt;
    typed.value = " -08:00 ";
    open_dialog(h.app().state(), dialogs::Dialog{typed});
    const auto confirmed = h.app().confirm_dialog();
    ASSERT_TRUE(confirmed) << confirmed.error();
    EXPECT_EQ(h.toast(), "Tagged 1 photo from the tracklog; 2 outside its time range");
    const auto gps = h.app().session().catalog().photo(catalog::PhotoId{1})->meta.gps;
    ASSERT_TRUE(gps);
    EXPECT_NEAR(gps->first, 36.448573, 1e-5);
    EXPECT_NEAR(gps->second, -116.855238, 1e-5);
}

TEST(Tracklog, TheEngineRunsAtOnceWhenTheOffsetIsGiven) {
    const std::string track = kTrack.string();
    const struct {
        std::string params;
        kit::Locale language;
        std::string answer;  // its start, for an error
        std::string toast;
    } rows[] = {
        {fmt::format(R"({{"path": "{}", "offset": ""}})", track), kit::Locale::En, "ok ",
         "Tagged 0 photos from the tracklog; 2 outside its time range; 1 already had a location"},
        {fmt::format(R"({{"path": "{}", "offset": null}})", track), kit::Locale::Fr, "ok ",
         "0 photos localisée(s) d'après le tracé GPS ; 2 hors de sa plage horaire ; 1 avaient déjà un lieu"},
        {fmt::format(R"({{"path": "{}", "offset": "-08:00", "replace": true, "ids": [1]}})", track),
         kit::Locale::Fr, "ok ", "1 photo localisée(s) d'après le tracé GPS"},
        {R"({"path": "/nowhere/track.gpx", "offset": ""})", kit::Locale::En,
         "error invalid parameters for `photo.autoTagTracklog`: can't read /nowhere/track.gpx", ""},
        {fmt::format(R"({{"path": "{}", "offset": "soon"}})", track), kit::Locale::En,
         "error invalid parameters for `photo.autoTagTracklog`: can't read offset `soon`", ""},
    };
    HostApp h;
    for (const auto& r : rows) {
        ASSERT_TRUE(h.app().run("library.selectAll", json::Value::object()));
        h.language(r.language);
        h.clear_toast();
        const std::string answer = h.run("photo.tagFromTracklog", host_json(r.params));
        EXPECT_TRUE(answer.starts_with(r.answer)) << r.params << ": " << answer;
        EXPECT_EQ(h.toast(), r.toast) << r.params;
        EXPECT_EQ(h.app().state().dialog, nullptr) << r.params;
    }
    h.language(kit::Locale::En);
    EXPECT_TRUE(h.requests.empty());
    // Without a file-dialog service and without a path nothing happens.
    h.app().set_services(shell::HostServices{});
    EXPECT_EQ(h.run("photo.tagFromTracklog", json::Value::object()), "ok null");
    EXPECT_EQ(h.app().state().dialog, nullptr);
}

TEST(LibraryBackup, TheHostsServiceOrTheDesktopsAnswer) {
    testing::AppFrames f(std::make_unique<engine::Session>());
    const std::string desktop =
        "error not available here: on the desktop the library is a folder; back it up with your other files";
    for (const char* id : {"file.backupLibrary", "file.restoreLibrary"}) {
        auto r = f.app.run(id, json::Value::object());
        EXPECT_EQ(r ? "ok" : "error " + r.error(), desktop) << id;
        EXPECT_FALSE(shell::menus::ui_enabled(f.app, id)) << id;
    }
    shell::HostServices services;
    int backups = 0;
    services.backup_hook = [&](engine::Session&) -> base::expected<json::Value, std::string> {
        ++backups;
        return json::Value("backed up");
    };
    services.restore_hook = [](engine::Session&) -> base::expected<json::Value, std::string> {
        return base::unexpected(std::string("the backup is damaged"));
    };
    f.app.set_services(std::move(services));
    EXPECT_EQ(json::to_string(*f.app.run("file.backupLibrary", json::Value::object())), R"("backed up")");
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(f.app.run("file.restoreLibrary", json::Value::object()).error(), "the backup is damaged");
    for (const char* id : {"file.backupLibrary", "file.restoreLibrary"})
        EXPECT_TRUE(shell::menus::ui_enabled(f.app, id)) << id;
}

}  // namespace
}  // namespace vm::ui::shell::commands
