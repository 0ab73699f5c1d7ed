// The import dialog's content on frames without a window: the grid's size, names, sizes, badges and
// thumbnails, the rows that appear with each transfer mode, clicks on cells (Shift ranges) and header
// buttons, the template tags (toggle, width, insertion at the cursor, unknown tags) and the example
// destination.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <engine/session/session.hpp>
#include <fstream>
#include <limits>
#include <preview/fs_hooks.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/import/body.hpp>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/import/scan.hpp>
#include <ui/dialogs/import/tags.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/texture_layer.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/render/render.hpp>
#include <unordered_set>

#include "import_app.hpp"
#include "widget_frames.hpp"

namespace vm::ui::dialogs::import {
namespace {

using testing::ImportApp;
using testing::WidgetFrames;

// The frames' display is 800 points wide: clicks go to panels narrower than that.
constexpr float kClickWidth = 760.0f;  // six columns: one row of cells
// Window padding of the frames' panel: the body gets the panel's width minus this on both sides.
constexpr float kPadding = 8.0f;

// Builds a card listing without touching the disk: jpegs(3) gives IMG_0000.jpg to IMG_0002.jpg,
// all with the same capture time. With no duplicate, existing or error set, ImportDialog::make
// starts with these files ticked. The extension changes the path and name but not the format,
// which stays "JPEG".
std::vector<ImportCandidate> jpegs(std::size_t n, std::string_view ext = "jpg") {
    std::vector<ImportCandidate> list(n);
    for (std::size_t i = 0; i < n; ++i) {
        list[i].path = fmt::format("/card/IMG_{:04}.{}", i, ext);
        list[i].name = fmt::format("IMG_{:04}.{}", i, ext);
        list[i].format = "JPEG";
        list[i].captured = "2024-05-06T07:08:09";
    }
    return list;
}

TEST(ImportGrid, SizesNamesAndFileSizes) {
    EXPECT_EQ(grid_columns(860.0f), 7u);
    // The column count never drops below one, so a panel with no width yet still gives a usable
    // layout.
    EXPECT_EQ(grid_columns(100.0f), 1u);
    EXPECT_EQ(grid_columns(0.0f), 1u);
    EXPECT_EQ(grid_height(800.0f, kReservedBeforeMeasure), 440.0f);
    EXPECT_EQ(grid_height(300.0f, kReservedBeforeMeasure), kGridFloor);
    // A height that is not a number would spread through the layout, as comparisons with NaN are
    // false. It must come back as an ordinary height, here the value of kReservedBeforeMeasure
    // although the reserved space passed in is 0.
    EXPECT_EQ(grid_height(std::numeric_limits<float>::quiet_NaN(), 0.0f), kReservedBeforeMeasure);
    EXPECT_EQ(shown_name("ABCDEFGHIJKLMN.jpg"), "ABCDEFGHIJKLMN.jpg");   // 18 characters
    // The ellipsis is part of the limit of 18: the first 17 characters are kept and "…" is the
    // eighteenth.
    EXPECT_EQ(shown_name("ABCDEFGHIJKLMNO.jpg"), "ABCDEFGHIJKLMNO.j…");  // 19
    // A limit counted in bytes would cut this name, and could cut it in the middle of a two-byte
    // letter.
    EXPECT_EQ(shown_name("ÉÉÉÉÉÉÉÉÉÉÉÉÉÉ.jpg"), "ÉÉÉÉÉÉÉÉÉÉÉÉÉÉ.jpg");   // 18 characters, 32 bytes
    // Sizes are in decimal megabytes with one digit: 24,600,000 / 1,000,000 is 24.6, and 40,000
    // bytes are 0.04, which rounds to 0.0.
    EXPECT_EQ(shown_size(24'600'000), "24.6 MB");
    EXPECT_EQ(shown_size(40'000), "0.0 MB");
}

// "Already in the library" counts only the files the library holds (by path or by content); a file that
// repeats another of the same card, and an unreadable file, are counted apart.
TEST(ImportGrid, TheHeaderCountsTheLibrarysFilesApartFromTheCardsRepeatsAndTheUnreadable) {
    std::vector<ImportCandidate> list = jpegs(6);
    list[0].duplicate = "path";
    // The photo id is what separates a file the library holds from a repeat on the card: duplicate
    // has the same "content" value in both cases.
    list[0].existing = catalog::PhotoId(7);
    list[1].duplicate = "content";
    list[1].existing = catalog::PhotoId(8);
    list[2].duplicate = "content";  // the same content as a file found before it on the card
    list[3].duplicate = "content";
    list[4].error = "not an image";
    const ImportDialog d = ImportDialog::make(list);
    // Files 0 and 1 carry a photo id, 2 and 3 are marked duplicates without one, 4 has an error,
    // and 5 has no mark and is in none of the counts.
    EXPECT_EQ(header_counts(d), (HeaderCounts{2, 2, 1}));
    EXPECT_EQ(header_counts(ImportDialog::make(jpegs(3))), (HeaderCounts{0, 0, 0}));
}

TEST(ImportGrid, TheConfirmButtonNamesTheVerbAndTheCount) {
    ImportDialog d = ImportDialog::make(jpegs(3));
    kit::i18n::set_language(kit::Locale::En);
    EXPECT_EQ(confirm_label(d), "Import 3 Photos");
    // A transfer that leaves the originals in place keeps the verb "Import"; "Move" also needs
    // move_originals.
    d.transfer = true;
    EXPECT_EQ(confirm_label(d), "Import 3 Photos");
    d.move_originals = true;
    // The three files start ticked, so these two plain clicks untick two of them and leave one,
    // which also brings out the singular "Photo".
    d.click(0, false);
    d.click(1, false);
    EXPECT_EQ(confirm_label(d), "Move 1 Photo");
    d.move_originals = false;
    d.transfer = false;  // moving needs the transfer too
    // Unticks the last file: a count of zero takes the plural in both languages.
    d.click(2, false);
    EXPECT_EQ(confirm_label(d), "Import 0 Photos");
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(confirm_label(d), "Importer 0 photos");
    // The language is shared by the whole process and not held by the dialog. Left in French, it
    // would change the texts that later tests compare.
    kit::i18n::set_language(kit::Locale::En);
}

TEST(ImportGrid, TheDialogLinesInBothLanguages) {
    struct Row {
        // A function and not a finished string, because the text is built in the language set at
        // the time of the call. The lambdas capture nothing, so they convert to this plain
        // pointer.
        std::string (*text)();
        std::string_view english;
        std::string_view french;
    };
    const Row rows[] = {
        {[] { return count_text(12, 9); }, "12 found · 9 selected", "12 trouvée(s) · 9 sélectionnée(s)"},
        {[] { return already_text(3); }, "· 3 already in the library", "· 3 déjà dans la photothèque"},
        {[] { return repeated_text(2); }, "· 2 repeated in this import", "· 2 en double dans cet import"},
        {[] { return unreadable_text(1); }, "· 1 unreadable", "· 1 illisible(s)"},
        {[] { return example_text("/out/2024/IMG_0001.jpg"); }, "Example: /out/2024/IMG_0001.jpg",
         "Exemple : /out/2024/IMG_0001.jpg"},
    };
    for (const Row& r : rows) {
        kit::i18n::set_language(kit::Locale::En);
        EXPECT_EQ(r.text(), r.english);
        kit::i18n::set_language(kit::Locale::Fr);
        EXPECT_EQ(r.text(), r.french);
    }
    kit::i18n::set_language(kit::Locale::En);
}

// Draws the dialog's body in a panel of a chosen width and clicks its widgets by name. The body
// reads the dialog member again on each frame, so a test may change b.dialog directly, then run
// frames to see the result. The body callback holds this object's address, so the object must stay
// where it was built.
struct BodyFrames {
    ImportApp f{2};
    WidgetFrames frames;
    ImportDialog dialog;

    // The default width makes a panel of 876 points, wider than the display: it suits tests that
    // read rectangles. Tests that click pass kClickWidth.
    explicit BodyFrames(ImportDialog d, float content_width = 860.0f) : dialog(std::move(d)) {
        kit::i18n::set_language(kit::Locale::En);
        // The padding is added on both sides so that the body itself gets exactly content_width;
        // the column counts expected below depend on it.
        frames.panel_width = content_width + 2 * kPadding;
        frames.body = [this] { body(f.app, dialog); };
        // Names and rectangles exist only after the body has been drawn, so the constructor draws
        // it before a test asks for them.
        frames.frames(2);
    }
    // Clicks the middle of a named widget with the given modifiers held. The ASSERT leaves this
    // function only: when the widget is missing the failure is recorded, but the calling test goes
    // on with the dialog unchanged.
    void click(std::string_view name, std::uint8_t mods = 0) {
        ASSERT_TRUE(frames.has(name)) << name;
        const ImVec2 p = WidgetFrames::centre(frames.rect(name));
        // The modifiers go in before the press, so that the cell already sees Shift when it
        // handles the click.
        if (mods != 0) frames.feed.push(kit::input::Modifiers{mods});
        frames.move(p);
        frames.press(true, mods);
        frames.press(false, mods);
        frames.settle();
        // Releases the modifiers in a step of their own; otherwise the next plain click would
        // still extend a range.
        if (mods != 0) {
            frames.feed.push(kit::input::Modifiers{0});
            frames.settle();
        }
    }
};

TEST(ImportBody, SevenColumnsAt860Points) {
    BodyFrames b(ImportDialog::make(jpegs(15)));
    const kit::Rect first = b.frames.rect("import:0");
    EXPECT_EQ(first.width(), kThumbSize);
    // Seven columns put files 0 to 6 in the first row. File 7 goes back to the left edge one row
    // down, and file 14 starts the third row.
    EXPECT_EQ(b.frames.rect("import:6").min_x - first.min_x, 6 * kColumnPitch);
    EXPECT_EQ(b.frames.rect("import:7").min_x, first.min_x);
    EXPECT_EQ(b.frames.rect("import:7").min_y - first.min_y, kRowPitch);
    EXPECT_EQ(b.frames.rect("import:14").min_y - first.min_y, 2 * kRowPitch);
    // One file type: no type row.
    EXPECT_FALSE(b.frames.has("button:importType:JPG"));
    // 60 points give a single column, so the second file sits directly below the first.
    BodyFrames narrow(ImportDialog::make(jpegs(3)), 60.0f);
    EXPECT_EQ(narrow.frames.rect("import:1").min_y - narrow.frames.rect("import:0").min_y, kRowPitch);
}

TEST(ImportBody, CellsTickAndShiftClicksMakeRanges) {
    auto list = jpegs(6);
    list[3].error = "unreadable";
    BodyFrames b(ImportDialog::make(list), kClickWidth);
    // The first five readable files and file 3 behave differently from the start: make leaves the
    // unreadable one unticked. This plain click unticks file 1 and makes it the anchor of a later
    // range.
    b.click("import:1");
    EXPECT_FALSE(b.dialog.is_checked(1));
    b.click("import:3");  // unreadable: nothing
    // A click on an unreadable cell doesn't move the anchor either, so a range can't start from a
    // file that can't be ticked.
    EXPECT_EQ(b.dialog.last_clicked, 1u);
    b.click("import:5");
    // The clicked cell decides the direction: the whole range takes the opposite of that cell's
    // state. File 5 was unticked and is the anchor, file 1 is unticked, so 1 to 5 become ticked,
    // apart from the unreadable 3.
    b.click("import:1", kit::input::kShift);  // 1 is unticked: 1…5 ticked, 3 stays
    EXPECT_EQ(b.dialog.checked, (std::vector<bool>{true, true, true, false, true, true}));
    b.click("import:5");
    // The same rule the other way round: file 0 is ticked, so everything from 0 to the anchor 5 is
    // cleared.
    b.click("import:0", kit::input::kShift);  // backwards from 5 to the ticked 0: the range is unticked
    EXPECT_EQ(b.dialog.checked, (std::vector<bool>{false, false, false, false, false, false}));
    b.click("button:importAll");
    b.click("button:importNone");
    EXPECT_EQ(b.dialog.selected_paths().size(), 0u);
    b.click("button:importAll");
    // Five of six: "all" means the files that can be imported, and file 3 has an error.
    EXPECT_EQ(b.dialog.selected_paths().size(), 5u);
}

TEST(ImportBody, FileTypeButtonsCheckAndUncheckTheirType) {
    auto list = jpegs(3);
    // The file is still called IMG_0001.jpg: its type button comes from the format field and not
    // from the extension. The format "JPEG" appears on its button as "JPG".
    list[1].format = "CR3";
    BodyFrames b(ImportDialog::make(list), kClickWidth);
    ASSERT_TRUE(b.frames.has("button:importType:CR3"));
    ASSERT_TRUE(b.frames.has("button:importType:JPG"));
    // The buttons don't follow the order of the list, whose first file is a JPEG.
    EXPECT_LT(b.frames.rect("button:importType:CR3").min_x, b.frames.rect("button:importType:JPG").min_x);
    // With its files all ticked, a type button unticks them; the next click ticks them again. The
    // CR3 file keeps its tick both times.
    b.click("button:importType:JPG");
    EXPECT_EQ(b.dialog.checked, (std::vector<bool>{false, true, false}));
    b.click("button:importType:JPG");
    EXPECT_EQ(b.dialog.checked, (std::vector<bool>{true, true, true}));
}

TEST(ImportBody, TheTransferModeDecidesWhichRowsAreDrawn) {
    BodyFrames b(ImportDialog::make(jpegs(2)), kClickWidth);
    const auto has = [&](std::string_view n) { return b.frames.has(n); };
    EXPECT_TRUE(has("button:importAdd"));
    EXPECT_TRUE(has("label:importModeHelp"));
    EXPECT_TRUE(has("field:importKeywords"));
    EXPECT_FALSE(has("label:importSource"));  // no sources
    for (const auto* n :
         {"combo:importOrganize", "field:importRename", "check:importDng", "label:importExample"})
        EXPECT_FALSE(has(n)) << n;
    // Set before any transfer mode is chosen, to show below that hiding the row leaves the value
    // alone.
    b.dialog.convert_dng = true;
    b.click("button:importCopy");
    ASSERT_TRUE(b.dialog.transfer);
    for (const auto* n : {"combo:importOrganize", "field:importRename", "check:importDng",
                          "label:importExample", "button:importRenameTags"})
        EXPECT_TRUE(has(n)) << n;
    // The template field belongs to the "custom" organisation and stays hidden for the others,
    // even during a transfer.
    EXPECT_FALSE(has("field:importFolderTemplate"));
    b.click("button:importMove");
    EXPECT_TRUE(b.dialog.move_originals);
    // The conversion row is offered for copying but not for moving.
    EXPECT_FALSE(has("check:importDng"));
    EXPECT_TRUE(b.dialog.convert_dng);  // kept as it was
    b.dialog.organize = "custom";
    b.dialog.folder_template = "";
    // The dialog was changed directly and not through a click, so frames must be drawn before the
    // names reflect it.
    b.frames.frames(2);
    EXPECT_TRUE(has("field:importFolderTemplate"));
    EXPECT_TRUE(has("button:importFoldersTags"));
    EXPECT_FALSE(has("label:importExample"));  // the empty template gives no example
    b.dialog.uncheck_all();
    // Leaves the custom organisation, so that the missing example now comes from the empty
    // selection and not from the empty template.
    b.dialog.organize = "flat";
    b.frames.frames(2);
    EXPECT_FALSE(has("label:importExample"));  // nothing ticked
    b.click("button:importAdd");
    EXPECT_FALSE(b.dialog.transfer);
    EXPECT_FALSE(has("combo:importOrganize"));
}

TEST(ImportBody, OrganisationChoicesFillTheTemplateOnce) {
    ImportDialog d = ImportDialog::make(jpegs(1));
    // The organisation combo is drawn only in a transfer mode, so the dialog starts in one.
    d.transfer = true;
    BodyFrames b(std::move(d), kClickWidth);
    b.click("combo:importOrganize");
    b.click("button:importOrganize-custom");
    EXPECT_EQ(b.dialog.organize, "custom");
    // Choosing "custom" with no template fills in a starting one: for a photo taken on 2024-05-06
    // it gives the folders 2024/20240506.
    EXPECT_EQ(b.dialog.folder_template, "{date:%Y}/{date:%Y%m%d}");
    b.dialog.folder_template = "Trips";
    b.click("combo:importOrganize");
    b.click("button:importOrganize-date");
    b.click("combo:importOrganize");
    b.click("button:importOrganize-custom");
    // A template that already holds text survives a change to another organisation and back; the
    // starting one does not overwrite it.
    EXPECT_EQ(b.dialog.folder_template, "Trips");
}

TEST(ImportBadges, EachMarkHasItsBadge) {
    ImportApp f(2);
    // Runs a real import of the card's two files, so that the badges can refer to photos the
    // catalog holds. The import goes on across frames, and the catalog is read only once it is no
    // longer listed among the long operations.
    ASSERT_TRUE(start_paths(f.app, {f.card.string()}));
    ASSERT_TRUE(f.frames_until([&] { return !dialogs::long_ops(f.app).import; }));
    ASSERT_EQ(f.app.session().catalog().photos.size(), 2u);
    const catalog::PhotoId kept = f.app.session().catalog().photos.begin()->first;
    const catalog::PhotoId gone = std::next(f.app.session().catalog().photos.begin())->first;
    json::Value del = json::Value::object();
    json::Value ids = json::Value::array();
    ids.push_back(gone.value);
    del.set("ids", std::move(ids));
    ASSERT_TRUE(f.app.session().execute("photo.delete", std::move(del)));
    // Deletion marks the photo and keeps it in the catalog, so its id can still be looked up. The
    // badge "In Recently Deleted" needs this state.
    ASSERT_TRUE(f.app.session().catalog().photo(gone)->deleted);
    auto list = jpegs(5);
    list[0].duplicate = "path";
    list[0].existing = kept;
    // A duplicate without a photo id repeats a file of the same import: it reads "Duplicate" and
    // not "In library".
    list[1].duplicate = "content";
    list[2].error = "unreadable";
    list[3].duplicate = "content";
    list[3].existing = gone;
    ImportDialog d = ImportDialog::make(list);
    // One flag for each candidate, in the order of the list. File 3 is the one whose photo was
    // deleted above.
    d.in_recently_deleted = {false, false, false, true, false};
    const std::vector<std::string> leave{"In library", "Duplicate", "Unreadable", "In Recently Deleted", ""};
    for (std::size_t i = 0; i < leave.size(); ++i) EXPECT_EQ(badge(f.app, d, i), leave[i]) << i;
    // A file whose picture data the probe found cut short is listed as damaged, and stays selectable.
    d.candidates[4].damaged = "the file ends before its picture data: 590 of 1182 rows";
    EXPECT_EQ(badge(f.app, d, 4), "Damaged file");
    EXPECT_TRUE(d.selectable(4));
    // For a file whose photo is in Recently Deleted, the badge follows the choice made in the
    // dialog: no choice names the state, "restore" and "fresh" name what the import will do.
    d.set_on_deleted("restore");
    EXPECT_EQ(badge(f.app, d, 3), "Will be restored");
    d.set_on_deleted("fresh");
    EXPECT_EQ(badge(f.app, d, 3), "Will be replaced");
}

// Real JPEGs scanned from a card: every drawn cell of a readable file gets its thumbnail from the
// renderer and draws it; a file that cannot be probed asks for none and keeps its bare cell.
TEST(ImportGrid, DrawnCellsGetTheirThumbnailsAndAnUnreadableFileKeepsItsCell) {
    ImportApp f(6);
    f.app.session().with_fs(preview::files::fs_hooks());  // files decode as in the program
    // The extension gets the file listed while its content fails the probe. The temporary stream
    // closes at the end of this statement, so the bytes are written before the scan starts.
    std::ofstream(f.card / "broken.jpg", std::ios::binary) << "not a picture at all";
    ASSERT_TRUE(open(f.app, {f.card.string()}));
    // Returns null until the open dialog is the import dialog, so it can be polled while the scan
    // is still running.
    const auto scanned = [&]() -> const ImportDialog* {
        if (!f.app.state().dialog) return nullptr;
        const auto* d = dialogs::open_dialog_of(f.app.state())->get_if<dialogs::import::Import>();
        return d == nullptr ? nullptr : &d->get();
    };
    ASSERT_TRUE(f.frames_until([&] { return scanned() != nullptr; }));
    // A copy: the body below is drawn on it, whatever happens to the app's own dialog. The list
    // reference and the lambdas point into this copy and must not outlive it.
    ImportDialog dialog = *scanned();
    WidgetFrames frames;
    frames.panel_width = 860.0f + 2 * kPadding;
    frames.body = [&] { body(f.app, dialog); };
    const std::vector<ImportCandidate>& list = dialog.candidates;
    // Six pictures and the broken file: an unreadable file stays in the list with an error instead
    // of being dropped.
    ASSERT_EQ(list.size(), 7u);
    const auto broken =
        std::find_if(list.begin(), list.end(), [](const auto& c) { return c.error.has_value(); });
    ASSERT_NE(broken, list.end());
    EXPECT_EQ(broken->name, "broken.jpg");

    shell::render::Renderer& renderer = f.app.renderer();
    const auto slot = [](std::size_t i) {
        return shell::render::Slot::import(static_cast<std::uint32_t>(i));
    };
    // Skips unreadable files, which never get a texture; waiting for them too would never end.
    const auto all_shown = [&] {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!list[i].error && renderer.texture(slot(i)) == nullptr) return false;
        return true;
    };
    // The frame that first shows the list asks for no thumbnail (its drawing has the processors to
    // itself); the next one asks for those of its cells.
    frames.frame();
    EXPECT_TRUE(renderer.wanted().empty());
    frames.frame();
    EXPECT_FALSE(renderer.wanted().empty());
    // A frame of the app's logic takes the finished renders in; one of the body draws them.
    ASSERT_TRUE(f.frames_until([&] {
        frames.frame();
        return all_shown();
    }));
    frames.frame();

    // The textures drawn in the last frame.
    std::vector<ImTextureID> drawn;
    // Collects the textures from the draw commands themselves. A texture in the renderer's cache
    // proves that it was made, not that the cell draws it.
    const ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) drawn.push_back(cmd.GetTexID());
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].name);
        ASSERT_TRUE(frames.has(fmt::format("import:{}", i)));
        const shell::render::Tex* tex = renderer.texture(slot(i));
        if (list[i].error) {
            EXPECT_EQ(tex, nullptr);
            // Not asked for at all, as opposed to asked for and failed: both sets must be without
            // the slot.
            EXPECT_FALSE(renderer.wanted().contains(slot(i)));
            EXPECT_FALSE(renderer.failed().contains(slot(i)));
            continue;
        }
        ASSERT_NE(tex, nullptr);
        EXPECT_GT(std::min(tex->width, tex->height), 0u);
        // The longer side is at most 192 pixels; the shorter one follows the picture's shape but
        // must not be empty.
        EXPECT_LE(std::max(tex->width, tex->height), 192u);
        // Draw commands name a texture by ImGui's identifier type, so the renderer's number is
        // converted to it before the search.
        const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id));
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), id), drawn.end());
    }
    // Once shown, a cell asks for nothing more.
    frames.frames(2);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_FALSE(renderer.wanted().contains(slot(i)));
}

