// Folder renames and moves on disk: the relinks, the undo step carrying the move, the remembered
// folders following it, every refusal, and the paths that must be normalised first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <engine/commands/folders/browse.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <string>

#include "../files/file_fixture.hpp"
#include "session/browser_state.hpp"

namespace vm::engine {
namespace {

using file_tests::add_photo;
using file_tests::path_of;
using file_tests::Scratch;
namespace fs = std::filesystem;

// Takes the members as copies, because the elements of an initializer list are const and can't be
// moved from.
json::Value obj(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value v = json::Value::object();
    for (const auto& [k, m] : members) v.set(k, m);
    return v;
}

// Can be called on either outcome: a success gives the marker "(succeeded)" instead of reading an
// error that isn't there, so a command that wrongly goes through shows up as a plain text
// mismatch.
std::string error_of(const CommandResult& r) {
    return r ? std::string("(succeeded)") : r.error().to_string();
}

// Restores the working directory a test changes.
struct InFolder {
    // Member initialisers run before the constructor body, so this holds the old folder before the
    // body changes it.
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& p) { fs::current_path(p); }
    // Also runs on the early return of a failed ASSERT, so later tests in the process don't
    // inherit the changed folder.
    ~InFolder() { fs::current_path(before); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
};

// Two photos lie under photos/Trip, one of them a level down, and the third under photos/Trip2,
// whose path begins with the same text without being inside. The session is declared after the
// scratch folder and so is destroyed first. The files are written before add_photo gets their
// paths.
struct Trip {
    Scratch dir;
    Session s;
    std::string trip, a, b, c;
    catalog::PhotoId ia, ib, ic;
    Trip() {
        a = dir.put("photos/Trip/a.jpg", "A");
        b = dir.put("photos/Trip/sub/b.jpg", "B");
        c = dir.put("photos/Trip2/c.jpg", "C");
        trip = (dir.root / "photos/Trip").string();
        ia = add_photo(s, a);
        ib = add_photo(s, b);
        ic = add_photo(s, c);
    }
};

TEST(FolderMove, RenameRelinksTheFolderAndUndoRedoMoveItBackAndForth) {
    Trip t;
    Session& s = t.s;
    const std::string photos = (t.dir.root / "photos").string();
    BrowserState{s}.set_browse(Browse{t.trip + "/sub", false});
    BrowserState{s}.set_library_folder(t.trip);
    catalog::Filter filter = s.filter();
    filter.folder = s.browse()->path;
    // One level deeper than the library folder set above, so the two values stay distinct and a
    // mix-up between them would show.
    filter.library_folder = t.trip + "/sub";
    BrowserState{s}.set_filter(std::move(filter));

    // The trailing slash and the spaces round the name must both be gone from the result, which is
    // photos/Paris.
    auto r = s.execute("folder.rename", obj({{"path", t.trip + "/"}, {"name", "  Paris "}}));
    ASSERT_TRUE(r) << error_of(r);
    const std::string paris = photos + "/Paris";
    EXPECT_EQ(r->find("path")->as_string(), paris);
    EXPECT_EQ(r->find("relinked")->as_u64(), 2U);
    EXPECT_EQ(path_of(s, t.ia), paris + "/a.jpg");
    EXPECT_EQ(path_of(s, t.ib), paris + "/sub/b.jpg");
    EXPECT_EQ(path_of(s, t.ic), t.c);  // only a text prefix in common
    EXPECT_TRUE(fs::is_regular_file(paris + "/sub/b.jpg"));
    EXPECT_FALSE(fs::exists(t.trip));
    // Two relinked photos and the rename on disk share a single step, so one undo takes back the
    // whole change.
    ASSERT_EQ(s.undo().size(), 1U);
    EXPECT_EQ(s.undo().back().label, "Rename Folder to “Paris”");
    EXPECT_EQ(s.browse()->path, paris + "/sub");
    EXPECT_EQ(s.filter().folder, paris + "/sub");
    EXPECT_EQ(s.library_folder(), paris);
    EXPECT_EQ(s.filter().library_folder, paris + "/sub");

    ASSERT_TRUE(s.undo_step());
    EXPECT_TRUE(fs::is_regular_file(t.b));
    EXPECT_FALSE(fs::exists(paris));
    EXPECT_EQ(path_of(s, t.ib), t.b);
    EXPECT_EQ(s.browse()->path, t.trip + "/sub");
    EXPECT_EQ(s.library_folder(), t.trip);

    ASSERT_TRUE(s.redo_step());
    EXPECT_TRUE(fs::is_regular_file(paris + "/a.jpg"));
    EXPECT_EQ(path_of(s, t.ia), paris + "/a.jpg");
    EXPECT_EQ(s.filter().folder, paris + "/sub");

    // The old name taken meanwhile: undo is refused and the step stays.
    fs::create_directory(t.trip);
    auto refused = s.undo_step();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "can't move the folder back: " + t.trip + " already exists");
    EXPECT_EQ(s.undo().size(), 1U);
    EXPECT_EQ(path_of(s, t.ia), paris + "/a.jpg");
    EXPECT_TRUE(fs::is_regular_file(paris + "/a.jpg"));
}

// `into` doesn't exist beforehand, nor does its parent. The folder keeps its own name below it, so
// Trip ends up as new/deeper/Trip.
TEST(FolderMove, MoveMakesTheDestinationAndAFolderWithoutPhotosIsStillOneStep) {
    Trip t;
    Session& s = t.s;
    const std::string into = (t.dir.root / "new/deeper").string();
    auto r = s.execute("folder.move", obj({{"path", t.trip}, {"into", into}}));
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->find("path")->as_string(), into + "/Trip");
    EXPECT_EQ(r->find("relinked")->as_u64(), 2U);
    EXPECT_EQ(s.undo().back().label, "Move Folder “Trip”");
    EXPECT_EQ(path_of(s, t.ib), into + "/Trip/sub/b.jpg");

