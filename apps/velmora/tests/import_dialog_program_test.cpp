// The import dialog driven over the control channel as a user drives it: ticks by clicks and Shift
// ranges, the file-type buttons, Check All and Uncheck All, the option rows and the confirm button, then
// the library and the files checked; a move that restores a photo from Recently Deleted; the dialog on
// a folder of awkward files, pictured for a look; the cells' thumbnails in a screenshot; the frames a scan
// and a run draw while they are watched. Without a window, and in the run under Xvfb (VM_TEST_WINDOW=1) with
// one.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <engine/import/options.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <ui/kit/png_read.hpp>
#include <utility>
#include <vector>

#include "answering_zenity.hpp"
#include "one_core.hpp"
#include "shell_command.hpp"
#include "ui_remote.hpp"

namespace vm::app::import_dialog_program_test {
namespace import_dialog_program_test {

namespace fs = std::filesystem;
using testing::at;

constexpr const char* kJpeg = "jpeg/exiftool_XMP.jpg";
constexpr const char* kDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256(const fs::path& file) {
    const testing::ShellRun run = testing::shell(fmt::format("sha256sum '{}'", file.string()), false);
    return run.out.substr(0, run.out.find(' '));
}

// The regular files under `folder`, by their path relative to it.
std::vector<std::string> files_under(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The digest of each file, in order ("" for one sha256sum did not read): one sha256sum for a hundred
// files, where a shell and a sha256sum per file cost more than the import they check on a large card.
std::vector<std::string> sha256_each(const std::vector<fs::path>& files) {
    constexpr std::size_t kPerRun = 100;
    constexpr std::size_t kDigest = 64;
    std::map<std::string, std::string> by_path;
    for (std::size_t first = 0; first < files.size(); first += kPerRun) {
        std::string cmd = "sha256sum --";
        for (std::size_t i = first; i < std::min(files.size(), first + kPerRun); ++i)
            cmd += fmt::format(" '{}'", files[i].string());
        const std::string out = testing::shell(cmd, false).out;
        // Each line: the digest, two spaces, the path as given.
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = std::min(out.find('\n', at), out.size());
            if (end - at > kDigest + 2)
                by_path[out.substr(at + kDigest + 2, end - at - kDigest - 2)] = out.substr(at, kDigest);
            at = end + 1;
        }
    }
    std::vector<std::string> sums;
    for (const auto& f : files) sums.push_back(by_path[f.string()]);
    return sums;
}

// The digest of each file under `folder`, by its path relative to it.
std::map<std::string, std::string> sums_under(const fs::path& folder) {
    const std::vector<std::string> names = files_under(folder);
    std::vector<fs::path> paths;
    for (const auto& name : names) paths.push_back(folder / name);
    const std::vector<std::string> sums = sha256_each(paths);
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i) out[names[i]] = sums[i];
    return out;
}

// A library and a card of distinct photos: each a sample with its own trailer after the image.
struct CardLibrary : testing::DrivenLibrary {
    fs::path card = home.path / "card";

    // `jpegs` JPEGs IMG_0000.jpg… and `dngs` DNGs RAW_0000.dng…; false when a sample is missing.
    bool fill(std::size_t jpegs, std::size_t dngs) {
        fs::create_directories(card);
        for (const auto& [sample, count, pattern] :
             {std::tuple{kJpeg, jpegs, "IMG_{:04}.jpg"}, std::tuple{kDng, dngs, "RAW_{:04}.dng"}}) {
            const fs::path from = testing::sample_dir() / sample;
            if (!fs::exists(from)) return false;
            const std::string bytes = bytes_of(from);
            for (std::size_t i = 0; i < count; ++i)
                std::ofstream(card / fmt::format(fmt::runtime(pattern), i), std::ios::binary)
                    << bytes << fmt::format("trailer {} {}", pattern, i);
        }
        return true;
    }
    fs::path originals() const { return dir / "Originals"; }
};

struct DialogRemote : testing::UiRemote {
    using UiRemote::UiRemote;