// Texture identifiers handed out and taken back, without pixels.
struct CountedTextures final : kit::TextureLayer {
    // Numbers only go up and are never handed out again, so a number found in freed can't also
    // belong to a newer, living texture.
    std::uint64_t next = kit::IdTextures::kFirst;
    // The test empties this before a frame, so it then holds only what that frame released.
    std::unordered_set<std::uint64_t> freed;
    std::uint64_t create(std::string_view, const kit::softpaint::Image&) override { return next++; }
    void update(std::uint64_t, const kit::softpaint::Image&) override {}
    void free(std::uint64_t id) override { freed.insert(id); }
};

TEST(ImportGrid, TheClickOnImportFreesNoTextureItsFrameStillDraws) {
    ImportApp f(4);
    f.app.session().with_fs(preview::files::fs_hooks());
    const auto layer = std::make_shared<CountedTextures>();
    // Set before the dialog opens, so that its thumbnails get their numbers from this layer and
    // their release is seen here.
    f.app.set_texture_layer(layer);
    ASSERT_TRUE(open(f.app, {f.card.string()}));
    kit::input::InputFeed feed;
    std::vector<ImTextureID> drawn;
    // Runs one complete frame of the program, logic first and then the interface, and keeps the
    // textures its draw lists name. The list is replaced each time, so it can be compared with
    // what the same frame freed.
    const auto frame = [&] {
        f.gui.ctx.make_current();
        f.now += ImportApp::kFrameStep;
        f.app.logic(f.now, feed.feed());
        f.gui.frame([&] { f.app.ui(); });
        drawn.clear();
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l)
            for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer) drawn.push_back(cmd.GetTexID());
    };
    const auto dialog = [&]() -> const ImportDialog* {
        if (!f.app.state().dialog) return nullptr;
        const auto* d = dialogs::open_dialog_of(f.app.state())->get_if<dialogs::import::Import>();
        return d == nullptr ? nullptr : &d->get();
    };
    const auto thumbnails = [&] {
        const ImportDialog* d = dialog();
        // An empty list counts as not ready: the loop below would otherwise find nothing missing
        // and report success.
        if (d == nullptr || d->candidates.empty()) return false;
        for (std::size_t i = 0; i < d->candidates.size(); ++i)
            if (f.app.renderer().texture(shell::render::Slot::import(static_cast<std::uint32_t>(i))) ==
                nullptr)
                return false;
        return true;
    };
    ASSERT_TRUE(f.frames_until([&] {
        frame();
        return thumbnails();
    }));
    frame();
    const auto* ok = kit::widgets::find(f.app.widgets(), "button:dialogOk");
    ASSERT_NE(ok, nullptr);
    const ImVec2 at((ok->rect.min_x + ok->rect.max_x) / 2, (ok->rect.min_y + ok->rect.max_y) / 2);
    // The pointer arrives in a frame of its own, so the button is already under it when the press
    // comes.
    feed.push(kit::input::PointerMove{at.x, at.y});
    frame();
    feed.push(kit::input::PointerButton{0, true, 0});
    feed.push(kit::input::PointerButton{0, false, 0});
    // Every frame until the import runs, and the one after: a texture its draw lists name is still alive.
    for (int i = 0; i < 20 && !dialogs::long_ops(f.app).import; ++i) {
        layer->freed.clear();
        frame();
        // The draw lists are handed to the graphics system after the interface code has run. A
        // texture freed during that same frame would be gone by the time they are drawn.
        for (const ImTextureID id : drawn)
            EXPECT_FALSE(layer->freed.contains(reinterpret_cast<std::uintptr_t>(id))) << "frame " << i;
    }
    // Tells a loop that ended because the import started from one that merely used up its 20
    // frames.
    ASSERT_TRUE(dialogs::long_ops(f.app).import.has_value());
    layer->freed.clear();
    frame();
    for (const ImTextureID id : drawn)
        EXPECT_FALSE(layer->freed.contains(reinterpret_cast<std::uintptr_t>(id)));
    // Without this check the test would also pass if the thumbnails were never released.
    EXPECT_FALSE(layer->freed.empty()) << "the dialog's thumbnails go once no frame draws them";
}