    fs::create_directories(t.dir.root / "empty");
    auto e = s.execute("folder.move", obj({{"path", (t.dir.root / "empty").string()}, {"into", into}}));
    ASSERT_TRUE(e) << error_of(e);
    // With no photo to relink the catalog's paths don't change, yet the step is needed because the
    // move on disk must be undoable.
    EXPECT_EQ(e->find("relinked")->as_u64(), 0U);
    EXPECT_EQ(s.undo().size(), 2U);
    // Steps come off last in, first out: the empty folder goes back first, then Trip.
    ASSERT_TRUE(s.undo_step());
    ASSERT_TRUE(s.undo_step());
    EXPECT_TRUE(fs::is_directory(t.dir.root / "empty"));
    EXPECT_TRUE(fs::is_regular_file(t.a));
    EXPECT_EQ(path_of(s, t.ia), t.a);
}

TEST(FolderMove, RefusalsChangeNothing) {
    Trip t;
    Session& s = t.s;
    const fs::path lib = t.dir.root / "Lib.vmlx";
    ASSERT_TRUE(s.open_library(lib));
    // Added after the library is opened, so the catalog under test has a photo inside Trip that a
    // half-done move would relink.
    t.ia = add_photo(s, t.a);
    // A second name for the library folder. Its own text says nothing of Lib.vmlx, so the rows
    // using it pass only if the link is followed to its target.
    fs::create_directory_symlink(lib, t.dir.root / "link");
    const std::string root = t.dir.root.string();
    const std::string photos = root + "/photos";
    struct Case {
        const char* command;
        json::Value params;
        std::string error;
    };
    const std::string rn = "invalid parameters for `folder.rename`: ";
    const std::string mv = "invalid parameters for `folder.move`: ";
    // The rows cover both ends of a move. A source is refused when it is the library, lies in it,
    // contains it (root) or reaches it through a link; a destination is refused when it is the
    // library, lies in it or links to it. Dots in the middle are resolved first, so
    // photos/Trip2/../../Lib.vmlx counts as the library, while photos/.. is a bad path. A blank or
    // missing name, `.`, `..` and either kind of slash share one message.
    const Case cases[] = {
        {"folder.rename", obj({{"name", "x"}}), rn + "missing path"},
        {"folder.rename", obj({{"path", 3}, {"name", "x"}}), rn + "missing path"},
        {"folder.rename", obj({{"path", t.trip}}), rn + "give a folder name (no slashes)"},
        {"folder.rename", obj({{"path", t.trip}, {"name", "a/b"}}), rn + "give a folder name (no slashes)"},
        {"folder.rename", obj({{"path", t.trip}, {"name", "a\\b"}}), rn + "give a folder name (no slashes)"},
        {"folder.rename", obj({{"path", t.trip}, {"name", "."}}), rn + "give a folder name (no slashes)"},
        {"folder.rename", obj({{"path", t.trip}, {"name", ".."}}), rn + "give a folder name (no slashes)"},
        {"folder.rename", obj({{"path", t.trip}, {"name", "  "}}), rn + "give a folder name (no slashes)"},
        {"folder.rename", obj({{"path", photos + "/None"}, {"name", "x"}}),
         rn + photos + "/None is not a folder"},
        {"folder.rename", obj({{"path", t.trip}, {"name", "Trip2"}}), rn + photos + "/Trip2 already exists"},
        {"folder.rename", obj({{"path", t.trip}, {"name", "Trip"}}), rn + t.trip + " already exists"},
        {"folder.move", obj({{"path", t.trip}}), mv + "missing into"},
        {"folder.move", obj({{"path", photos + "/.."}, {"into", root}}), mv + "bad path"},
        {"folder.move", obj({{"path", t.trip}, {"into", t.trip + "/sub"}}),
         mv + "a folder can't move into itself"},
        {"folder.move", obj({{"path", root}, {"into", photos}}),
         mv + "the library's own folders can't be moved here"},
        {"folder.move", obj({{"path", lib.string()}, {"into", photos}}),
         mv + "the library's own folders can't be moved here"},
        {"folder.move", obj({{"path", (lib / "thumbs").string()}, {"into", photos}}),
         mv + "the library's own folders can't be moved here"},
        {"folder.move", obj({{"path", root + "/link"}, {"into", photos}}),
         mv + "the library's own folders can't be moved here"},
        {"folder.move", obj({{"path", photos + "/Trip2/../../Lib.vmlx"}, {"into", photos}}),
         mv + "the library's own folders can't be moved here"},
        // Nothing moves into the library folder, as nothing is written there: a folder of photos named
        // like one of the library's own would join it.
        {"folder.move", obj({{"path", t.trip + "/sub"}, {"into", lib.string()}}),
         mv + lib.string() + "/sub is inside the library folder"},
        {"folder.move", obj({{"path", t.trip + "/sub"}, {"into", (lib / "thumbs").string()}}),
         mv + (lib / "thumbs").string() + "/sub is inside the library folder"},
        {"folder.move", obj({{"path", t.trip + "/sub"}, {"into", root + "/link"}}),
         mv + root + "/link/sub is inside the library folder"},
    };
    // The rows hold only text, so the folder they name can be made here, as long as it exists
    // before the loop runs.
    fs::create_directories(lib / "thumbs");
    // Taken once and compared after every row, so a row that changes the catalog makes the
    // following ones fail too: the first failure is the one to read.
    const std::string before = s.catalog().to_snapshot();
    for (const Case& c : cases) {
        auto r = s.execute(c.command, c.params);
        EXPECT_EQ(error_of(r), c.error) << c.command << " " << json::to_string(c.params);
        EXPECT_EQ(s.catalog().to_snapshot(), before);
        EXPECT_TRUE(s.undo().empty());
    }
    EXPECT_TRUE(fs::is_regular_file(t.b));
    EXPECT_TRUE(fs::is_directory(lib));
}

