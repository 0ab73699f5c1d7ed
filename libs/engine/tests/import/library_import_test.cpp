// The import commands run through the session: the parameter reader's checks in their order, the album
// step, and automatic import of a watched temporary folder.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <engine/commands/library/library_import.hpp>
#include <engine/import/placer.hpp>
#include <engine/import/run.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "import/file_calls.hpp"
#include "session/work_state.hpp"

namespace vm::engine::cmd::library {
namespace {

namespace fs = std::filesystem;

// A text that does not parse is recorded as a failure, and an empty object goes on in its place so
// that the test can continue.
json::Value params_of(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value::object();
}

// Gives each test an open library and a separate folder to import from, both under one temporary
// directory. The tests drive the session through command names and JSON text, as a caller would.
class ImportCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-import-cmd-XXXXXX").string();
        // A fatal failure in SetUp keeps the test body from running, so no test works without its
        // directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        watched_ = base_ / "watched";
        fs::create_directories(watched_);
        ASSERT_TRUE(s_.open_library(base_ / "lib.vmlx"));
    }
    void TearDown() override { fs::remove_all(base_); }

    // Runs a command that must be refused and returns the error text. An unexpected success is
    // recorded here and gives an empty text, so the caller's comparison fails as well.
    std::string error(std::string_view command, std::string_view params) {
        auto r = s_.execute(command, params_of(params));
        EXPECT_FALSE(r) << command << " " << params;
        return r ? "" : r.error().to_string();
    }
    // The counterpart for commands that must succeed; the error text goes into the failure
    // message.
    json::Value ok(std::string_view command, std::string_view params) {
        auto r = s_.execute(command, params_of(params));
        EXPECT_TRUE(r) << command << " " << params << ": " << (r ? "" : r.error().to_string());
        return r ? *r : json::Value();
    }
    // copy_file throws if the target exists, so a test that replaces a file has to remove the old
    // one first.
    void put_sample(const fs::path& to, std::string_view sample = "immich_rating.jpg") {
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg" / sample, to);
    }
    // Without a listing the command gets empty parameters and looks at the watched folder itself.
    // Otherwise the text is passed on unchanged as the command's parameters.
    std::string scan(std::string_view listing = "") {
        return json::to_string(ok("library.autoImportScan", listing.empty() ? "{}" : listing));
    }

    Session s_;
    fs::path base_;
    fs::path watched_;
};