// The frame that opens the dialog only measures it and names none of its widgets; the first frame that
// names them puts the buttons and cells where they stay, and asks for no thumbnail yet (the next does).
TEST(ImportGrid, TheDialogIsFirstShownWhereItStays) {
    for (const ImVec2 display : {ImVec2(1600.0f, 1000.0f), ImVec2(1366.0f, 768.0f)}) {
        SCOPED_TRACE(fmt::format("{} x {}", display.x, display.y));
        ImportApp f(4);
        ASSERT_TRUE(open(f.app, {f.card.string()}));
        const auto frame = [&] {
            f.gui.ctx.make_current();
            f.now += ImportApp::kFrameStep;
            f.app.logic(f.now);
            // ImGui takes the display size when a frame begins, so it must be set before
            // gui.frame.
            ImGui::GetIO().DisplaySize = display;
            f.gui.frame([&] { f.app.ui(); });
        };
        // Returns a copy of the rectangle, as the values from the first visible frame are compared
        // with those of later frames. A name that isn't there gives nullopt, which is how the
        // measuring frame is recognised.
        const auto rect = [&](std::string_view name) -> std::optional<kit::Rect> {
            const auto* e = kit::widgets::find(f.app.widgets(), name);
            return e ? std::optional<kit::Rect>(e->rect) : std::nullopt;
        };
        ASSERT_TRUE(f.frames_until([&] {
            frame();
            return f.app.state().dialog != nullptr;
        }));
        // The dialog is already in the state here but still being measured. Its widgets have no
        // names yet, so nothing can be found or clicked at a place it is about to leave.
        EXPECT_TRUE(f.app.measures_only());
        EXPECT_FALSE(rect("button:dialogOk"));
        EXPECT_FALSE(rect("import:0"));

        frame();
        EXPECT_FALSE(f.app.measures_only());
        // The reference positions, taken from the first frame that names the widgets. They are
        // compared exactly, so even a shift of a fraction of a point fails.
        const auto ok = rect("button:dialogOk");
        const auto cell = rect("import:3");
        ASSERT_TRUE(ok);
        ASSERT_TRUE(cell);
        EXPECT_TRUE(f.app.renderer().wanted().empty());
        for (int i = 0; i < 4; ++i) {
            frame();
            SCOPED_TRACE(fmt::format("frame {} after", i + 1));
            ASSERT_TRUE(rect("button:dialogOk"));
            ASSERT_TRUE(rect("import:3"));
            EXPECT_EQ(rect("button:dialogOk")->min_y, ok->min_y);
            EXPECT_EQ(rect("button:dialogOk")->min_x, ok->min_x);
            EXPECT_EQ(rect("import:3")->min_y, cell->min_y);
            EXPECT_EQ(rect("import:3")->min_x, cell->min_x);
            // Checked in the second visible frame only: later, the requests may already have been
            // answered and the set may be empty again.
            if (i == 0) {
                EXPECT_FALSE(f.app.renderer().wanted().empty());
            }
        }
    }
}