TEST(FolderMove, RelativeAndDottedPathsRelinkTheirPhotos) {
    Trip t;
    Session& s = t.s;
    // Declared after the Trip, so the working directory is put back before the scratch folder
    // object is destroyed.
    InFolder here(t.dir.root / "photos" / "Trip2");
    // From photos/Trip2 this goes up to photos, into Trip2, up again and into Trip. The relink
    // count of 2 shows that photos are matched by the resolved path, not by the text given.
    auto r = s.execute("folder.rename", obj({{"path", "./../Trip2/../Trip/."}, {"name", "Paris"}}));
    ASSERT_TRUE(r) << error_of(r);
    const std::string paris = (t.dir.root / "photos/Paris").string();
    EXPECT_EQ(r->find("path")->as_string(), paris);
    EXPECT_EQ(r->find("relinked")->as_u64(), 2U);
    EXPECT_EQ(path_of(s, t.ib), paris + "/sub/b.jpg");
    // Here `.` is Trip2, so Paris lands in Trip2/Paris, and the step is labelled with the folder's
    // name rather than the path as typed.
    auto m = s.execute("folder.move", obj({{"path", "../Paris"}, {"into", "."}}));
    ASSERT_TRUE(m) << error_of(m);
    EXPECT_EQ(path_of(s, t.ia), t.dir.root.string() + "/photos/Trip2/Paris/a.jpg");
    EXPECT_EQ(s.undo().back().label, "Move Folder “Paris”");
}