    // The whole reply of an engine or interface command.
    json::Value run(std::string_view name, std::string_view params = "{}") {
        return call("command", fmt::format(R"({{"command":"{}","params":{}}})", name, params));
    }
    // Scans `folder` with "file.addFolder"; whether the dialog opened on it.
    bool open_dialog(const fs::path& folder) {
        const json::Value r = run("file.addFolder", fmt::format(R"({{"path":"{}"}})", folder.string()));
        EXPECT_EQ(at(r, {"result", "scanning"}), json::Value(true)) << json::to_string(r);
        return wait_for("button:dialogOk").has_value();
    }
    // The confirm button's label as the last frame reported it ("Import 3 Photos"), or empty.
    std::string confirm_label() {
        const json::Value nodes = at(ok("ui.inspect"), {"accessNodes"});
        if (!nodes.is_array()) return {};
        for (const auto& n : nodes.as_array()) {
            const json::Value label = at(n, {"label"});
            if (!label.is_string()) continue;
            const std::string& text = label.as_string();
            for (const std::string_view verb : {"Import ", "Move "})
                if (text.starts_with(verb) && text.size() > verb.size() &&
                    std::isdigit(static_cast<unsigned char>(text[verb.size()])) != 0)
                    return text;
        }
        return {};
    }
    // The label once it reads `want` (clicks act over the next frames); the last one read.
    std::string label_becomes(std::string_view want) {
        return until([&] { return confirm_label(); }, [&](const std::string& l) { return l == want; });
    }
    void shift_click(std::string_view name) {
        ASSERT_TRUE(wait_for(name)) << name;
        ok("ui.clickWidget", fmt::format(R"({{"id":"{}","shift":true}})", name));
    }
    void type(std::string_view text) {
        json::Value p = json::Value::object();
        p.set("text", std::string(text));
        ok("ui.text", json::to_string(p));
        settle(3);
    }
    void key(std::string_view name) {
        ok("ui.key", fmt::format(R"({{"key":"{}"}})", name));
        settle(3);
    }
    // Whether the widget `name` leaves the screen within a few seconds.
    bool gone(std::string_view name) {
        return !until([&] { return rect_of(name).has_value(); }, [](bool shown) { return !shown; });
    }
    // Confirms the dialog with its button and waits until the dialog has gone (its import then exists);
    // whether it went.
    bool confirm() {
        settle(3);
        click("button:dialogOk");
        return !until([&] { return rect_of("button:dialogOk").has_value(); },
                      [](bool shown) { return !shown; });
    }
    // Waits until no scan and no import is under way; whether that came.
    bool idle() {
        const json::Value last = inspect_until(
            [](const json::Value& v) { return at(v, {"import"}).is_null() && at(v, {"scan"}).is_null(); },
            testing::kUiPolls * 4);
        return at(last, {"import"}).is_null() && at(last, {"scan"}).is_null();
    }
    json::Value photos() { return at(command("catalog.query", R"({"limit":1000})"), {"photos"}); }
    // The number of photos in the view.
    std::uint64_t shown() {
        const json::Value total = at(command("catalog.query", R"({"limit":1})"), {"total"});
        return total.kind() == json::Kind::U64 ? total.as_u64() : 0;
    }
    // Looks at the window every `gap` while its "ui.inspect" shows `key` (the run's "import", the
    // scan's "scan"): the time between the first and the last look that saw it and the frames drawn in
    // it; none when no look saw it. Looks before `key` first shows, for up to `until_shown`, are not
    // counted (the work that a click starts shows from one of the next frames on).
    struct Watched {
        double ms = 0.0;
        double frames = 0.0;
    };
    std::optional<Watched> watch_while(std::string_view key, std::chrono::milliseconds gap,
                                       std::chrono::milliseconds until_shown = {}) {
        using Clock = std::chrono::steady_clock;
        std::optional<std::pair<Clock::time_point, std::uint64_t>> first, last;
        const auto limit = Clock::now() + std::chrono::minutes(2);
        const auto shown_by = Clock::now() + until_shown;
        while (Clock::now() < limit) {
            const json::Value v = ok("ui.inspect");
            if (at(v, {key}).is_null()) {
                if (first || Clock::now() >= shown_by) break;
                std::this_thread::sleep_for(gap);
                continue;
            }
            const json::Value drawn = at(v, {"perf", "framesDrawn"});
            if (drawn.kind() != json::Kind::U64) {
                ADD_FAILURE() << json::to_string(at(v, {"perf"}));
                return std::nullopt;
            }
            last.emplace(Clock::now(), drawn.as_u64());
            if (!first) first = last;
            std::this_thread::sleep_for(gap);
        }
        if (!first) return std::nullopt;
        return Watched{std::chrono::duration<double, std::milli>(last->first - first->first).count(),
                       static_cast<double>(last->second - first->second)};
    }
    // Confirms the dialog with its button and watches the run it starts from the frames right after the
    // click (see watch_while): a short run may be over before the dialog is seen gone.
    std::optional<Watched> confirm_and_watch(std::chrono::milliseconds gap) {
        constexpr auto kRunShowsWithin = std::chrono::seconds(10);
        settle(3);
        click("button:dialogOk");
        return watch_while("import", gap, kRunShowsWithin);
    }
};

// The file names of the photos of a "catalog.query" list, sorted.
std::vector<std::string> names_of(const json::Value& photos) {
    std::vector<std::string> out;
    if (photos.is_array())
        for (const auto& p : photos.as_array()) out.push_back(at(p, {"fileName"}).as_string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ImportDialogProgram, TicksTypesAndEveryCopyChoiceReachTheLibrary) {
    CardLibrary lib;
    if (!lib.fill(10, 1)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const std::map<std::string, std::string> sums = sums_under(lib.card);
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.open_dialog(lib.card));
    EXPECT_EQ(r.label_becomes("Import 11 Photos"), "Import 11 Photos");

    // Ticks: a plain click, a Shift range forwards from it, Uncheck All and Check All, the type buttons.
    r.click("import:1");
    EXPECT_EQ(r.label_becomes("Import 10 Photos"), "Import 10 Photos");
    r.shift_click("import:4");  // 4 was ticked: 1 to 4 unticked
    EXPECT_EQ(r.label_becomes("Import 7 Photos"), "Import 7 Photos");
    r.click("button:importNone");
    EXPECT_EQ(r.label_becomes("Import 0 Photos"), "Import 0 Photos");
    r.click("button:importAll");
    EXPECT_EQ(r.label_becomes("Import 11 Photos"), "Import 11 Photos");
    r.click("button:importType:JPG");  // the JPEGs unticked, the DNG left
    EXPECT_EQ(r.label_becomes("Import 1 Photo"), "Import 1 Photo");
    r.click("button:importType:JPG");
    EXPECT_EQ(r.label_becomes("Import 11 Photos"), "Import 11 Photos");
    // A Shift range backwards: 0 and 9 unticked by hand, then 7 and 8 from 9.
    r.click("import:0");
    r.click("import:9");
    EXPECT_EQ(r.label_becomes("Import 9 Photos"), "Import 9 Photos");
    r.shift_click("import:7");
    EXPECT_EQ(r.label_becomes("Import 7 Photos"), "Import 7 Photos");

    // Copy into the library, by a custom folder template with a tag put in at the cursor, renamed, into a
    // new album, with a develop preset and keywords.
    r.click("button:importCopy");
    r.click("combo:importOrganize");
    r.click("button:importOrganize-custom");
    r.click("field:importFolderTemplate");
    r.key("Home");
    r.type("Trips/");
    r.click("button:importFoldersTags");
    r.click("button:importFoldersTag-6");  // {folder}, behind "Trips/"
    // The field takes the keyboard back two frames after the click (the frames of the click, then those
    // of the control requests that look at it).
    r.settle(8);
    r.type("/");  // the field has the keyboard again, its cursor behind the tag
    EXPECT_TRUE(r.rect_of("button:importFoldersTag-4"));  // the help stays open
    r.shot(lib, "import-dialog-tags");
    r.click("button:importFoldersTags");  // the help closed again: the rows below come back into view
    EXPECT_TRUE(r.gone("button:importFoldersTag-4"));
    r.click("field:importRename");
    r.type("trip_{seq:3}");
    r.click("combo:importAlbum");
    r.click("button:importAlbum-1");  // "New album…": "Imported Photos"
    ASSERT_TRUE(r.wait_for("field:importAlbumName"));
    r.click("combo:importPreset");
    r.click("button:importPreset-1");  // the first preset of the list
    r.click("field:importKeywords");
    r.type("travel, , Italy , ,travel");
    r.shot(lib, "import-dialog-copy");
    EXPECT_EQ(r.confirm_label(), "Import 7 Photos");
    ASSERT_TRUE(r.confirm());
    ASSERT_TRUE(r.idle());

    // The library: the seven photos renamed in order, with the keywords and the preset.
    const json::Value photos = r.photos();
    EXPECT_EQ(names_of(photos),
              (std::vector<std::string>{"trip_001.jpg", "trip_002.jpg", "trip_003.jpg", "trip_004.jpg",
                                        "trip_005.jpg", "trip_006.jpg", "trip_007.dng"}));
    for (const auto& p : photos.as_array()) {
        const std::string keywords = json::to_string(at(p, {"keywords"}));
        EXPECT_NE(keywords.find("\"travel\""), std::string::npos) << keywords;
        EXPECT_NE(keywords.find("\"Italy\""), std::string::npos) << keywords;
        EXPECT_EQ(at(p, {"edited"}), json::Value(true)) << json::to_string(p);
    }
    // The files: Trips/card/<year>/<day>/trip_00n, each a copy of its original, the originals unchanged.
    const std::vector<std::string> copies = files_under(lib.originals());
    ASSERT_EQ(copies.size(), 7u) << testing::shell(fmt::format("ls -R '{}'", lib.originals().string())).out;
    const std::vector<std::string> kept{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg",
                                        "IMG_0005.jpg", "IMG_0006.jpg", "RAW_0000.dng"};
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const fs::path copy(copies[i]);
        SCOPED_TRACE(copies[i]);
        EXPECT_EQ(copy.filename().string(),
                  fmt::format("trip_{:03}{}", i + 1, fs::path(kept[i]).extension().string()));
        const fs::path day = copy.parent_path();
        EXPECT_EQ(day.parent_path().parent_path(), fs::path("Trips") / "card");
        EXPECT_EQ(day.filename().string().size(), 8u);
        EXPECT_TRUE(day.filename().string().starts_with(day.parent_path().filename().string()));
        EXPECT_EQ(sha256(lib.originals() / copy), sums.at(kept[i]));
    }
    for (const auto& [name, sum] : sums) EXPECT_EQ(sha256(lib.card / name), sum) << name;

    // One undo takes the run back.
    EXPECT_EQ(at(r.command("edit.undo"), {"undone"}), json::Value("Add 7 Photos"));
    EXPECT_EQ(r.photos().as_array().size(), 0u);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    // The album made at the start is there, empty again after the undo.
    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    EXPECT_TRUE(std::any_of(s.catalog().albums.begin(), s.catalog().albums.end(),
                            [](const auto& a) { return a.second.name == "Imported Photos"; }));
}

// A card whose first photo is already in the library, deleted: a copy of IMG_0000.jpg elsewhere was
// added, then moved to Recently Deleted (photo 1).
void put_first_in_recently_deleted(CardLibrary& lib) {
    const fs::path old = lib.home.path / "old" / "IMG_0000.jpg";
    fs::create_directories(old.parent_path());
    fs::copy_file(lib.card / "IMG_0000.jpg", old);
    EXPECT_EQ(lib.drive(fmt::format(R"({{"step":"addFiles","paths":["{}"]}})", old.string()) + "\n" +
                        R"({"step":"select","ids":[1],"active":1})" + "\n" +
                        R"({"command":"photo.delete","params":{"ids":[1]}})" + "\n"),
              "{\"ok\":[1]}\n{\"ok\":null}\n{\"ok\":{\"changed\":1}}\n");
}

TEST(ImportDialogProgram, AMoveIntoAChosenFolderRestoresThePhotoInRecentlyDeleted) {
    CardLibrary lib;
    if (!lib.fill(4, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    put_first_in_recently_deleted(lib);
    const std::map<std::string, std::string> sums = sums_under(lib.card);
    // The folder chooser answers with a folder outside the library.
    const testing::AnsweringZenity zenity(lib.home.path);
    const fs::path chosen = lib.home.path / "chosen";
    fs::create_directories(chosen);
    zenity.answer(chosen.string());
    lib.env.push_back("PATH=" + zenity.bin.string() + ":/usr/bin:/bin");
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.open_dialog(lib.card));
    // The file of the deleted photo starts unticked and cannot be ticked until a choice is made.
    EXPECT_EQ(r.label_becomes("Import 3 Photos"), "Import 3 Photos");
    r.click("import:0");
    r.click("button:importMove");
    EXPECT_EQ(r.label_becomes("Move 3 Photos"), "Move 3 Photos");
    r.click("combo:importOnDeleted");
    r.click("button:importOnDeleted-restore");
    EXPECT_EQ(r.label_becomes("Move 4 Photos"), "Move 4 Photos");
    r.click("combo:importOrganize");
    r.click("button:importOrganize-flat");
    r.click("button:importDest");
    ASSERT_TRUE(r.wait_for("button:importDestReset"));  // a destination is set
    r.shot(lib, "import-dialog-move");
    ASSERT_TRUE(r.confirm());
    ASSERT_TRUE(r.idle());
    // Four photos in the view: the deleted one back, three new ones.
    EXPECT_EQ(names_of(r.photos()),
              (std::vector<std::string>{"IMG_0000.jpg", "IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}));
    // The three new files left the card for the chosen folder, whole; the restored photo's file is the
    // one it had, and the card's copy of it stays.
    EXPECT_FALSE(fs::exists(lib.originals()));
    EXPECT_EQ(files_under(chosen),
              (std::vector<std::string>{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"}));
    for (const auto& [name, sum] : sums) {
        SCOPED_TRACE(name);
        const bool moved = name != "IMG_0000.jpg";
        EXPECT_EQ(fs::exists(lib.card / name), !moved);
        EXPECT_EQ(sha256((moved ? chosen : lib.card) / name), sum);
    }
    EXPECT_EQ(at(r.command("edit.undo"), {"undone"}), json::Value("Add 3 Photos, restore 1"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The same card imported by "library.import" and by the dialog, one photo new and one back from
// Recently Deleted: both runs end in one undo step that names both, and undoing either puts the
// library back as it was.
TEST(ImportDialogProgram, TheCommandAndTheDialogEndARestoringImportAlike) {
    CardLibrary lib;
    if (!lib.fill(2, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    put_first_in_recently_deleted(lib);
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    const json::Value params = [&] {
        json::Value p = json::Value::object();
        json::Value paths = json::Value::array();
        paths.push_back(lib.card.string());
        p.set("paths", std::move(paths));
        p.set("onDeleted", "restore");
        return p;
    }();
    const json::Value by_command = r.command("library.import", json::to_string(params));
    EXPECT_EQ(json::to_string(at(by_command, {"restored"})), "[1]") << json::to_string(by_command);
    EXPECT_EQ(json::to_string(at(r.command("edit.undo"), {"undone"})), R"("Add 1 Photo, restore 1")");
    EXPECT_EQ(r.shown(), 0u);  // photo 1 in Recently Deleted again, the new photo gone

    ASSERT_TRUE(r.open_dialog(lib.card));
    EXPECT_EQ(r.label_becomes("Import 1 Photo"), "Import 1 Photo");
    r.click("combo:importOnDeleted");
    r.click("button:importOnDeleted-restore");
    EXPECT_EQ(r.label_becomes("Import 2 Photos"), "Import 2 Photos");
    ASSERT_TRUE(r.confirm());
    ASSERT_TRUE(r.idle());
    EXPECT_EQ(names_of(r.photos()), (std::vector<std::string>{"IMG_0000.jpg", "IMG_0001.jpg"}));
    EXPECT_EQ(json::to_string(at(r.command("edit.undo"), {"undone"})), R"("Add 1 Photo, restore 1")");
    EXPECT_EQ(r.shown(), 0u);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The dialog on a folder of awkward files: a photo in Recently Deleted, one the library holds at its
// path, one it holds elsewhere, a renamed copy, a sidecar, a dangling link, a FIFO named like a photo,
// a name that is not UTF-8 and a file that is no photo. It opens, shows 7 columns, draws its copy rows
// with both tag helps and the example line, and imports what can be imported.
TEST(ImportDialogProgram, AFolderOfAwkwardFilesOpensAndImportsWhatItCan) {
    CardLibrary lib;
    if (!lib.fill(5, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    put_first_in_recently_deleted(lib);
    const fs::path elsewhere = lib.home.path / "old" / "other.jpg";
    fs::copy_file(lib.card / "IMG_0002.jpg", elsewhere);
    EXPECT_EQ(lib.drive(fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})",
                                    (lib.card / "IMG_0001.jpg").string(), elsewhere.string()) +
                        "\n"),
              "{\"ok\":[2,3]}\n");
    fs::copy_file(lib.card / "IMG_0003.jpg", lib.card / "IMG_0003 copy.jpg");
    std::ofstream(lib.card / "IMG_0003.xmp") << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    fs::create_symlink(lib.card / "gone.jpg", lib.card / "link.jpg");
    ASSERT_EQ(::mkfifo((lib.card / "x.jpg").c_str(), 0600), 0);
    std::ofstream(lib.card / "caf\xe9.jpg", std::ios::binary)
        << bytes_of(lib.card / "IMG_0004.jpg") << "latin-1";
    std::ofstream(lib.card / "broken.jpg") << "not a photo at all";
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.open_dialog(lib.card));
    const std::string label = r.label_becomes("Import 3 Photos");
    EXPECT_EQ(label, "Import 3 Photos");
    // Seven columns: the eighth cell starts the second row.
    const auto first = r.wait_for("import:0");
    const auto seventh = r.rect_of("import:6");
    const auto eighth = r.rect_of("import:7");
    ASSERT_TRUE(first && seventh && eighth);
    EXPECT_GT((*seventh)[0], (*first)[0]);
    EXPECT_EQ((*eighth)[0], (*first)[0]);
    EXPECT_GT((*eighth)[1], (*first)[1]);
    r.shot(lib, "import-dialog-awkward");
    r.click("button:importCopy");
    r.click("combo:importOrganize");
    r.click("button:importOrganize-custom");
    r.click("button:importFoldersTags");
    ASSERT_TRUE(r.wait_for("button:importFoldersTag-4"));
    r.shot(lib, "import-dialog-awkward-folder-tags");
    r.click("button:importFoldersTags");
    ASSERT_TRUE(r.gone("button:importFoldersTag-4"));  // the rows below have moved up
    r.click("button:importRenameTags");
    ASSERT_TRUE(r.wait_for("button:importRenameTag-4"));
    ASSERT_TRUE(r.wait_for("label:importExample"));
    r.shot(lib, "import-dialog-awkward-rename-tags");
    r.click("button:importRenameTags");
    EXPECT_TRUE(r.gone("button:importRenameTag-4"));
    r.click("button:importAdd");
    r.settle(3);
    ASSERT_TRUE(r.confirm());
    ASSERT_TRUE(r.idle());
    // The two new photos with UTF-8 names joined the two the library shows (the third is in Recently
    // Deleted). The file whose name is not UTF-8 is offered under a lossy text that names no file, so its
    // import fails and is counted as not readable.
    EXPECT_EQ(names_of(r.photos()),
              (std::vector<std::string>{"IMG_0001.jpg", "IMG_0003 copy.jpg", "IMG_0004.jpg", "other.jpg"}));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The program on the library with these launch arguments after its own, headless or in a window.
std::unique_ptr<testing::Program> start_with(const CardLibrary& lib, const std::vector<std::string>& more) {
    std::vector<std::string> vars{"HOME=" + lib.home.path.string(), "VELMORA_LANGUAGE=en"};
    if (testing::window_run()) {
        for (const char* name : {"DISPLAY", "XAUTHORITY", "LIBGL_ALWAYS_SOFTWARE"})
            if (const char* v = std::getenv(name)) vars.push_back(std::string(name) + "=" + v);
    } else {
        vars.push_back("VELMORA_HEADLESS=1");
    }
    std::vector<std::string> args{"--library", lib.dir.string(), "--control", "0"};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<testing::Program>(velmora_binary_path(), args, std::move(vars));
}

TEST(ImportDialogProgram, AFolderGivenAtLaunchIsImportedAndADriveIsRefused) {
    CardLibrary lib;
    if (!lib.fill(6, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    DialogRemote r(start_with(lib, {lib.card.string(), "/"}));
    ASSERT_TRUE(r.client);
    EXPECT_EQ(r.until([&] { return r.shown(); }, [](std::uint64_t n) { return n == 6; }), 6u);
    const json::Value notices = at(r.ok("ui.inspect"), {"notices"});
    ASSERT_TRUE(notices.is_array());
    ASSERT_EQ(notices.as_array().size(), 1u) << json::to_string(notices);
    EXPECT_TRUE(notices.as_array()[0].as_string().starts_with("/ was not imported: it is a whole drive"))
        << json::to_string(notices);
    // The files were added where they are.
    EXPECT_FALSE(fs::exists(lib.originals()));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(ImportDialogProgram, ANewBrowseStopsTheLastAndADialogImportRefusesOne) {
    CardLibrary lib;
    constexpr std::size_t kMany = 1500;
    if (!lib.fill(kMany, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path small = lib.home.path / "small";
    fs::create_directories(small);
    for (int i = 0; i < 3; ++i)
        fs::copy_file(lib.card / fmt::format("IMG_{:04}.jpg", i), small / fmt::format("s{}.jpg", i));
    // The program runs on one processor, where the dialog's run of 1,500 photos below stays in view for
    // some 40 looks. On 15 it ended within a few, now and then before the first look came. The program
    // keeps the processors it started on.
    std::optional<DialogRemote> remote;
    {
        const test_support::FirstProcessors only(1);
        ASSERT_TRUE(only.confined());
        remote.emplace(lib.start_ui(testing::window_run()));
    }
    DialogRemote& r = *remote;
    ASSERT_TRUE(r.client);
    // The large folder's browse is replaced by the small one's while it reads or adds its files.
    EXPECT_EQ(
        at(r.command("library.browse", fmt::format(R"({{"path":"{}"}})", lib.card.string())), {"scanning"}),
        json::Value(true));
    EXPECT_EQ(
        at(r.command("library.browse", fmt::format(R"({{"path":"{}"}})", small.string())), {"scanning"}),
        json::Value(true));
    ASSERT_TRUE(r.idle());
    EXPECT_EQ(r.shown(), 3u);  // the view shows the small folder
    // The large folder's scan was stopped long before it could read its files: few or none of them were
    // added (every photo the catalog holds, Local ones included).
    const json::Value held = at(r.command("library.info"), {"photos"});
    ASSERT_EQ(held.kind(), json::Kind::U64);
    EXPECT_LT(held.as_u64(), kMany + 3);
    r.command("library.browse", fmt::format(R"({{"path":"{}"}})", lib.card.string()));
    // The large folder's browse was stopped early: its own browse now adds the rest, so its view fills up.
    ASSERT_TRUE(r.idle());
    EXPECT_EQ(r.shown(), kMany);

    // While the dialog's import runs, a browse is refused.
    const fs::path fresh = lib.home.path / "fresh";
    fs::create_directories(fresh);
    for (std::size_t i = 0; i < kMany; ++i)
        std::ofstream(fresh / fmt::format("N_{:04}.jpg", i), std::ios::binary)
            << bytes_of(lib.card / "IMG_0000.jpg") << fmt::format("fresh {}", i);
    ASSERT_TRUE(r.open_dialog(fresh));
    ASSERT_TRUE(r.confirm());
    const json::Value running =
        r.inspect_until([](const json::Value& v) { return at(v, {"import"}).is_object(); });
    ASSERT_TRUE(at(running, {"import"}).is_object());
    const json::Value refused = r.run("library.browse", fmt::format(R"({{"path":"{}"}})", small.string()));
    // Refused while the run goes on; a run that ended first lets the browse through.
    if (!at(r.ok("ui.inspect"), {"import"}).is_null() || at(refused, {"ok"}) == json::Value(false)) {
        EXPECT_EQ(at(refused, {"error"}), json::Value("an import is running")) << json::to_string(refused);
    }
    ASSERT_TRUE(r.idle());
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(ImportDialogProgram, AFolderBrowsedThroughTheChooserShowsItsFilesInPlace) {
    CardLibrary lib;
    if (!lib.fill(5, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const testing::AnsweringZenity zenity(lib.home.path);
    zenity.answer(lib.card.string());
    lib.env.push_back("PATH=" + zenity.bin.string() + ":/usr/bin:/bin");
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"leftPanel":true})");
    r.click("source:local:browse");  // "Browse Folder…"
    // The folder is shown, its files arrive as Local photos: in the view, not among the library's.
    EXPECT_EQ(r.until([&] { return r.shown(); }, [](std::uint64_t n) { return n == 5; }), 5u);
    EXPECT_EQ(at(r.command("catalog.stats"), {"photos"}), json::Value(std::uint64_t{0}));
    EXPECT_TRUE(r.idle());
    EXPECT_EQ(files_under(lib.card).size(), 5u);  // nothing copied or moved
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(ImportDialogProgram, MissingPhotosAreFoundOverTheControlChannel) {
    CardLibrary lib;
    if (!lib.fill(6, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    std::string paths;
    for (int i = 0; i < 6; ++i)
        paths +=
            fmt::format("{}\"{}\"", i == 0 ? "" : ",", (lib.card / fmt::format("IMG_{:04}.jpg", i)).string());
    EXPECT_EQ(lib.drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n"),
              "{\"ok\":[1,2,3,4,5,6]}\n");
    // Three renamed away into one folder, one gone, one with two look-alikes, one left in place.
    const fs::path moved = lib.home.path / "moved";
    fs::create_directories(moved / "deep");
    fs::create_directories(moved / "a");
    fs::create_directories(moved / "b");
    for (int i = 0; i < 3; ++i)
        fs::rename(lib.card / fmt::format("IMG_{:04}.jpg", i),
                   moved / "deep" / fmt::format("IMG_{:04}.jpg", i));
    fs::remove(lib.card / "IMG_0003.jpg");
    // The look-alikes have the name and size of the lost file but not its content.
    std::string alike = bytes_of(lib.card / "IMG_0004.jpg");
    fs::remove(lib.card / "IMG_0004.jpg");
    for (const char* where : {"a", "b"}) {
        alike.back() = *where;
        std::ofstream(moved / where / "IMG_0004.jpg", std::ios::binary) << alike;
    }
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    const json::Value found =
        r.command("file.findMissing", fmt::format(R"({{"folder":"{}","wait":true}})", moved.string()));
    ASSERT_TRUE(at(found, {"found"}).is_array()) << json::to_string(found);
    EXPECT_EQ(at(found, {"found"}).as_array().size(), 3u) << json::to_string(found);
    EXPECT_EQ(at(found, {"missing"}), json::Value(std::uint64_t{2})) << json::to_string(found);
    ASSERT_TRUE(at(found, {"ambiguous"}).is_array()) << json::to_string(found);
    EXPECT_EQ(at(found, {"ambiguous"}).as_array().size(), 1u);
    // Without "wait" the search runs in the background; a second one meanwhile is refused.
    const json::Value background =
        r.command("file.findMissing", fmt::format(R"({{"folder":"{}"}})", moved.string()));
    EXPECT_EQ(at(background, {"background"}), json::Value(true));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    // The three found photos point at their new places.
    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    for (std::uint64_t id = 1; id <= 3; ++id)
        EXPECT_TRUE(
            s.catalog().photo(catalog::PhotoId{id})->source.path()->starts_with((moved / "deep").string()));
}

TEST(ImportDialogProgram, AKilledRunKeepsItsBatchesAndTheSameImportAddsTheRest) {
    CardLibrary lib;
    constexpr std::size_t kFiles = 1500;
    if (!lib.fill(kFiles, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const std::map<std::string, std::string> sums = sums_under(lib.card);
    std::size_t committed = 0;
    {
        DialogRemote r(lib.start_ui(testing::window_run()));
        ASSERT_TRUE(r.client);
        ASSERT_TRUE(r.open_dialog(lib.card));
        r.click("button:importCopy");
        r.click("combo:importOrganize");
        r.click("button:importOrganize-flat");
        ASSERT_TRUE(r.confirm());
        // Killed once some photos were committed and before the run ended.
        const json::Value under_way = r.inspect_until([](const json::Value& v) {
            const json::Value imported = at(v, {"import", "imported"});
            return imported.kind() == json::Kind::U64 && imported.as_u64() > 0;
        });
        r.program->signal(SIGKILL);
        EXPECT_EQ(r.program->wait(), 128 + SIGKILL);
        ASSERT_FALSE(at(under_way, {"import"}).is_null()) << "the run ended before it could be killed";
        committed = at(under_way, {"import", "imported"}).as_u64();
    }
    // Every original is intact.
    const std::map<std::string, std::string> after_kill = sums_under(lib.card);
    for (const auto& [name, sum] : sums) {
        const auto now = after_kill.find(name);
        ASSERT_TRUE(now != after_kill.end()) << name;
        ASSERT_EQ(now->second, sum) << name;
    }
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    // What was committed before the kill is there (a batch may have been committed after the last look).
    const std::size_t kept = r.shown();
    EXPECT_GE(kept, committed);
    EXPECT_LT(kept, kFiles);
    // The same import again ticks only the rest and adds it.
    ASSERT_TRUE(r.open_dialog(lib.card));
    const std::string rest = fmt::format("Import {} Photos", kFiles - kept);
    EXPECT_EQ(r.label_becomes(rest), rest);
    r.click("button:importCopy");
    r.click("combo:importOrganize");
    r.click("button:importOrganize-flat");
    ASSERT_TRUE(r.confirm());
    ASSERT_TRUE(r.idle());
    EXPECT_EQ(r.shown(), kFiles);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    // Each original's content is in the library exactly once, in a whole copy.
    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    std::vector<fs::path> copies;
    for (const auto& [id, photo] : s.catalog().photos) copies.emplace_back(*photo->source.path());
    std::map<std::string, int> by_sum;
    for (const auto& sum : sha256_each(copies)) ++by_sum[sum];
    EXPECT_EQ(by_sum.size(), kFiles);
    for (const auto& [name, sum] : sums) EXPECT_EQ(by_sum[sum], 1) << name;
}

// While a run copies photos into the library, the window is drawn at most ten times a second however
// often a control client looks at it, and it is still drawn while the run goes on: the frames each look
// used to draw went from the cores the copies need. Batches that wait for the frame thread (on a loaded
// machine) are committed without a drawn frame each; the bound still allows the run's paced frames.
TEST(ImportDialogProgram, ARunDrawsItsWindowTenTimesASecondHoweverOftenItIsWatched) {
    if (!testing::window_run()) GTEST_SKIP() << "the frames counted are those of the window";
    CardLibrary lib;
    constexpr std::size_t kFiles = 600;
    constexpr auto kLookGap = std::chrono::milliseconds(2);
    constexpr double kDrawGapMs = 100.0;  // the run's least gap between two drawn frames
    constexpr double kSlackFrames = 2.0;  // the frame drawn as the run starts, and a late one
    constexpr std::uint64_t kBatchesPerFrame = 4;
    if (!lib.fill(kFiles, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    DialogRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.open_dialog(lib.card));
    r.click("button:importCopy");
    const auto run = r.confirm_and_watch(kLookGap);
    ASSERT_TRUE(run) << "no look saw the run";
    const double paced = std::ceil(double(kFiles) / double(kBatchesPerFrame * engine::import::batch_size()));
    EXPECT_LE(run->frames, run->ms / kDrawGapMs + paced + kSlackFrames) << run->ms << " ms";
    EXPECT_GE(run->frames, std::floor(run->ms / (3.0 * kDrawGapMs))) << run->ms << " ms";
    ASSERT_TRUE(r.idle());
    EXPECT_EQ(r.shown(), kFiles);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A run that adds the scanned files in place has them prepared at once from the scan's probes, so its
// batches wait for the frame thread from the start: they are committed without a drawn frame each, and
// the window is still drawn at most ten times a second while they go in.
TEST(ImportDialogProgram, BatchesThatWaitAreCommittedWithoutADrawnFrameEach) {
    if (!testing::window_run()) GTEST_SKIP() << "the frames counted are those of the window";
    CardLibrary lib;
    constexpr std::size_t kFiles = 1500;
    constexpr auto kLookGap = std::chrono::milliseconds(2);
    constexpr double kDrawGapMs = 100.0;  // the run's least gap between two drawn frames
    constexpr double kSlackFrames = 2.0;  // the frame drawn as the run starts, and a late one
    if (!lib.fill(kFiles, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    DialogRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.open_dialog(lib.card));
    const auto run = r.confirm_and_watch(kLookGap);
    ASSERT_TRUE(run) << "no look saw the run";
    EXPECT_LE(run->frames, run->ms / kDrawGapMs + kSlackFrames) << run->ms << " ms";
    ASSERT_TRUE(r.idle());
    EXPECT_EQ(r.shown(), kFiles);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// While a scan probes the files of the dialog's folder, the window is drawn at most ten times a second
// however often a control client looks at it, and its progress is still drawn; the dialog then opens on
// every file. The program runs on two processors, where each frame a look drew went from the probing.
TEST(ImportDialogProgram, AScanDrawsItsWindowTenTimesASecondHoweverOftenItIsWatched) {
    if (!testing::window_run()) GTEST_SKIP() << "the frames counted are those of the window";
    CardLibrary lib;
    constexpr std::size_t kFiles = 3000;
    constexpr std::size_t kProcessors = 2;
    constexpr auto kLookGap = std::chrono::milliseconds(2);
    constexpr double kDrawGapMs = 100.0;  // the scan's least gap between two drawn frames
    constexpr double kSlackFrames = 2.0;  // the frame drawn as the scan starts, and a late one
    if (!lib.fill(kFiles, 0)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    cpu_set_t was;
    CPU_ZERO(&was);
    ASSERT_EQ(::sched_getaffinity(0, sizeof was, &was), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(kProcessors); ++cpu)
        if (CPU_ISSET(cpu, &was)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    DialogRemote r(lib.start_ui(true));  // the program keeps the processors it started on
    ASSERT_EQ(::sched_setaffinity(0, sizeof was, &was), 0);
    ASSERT_TRUE(r.client);
    const json::Value opened = r.run("file.addFolder", fmt::format(R"({{"path":"{}"}})", lib.card.string()));
    ASSERT_EQ(at(opened, {"result", "scanning"}), json::Value(true)) << json::to_string(opened);
    const auto scan = r.watch_while("scan", kLookGap);
    ASSERT_TRUE(scan) << "the scan ended before the first look";
    EXPECT_LE(scan->frames, scan->ms / kDrawGapMs + kSlackFrames) << scan->ms << " ms";
    EXPECT_GE(scan->frames, std::floor(scan->ms / (3.0 * kDrawGapMs))) << scan->ms << " ms";
    const std::string all = fmt::format("Import {} Photos", kFiles);
    EXPECT_EQ(r.label_becomes(all), all);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// Pixels of a screenshot in a cell's middle (the cell as x, y, width and height in points), a square of
// half its side: where the thumbnail lies clear of the check box, the badge and the name.
std::vector<std::array<std::uint8_t, 3>> cell_middle(const ui::kit::softpaint::Image& shot,
                                                     const testing::Box& cell, double scale) {
    constexpr double kQuarter = 0.25;
    const auto from = [&](float at, float size) {
        return static_cast<std::uint32_t>((at + size * kQuarter) * scale);
    };
    const auto to = [&](float at, float size) {
        return static_cast<std::uint32_t>((at + size * (1 - kQuarter)) * scale);
    };
    std::vector<std::array<std::uint8_t, 3>> out;
    for (std::uint32_t y = from(cell[1], cell[3]); y < std::min(to(cell[1], cell[3]), shot.height); ++y)
        for (std::uint32_t x = from(cell[0], cell[2]); x < std::min(to(cell[0], cell[2]), shot.width); ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * shot.width + x) * 4;
            out.push_back({shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]});
        }
    return out;
}

TEST(ImportDialogProgram, TheCellsShowTheirPhotosAndAnUnreadableFileItsBareCell) {
    testing::DrivenLibrary lib;
    const fs::path card = lib.home.path / "card";
    fs::create_directories(card);
    for (const char* sample : {"jpeg/IMG_5910.jpg", "jpeg/immich_rating.jpg", kDng}) {
        if (!fs::exists(testing::sample_dir() / sample)) GTEST_SKIP() << sample << " not found";
        fs::copy_file(testing::sample_dir() / sample, card / fs::path(sample).filename());
    }
    std::ofstream(card / "zz_broken.jpg", std::ios::binary) << "not a picture at all";
    DialogRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.open_dialog(card));
    // The cells' renders are asked for from the frame after the one that first shows the dialog (nothing
    // else in the empty library renders); they are over once the three samples' are done and no import
    // slot waits.
    const auto import_pending = [](const json::Value& v) {
        const json::Value slots = at(v, {"perf", "pendingSlots"});
        if (!slots.is_array()) return true;
        return std::any_of(slots.as_array().begin(), slots.as_array().end(), [](const json::Value& s) {
            return s.is_string() && s.as_string().starts_with("Import");
        });
    };
    const auto rendered = [](const json::Value& v) {
        return at(v, {"perf", "rendersDone"}).is_number() &&
               at(v, {"perf", "rendersDone"}).number_as_f64() >= 3.0;
    };
    EXPECT_FALSE(import_pending(r.inspect_until(
        [&](const json::Value& v) { return rendered(v) && !import_pending(v); }, testing::kUiPolls * 4)));
    r.frames(3);
    r.shot(lib, "import-thumbnails");
    const json::Value seen = r.ok("ui.inspect");
    const double scale = at(seen, {"pixelsPerPoint"}).number_as_f64();
    const fs::path path = lib.home.path / "import-thumbnails.png";
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto shot = ui::kit::read_png_rgba(bytes);
    ASSERT_TRUE(shot) << path;

    // Candidates come in name order: the three samples, then the file that cannot be read.
    const auto bare_box = r.rect_of("import:3");
    ASSERT_TRUE(bare_box);
    const auto bare = cell_middle(*shot, *bare_box, scale);
    ASSERT_FALSE(bare.empty());
    EXPECT_TRUE(std::all_of(bare.begin(), bare.end(), [&](const auto& p) { return p == bare.front(); }))
        << "the unreadable file's cell shows a picture";
    constexpr int kApart = 6;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto box = r.rect_of(fmt::format("import:{}", i));
        ASSERT_TRUE(box);
        const auto middle = cell_middle(*shot, *box, scale);
        ASSERT_FALSE(middle.empty());
        const auto pictured = std::count_if(middle.begin(), middle.end(), [&](const auto& p) {
            for (std::size_t c = 0; c < 3; ++c)
                if (std::abs(int(p[c]) - int(bare.front()[c])) > kApart) return true;
            return false;
        });
        EXPECT_GT(pictured * 2, static_cast<std::ptrdiff_t>(middle.size())) << "cell " << i << " is blank";
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace import_dialog_program_test
}  // namespace vm::app::import_dialog_program_test
