// Reading a Lightroom-like catalog the test makes: paths, settings, XMP, keyword paths, history,
// collections and warnings, read from a copy of the catalog and its log taken while a transaction
// is still open; and the texts every refusal of the reader gives.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <engine/lightroom/catalog.hpp>
#include <thread>

#include "test_catalog.hpp"

namespace vm::engine::lightroom_test {
namespace {

namespace lc = lightroom_catalog;

// The flag and counters one read shares with its caller. They are atomic because another thread
// may raise `cancel` or watch `done` while the read runs, as the last test does. The read takes
// them by name from here, so a ReadRun must outlive its read.
struct ReadRun {
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> total{0}, done{0};
    lc::Result<lc::CatalogImport> read(const fs::path& p) {
        return lc::read_with_progress(p, cancel, total, done);
    }
};

// The catalog's files copied as they are now into `to` (the log too when there is one).
fs::path copy_catalog(const fs::path& from, const fs::path& to) {
    // Call this only while nothing writes to the catalog: the database and the log are copied one
    // after the other and must belong to the same moment.
    fs::create_directories(to);
    const fs::path file = to / from.filename();
    write_bytes(file, read_bytes(from));
    // SQLite finds a log by its name, the database's file name plus "-wal", so the copy's log has
    // to be named after the copy.
    const fs::path wal(from.string() + "-wal");
    if (fs::exists(wal)) write_bytes(fs::path(file.string() + "-wal"), read_bytes(wal));
    return file;
}

TEST(LightroomCatalog, ReadsPhotosKeywordsXmpAndCollectionsFromTheCommittedLog) {
    ScratchDir dir;
    TestCatalog cat(dir.path / "src" / "Main.lrcat");
    const std::string samples = std::string(VM_SAMPLES_DIR) + "/jpeg/";
    const auto f1 = cat.add_file(samples, "", "IMG_5910.jpg");
    const auto f2 = cat.add_file("/Volumes/Photos/", "2021/Trip/", "IMG_1.CR2");
    // This root has no slash at its end, unlike the one before. Both must give paths under
    // "/Volumes/Photos/2021/Trip/", so the reader has to add the separator.
    const auto f3 = cat.add_file("/Volumes/Photos", "2021/Trip/", "IMG_2.CR2");
    const auto f4 = cat.add_file("/Volumes/Photos/", "", "IMG_3.CR2");
    const auto master = cat.add_image({.file = f1,
                                       .uuid = "UUID-1",
                                       .rating = 4,
                                       .pick = 1,
                                       .label = "Red",
                                       .capture_time = "2021-06-01T10:00:00"});
    // The virtual copy shares its master's file but gets no settings row, which is why its
    // settings are expected to be empty.
    const auto copy = cat.add_image({.file = f1, .master = master, .copy_name = "Copy 1", .rating = 2});
    const auto i2 = cat.add_image({.file = f2, .pick = -1});
    cat.set_settings(master, "s = { Exposure2012 = 0.5, Temperature = -999999, }");
    const std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">été</x:xmpmeta>";
    cat.set_xmp_blob(master, stored_xmp(packet));
    // Three bytes are one short of the length header. The photo is still read, with an empty
    // packet and a warning.
    cat.set_xmp_blob(i2, {1, 2, 3});
    // The top keyword has no name and must leave no trace in the paths: Paris reads
    // "Places|France|Paris", with no leading bar.
    const auto root = cat.add_keyword("", 0);
    const auto places = cat.add_keyword("Places", root);
    const auto france = cat.add_keyword("France", places);
    const auto paris = cat.add_keyword("Paris", france);
    cat.tag(master, paris);
    // The same tag twice on purpose: the reader keeps duplicates, so the path is expected two
    // times.
    cat.tag(master, paris);
    cat.tag(copy, places);
    cat.conn().exec(
        fmt::format("INSERT INTO Adobe_libraryImageDevelopHistoryStep (id_global, image, name) VALUES "
                    "('h1', {0}, 'Import'), ('h2', {0}, 'Exposure');",
                    master));
    const auto set = cat.add_collection("Trips", "com.adobe.ag.library.group", 0);
    const auto trip = cat.add_collection("Paris", "com.adobe.ag.library.collection", set);
    cat.add_collection("Recent", "com.adobe.ag.library.smart_collection", 0);
    cat.add_collection("Quick", "com.adobe.ag.library.collection", 0, true);
    // The first member has the higher position, so finding "1.5" at index 0 below shows that
    // members are not sorted by position. It also shows that the position is read as text.
    cat.add_member(trip, master, "1.5");
    cat.add_member(trip, i2, "0.5");

    // Later images live in the committed log; a transaction left open adds frames after it.
    cat.conn().exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    // From here on commits stay in the log, so a reader that looked at the main file alone would
    // find three photos, not five.
    const auto i3 = cat.add_image({.file = f3});
    const auto i4 = cat.add_image({.file = f4, .uuid = "UUID-4"});
    // The length is stored with its highest byte first, so index 3 is the lowest byte. The packet
    // is 53 bytes, each "é" taking two, and the header now says 54.
    ByteVec mismatched = stored_xmp(packet);
    mismatched[3] += 1;  // the declared length differs from the packet
    cat.set_xmp_blob(i3, mismatched);
    cat.conn().exec(fmt::format(
        "INSERT INTO Adobe_AdditionalMetadata (id_global, image, xmp) VALUES ('m4', {}, 'plain');", i4));
    // The tiny cache forces pages of the open transaction out to the log, giving the reader frames
    // that no commit closes.
    cat.conn().exec("PRAGMA cache_size=2; BEGIN;");
    for (int i = 0; i < 300; ++i) cat.add_image({.file = f4, .uuid = fmt::format("TORN-{}", i)});
    // The copy has to be made before the rollback, while the unfinished frames are still the
    // newest in the log.
    const fs::path file = copy_catalog(cat.file(), dir.path / "copy");
    cat.conn().exec("ROLLBACK;");
    // Without a log beside the copy the checks below would say nothing about reading one, so stop
    // here.
    ASSERT_TRUE(fs::exists(fs::path(file.string() + "-wal")));
    const ByteVec before = read_bytes(file), wal_before = read_bytes(fs::path(file.string() + "-wal"));

    ReadRun run;
    auto read = run.read(file);
    ASSERT_TRUE(read) << read.error();
    // A read that succeeds leaves `done` one below `total`: 13 of 14. Code that waits for the two
    // to be equal would not see that from the read alone.
    EXPECT_EQ(run.total, 14u);
    EXPECT_EQ(run.done, 13u);
    // Opening a database through SQLite can move log pages into the main file. The bytes of both
    // files must be as they were.
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_EQ(read_bytes(fs::path(file.string() + "-wal")), wal_before);

    const auto& photos = read->photos;
    // The master, its copy, and the images of f2, f3 and f4. None of the 300 "TORN" images may
    // show.
    ASSERT_EQ(photos.size(), 5u) << "committed images only";
    EXPECT_EQ(read->source, file.string());
    EXPECT_EQ(photos[0].source_id, master);
    EXPECT_EQ(photos[0].uuid, "UUID-1");
    EXPECT_EQ(photos[0].path, samples + "IMG_5910.jpg");
    // The path text is checked on every machine, but the file itself only where the samples are
    // installed.
    if (fs::is_directory(samples)) {
        EXPECT_TRUE(fs::is_regular_file(photos[0].path));
    }
    EXPECT_EQ(photos[0].settings, "s = { Exposure2012 = 0.5, Temperature = -999999, }");
    EXPECT_EQ(photos[0].xmp, packet);
    EXPECT_EQ(photos[0].keywords, (std::vector<std::string>{"Places|France|Paris", "Places|France|Paris"}));
    ASSERT_EQ(photos[0].history.size(), 2u);
    EXPECT_EQ(lc::text(photos[0].history[1], "name"), "Exposure");
    EXPECT_EQ(lc::number_for_job(photos[0].image, "rating"), 4);
    EXPECT_EQ(lc::text(photos[0].image, "colorLabels"), "Red");
    EXPECT_EQ(lc::number_for_job(photos[1].image, "masterImage"), master);
    EXPECT_EQ(lc::text(photos[1].image, "copyName"), "Copy 1");
    EXPECT_EQ(photos[1].keywords, std::vector<std::string>{"Places"});
    EXPECT_TRUE(photos[1].settings.empty());
    EXPECT_EQ(photos[2].path, "/Volumes/Photos/2021/Trip/IMG_1.CR2");
    EXPECT_EQ(photos[2].xmp, "");
    EXPECT_EQ(photos[3].path, "/Volumes/Photos/2021/Trip/IMG_2.CR2");
    EXPECT_EQ(photos[3].source_id, i3);
    EXPECT_EQ(photos[4].path, "/Volumes/Photos/IMG_3.CR2");
    EXPECT_EQ(photos[4].xmp, "plain") << "an xmp column stored as text is the packet";
    // Warnings follow the order of the photos, and each names the image by its id, so the user can
    // find it.
    EXPECT_EQ(read->warnings,
              (std::vector<std::string>{fmt::format("image {}: truncated XMP header", i2),
                                        fmt::format("image {}: XMP packet length mismatch", i3)}));
    // Trips, Paris, Recent and Quick. The reader keeps the system collection that the inspect
    // command leaves out of its count.
    ASSERT_EQ(read->collections.size(), 4u);
    EXPECT_EQ(lc::text(read->collections[2], "creationId"), "com.adobe.ag.library.smart_collection");
    ASSERT_EQ(read->members.size(), 2u);
    EXPECT_EQ(lc::text(read->members[0], "positionInCollection"), "1.5");
    EXPECT_TRUE(read->collection_content.empty());
    EXPECT_TRUE(lc::validate(*read));
}

// Each damaged catalog and the text its read ends with.
TEST(LightroomCatalog, RefusalsCarryTheirTexts) {
    ScratchDir dir;
    // `leave_out` names tables the test catalog is made without, `fill` damages or fills the rest,
    // and `error` is the text expected after the file's path.
    struct Case {
        const char* name;
        std::vector<std::string> leave_out;
        std::function<void(TestCatalog&)> fill;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no root folders",
         {"AgLibraryRootFolder"},
         [](TestCatalog&) {},
         "unsupported Lightroom catalog: missing AgLibraryRootFolder"},
        {"images without rowid",
         {"Adobe_images"},
         [](TestCatalog& c) {
             // The table is there by name but has no rowid, and the reader must treat it just like
             // an absent one.
             c.conn().exec("CREATE TABLE Adobe_images (id_local PRIMARY KEY, rootFile) WITHOUT ROWID");
         },
         "unsupported Lightroom catalog: missing Adobe_images"},
        {"missing file",
         {},
         [](TestCatalog& c) { c.add_image({.file = 999}); },
         "image 100: missing file record"},
        {"missing folder",
         {},
         [](TestCatalog& c) {
             // The expected id follows from the order of calls: an image added first is 100, and
             // add_file uses up three ids before it, so this image is 103. Adding rows earlier
             // changes the expected text.
             const auto f = c.add_file("/r/", "", "a.jpg");
             // No WHERE is needed, as the catalog holds a single file. Folder 77 does not exist,
             // so the lookup breaks at its second step.
             c.conn().exec("UPDATE AgLibraryFile SET folder = 77");
             c.add_image({.file = f});
         },
         "image 103: missing folder record"},
        {"missing root",
         {},
         [](TestCatalog& c) {
             // File and folder are found here; only the last link, from folder to root, leads
             // nowhere.
             const auto f = c.add_file("/r/", "", "a.jpg");
             c.conn().exec("UPDATE AgLibraryFolder SET rootFolder = 77");
             c.add_image({.file = f});
         },
         "image 103: missing root record"},
        {"no file name",
         {},
         [](TestCatalog& c) { c.add_image({.file = c.add_file("/r/", "x/", "")}); },
         "image 103: incomplete original path"},
        {"keyword cycle",
         {},
         [](TestCatalog& c) {
             // B is made under A, then A is put under B, so a walk towards the top goes B, A, B
             // and never reaches a keyword without a parent. It must end in an error, not loop.
             const auto a = c.add_keyword("A", 0);
             const auto b = c.add_keyword("B", a);
             c.conn().exec(fmt::format("UPDATE AgLibraryKeyword SET parent = {} WHERE id_local = {}", b, a));
             c.tag(1, b);
         },
         "cyclic or overly deep keyword hierarchy"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own file, so no case opens a catalog left by the one
        // before.
        const fs::path file = dir.path / fmt::format("c{}.lrcat", n++);
        {
            // The inner block ends the catalog's life before the read, so its connection is not
            // open beside the reader.
            TestCatalog cat(file, c.leave_out);
            c.fill(cat);
        }
        ReadRun run;
        auto read = run.read(file);
        ASSERT_FALSE(read) << c.name;
        // The catalog that cannot be used is named with why.
        EXPECT_EQ(read.error(), file.string() + ": " + c.error) << c.name;
    }

    ReadRun run;
    EXPECT_EQ(run.read(dir.path / "absent.lrcat").error(),
              (dir.path / "absent.lrcat").string() + ": No such file or directory");
    // Long enough to hold a SQLite header but without its signature, so the refusal is about the
    // content, not the length.
    write_bytes(dir.path / "junk.lrcat", ByteVec(4096, 'j'));
    EXPECT_EQ(
        run.read(dir.path / "junk.lrcat").error(),
        (dir.path / "junk.lrcat").string() + ": invalid SQLite catalog: \"invalid SQLite header signature\"");
    // The file is still the junk one, so getting the cancel's text shows that the flag is looked
    // at before the header is judged. The stale 5 shows that a read resets `done` itself, and
    // `total` is set even when nothing is read.
    run.cancel = true;
    run.done = 5;
    EXPECT_EQ(run.read(dir.path / "junk.lrcat").error(), "Lightroom import cancelled");
    EXPECT_EQ(run.total, 14u);
    EXPECT_EQ(run.done, 0u);
}

TEST(LightroomCatalog, OptionalTablesFailOrGoMissingQuietly) {
    ScratchDir dir;
    const fs::path file = dir.path / "opt.lrcat";
    std::int64_t image = 0;
    {
        // These two tables are optional: the read succeeds, no warning names them, and `done`
        // still reaches 13, so an absent table counts as a finished step.
        TestCatalog cat(file, {"AgLibraryKeywordImage", "AgLibraryCollection"});
        image = cat.add_image({.file = cat.add_file("/r/", "", "a.jpg")});
        cat.add_keyword("bad", 0);
        // The cast puts a raw FF byte into a text column, which a literal in valid UTF-8 could not
        // do.
        cat.conn().exec("UPDATE AgLibraryKeyword SET name = CAST(x'FF' AS TEXT)");
    }
    ReadRun run;
    auto read = run.read(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(run.done, 13u);
    ASSERT_EQ(read->photos.size(), 1u);
    EXPECT_EQ(read->photos[0].source_id, image);
    EXPECT_EQ(read->warnings, std::vector<std::string>{
                                  "AgLibraryKeyword.name: text that is not UTF-8, read with its bad bytes "
                                  "replaced: \"\\xff\""});
}

// A file name (or any other text) with a byte that is not UTF-8 is read with the byte replaced and
// named in the warnings; the rest of the catalog reads as before.
TEST(LightroomCatalog, TextThatIsNotUtf8IsReplacedAndNamed) {
    ScratchDir dir;
    const fs::path file = dir.path / "names.lrcat";
    {
        TestCatalog cat(file);
        cat.add_image({.file = cat.add_file("/r/", "", "good.jpg")});
        cat.add_image({.file = cat.add_file("/r/", "", "bad.jpg")});
        cat.conn().exec(
            "UPDATE AgLibraryFile SET idx_filename = CAST(x'6261FF642E6A7067' AS TEXT), "
            "baseName = CAST(x'6261FF64' AS TEXT) WHERE idx_filename = 'bad.jpg'");
        // C3 opens a two-byte character, but 28 is "(" and cannot continue it. Only C3 is bad, so
        // the warning shows it escaped and keeps the bracket.
        cat.conn().exec("UPDATE Adobe_images SET copyName = CAST(x'C328' AS TEXT)");
    }
    ReadRun run;
    auto read = run.read(file);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->photos.size(), 2u);
    std::vector<std::string> paths;
    for (const auto& p : read->photos) paths.push_back(p.path);
    // Sorted so that the comparison does not rest on the order the photos come in.
    std::sort(paths.begin(), paths.end());
    // EF BF BD is U+FFFD, the replacement character, standing for the one bad byte. The literal is
    // split because "d" is a hex digit and would otherwise be taken into the \xBD escape.
    EXPECT_EQ(paths, (std::vector<std::string>{"/r/ba\xEF\xBF\xBD"
                                               "d.jpg",
                                               "/r/good.jpg"}));
    // Looks for the whole text anywhere in the list, so warnings about other damaged columns, such
    // as baseName, do not fail the test.
    const auto has = [&](std::string_view text) {
        return std::any_of(read->warnings.begin(), read->warnings.end(),
                           [&](const std::string& w) { return w == text; });
    };
    EXPECT_TRUE(
        has("AgLibraryFile.idx_filename: text that is not UTF-8, read with its bad bytes replaced: "
            "\"ba\\xffd.jpg\""))
        << ::testing::PrintToString(read->warnings);
    EXPECT_TRUE(
        has("Adobe_images.copyName: text that is not UTF-8, read with its bad bytes replaced: "
            "\"\\xc3(\""))
        << ::testing::PrintToString(read->warnings);
}

TEST(LightroomCatalog, WholeFileReadLimit) {
    ScratchDir dir;
    write_bytes(dir.path / "f", ByteVec(1000, 7));
    // The limit is inclusive: 1000 bytes pass at 1000 and fail at 999. The message speaks of 1 GiB
    // whatever limit is passed in.
    EXPECT_EQ(lc::bytes(dir.path / "f", 1000)->size(), 1000u);
    EXPECT_EQ(lc::bytes(dir.path / "f", 999).error(), "catalog or WAL exceeds 1 GiB import limit");
    EXPECT_EQ(lc::bytes(dir.path / "none").error(),
              (dir.path / "none").string() + ": No such file or directory");
}

// A cancel that comes after any step of the read ends it with the cancel's text: the results of the
// optional tables' steps were used unchecked, so a cancel among them read an error as rows (a crash).
// A watcher raises the flag once the step count reaches a value; each value is tried until the flag
// came in time to stop that read.
TEST(LightroomCatalog, ACancelAfterAnyStepEndsTheRead) {
    ScratchDir dir;
    const fs::path file = dir.path / "cancel.lrcat";
    constexpr int kImages = 300;
    constexpr int kTries = 500;
    {
        TestCatalog cat(file);
        // One transaction around all the inserts avoids a commit for each of them.
        cat.conn().exec("BEGIN;");
        const auto album = cat.add_collection("Picks", "com.adobe.ag.library.collection", 0);
        const auto keyword = cat.add_keyword("Travel", 0);
        for (int i = 0; i < kImages; ++i) {
            const auto image = cat.add_image({.file = cat.add_file("/r/", "", fmt::format("p{}.jpg", i))});
            cat.tag(image, keyword);
            cat.add_member(album, image, fmt::format("{}", i));
        }
        cat.conn().exec("COMMIT;");
    }
    // Runs to 13, the value `done` has after a full read, so a cancel after the last counted step
    // is covered too.
    for (std::uint64_t step = 1; step <= 13; ++step) {
        SCOPED_TRACE(step);
        bool cancelled = false;
        // Whether the flag lands in time is a race between two threads, so a read that got through
        // is simply tried again, up to 500 times for each step.
        for (int attempt = 0; attempt < kTries && !cancelled; ++attempt) {
            ReadRun run;
            std::atomic<bool> ended{false};
            std::thread watcher([&] {
                // Spins without sleeping, to raise the flag as soon as possible after the step.
                // The check of `ended` lets the thread finish if the read returns before `done`
                // gets this far.
                while (run.done.load() < step && !ended.load()) {
                }
                run.cancel = true;
            });
            auto read = run.read(file);
            // Must come before the join: if the read stopped early, the watcher would wait for a
            // step that never comes and the join would hang.
            ended = true;
            watcher.join();
            if (read) {
                // A cancel that came too late must leave a complete result, never a part of the
                // photos.
                EXPECT_EQ(read->photos.size(), static_cast<std::size_t>(kImages));
            } else {
                EXPECT_EQ(read.error(), "Lightroom import cancelled");
                cancelled = true;
            }
        }
        EXPECT_TRUE(cancelled);
    }
}
}  // namespace
}  // namespace vm::engine::lightroom_test
