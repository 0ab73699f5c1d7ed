// The dialog frame drawn by the application's frames without a window: keys, clicks and typing reach
// it through the input feed, and the library changes are read back from the in-memory demo session.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/about/about.hpp>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/export/export.hpp>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/info/info.hpp>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/dialogs/removal/removal.hpp>
#include <ui/dialogs/segment_model/segment_model.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/dialogs/shortcuts/shortcuts.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/locale.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/views/left/sidebar_state.hpp>

#include "app_frames.hpp"
#include "widget_frames.hpp"

namespace vm::ui::dialogs {
namespace {

using dialogs::ButtonRow;
using dialogs::ModelFacts;

// The application on the in-memory demo library.
struct FrameApp : testing::AppFrames {
    // The session is built by a static function because it is an argument of the base constructor:
    // at that point no member of FrameApp exists yet.
    FrameApp() : AppFrames(demo()) {}
    // Each call loads the demo library into a new session, so photos deleted or albums made by one
    // FrameApp are not seen by the next.
    static std::unique_ptr<engine::Session> demo() {
        auto s = std::make_unique<engine::Session>();
        engine::demo::load(*s);
        return s;
    }
};

// Runs the four dialogs twice, once closed with Escape and once with the Cancel button, each time
// in a fresh application. Two photos are selected first, so a Delete that ran by mistake would
// have something to delete and would change the library state.
TEST(DialogFrame, EscapeAndCancelCloseWithoutTheAction) {
    const dialogs::Dialog rows[] = {
        {removal::DeletePhotos{2, {}}},
        {removal::RemoveFolder{"/photos/2024", "2024", 3, false}},
        {prompt::NewAlbum{std::nullopt, "Trips", false}},
        {prompt::RenameAlbum{"Other", catalog::AlbumId(1)}},
    };
    for (const bool escape : {true, false}) {
        // The loop variable must stay a reference: its address is compared with that of the first
        // row below, and a copy would never match it.
        for (const auto& d : rows) {
            FrameApp f;
            f.select({0, 1});
            // In the detail view Escape is also "back" to the grid (one row: the detail view renders).
            if (escape && &d == &rows[0]) f.app.state().view = shell::ViewMode::detail;
            // Read after the possible switch to the detail view, so for that row the expected view
            // is detail, and an Escape that also went back to the grid would show up.
            const shell::ViewMode view = f.app.state().view;
            // Taken before the dialog opens, so a change made by opening it would be noticed as
            // well as one made by closing it.
            const std::string before = f.library_state();
            f.open(d);
            ASSERT_NE(f.dialog(), nullptr);
            // The dialog pointer only says that the state holds a dialog; the rectangle shows that
            // its window was drawn too, which the Cancel click depends on.
            ASSERT_TRUE(f.rect("dialog:window"));
            if (escape)
                f.key(kit::input::keys::kEscape);
            else
                f.click("button:dialogCancel");
            EXPECT_EQ(f.dialog(), nullptr) << title(d, false);
            EXPECT_EQ(f.library_state(), before) << title(d, false);
            EXPECT_EQ(f.app.state().view, view) << title(d, false);  // Escape was not also "back"
        }
    }
}

// The model offers' confirm button is disabled until the terms are accepted: it is reported and drawn
// so, and a click on it does nothing.
TEST(DialogFrame, ADisabledConfirmButtonIsShownDisabled) {
    // Finds the first accessibility node with this label and answers whether it is enabled. The
    // nodes are copied out of the result of inspect(), so the loop does not depend on how long
    // that result lives.
    const auto confirm_node = [](FrameApp& f, std::string_view label) -> std::optional<bool> {
        const json::Value nodes = *f.app.inspect().find("accessNodes");
        for (const auto& n : nodes.as_array())
            if (n.find("label") != nullptr && n.find("label")->as_string() == label)
                return n.find("enabled")->as_bool();
        // A missing button gives an empty optional, which equals neither true nor false. The
        // checks below therefore fail for a button that is not there instead of taking it for a
        // disabled one.
        return std::nullopt;
    };
    // The download member decides the label searched for below: with it the button reads "Accept &
    // Download", while an offer without one reads "Install", as the table in ButtonRows shows.
    json::Value info = json::Value::object();
    info.set("download", "https://example.invalid/model.onnx");
    // The flag is both the input and the expected answer: terms not accepted means a disabled
    // confirm button, accepted means an enabled one. Cancel stays enabled in both rounds.
    for (const bool accepted : {false, true}) {
        FrameApp f;
        f.open(dialogs::Dialog{denoise_model::DenoiseModel{info, accepted}});
        f.frames(2);
        EXPECT_EQ(confirm_node(f, "Accept & Download"), std::optional<bool>(accepted)) << accepted;
        EXPECT_EQ(confirm_node(f, "Cancel"), std::optional<bool>(true));
    }
    // The second half uses a new application with the terms not accepted and clicks the button
    // itself, since a node reported as disabled does not prove that a click is ignored.
    FrameApp f;
    f.open(dialogs::Dialog{denoise_model::DenoiseModel{info, false}});
    f.click("button:dialogOk");
    ASSERT_NE(f.dialog(), nullptr);
    // The kind is checked as well as the pointer, because a click that replaced the offer with
    // another dialog would also leave a dialog open.
    EXPECT_TRUE(f.dialog()->is<denoise_model::DenoiseModel>());
}

// The dialog carries the count 2 and an empty list of photos, so what is deleted comes from the
// selection: positions 0 and 2. The photo between them must stay.
TEST(DialogFrame, DeleteThroughTheDialogMovesTheSelectionToRecentlyDeleted) {
    FrameApp f;
    f.select({0, 2});
    f.open(dialogs::Dialog{removal::DeletePhotos{2, {}}});
    // Opening the dialog only asks the question; nothing may be deleted before the click on OK.
    EXPECT_EQ(f.deleted(), 0u);
    f.click("button:dialogOk");
    EXPECT_EQ(f.dialog(), nullptr);
    EXPECT_EQ(f.deleted(), 2u);
    EXPECT_TRUE(f.s().catalog().photos.at(f.photo(0))->deleted);
    EXPECT_TRUE(f.s().catalog().photos.at(f.photo(2))->deleted);
    EXPECT_FALSE(f.s().catalog().photos.at(f.photo(1))->deleted);
}

// Delete with the photos it was opened on, and Remove Folder, confirmed with OK on three photos in two
// folders: which photos the catalog holds as deleted after, and the status line of a refusal.
TEST(DialogFrame, ConfirmedRemovalsReachTheCatalog) {
    // The expected deletions are written as one mark per photo in catalogue order, "x" for deleted
    // and "-" for kept, so one string comparison covers all three photos.
    struct Row {
        std::string_view what;
        Dialog dialog;
        std::string_view deleted;
        std::string_view status;
    };
    // In the second row /p/a matches 1.jpg and 2.jpg but not /p/b/3.jpg, hence "x x -". In the
    // last row no photo comes from /q, so the command refuses, all three marks stay "-" and the
    // reason is in the status line.
    const Row rows[] = {
        {"the photo named when Delete opened", {removal::DeletePhotos{1, {2}}}, "- x -", ""},
        {"a folder removed from the library", {removal::RemoveFolder{"/p/a", "a", 2, false}}, "x x -", ""},
        {"a folder no photo came from is refused",
         {removal::RemoveFolder{"/q", "q", 0, false}},
         "- - -",
         "invalid parameters for `library.removeFolder`: /q: no photo in the library was imported from it"},
    };
    for (const Row& r : rows) {
        auto s = std::make_unique<engine::Session>();
        for (const char* file : {"/p/a/1.jpg", "/p/a/2.jpg", "/p/b/3.jpg"}) {
            // The three photos differ only in their id and source path, so a folder removal has
            // nothing but the path to tell them apart.
            auto p = catalog::Photo::make(s->new_photo_id(), catalog::Source::file(file), "x.jpg", "jpeg", 1,
                                          1, "2026-06-01T00:00:00");
            ASSERT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        }
        // The session is moved into the application here. Afterwards s is empty, so the photos
        // have to be added before this line and the catalogue read through f.s().
        testing::AppFrames f(std::move(s));
        // Positions count from 0, while the list in the Delete dialog holds photo ids. The first
        // row names id 2 with position 0 selected, and only the second photo is deleted: photos
        // listed in the dialog win over the selection.
        f.select({0});
        f.open(r.dialog);
        f.click("button:dialogOk");
        // This holds for the refused folder too: a failed removal closes the dialog and leaves its
        // reason in the status line.
        EXPECT_EQ(f.dialog(), nullptr) << r.what;
        std::string deleted;
        // A blank goes in front of every mark but the first, so with only the second photo deleted
        // the string grows from "-" to "- x" to "- x -".
        for (const auto& [id, photo] : f.s().catalog().photos)
            deleted += std::string(deleted.empty() ? "" : " ") + (photo->deleted ? "x" : "-");
        EXPECT_EQ(deleted, r.deleted) << r.what;
        // The status line keeps the whole error with the command's name, unlike a toast, which
        // shows the reason alone. After a successful removal it is empty.
        EXPECT_EQ(f.app.state().status, r.status) << r.what;
    }
}

TEST(DialogFrame, EnterInTheNameFieldConfirmsOnce) {
    FrameApp f;
    // Counted before the dialog opens, so the test does not depend on how many albums the demo
    // library has.
    const auto albums = f.album_names().size();
    f.open(dialogs::Dialog{prompt::NewAlbum{std::nullopt, "", false}});
    ASSERT_TRUE(f.rect("field:dialogName"));
    f.type(" Trip ");
    ASSERT_NE(f.dialog(), nullptr);
    EXPECT_EQ(f.dialog()->get<prompt::NewAlbum>().name, " Trip ");  // the working copy was written back
    f.key(kit::input::keys::kEnter);
    EXPECT_EQ(f.dialog(), nullptr);
    const auto names = f.album_names();
    EXPECT_EQ(names.size(), albums + 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Trip"), 1);  // the engine trims what it was sent
    // Confirming a new album leaves its id in the sidebar state. The optional is asserted first
    // because the next line dereferences it and looks the id up in the catalogue.
    ASSERT_TRUE(views::left::sidebar_state(f.app).album_to_reveal);
    EXPECT_EQ(f.s().catalog().albums.at(*views::left::sidebar_state(f.app).album_to_reveal).name, "Trip");
    // Further frames without input: if the Enter were handled again, or the field confirmed once
    // more on closing, a second album would raise the count.
    f.frames(3);
    EXPECT_EQ(f.album_names().size(), albums + 1);
}

TEST(DialogFrame, FocusLostWithoutEnterDoesNotConfirm) {
    FrameApp f;
    const std::string before = f.library_state();
    // The id belongs to an existing album, so a rename run by mistake would succeed and change the
    // library state. With an unknown id the command would fail and the last check would pass for
    // the wrong reason.
    f.open(dialogs::Dialog{prompt::RenameAlbum{"", f.s().catalog().albums.begin()->first}});
    f.type("Renamed");
    f.click_at(5, 500);  // on the dim layer, outside the dialog
    f.frames(2);
    ASSERT_NE(f.dialog(), nullptr);
    // Losing the focus keeps what was typed in the dialog's value; only the confirmation is left
    // out.
    EXPECT_EQ(f.dialog()->get<prompt::RenameAlbum>().name, "Renamed");
    EXPECT_EQ(f.library_state(), before);
}

// Compares two kinds with different error policies: a new album stays open and raises a toast, a
// rename closes without one. The table in ErrorPolicyAndWidths lists the policies.
TEST(DialogFrame, AFailedConfirmToastsAndStaysOpenOnlyForTheKindsThatKeepTheirEntries) {
    FrameApp f;
    f.open(dialogs::Dialog{prompt::NewAlbum{std::nullopt, "", false}});
    // Enter sends the empty name, which the command refuses.
    f.key(kit::input::keys::kEnter);
    ASSERT_NE(f.dialog(), nullptr);  // still open with what was entered
    ASSERT_TRUE(f.app.state().toast);
    EXPECT_EQ(f.app.state().toast->text, "empty name");  // the reason, without the command's name
    // The end of the toast is measured from the clock of the test frames. Anything from 1.2 to 1.6
    // passes, so the check does not depend on the exact frame that raised it.
    EXPECT_NEAR(f.app.state().toast->until - f.now, 1.4, 0.2);

    // The first toast has to be cleared by hand, or the last check would find it and not show
    // whether the failed rename raised one of its own.
    f.app.state().toast.reset();
    f.open(dialogs::Dialog{
        prompt::RenameAlbum{"", catalog::AlbumId(999'999)}});  // no such album: the rename fails
    f.click("button:dialogOk");
    EXPECT_EQ(f.dialog(), nullptr);
    EXPECT_FALSE(f.app.state().toast);
}

TEST(DialogFrame, ADialogOpenedDuringTheFrameWins) {
    FrameApp f;
    // The prompt's command opens the Create Folder dialog while the prompt is being confirmed.
    f.open(dialogs::Dialog{
        prompt::Prompt{"Title", "Hint", "", "dialog.newFolder", "name", json::Value::object()}});
    // Enter runs the prompt's command, which puts a new dialog into the state before the prompt
    // has finished closing. Closing must drop only the prompt; clearing whatever is open would
    // lose the new dialog.
    f.key(kit::input::keys::kEnter);
    ASSERT_NE(f.dialog(), nullptr);
    // Compares the whole value, because a prompt that had stayed open would also be a non-null
    // dialog. The prompt's text was empty, so the folder dialog starts with an empty name.
    EXPECT_EQ(*f.dialog(), (dialogs::Dialog{prompt::NewAlbum{std::nullopt, "", true}}));
}

// A model offer holding one text member.
json::Value offer(std::string_view key, std::string_view text) {
    // The doubled braces are how fmt writes a single one: "kind" and "unsupported" give
    // {"kind":"unsupported"}. Both texts go in unescaped, so neither may hold a quote or a
    // backslash.
    auto v = json::parse(fmt::format(R"({{"{}":"{}"}})", key, text));
    return v ? *v : json::Value();
}

TEST(DialogFrame, ButtonRows) {
    // Each of the other three sets of facts changes a single field from this default, so a
    // difference between two rows with the same dialog can be traced to that fact.
    const ModelFacts none;
    ModelFacts installed;
    installed.installed = true;
    ModelFacts manual;
    manual.by_hand = true;
    ModelFacts failed;
    failed.download_error = "timed out";
    const json::Value unsupported = offer("kind", "unsupported");
    const json::Value download = offer("download", "https://example.invalid/m");
    struct Row {
        dialogs::Dialog dialog;
        ModelFacts model;
        // An empty optional means that the button is absent, which is not the same as a confirm
        // button that is shown but disabled.
        std::optional<std::string> cancel, confirm;
        bool enabled;
    };
    // A dialog that only shows something has its "Close" in the confirm place, while an installed
    // segment model has it in the cancel place. A pending prompt such as "sky" adds "Continue"
    // only when the model is installed, not when it is installed by hand. An error turns
    // "Download" into "Try Again", whether it comes from the model facts or from the dialog
    // itself.
    const Row rows[] = {
        {{removal::DeletePhotos{1, {}}}, none, "Cancel", "Delete", true},
        {{removal::RemoveFolder{"/d", "d", 1, true}}, none, "Cancel", "Remove", true},
        {{prompt::NewAlbum{}}, none, "Cancel", "OK", true},
        {{about::About{}}, none, std::nullopt, "Close", true},
        {{settings::Settings{"general"}}, none, std::nullopt, "Close", true},
        {{shortcuts::Shortcuts{}}, none, std::nullopt, "Close", true},
        {{denoise_model::DenoiseModel{download, false}}, none, "Cancel", "Accept & Download", false},
        {{denoise_model::DenoiseModel{json::Value::object(), true}}, none, "Cancel", "Install", true},
        {{denoise_model::DenoiseModel{unsupported, false}}, none, std::nullopt, "Close", true},
        {{face_model::FaceModel{"", download, true}}, none, "Cancel", "Download", true},
        {{face_model::FaceModel{"", unsupported, false}}, none, std::nullopt, "Close", true},
        {{segment_model::SamDownload{}}, none, "Not Now", "Download", true},
        {{segment_model::SamDownload{}}, failed, "Not Now", "Try Again", true},
        {{segment_model::SamDownload{std::nullopt, "refused"}}, none, "Not Now", "Try Again", true},
        {{segment_model::SamDownload{}}, installed, "Close", std::nullopt, true},
        {{segment_model::SamDownload{}}, manual, "Close", std::nullopt, true},
        {{segment_model::SamDownload{std::pair<std::string, std::string>{"prompt", "sky"}, std::nullopt}},
         installed,
         "Close",
         "Continue",
         true},
        {{segment_model::SamDownload{std::pair<std::string, std::string>{"prompt", "sky"}, std::nullopt}},
         manual,
         "Close",
         std::nullopt,
         true},
    };
    for (const auto& r : rows) {
        // The model facts are passed in, so every state of a download can be tested without an
        // application or a model file.
        const ButtonRow row = dialogs::button_row(r.dialog, r.model);
        const std::string name = title(r.dialog, r.model.by_hand);
        EXPECT_EQ(row.cancel, r.cancel) << name;
        EXPECT_EQ(row.confirm, r.confirm) << name;
        EXPECT_EQ(row.confirm_enabled, r.enabled) << name;
    }
}

TEST(DialogFrame, ErrorPolicyAndWidths) {
    struct Row {
        dialogs::Dialog dialog;
        dialogs::OnError policy;
        float width;
    };
    // Kinds that look alike can differ: both album name dialogs are 380 wide, but a failed new
    // album raises a toast while a failed rename closes. The two smart album dialogs share a
    // policy and differ in width, 380 against 680.
    const Row rows[] = {
        {{prompt::NewAlbum{}}, dialogs::OnError::Toast, 380},
        {{smart_album::SmartAlbumFromFilter{}}, dialogs::OnError::Toast, 380},
        {{smart_album::SmartAlbum{}}, dialogs::OnError::Toast, 680},
        {{dialogs::exports::Export{}}, dialogs::OnError::Toast, 380},
        {{segment_model::SamDownload{}}, dialogs::OnError::Keep, 380},
        {{prompt::RenameAlbum{}}, dialogs::OnError::Close, 380},
        {{face_model::FaceModel{}}, dialogs::OnError::Close, 460},
        {{info::AllMetadata{}}, dialogs::OnError::Close, 620},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(dialogs::on_error(r.dialog), r.policy) << title(r.dialog, false);
        // Compared exactly, which is sound here because whole numbers of this size have an exact
        // float value.
        EXPECT_EQ(dialogs::default_width(r.dialog), r.width) << title(r.dialog, false);
    }
}

TEST(DialogFrame, RemovalQuestionsInBothLanguages) {
    struct Row {
        kit::Locale language;
        std::string_view name;
        std::uint64_t count;
        std::string_view deletion, removal;
    };
    // The count picks the noun's form: in English only 1 is singular, so 0 gives "0 photos". The
    // deletion question leaves the number out for a single photo, while the folder question keeps
    // it.
    const Row rows[] = {
        {kit::Locale::En, "Trip", 1, "Move this photo to Recently Deleted?",
         "Remove “Trip” and its 1 photo from the library?"},
        {kit::Locale::En, "Trip", 2, "Move these 2 photos to Recently Deleted?",
         "Remove “Trip” and its 2 photos from the library?"},
        {kit::Locale::En, "Disk", 0, "Move these 0 photos to Recently Deleted?",
         "Remove “Disk” and its 0 photos from the library?"},
        {kit::Locale::Fr, "Trip", 1, "Mettre cette photo dans Supprimées récemment ?",
         "Retirer « Trip » et ses 1 photo de la photothèque ?"},
        {kit::Locale::Fr, "Trip", 12, "Mettre ces 12 photos dans Supprimées récemment ?",
         "Retirer « Trip » et ses 12 photos de la photothèque ?"},
    };
    for (const auto& r : rows) {
        kit::i18n::set_language(r.language);
        EXPECT_EQ(dialogs::removal::delete_question(r.count), r.deletion);
        EXPECT_EQ(dialogs::removal::remove_question(r.name, r.count), r.removal);
    }
    // The language is not part of any object made here, so it would stay French for later tests in
    // the same process that compare English texts. The checks above are EXPECT, not ASSERT, so a
    // failing row does not skip this line.
    kit::i18n::set_language(kit::Locale::En);
}

TEST(DialogRows, ChoicesSelectTheCurrentValueAndAClickSetsIt) {
    enum class Mode { off, on, automatic };
    // Being static, the table can be used inside the lambda below without a capture, and it
    // outlives every frame that reads it.
    static constexpr dialogs::Choice<Mode> kModes[] = {
        {Mode::off, "Off"}, {Mode::on, "On"}, {Mode::automatic, "Auto"}};
    testing::WidgetFrames w;
    Mode mode = Mode::on;
    int changes = 0;
    float label_right = 0.0f;
    // Runs once for every drawn frame. It works on the test's own variables by reference, so a
    // click changes mode itself, and changes counts the frames in which the row reported a new
    // value.
    w.body = [&] {
        // Read before the row is drawn, because drawing moves the cursor. The label cell is 78
        // wide, so the first button may not start left of this point.
        label_right = ImGui::GetCursorScreenPos().x + 78.0f;
        if (dialogs::choices("Mode", "mode", kModes, mode)) ++changes;
    };
    w.frames(2);
    // The button ids are made from the row's key and the position in the table, not from the
    // labels: "Auto" is mode-2.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.has(fmt::format("button:mode-{}", i))) << i;
    EXPECT_GE(w.rect("button:mode-0").min_x, label_right);                    // after the label cell
    EXPECT_EQ(w.rect("button:mode-0").min_y, w.rect("button:mode-2").min_y);  // one row
    EXPECT_NEAR(w.rect("button:mode-1").min_x - w.rect("button:mode-0").max_x, 4.0f, 0.5f);
    // Collects every selected label of the last frame instead of looking for one, so two buttons
    // selected at once fail the check as surely as none.
    const auto selected = [&] {
        std::vector<std::string> out;
        for (const auto& n : w.nodes)
            if (n.selected == true) out.push_back(n.label);
        return out;
    };
    EXPECT_EQ(selected(), std::vector<std::string>{"On"});
    w.click(testing::WidgetFrames::centre(w.rect("button:mode-2")));
    EXPECT_EQ(mode, Mode::automatic);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(selected(), std::vector<std::string>{"Auto"});
    w.click(testing::WidgetFrames::centre(w.rect("button:mode-2")));  // the current value: no change
    EXPECT_EQ(changes, 1);
}

// A failed confirmation's toast: the reason a command gives, in the interface language; a text the
// catalogue does not know, and a refusal cut short, as they came.
TEST(DialogFrame, AFailedConfirmToastsItsReasonInTheInterfaceLanguage) {
    // In the first row the part up to "`: " is cut off, and the remaining "empty name" is
    // translated to "nom vide". The quality message loses its prefix but has no translation, so it
    // stays English. The text that ends before the closing backtick has no complete prefix and is
    // left whole.
    const struct {
        kit::Locale language;
        const char* error;
        const char* toast;
    } rows[] = {
        {kit::Locale::Fr, "invalid parameters for `album.create`: empty name", "nom vide"},
        {kit::Locale::En, "invalid parameters for `album.create`: empty name", "empty name"},
        {kit::Locale::Fr, "no photos selected", "aucune photo sélectionnée"},
        {kit::Locale::Fr, "Choose an export folder first.", "Choisissez d'abord un dossier d'export."},
        {kit::Locale::Fr, "select at least 2 photos to merge", "sélectionnez au moins 2 photos à fusionner"},
        {kit::Locale::Fr, "invalid parameters for `app.export`: `quality` must be 1 to 100",
         "`quality` must be 1 to 100"},
        {kit::Locale::Fr, "invalid parameters for `album.create", "invalid parameters for `album.create"},
        {kit::Locale::Fr, "", ""},
    };
    for (const auto& r : rows) {
        kit::i18n::set_language(r.language);
        EXPECT_EQ(dialogs::failure_text(r.error), r.toast) << r.error;
    }
    kit::i18n::set_language(kit::Locale::En);
}

// The open dialog is a value: a copy owns its own kind, and two dialogs are equal only when they hold the
// same kind with equal fields, also for kinds without fields, which differ by nothing but their kind.
TEST(DialogValue, CopiesOwnTheirKindAndOnlyTheSameKindCompares) {
    // Three kinds without fields: comparing the fields alone would find all of them equal.
    const dialogs::Dialog empties[] = {dialogs::Dialog{about::About{}},
                                       dialogs::Dialog{shortcuts::Shortcuts{}},
                                       dialogs::Dialog{about::WhatsNew{}}};
    // Goes through all nine ordered pairs, so equality is checked in both directions: the three
    // pairs of a dialog with itself are equal, the other six are not.
    for (std::size_t i = 0; i < std::size(empties); ++i)
        for (std::size_t j = 0; j < std::size(empties); ++j) {
            EXPECT_EQ(empties[i] == empties[j], i == j)
                << title(empties[i], false) << " " << title(empties[j], false);
            EXPECT_EQ(empties[i].kind_tag() == empties[j].kind_tag(), i == j);
        }

    const dialogs::Dialog first{prompt::NewAlbum{std::nullopt, "Trip", false}};
    dialogs::Dialog copy = first;
    ASSERT_EQ(copy, first);
    // Writes through the copy. If the two shared their storage, the name in first would change
    // from "Trip" to "Trips" as well.
    copy.get<prompt::NewAlbum>().name = "Trips";
    EXPECT_EQ(first.get<prompt::NewAlbum>().name, "Trip");
    EXPECT_NE(copy, first);
    // Asking for the wrong kind has three outcomes: get_if answers null, is answers false and get
    // throws. Code that does not know the kind must therefore use one of the first two.
    EXPECT_EQ(copy.get_if<prompt::RenameAlbum>(), nullptr);
    EXPECT_FALSE(copy.is<prompt::RenameAlbum>());
    EXPECT_THROW((void)copy.get<prompt::RenameAlbum>(), std::bad_cast);
    EXPECT_NE(first, (dialogs::Dialog{prompt::RenameAlbum{"Trip", catalog::AlbumId(1)}}));
}

}  // namespace
}  // namespace vm::ui::dialogs