TEST(FolderMove, LetterCaseRenamesGoThroughATemporaryNameAndNeverReplace) {
    Trip t;
    Session& s = t.s;
    auto r = s.execute("folder.rename", obj({{"path", t.trip}, {"name", "TRIP"}}));
    ASSERT_TRUE(r) << error_of(r);
    const std::string upper = (t.dir.root / "photos/TRIP").string();
    EXPECT_TRUE(fs::is_regular_file(upper + "/a.jpg"));
    EXPECT_EQ(path_of(s, t.ia), upper + "/a.jpg");
    // The temporary name sits beside the folder and carries the process id; none may be left
    // behind after a success.
    EXPECT_FALSE(fs::exists(t.dir.root / "photos" / fmt::format(".vm-rename-{}", ::getpid())));

    // On a file system that tells case apart, "Trip" may be another folder: it is never replaced, even
    // when empty, and the folder stays where it was.
    fs::create_directory(t.trip);
    // Calls the disk function directly, so the refusal tested is its own and not the command's
    // check for an existing name.
    auto back = cmd::browse::rename_folder_on_disk(upper, t.trip);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error(), upper + " → " + t.trip + ": File exists");
    EXPECT_TRUE(fs::is_regular_file(upper + "/a.jpg"));
    EXPECT_TRUE(fs::is_empty(t.trip));

    // The temporary name taken.
    const fs::path temp = t.dir.root / "photos" / fmt::format(".vm-rename-{}", ::getpid());
    fs::create_directory(temp);
    // tRIP differs from TRIP only in case, so the rename goes by way of the temporary name, which
    // the test has just taken. It must stop there rather than use the folder it finds.
    auto taken = cmd::browse::rename_folder_on_disk(upper, (t.dir.root / "photos/tRIP").string());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), temp.string() + " already exists");
}

// Works on plain strings, without a session. /a/Trip2 shares the text but lies beside the moved
// folder, and /a contains it; both must stay, so a match has to end at a separator or at the end
// of the path.
TEST(FolderMove, RememberedFoldersFollowOnlyWhatLiesInside) {
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"/a/Trip", "/b/Paris"},
        {"/a/Trip/x/y", "/b/Paris/x/y"},
        {"/a/Trip2", "/a/Trip2"},
        {"/a", "/a"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> key = c.key;
        cmd::browse::follow_library_folder(key, "/a/Trip", "/b/Paris");
        EXPECT_EQ(key, c.after) << c.key.value_or("(none)");
    }
}

// The view follows a moved folder where it lies inside it, each part on its own: the browsed folder (and
// the filter's folder, which becomes the browsed one), the library folder shown and the filter's library
// folder.
TEST(FolderMove, TheViewFollowsAMovedFolderWhereItLiesInside) {
    using Path = std::optional<std::string>;
    // The first three paths are set before the move and the last four are expected after it; an
    // empty one means that part is not set.
    struct Case {
        const char* what;
        Path browsed, library_folder, filtered;
        Path browsed_after, folder_after, library_folder_after, filtered_after;
    };
    const std::string other = "/c/Other";  // the filter's folder before the move
    // In the first row the filter's folder goes from /c/Other to /b/Paris/x, since it takes the
    // browsed path when that one moves. In the second the browsed folder stays, and so does
    // /c/Other.
    const Case cases[] = {
        {"browsed inside", "/a/Trip/x", {}, {}, "/b/Paris/x", "/b/Paris/x", {}, {}},
        {"browsed beside", "/a/Trip2", {}, {}, "/a/Trip2", other, {}, {}},
        {"library folder moved", {}, "/a/Trip", "/a", {}, other, "/b/Paris", "/a"},
        {"filter's library folder moved", {}, "/a/Trip2", "/a/Trip/y", {}, other, "/a/Trip2", "/b/Paris/y"},
    };
    for (const Case& c : cases) {
        Session s;
        if (c.browsed) BrowserState{s}.set_browse(Browse{*c.browsed, false});
        BrowserState{s}.set_library_folder(c.library_folder);
        catalog::Filter filter;
        filter.folder = other;
        filter.library_folder = c.filtered;
        BrowserState{s}.set_filter(filter);
        cmd::browse::follow_folder(s, "/a/Trip", "/b/Paris");
        EXPECT_EQ(s.browse() ? Path(s.browse()->path) : Path(), c.browsed_after) << c.what;
        EXPECT_EQ(s.filter().folder, c.folder_after) << c.what;
        EXPECT_EQ(s.library_folder(), c.library_folder_after) << c.what;
        EXPECT_EQ(s.filter().library_folder, c.filtered_after) << c.what;
    }
}

}  // namespace
}  // namespace vm::engine
