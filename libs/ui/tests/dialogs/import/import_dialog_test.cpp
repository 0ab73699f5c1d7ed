// The import dialog's record: ticks and the Recently Deleted rule, Shift ranges both ways, file types,
// keywords, the organisation parameter and the paths that an import takes.
#include <gtest/gtest.h>

#include <ui/dialogs/import/dialog_state.hpp>

namespace vm::ui::dialogs::import {
namespace {

// Candidates named c0… with the given marks: ' ' plain, 'e' error, 'd' duplicate, 'r' duplicate of a
// photo in Recently Deleted.
ImportDialog marked(std::string_view marks) {
    // Both lists are filled in step, so index i is the same candidate in `candidates` and in
    // `in_recently_deleted`.
    std::vector<ImportCandidate> list;
    std::vector<bool> deleted;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        ImportCandidate c;
        c.path = "/card/c" + std::to_string(i) + ".jpg";
        c.format = "JPEG";
        if (marks[i] == 'e') c.error = "unreadable";
        // A photo in Recently Deleted is still a duplicate by content; what sets 'r' apart from
        // 'd' is its entry in the deleted list.
        if (marks[i] == 'd' || marks[i] == 'r') c.duplicate = "content";
        list.push_back(std::move(c));
        deleted.push_back(marks[i] == 'r');
    }
    // `make` sees an 'r' candidate as an ordinary duplicate because the deleted flags are stored
    // after it. Such a candidate therefore starts unticked until a choice for Recently Deleted is
    // set.
    ImportDialog d = ImportDialog::make(std::move(list));
    d.in_recently_deleted = deleted;
    return d;
}

// Writes one character per candidate in list order, 'x' for ticked and '.' for not, so that a
// whole state compares as one short string.
std::string ticks(const ImportDialog& d) {
    std::string out;
    for (std::size_t i = 0; i < d.candidates.size(); ++i) out += d.is_checked(i) ? 'x' : '.';
    return out;
}

TEST(ImportDialogTicks, ANewDialogTicksWhatCanBeImported) {
    // By index: 0, 3 and 5 are plain, 1 is unreadable, 2 is a duplicate and 4 is a duplicate in
    // Recently Deleted.
    ImportDialog d = marked(" ed r ");
    EXPECT_EQ(ticks(d), "x..x.x");
    EXPECT_FALSE(d.selectable(1));
    EXPECT_FALSE(d.selectable(2));
    EXPECT_FALSE(d.selectable(4));  // until a choice for Recently Deleted is made
    // Index 9 lies past the six candidates and must answer false.
    EXPECT_FALSE(d.selectable(9));
    // Going from no choice to a choice makes candidate 4 selectable and also ticks it, without a
    // click.
    d.set_on_deleted("restore");
    EXPECT_TRUE(d.selectable(4));
    EXPECT_EQ(ticks(d), "x..xxx");
    d.set_on_deleted("fresh");  // between two choices the ticks stay
    EXPECT_EQ(ticks(d), "x..xxx");
    d.click(4, false);
    EXPECT_EQ(ticks(d), "x..x.x");
    d.click(4, false);  // ticked again by hand, unticked with the choice
    d.set_on_deleted("");
    EXPECT_EQ(ticks(d), "x..x.x");
    // The paths come in candidate order, whatever the order of the clicks was.
    EXPECT_EQ(d.selected_paths(), (std::vector<std::string>{"/card/c0.jpg", "/card/c3.jpg", "/card/c5.jpg"}));
}

TEST(ImportDialogTicks, ClicksAndShiftRanges) {
    struct Row {
        const char* what;
        std::string_view marks;
        std::vector<std::pair<std::size_t, bool>> clicks;  // (index, shift)
        std::string_view ticks;
        // The anchor expected after the clicks, which the next Shift range would start from.
        std::optional<std::size_t> last;
    };
    // The clicked file's new state decides for the whole range. With an error at 5, a click
    // unticks 7; Shift on 2, which is ticked, then unticks 2 to 7 and gives "xx......". Had 2 been
    // unticked first, the same Shift click would tick the range and skip 5: "xxxxx.xx". A click on
    // an unreadable file leaves the anchor where it was.
    const Row rows[] = {
        {"plain click unticks", "    ", {{1, false}}, "x.xx", 1},
        {"an unreadable file ignores clicks", " e  ", {{2, false}, {1, false}}, "x..x", 2},
        {"shift without an anchor is a plain click", "    ", {{2, true}}, "xx.x", 2},
        {"shift on a ticked file unticks the range", "     e  ", {{7, false}, {2, true}}, "xx......", 2},
        {"range ticks from an unticked click",
         "     e  ",
         {{2, false}, {7, false}, {2, true}},
         "xxxxx.xx",
         2},
        {"reverse range", "        ", {{2, false}, {7, false}, {2, true}}, "xxxxxxxx", 2},
        {"forward range", "        ", {{7, false}, {2, false}, {7, true}}, "xxxxxxxx", 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ImportDialog d = marked(r.marks);
        for (const auto& [index, shift] : r.clicks) d.click(index, shift);
        EXPECT_EQ(ticks(d), r.ticks);
        EXPECT_EQ(d.last_clicked, r.last);
    }
    // Shift-click from 2 (ticked) to 7 (not): the selectable ones in between take 7's new state.
    ImportDialog d = marked("     e  ");
    d.uncheck_all();
    // Tick and anchor are written directly, so that the starting state does not depend on what an
    // earlier click does.
    d.checked[2] = true;
    d.last_clicked = 2;
    d.click(7, true);
    EXPECT_EQ(ticks(d), "..xxx.xx");
    ImportDialog back = marked("     e  ");
    back.uncheck_all();
    back.checked[2] = true;
    // The anchor lies above the clicked index here, so the range has to run downwards from 7 to 2.
    back.last_clicked = 7;
    back.click(2, true);  // 2 was ticked: the range is unticked
    EXPECT_EQ(ticks(back), "........");
}

TEST(ImportDialogTicks, CheckAllAndUncheckAllFollowTheRule) {
    ImportDialog d = marked(" edr");
    d.uncheck_all();
    EXPECT_EQ(ticks(d), "....");
    // With no choice for Recently Deleted, the unreadable file and both duplicates are passed
    // over.
    d.check_all();
    EXPECT_EQ(ticks(d), "x...");
    d.set_on_deleted("fresh");
    d.check_all();
    EXPECT_EQ(ticks(d), "x..x");
    d.checked = {true, true, true, true};  // ticks on candidates that cannot be imported are not taken
    // All four are ticked, yet 1 and 2 drop out: the paths are filtered by what is selectable and
    // not by the ticks alone.
    EXPECT_EQ(d.selected_paths(), (std::vector<std::string>{"/card/c0.jpg", "/card/c3.jpg"}));
}

TEST(ImportDialogTypes, LabelsCountsAndChecks) {
    struct Row {
        std::string path;
        std::string format;
        std::string_view type;
    };
    // A format wins over the extension once it is trimmed and upper-cased, and JPEG and TIFF are
    // shortened to JPG and TIF. A blank format falls back to the extension. The dot in
    // "/a.b/noext" belongs to a folder and gives no extension, hence "?".
    const Row rows[] = {
        {"/a/x.jpeg", "", "JPG"},    {"/a/x.tif", "tiff", "TIF"}, {"/a/noext", "", "?"},
        {"/a.b/noext", " ", "?"},    {"/a/x.CR3", "", "CR3"},     {"/a/x.heic", "  heic ", "HEIC"},
        {"/a/x.jpg", "JPEG", "JPG"},
    };
    for (const Row& r : rows) {
        ImportCandidate c;
        c.path = r.path;
        c.format = r.format;
        EXPECT_EQ(file_type(c), r.type) << r.path << " " << r.format;
    }
    std::vector<ImportCandidate> list(5);
    list[0].path = "/a/1.jpg";
    list[1].path = "/a/2.CR3";
    list[2].path = "/a/3";
    list[3].path = "/a/4.jpg";
    list[3].duplicate = "path";
    list[4].path = "/a/5.JPG";
    ImportDialog d = ImportDialog::make(list);
    using Types = std::vector<std::pair<std::string, std::size_t>>;
    // Types are listed in label order. JPG counts 3 because the duplicate at index 3 is included,
    // although it cannot be ticked.
    EXPECT_EQ(d.file_types(), (Types{{"?", 1}, {"CR3", 1}, {"JPG", 3}}));
    d.check_type("JPG", false);
    EXPECT_EQ(ticks(d), ".xx..");
    EXPECT_FALSE(d.type_checked("JPG"));
    d.check_type("JPG", true);  // the duplicate stays unticked
    EXPECT_EQ(ticks(d), "xxx.x");
    // The type counts as checked although its duplicate is unticked; candidates that cannot be
    // selected have no say.
    EXPECT_TRUE(d.type_checked("JPG"));
    EXPECT_TRUE(d.type_checked("?"));

    // Runs of one format among others, blank formats typed by their names between them.
    const Row mixed[] = {
        {"/b/1.jpg", "JPEG", "JPG"}, {"/b/2.jpg", "JPEG", "JPG"}, {"/b/3.cr3", "", "CR3"},
        {"/b/4.jpg", "", "JPG"},     {"/b/5.cr3", "", "CR3"},     {"/b/6.cr3", "CR3", "CR3"},
        {"/b/7.jpg", "JPEG", "JPG"}, {"/b/8", " ", "?"},          {"/b/9.tif", "tiff", "TIF"},
    };
    std::vector<ImportCandidate> runs;
    for (const Row& r : mixed) {
        ImportCandidate c;
        c.path = r.path;
        c.format = r.format;
        runs.push_back(std::move(c));
    }
    ImportDialog m = ImportDialog::make(runs);
    // CR3 stands at 2, 4 and 5, and JPG at 0, 1, 3 and 6; a type's files need not be neighbours to
    // be counted together.
    EXPECT_EQ(m.file_types(), (Types{{"?", 1}, {"CR3", 3}, {"JPG", 4}, {"TIF", 1}}));
    m.check_type("CR3", false);
    EXPECT_EQ(ticks(m), "xx.x..xxx");
    EXPECT_TRUE(m.type_checked("JPG"));
    EXPECT_FALSE(m.type_checked("CR3"));
    m.check_type("JPG", false);
    EXPECT_EQ(ticks(m), ".......xx");
    EXPECT_FALSE(m.type_checked("JPG"));
}

TEST(ImportDialogOptions, KeywordsAndOrganisation) {
    ImportDialog d;
    d.keyword_text = "travel, , Italy , ,travel";
    // The text is split at commas, each part is trimmed and blank parts are dropped. A repeated
    // keyword is kept, in its place.
    EXPECT_EQ(d.keywords(), (std::vector<std::string>{"travel", "Italy", "travel"}));
    d.keyword_text = "";
    EXPECT_TRUE(d.keywords().empty());
    struct Row {
        std::string organize;
        std::string folder_template;
        std::optional<std::string> value;
        std::optional<std::string> error;
    };
    // "Trips" gains a slash, while templates with a placeholder or a slash stay as they are after
    // trimming. A blank custom template gives an error and no value; an empty `organize` gives
    // neither. Other values pass through untrimmed, as " date" shows.
    const Row rows[] = {
        {"custom", "  Trips  ", "Trips/", std::nullopt},
        {"custom", " {date:%Y} ", "{date:%Y}", std::nullopt},
        {"custom", "a/b", "a/b", std::nullopt},
        {"custom", "   ", std::nullopt, "the folder template is empty"},
        {"month", "ignored", "month", std::nullopt},
        {"", "Trips", std::nullopt, std::nullopt},
        {" date", "", " date", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.organize + "|" + r.folder_template);
        // One dialog serves all rows, so both fields are set each time and nothing carries over
        // from the row before.
        d.organize = r.organize;
        d.folder_template = r.folder_template;
        const OrganizeParam p = d.organize_param();
        EXPECT_EQ(p.value, r.value);
        EXPECT_EQ(p.error, r.error);
    }
}

TEST(ImportDialogOptions, EqualityComparesEveryField) {
    const ImportDialog a = marked(" r");
    ImportDialog b = a;
    EXPECT_EQ(a, b);
    b.candidates[1].existing = catalog::PhotoId{3};
    EXPECT_NE(a, b);
    // Starting again from `a` leaves the anchor as the one difference under test.
    b = a;
    // An anchor at index 0 is not the same as no anchor.
    b.last_clicked = 0;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vm::ui::dialogs::import