TEST(ImportTags, FieldWidthLeavesRoomForTheToggle) {
    // 600 less 52: the gap of 4 and a button 18 wider than the 30 passed in.
    EXPECT_EQ(tag_field_width_for(600.0f, 4.0f, 30.0f), 548.0f);
    // 100 less 52 would leave 48; the field is never made narrower than 80.
    EXPECT_EQ(tag_field_width_for(100.0f, 4.0f, 30.0f), 80.0f);
    // 10 and 18 would give a button of 28, so its minimum of 37 applies: 600 - 4 - 37 = 559.
    EXPECT_EQ(tag_field_width_for(600.0f, 4.0f, 10.0f), 559.0f);  // the button is at least 37 wide
}

TEST(ImportTags, InsertionAtTheCursorCountsCharacters) {
    testing::Gui gui;
    // GImGui, used below, points to the current context, so this must come before the input state
    // is touched.
    gui.ctx.make_current();
    constexpr ImGuiID kField = 77;
    struct Row {
        const char* what;
        std::string text;
        std::optional<std::array<int, 3>> cursor;  // cursor, selection start, selection end
        std::string_view result;
        int after;
    };
    const Row rows[] = {
        {"no cursor stored", "IMG_{seq}", std::nullopt, "IMG_{seq}{date}", -1},
        {"cursor after IMG", "IMG_{seq}", std::array{3, 3, 3}, "IMG{date}_{seq}", 9},
        {"selection replaced", "IMG_{seq}", std::array{9, 3, 9}, "IMG{date}", 9},
        {"selection made backwards", "IMG_{seq}", std::array{3, 9, 3}, "IMG{date}", 9},
        {"after an accented letter", "éIMG", std::array{1, 1, 1}, "é{date}IMG", 7},
        {"cursor beyond the end", "ab", std::array{50, 50, 50}, "ab{date}", 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ImGuiInputTextState& state = GImGui->InputTextState;
        // ImGui keeps one input state, and its ID says which field it belongs to. Another ID means
        // that no cursor is known for this field, and the tag goes to the end of the text.
        state.ID = r.cursor ? kField : 0;
        if (r.cursor) {
            // Positions count characters and not bytes. In "éIMG", cursor 1 lies after the
            // two-byte é, and the 6 characters of {date} move it to 7. Cursor 50 in "ab" is taken
            // as 2 and ends at 8. A selection from 3 to 9 is replaced, and its direction makes no
            // difference.
            state.Stb.cursor = (*r.cursor)[0];
            state.Stb.select_start = (*r.cursor)[1];
            state.Stb.select_end = (*r.cursor)[2];
        }
        std::string text = r.text;
        insert_at_cursor(kField, text, "{date}");
        EXPECT_EQ(text, r.result);
        if (r.cursor) {
            EXPECT_EQ(state.Stb.cursor, r.after);
            // Both ends of the selection move to the cursor: a selection left behind would make
            // the next typed character replace text.
            EXPECT_EQ(state.Stb.select_start, r.after);
            EXPECT_EQ(state.Stb.select_end, r.after);
        }
        EXPECT_TRUE(take_focus_request(kField));  // the field takes the keyboard next
        // Taking the request also clears it, so the field gets the keyboard once and doesn't seize
        // it again on later frames.
        EXPECT_FALSE(take_focus_request(kField));
    }
}

TEST(ImportTags, UnknownTagsAreListedOnceInOrder) {
    struct Row {
        std::string_view text;
        // No value means that all tags are known and there is no warning to show; {seq:3} counts
        // as known with its format.
        std::optional<std::string_view> english;
        std::optional<std::string_view> french;
    };
    const Row rows[] = {
        {"{date}_{seq:3}", std::nullopt, std::nullopt},
        {"{foo}", "Unknown tag {foo} stays as typed (see Tags)",
         "Balise inconnue(s) {foo} reste telle(s) quelle(s) (voir Balises)"},
        {"{foo}-{bar}-{foo}", "Unknown tags {foo} {bar} stay as typed (see Tags)",
         "Balises inconnue(s) {foo} {bar} restent telle(s) quelle(s) (voir Balises)"},
    };
    for (const Row& r : rows) {
        kit::i18n::set_language(kit::Locale::En);
        // The wording follows the number of different tags: "{foo}-{bar}-{foo}" has two, listed in
        // order of first appearance, and takes the plural.
        EXPECT_EQ(unknown_tags_text(r.text), r.english);
        kit::i18n::set_language(kit::Locale::Fr);
        EXPECT_EQ(unknown_tags_text(r.text), r.french);
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(ImportTags, TheToggleOpensTheHelpWhoseTagsInsert) {
    WidgetFrames frames;
    bool open = false;
    std::string text = "IMG";
    frames.body = [&] {
        // The toggle returns its state on each frame, and the help is drawn only while it is open.
        // Widget names are built from the prefix passed here, as in "button:importFoldersTags".
        open = tag_toggle("importFolders");
        if (open) tag_help("importFolders", text, 0);
    };
    frames.frames(2);
    EXPECT_FALSE(open);
    ASSERT_TRUE(frames.has("button:importFoldersTags"));
    EXPECT_FALSE(frames.has("button:importFoldersTag-4"));
    frames.click(WidgetFrames::centre(frames.rect("button:importFoldersTags")));
    EXPECT_TRUE(open);
    ASSERT_TRUE(frames.has("button:importFoldersTag-4"));
    frames.click(WidgetFrames::centre(frames.rect("button:importFoldersTag-4")));
    // The help is called with field id 0, so there is no typed cursor to go by and the tag lands
    // at the end of the text.
    EXPECT_EQ(text, "IMG{date}");
    // Inserting a tag leaves the help open, so it takes another click on the toggle to close it.
    frames.click(WidgetFrames::centre(frames.rect("button:importFoldersTags")));
    EXPECT_FALSE(open);
}

TEST(ImportExample, TheFirstImportableFileShowsWhereItGoes) {
    ImportApp f(1);
    // Where files go when the destination is left empty: the Originals folder inside the library.
    const std::string originals = (f.base / "lib.vmlx" / "Originals").string();
    struct Row {
        const char* what;
        std::string destination;
        std::string organize;
        std::string folder_template;
        std::string rename;
        std::string on_deleted;
        std::optional<std::string> example;
    };
    const Row rows[] = {
        {"library, by day", "", "", "", "", "", originals + "/2024/2024-05-06/IMG_0001.jpg"},
        {"trailing slashes, one folder", "/out///", "flat", "", "", "", "/out/IMG_0001.jpg"},
        {"by month, renamed", " /out ", "month", "", " {date}_{seq:3} ", "",
         "/out/2024/2024-05/20240506_001.jpg"},
        {"custom template", "/out", "custom", "Trips", "", "", "/out/Trips/IMG_0001.jpg"},
        {"rejected template", "/out", "custom", "/abs", "", "", std::nullopt},
        {"a deleted photo's file once restoring", "/out", "flat", "", "", "restore", "/out/IMG_0000.jpg"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ImportDialog d = ImportDialog::make(jpegs(3));
        d.transfer = true;
        d.candidates[0].duplicate = "content";
        d.in_recently_deleted = {true, false, false};
        // File 0 is ticked, but its photo is in Recently Deleted, so it is passed over until
        // "restore" is chosen. File 1 is unticked. The example therefore comes from file 2, except
        // in the last row, where it comes from file 0.
        d.checked = {true, false, true};
        d.destination = r.destination;
        d.organize = r.organize;
        d.folder_template = r.folder_template;
        d.rename_template = r.rename;
        d.set_on_deleted(r.on_deleted);
        d.candidates[2].name = "IMG_0001.jpg";
        // Spaces and trailing slashes around the inputs are dropped. In the month row, "
        // {date}_{seq:3} " becomes 20240506_001: the sequence starts at 1, is padded to three
        // digits, and the file keeps its extension. An absolute folder template is rejected and
        // gives no example.
        EXPECT_EQ(example_destination(f.app, d), r.example);
    }
    // Nothing ticked that can be imported: no example.
    ImportDialog none = ImportDialog::make(jpegs(1));
    none.uncheck_all();
    EXPECT_EQ(example_destination(f.app, none), std::nullopt);
    // Without a library: the relative "Originals".
    testing::Gui gui;
    shell::VelmoraApp bare{std::make_unique<engine::Session>(), shell::UiState::make_default(),
                           std::make_shared<shell::FrameWaker>()};
    // With no library open there is no base folder to put in front, so the path stays relative;
    // the default organisation by day still applies.
    EXPECT_EQ(example_destination(bare, ImportDialog::make(jpegs(1))),
              "Originals/2024/2024-05-06/IMG_0000.jpg");
}

}  // namespace
}  // namespace vm::ui::dialogs::import