TEST_F(ImportCommands, ParametersAreCheckedInTheirOrder) {
    // These two become albums 1 and 2, a smart album and a folder. The rows below name them
    // because neither can take photos from an import.
    ok("album.createSmart", R"({"name":"Smart","rules":{"rating":3}})");
    ok("album.create", R"({"name":"Folder","folder":true})");
    // Stored as "Studio", for the lookup with other capitals and blanks further down.
    EXPECT_TRUE(s_.edit_prefs([&](auto& edited) {
        edited.metadata_presets.push_back({"Studio", json::Value::object()});
    }));
    const std::string prefix = "invalid parameters for `library.import`: ";
    struct Row {
        std::string_view params, error;
    };
    // The rows with two faults pin down this much of the order: mode, preset and metadataPreset
    // are checked before onDeleted, album before metadataPreset, and onDeleted before missing
    // paths. A paths list without a single string counts as no paths.
    for (const Row& r : std::initializer_list<Row>{
             {R"({})", "no paths"},
             {R"({"paths":[3]})", "no paths"},
             {R"({"mode":"COPY"})", "unknown mode `COPY` (add|copy|move)"},  // before "no paths"
             {R"({"paths":["/a"],"mode":"copy","preset":"nope"})", "unknown preset `nope`"},
             {R"({"paths":["/a"],"album":1})", "album must be a regular album"},
             {R"({"paths":["/a"],"album":2})", "album must be a regular album"},
             {R"({"paths":["/a"],"organize":"yearly"})",
              "unknown organize `yearly` (date|month|flat, or a folder template like "
              "{date:%Y}/{date:%Y%m%d})"},
             {R"({"paths":["/a"],"organize":"/{date:%Y}"})",
              "the folder template must be relative to the destination (no leading /, \\, ~ or drive)"},
             {R"({"paths":["/a"],"metadataPreset":"nope"})", "unknown metadata preset `nope`"},
             {R"({"paths":["/a"],"onDeleted":"keep"})", "unknown onDeleted `keep` (skip|restore|fresh)"},
             // Two faults: the first in the order above is the one reported.
             {R"({"onDeleted":"keep"})", "unknown onDeleted `keep` (skip|restore|fresh)"},
             {R"({"paths":["/a"],"onDeleted":"keep","mode":"COPY"})", "unknown mode `COPY` (add|copy|move)"},
             {R"({"paths":["/a"],"onDeleted":"keep","preset":"nope"})", "unknown preset `nope`"},
             {R"({"paths":["/a"],"onDeleted":"keep","metadataPreset":"nope"})",
              "unknown metadata preset `nope`"},
             {R"({"paths":["/a"],"metadataPreset":"nope","album":1})", "album must be a regular album"},
         })
        EXPECT_EQ(error("library.import", r.params), prefix + std::string(r.error)) << r.params;

    // Values of the wrong type are ignored instead of refused: mode 7 falls back to Add, the album
    // given as text counts as no album, and the number among the keywords is dropped. Names are
    // trimmed.
    auto request = import_params(
        s_,
        params_of(R"({"paths":["/a"],"mode":7,"album":"1","metadataPreset":"  STUDIO ","organize":"byMonth",)"
                  R"("renameStart":0,"albumName":"  Trip ","keywords":["a",1],"destination":""})"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->options.mode, import::ImportMode::Add);
    EXPECT_FALSE(request->album);
    // Matched to the stored "Studio" without regard to case, but the request keeps the caller's
    // spelling.
    EXPECT_EQ(request->options.metadata_preset, "STUDIO");
    EXPECT_EQ(request->options.organize.kind, import::Organize::Kind::Month);
    // Zero is a real start number and must not be taken for a missing value.
    EXPECT_EQ(request->options.rename_start, 0u);
    EXPECT_EQ(request->album_name, "Trip");
    EXPECT_EQ(request->options.keywords, std::vector<std::string>{"a"});
    EXPECT_EQ(request->options.destination, "");
}

// One run over a card with a photo back from Recently Deleted and a new one, driven as the command
// drives it and as the dialog does (a worker's batches committed one by one): each road ends in one
// undo step whose label names both, with and without an album step to merge.
TEST_F(ImportCommands, BothRoadsEndARestoringImportInOneStepThatNamesIt) {
    put_sample(watched_ / "a.jpg");
    ok("library.import", fmt::format(R"({{"paths":["{}"]}})", (watched_ / "a.jpg").string()));
    // Photo 1 now lies in Recently Deleted, the state from which each row below starts.
    ok("photo.delete", R"({"ids":[1]})");
    put_sample(watched_ / "b.jpg", "exiftool_IPTC.jpg");
    // Drives the run by hand: makes it from the checked request, starts the worker, then calls
    // step() until it returns an ending. The deadline of 20 seconds turns a run that never ends
    // into a failure instead of a hang.
    const auto by_batches = [&](const json::Value& params) {
        auto request = import_params(s_, params);
        EXPECT_TRUE(request);
        auto run = import::ImportRun::make(s_, std::move(*request),
                                           {.batches = import::RunShape::Batches::PerSlice});
        // The notification is left empty because the loop below polls.
        EXPECT_TRUE(run.start(s_, [] {}));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::optional<import::ImportEnding> ending;
        // step() returns nothing while the run goes on. The loop sleeps only when no batch waits,
        // so prepared batches are committed without a pause.
        while (!(ending = run.step(s_)) && std::chrono::steady_clock::now() < until)
            if (!run.batches_waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(ending);
        return ending ? ending->tally : import::RunTally{};
    };
    struct Row {
        // True sends the request through the command, false through the batches above.
        bool command;
        // Spliced into the JSON object after the last member, hence the leading comma.
        std::string_view extra;
    };
    for (const Row& r : std::initializer_list<Row>{
             {true, ""}, {false, ""}, {true, R"(,"albumName":"Trip")"}, {false, R"(,"albumName":"Trip")"}}) {
        SCOPED_TRACE(fmt::format("{} {}", r.command ? "command" : "batches", r.extra));
        // Taken anew for each row, since only the step that the row adds matters.
        const std::size_t steps = s_.undo().size();
        const json::Value params = params_of(
            fmt::format(R"({{"paths":["{}"],"onDeleted":"restore"{}}})", watched_.string(), r.extra));
        if (r.command) {
            const json::Value out = ok("library.import", json::to_string(params));
            EXPECT_EQ(json::to_string(*out.find("restored")), "[1]") << json::to_string(out);
        } else {
            const import::RunTally tally = by_batches(params);
            EXPECT_EQ(tally.imported, 1u);
            EXPECT_EQ(tally.restored, 1u);
        }
        // Exactly one new step, also when an album is made: import, restore and album have to be
        // undone together.
        ASSERT_EQ(s_.undo().size(), steps + 1);
        EXPECT_EQ(s_.undo().back().label, "Add 1 Photo, restore 1");
        EXPECT_TRUE(s_.selection().active.has_value());
        EXPECT_FALSE(s_.catalog().photo(catalog::PhotoId{1})->deleted);
        // Undoing returns photo 1 to Recently Deleted and takes the new photo out of the catalog.
        // This check also puts back the state that the next row needs.
        ASSERT_TRUE(s_.undo_step());
        EXPECT_TRUE(s_.catalog().photo(catalog::PhotoId{1})->deleted);
        EXPECT_EQ(s_.catalog().photos.size(), 1u);
    }
}

// A run whose files the worker prepared while the session went on: a file the library came to hold
// meanwhile is a duplicate, not a second photo; a library closed meanwhile takes nothing, and what a move
// placed for it is taken back, its originals where they were.
TEST_F(ImportCommands, AWholeRunPreparedOnTheWorkerMeetsTheSessionAsItIsWhenItCommits) {
    put_sample(watched_ / "a.jpg");
    put_sample(watched_ / "b.jpg", "exiftool_IPTC.jpg");
    const fs::path copies = base_ / "copies";
    // Starts a run and waits until the worker has prepared every file, without calling step(). The
    // session therefore stays untouched, and the test can change it before the commit.
    const auto prepared = [&](std::string_view params) {
        auto request = import_params(s_, params_of(params));
        EXPECT_TRUE(request);
        auto run = import::ImportRun::make(s_, std::move(*request));
        EXPECT_TRUE(run.start(s_, [] {}));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!run.all_prepared() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(run.all_prepared());
        return run;
    };
    // The prepared files are committed in the next step; the reply comes once the journal holds them.
    const auto commit = [&](import::ImportRun& run) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::optional<import::ImportEnding> ending;
        while (!(ending = run.step(s_)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(ending);
        return ending ? std::move(ending->reply) : CommandResult(json::Value::object());
    };

    // Both files are prepared while the library is empty. Then a.jpg is imported on its own and
    // becomes photo 1, so the commit must find it again by its path and add only b.jpg, as photo
    // 2.
    auto adding = prepared(fmt::format(R"({{"paths":["{}"]}})", watched_.string()));
    ok("library.import", fmt::format(R"({{"paths":["{}"]}})", (watched_ / "a.jpg").string()));
    const auto added = commit(adding);
    ASSERT_TRUE(added) << added.error().to_string();
    EXPECT_EQ(json::to_string(*added->find("imported")), "[2]");
    EXPECT_EQ(
        json::to_string(*added->find("duplicates")),
        fmt::format(R"([{{"existing":1,"path":"{}","reason":"path"}}])", (watched_ / "a.jpg").string()));
    EXPECT_EQ(s_.catalog().photos.size(), 2u);

    const fs::path card = base_ / "card";
    fs::create_directories(card);
    // Other samples than a.jpg and b.jpg, so both count as new photos.
    put_sample(card / "c.jpg", "immich_gps-datetime.jpg");
    put_sample(card / "d.jpg", "immich_time-created.jpg");
    auto moving =
        prepared(fmt::format(R"({{"paths":["{}"],"mode":"move","destination":"{}","organize":"flat"}})",
                             card.string(), copies.string()));
    // Counts finished files only; a name with the temporary prefix is one not yet in place. Each
    // true condition adds 1.
    std::size_t copied = 0;
    for (const auto& e : fs::recursive_directory_iterator(copies))
        copied += e.is_regular_file() && !e.path().filename().string().starts_with(placing::kTempPrefix);
    EXPECT_EQ(copied, 2u);  // the worker placed both before the library changed
    // Another library is opened straight away, so the refusal cannot come from having none open:
    // the run belongs to the library it was prepared for.
    ASSERT_TRUE(s_.close_library());
    ASSERT_TRUE(s_.open_library(base_ / "other.vmlx"));
    const auto refused = commit(moving);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "the library was closed while the import prepared its files");
    EXPECT_TRUE(s_.catalog().photos.empty());
    copied = 0;
    // This time temporary files count too, as the withdrawn move may leave no file of any kind.
    for (const auto& e : fs::recursive_directory_iterator(copies)) copied += e.is_regular_file();
    EXPECT_EQ(copied, 0u);
    EXPECT_TRUE(fs::exists(card / "c.jpg"));
    EXPECT_TRUE(fs::exists(card / "d.jpg"));
}

TEST_F(ImportCommands, AlbumsOfAnImport) {
    put_sample(watched_ / "a.jpg");
    put_sample(watched_ / "b.jpg", "exiftool_IPTC.jpg");
    // An album id that names no album is refused before anything is imported.
    EXPECT_EQ(error("library.import",
                    fmt::format(R"({{"paths":["{}"],"albumName":"Trip","album":99}})", watched_.string())),
              "invalid parameters for `library.import`: album must be a regular album");
    // The bad album id stops the whole request, although its paths were good.
    EXPECT_TRUE(s_.catalog().photos.empty());
    const auto r =
        ok("library.import", fmt::format(R"({{"paths":["{}"],"albumName":"Trip"}})", watched_.string()));
    ASSERT_TRUE(r.find("album"));
    const auto album = s_.catalog().album(catalog::AlbumId{r.find("album")->as_u64()});
    ASSERT_TRUE(album);
    EXPECT_EQ(album->name, "Trip");
    EXPECT_EQ(album->photos.size(), 2u);
    // Two photos came in but only one is selected, the first of the new album.
    EXPECT_EQ(s_.selection().ids.size(), 1u);
    EXPECT_EQ(s_.selection().active, album->photos.front());
    // Making the album is part of the import's undo step, not a second one.
    ASSERT_EQ(s_.undo().size(), 1u);
    EXPECT_EQ(s_.undo().back().label, "Add 2 Photos");
    // Nothing new: no album is made.
    const auto again =
        ok("library.import", fmt::format(R"({{"paths":["{}"],"albumName":"Other"}})", watched_.string()));
    // Both files are already in the library, so nothing is imported and the reply names no album.
    EXPECT_FALSE(again.find("album"));
    EXPECT_EQ(s_.catalog().albums.size(), 1u);
}

TEST_F(ImportCommands, AutoImportTakesFilesOnceTheirSizeHolds) {
    // With no folder being watched, a scan succeeds and reports nothing.
    EXPECT_EQ(scan(), R"({"folder":null,"imported":[]})");
    EXPECT_EQ(error("library.autoImport", R"({"folder":"/no/such/folder"})"),
              "invalid parameters for `library.autoImport`: `/no/such/folder` is not a folder");
    // Blanks around both names are dropped before the folder is checked and stored.
    EXPECT_EQ(
        json::to_string(ok("library.autoImport",
                           fmt::format(R"({{"folder":" {} ","album":" Arrivals "}})", watched_.string()))),
        fmt::format(R"({{"album":"Arrivals","copy":false,"folder":"{}"}})", watched_.string()));
    EXPECT_EQ(s_.prefs().import.auto_folder, watched_.string());
    ok("library.select", "{\"ids\":[]}");

    // A file still being written: its size changes between scans, and an empty file waits.
    const fs::path growing = watched_ / "growing.jpg";
    std::ofstream(growing, std::ios::binary) << "partial";
    // Creates a file of zero bytes, whose size holds from scan to scan and which must still not be
    // imported.
    std::ofstream(watched_ / "empty.jpg").flush();
    std::ofstream(watched_ / ".hidden.jpg") << "x";
    fs::create_directories(watched_ / "sub");
    // Lies one level down, to show that the scan does not go into subfolders.
    put_sample(watched_ / "sub" / "deep.jpg");
    const std::string folder = watched_.string();
    const std::string none = fmt::format(R"({{"folder":"{}","imported":[]}})", folder);
    EXPECT_EQ(scan(), none);  // first sight
    // The first scan noted 7 bytes for this name. Replacing the file gives it a new size, so the
    // second scan has to start waiting again.
    fs::remove(growing);
    put_sample(growing);
    EXPECT_EQ(scan(), none);  // it grew
    const auto selection_before = s_.selection();
    // The size is now the same in two scans running, so the file is taken, while the empty, hidden
    // and nested files are left out.
    EXPECT_EQ(scan(), fmt::format(R"({{"folder":"{}","imported":[1]}})", folder));
    EXPECT_EQ(s_.selection().ids, selection_before.ids);  // the user's selection is kept
    EXPECT_EQ(scan(), none);                              // imported once
    EXPECT_EQ(s_.catalog().photos.size(), 1u);
    // The album named in the settings first appears with the first photo imported into it.
    ASSERT_EQ(s_.catalog().albums.size(), 1u);
    EXPECT_EQ(s_.catalog().albums.begin()->second.name, "Arrivals");
    EXPECT_EQ(s_.catalog().albums.begin()->second.photos.size(), 1u);

    // A caller's listing: entries outside the watched folder (a listing made before the folder
    // changed), malformed entries and names that are not UTF-8 are passed over.
    const std::string late = (watched_ / "late.jpg").string();
    put_sample(late, "exiftool_IPTC.jpg");
    // Each entry is a pair of path and size. After the good one come a path outside the folder, an
    // entry without a size, one with a negative size and one in a subfolder. With "start" false,
    // the command returns the import to be run and does not run it.
    const std::string listing =
        fmt::format(R"({{"start":false,"listing":[["{0}",{1}],["{2}/other/x.jpg",5],["{0}"],["{0}",-1],)"
                    R"(["{3}/sub/deep.jpg",9]]}})",
                    late, fs::file_size(late), base_.string(), folder);
    // A listing follows the same rule as the command's own scan: the first sight of a size only
    // notes it.
    EXPECT_EQ(scan(listing), none);
    // The same size a second time, so the file is ready.
    const auto handed = ok("library.autoImportScan", listing);
    // The reply has the form of parameters for library.import, with the existing album by its id
    // and mode "add" because copying is off.
    EXPECT_EQ(json::to_string(*handed.find("import")),
              fmt::format(R"({{"album":{},"mode":"add","paths":["{}"]}})",
                          s_.catalog().albums.begin()->first.value, late));
    EXPECT_EQ(scan(listing), none);  // handed over once
    // Still one photo: handing over imported nothing.
    EXPECT_EQ(s_.catalog().photos.size(), 1u);
    // The outside path was not even noted, so it cannot become ready in a later scan.
    EXPECT_FALSE(WorkState{s_}.auto_import_sizes().contains(base_.string() + "/other/x.jpg"));

    // A blank folder ends the watching but keeps the album name.
    EXPECT_EQ(json::to_string(ok("library.autoImport", R"({"folder":"  "})")),
              R"({"album":"Arrivals","copy":false,"folder":null})");
    EXPECT_EQ(scan(), R"({"folder":null,"imported":[]})");
}

TEST_F(ImportCommands, TheFolderListingSkipsWhatNamesNoFile) {
    std::ofstream(watched_ / "a.jpg") << "abc";
    std::ofstream(watched_ / ".dot.jpg") << "x";
    // The byte E9 on its own is not valid UTF-8, so this name could not be passed on as JSON text.
    std::ofstream(watched_ / "caf\xE9.jpg") << "x";
    fs::create_directories(watched_ / "sub");
    auto listed = list_auto_import_folder(watched_.string());
    ASSERT_TRUE(listed);
    // One entry is left, with the size of "abc"; the folder, the dot file and the undecodable name
    // are gone.
    EXPECT_EQ(*listed, (Listing{{(watched_ / "a.jpg").string(), 3}}));
    auto missing = list_auto_import_folder((base_ / "gone").string());
    ASSERT_FALSE(missing);
    // A folder that cannot be read is an error with its path and the system's message, not an
    // empty listing.
    EXPECT_EQ(missing.error(), (base_ / "gone").string() + ": No such file or directory");
}

// The copies' syncs wait for permits handed out by the test, so the import stands still mid-run.
struct SyncGate {
    std::mutex lock;
    std::condition_variable changed;
    // Syncs that may still go through; each one uses up a permit until the gate is opened.
    std::size_t permits = 0;
    // Threads held inside sync(), which tells the test whether a permit would be of use.
    std::size_t waiting = 0;
    // Once set, every sync passes and permits no longer count.
    bool open = false;

    // Stands in for fsync: registers as waiting, blocks until a permit or the open gate lets it
    // through, then does the real sync. The lock is still held during that call, so the syncs run
    // one after another.
    int sync(int fd) {
        std::unique_lock held(lock);
        ++waiting;
        changed.notify_all();
        changed.wait(held, [&] { return open || permits > 0; });
        if (!open) --permits;
        --waiting;
        return ::fsync(fd);
    }
    void give_one() {
        std::scoped_lock held(lock);
        ++permits;
        changed.notify_all();
    }
    void open_all() {
        std::scoped_lock held(lock);
        open = true;
        changed.notify_all();
    }
};

TEST_F(ImportCommands, ProgressIsReadFromAnotherThreadDuringTheImport) {
    // Six different pictures, so none is dropped as a duplicate and the total is known.
    const std::vector<std::string> samples{
        "IMG_5910.jpg",      "immich_rating.jpg",     "immich_gps-datetime.jpg", "immich_time-created.jpg",
        "exiftool_IPTC.jpg", "immich_picasa_tags.jpg"};
    for (const auto& name : samples) put_sample(watched_ / name, name);
    // The replacement below is a lambda without captures and can reach the gate only through a
    // static variable.
    static SyncGate* gate = nullptr;
    SyncGate own;
    gate = &own;
    auto& calls = import_move::sys::calls();
    // The table of calls is shared beyond this test, so its old contents are kept and put back
    // once the import has ended.
    const auto saved = calls;
    calls.fsync = [](int fd) { return gate->sync(fd); };

    // Fetched before the import starts. From then on the test reads only the atomic counters and
    // does not touch the session, which the other thread is using.
    const std::shared_ptr<const ImportProgress> progress = s_.import_progress();
    auto running = std::async(std::launch::async, [&] {
        return s_.execute("library.import",
                          params_of(fmt::format(R"({{"paths":["{}"],"mode":"copy"}})", watched_.string())));
    });
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto still_running = [&] { return running.wait_for(0s) != std::future_status::ready; };
    // Permits one at a time until a copy is counted; the other copies still wait for theirs.
    std::uint64_t total = 0, done = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        total = progress->total.load();
        done = progress->done.load();
        if (done > 0) break;
        bool someone_waits = false;
        {
            std::scoped_lock held(own.lock);
            // Permits never outnumber the waiting threads: with one thread waiting and one permit
            // not yet taken, no second is given. Spare permits could let the import finish before
            // it is looked at.
            someone_waits = own.waiting > own.permits;
        }
        if (someone_waits) own.give_one();
        std::this_thread::sleep_for(1ms);
    }
    // These checks are EXPECT on purpose. An early return would leave the gate shut, and the
    // future's destructor would wait for an import that cannot go on.
    EXPECT_TRUE(still_running());
    EXPECT_EQ(total, samples.size());
    EXPECT_GE(done, 1u);
    EXPECT_LT(done, samples.size());

    // Has to come before get(), which would otherwise wait for copies that are still held at the
    // gate.
    own.open_all();
    auto r = running.get();
    // Put back only after get(), when no copy can call the replacement any more and the gate may
    // go out of scope.
    calls = saved;
    gate = nullptr;
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->find("imported")->as_array().size(), samples.size());
    // The counters keep their final values after the run, so a late reader sees it as complete.
    EXPECT_EQ(progress->total.load(), samples.size());
    EXPECT_EQ(progress->done.load(), samples.size());
}

}  // namespace
}  // namespace vm::engine::cmd::library
