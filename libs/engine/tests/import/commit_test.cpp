// The import commit over prepared items built by hand: one undo step and its label, duplicates and
// photos in Recently Deleted (skip, restore, fresh), sidecars, presets and keywords; then moves whose
// library save or catalog step fails through the real file layer, and the late duplicate check.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <catalog/forget.hpp>
#include <cerrno>
#include <engine/import/commit.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <sys_calls.hpp>

#include "import/file_calls.hpp"
#include "session/catalog_in_place.hpp"
#include "session/change_queue.hpp"

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::PhotoId;

// Hands prepared items to commit_prepared and reads the outcome from four places: the report, the
// catalog, the undo list and the queue of changes not yet saved. The time below is passed to each
// commit, so it comes back as a photo's import or edit time. For moves, the fixture first places a
// real copy beside an untouched original; the commit then saves the library and removes the
// original last. Failures are caused by a fault plan installed in the file layer or by a spoiled
// id counter, and the tests then look at which files are left on disk.
constexpr std::string_view kNow = "2026-10-01T09:30:00";

// The stream is a temporary that closes at the end of the statement, so the bytes can be read by
// the next one.
void put_bytes(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

class CommitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-commit-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ASSERT_TRUE(s_.open_library(base_ / "lib.vmlx"));
    }
    void TearDown() override {
        // A fault plan is a local of the test that installs it. Clearing the pointer here keeps
        // the file layer from calling a dead object when a test ends early.
        catalog::sys::install(nullptr);
        fs::remove_all(base_);
    }

    // Source and path are the same here, as for a file imported where it lies; the move fixture
    // points path at the placed copy instead. The hash is what duplicates and deleted photos are
    // matched by.
    static std::unique_ptr<ReadyFile> ready(const std::string& path, std::string hash) {
        auto r = std::make_unique<ReadyFile>();
        r->info.format = "JPEG";
        r->info.width = 60;
        r->info.height = 40;
        r->info.file_size = 1234;
        r->info.content_hash = std::move(hash);
        r->source = path;
        r->path = path;
        return r;
    }
    // A photo already in the catalog, in Recently Deleted when asked.
    PhotoId existing(const std::string& path, const std::string& hash, bool deleted) {
        const PhotoId id = s_.new_photo_id();
        auto p = catalog::Photo::make(id, catalog::Source::file(path), fs::path(path).filename().string(),
                                      "JPEG", 60, 40, "2026-01-01T00:00:00");
        p.content_hash = hash;
        p.deleted = deleted;
        // apply_system adds the photo without an undo step, so tests can count the steps of the
        // commit alone.
        EXPECT_TRUE(s_.apply_system(Op{Op::AddPhoto{std::move(p)}}));
        return id;
    }
    Expected<ImportReport> commit(Prepared p, ImportOptions options = {}) {
        return commit_prepared(s_, options, kNow, std::move(p));
    }
    static Prepared of(std::vector<PreparedItem> items) {
        Prepared p;
        // The count is read before the list is moved away; afterwards it could no longer be relied
        // on.
        p.scanned = items.size();
        p.items = std::move(items);
        return p;
    }
    static ImportOptions moving() {
        ImportOptions options;
        options.mode = ImportMode::Move;
        return options;
    }
    // An empty undo list gives an empty label, since back() must not be called on it.
    std::string top_label() const { return s_.undo().empty() ? "" : s_.undo().back().label; }

    Session s_;
    fs::path base_;
};

TEST_F(CommitTest, OneUndoStepLabelledByWhatCameIn) {
    struct Row {
        std::size_t imported, restored;
        std::string_view label;
    };
    // The restored count comes second in lower case when photos were added too, and the noun is
    // plural for every count but 1, zero included.
    for (const Row& r : std::initializer_list<Row>{{3, 0, "Add 3 Photos"},
                                                   {1, 0, "Add 1 Photo"},
                                                   {0, 2, "Restore 2 Photos"},
                                                   {1, 2, "Add 1 Photo, restore 2"},
                                                   {0, 0, "Add 0 Photos"}})
        EXPECT_EQ(undo_label(r.imported, r.restored), r.label) << r.imported << " " << r.restored;

    std::vector<PreparedItem> list;
    for (int i = 0; i < 3; ++i)
        list.emplace_back(ready(fmt::format("/p/{}.jpg", i), fmt::format("{:032x}", i + 1)));
    auto report = commit(of(std::move(list)));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->imported.size(), 3u);
    ASSERT_EQ(s_.undo().size(), 1u);
    EXPECT_EQ(top_label(), "Add 3 Photos");
    ASSERT_EQ(ChangeQueue{s_}.size(), 1u);  // one journal record for the whole run
    EXPECT_TRUE(std::holds_alternative<Op::Batch>(ChangeQueue{s_}.ops().back().kind));
    // The imported ids follow the order of the items, so index 1 is the photo of /p/1.jpg.
    const auto photo = s_.catalog().photo(report->imported[1]);
    EXPECT_EQ(photo->imported, kNow);
    EXPECT_EQ(photo->file_name, "1.jpg");
    EXPECT_TRUE(photo->history.empty());
    EXPECT_FALSE(photo->edited);

    // A single undo takes out all three photos, because they came in as one batch.
    ASSERT_TRUE(s_.undo_step());
    EXPECT_TRUE(s_.catalog().photos.empty());
}

TEST_F(CommitTest, DuplicatesAndFailuresAloneCommitNothing) {
    std::vector<PreparedItem> list;
    // With neither a photo id nor a hash there is nothing to look up, so this duplicate is still
    // without an existing photo in the report.
    list.emplace_back(Duplicate{std::nullopt, "/p/a.jpg", "content", false, std::nullopt});
    list.emplace_back(Failed{"/p/b.jpg", "unrecognized file format"});
    list.emplace_back(Kept{"/p/c.jpg", "why"});
    auto report = commit(of(std::move(list)));
    ASSERT_TRUE(report);
    // Items that change nothing in the catalog leave no undo step and nothing to save, yet they
    // are still reported.
    EXPECT_TRUE(s_.undo().empty());
    EXPECT_TRUE(ChangeQueue{s_}.ops().empty());
    EXPECT_EQ(report->scanned, 3u);
    ASSERT_EQ(report->duplicates.size(), 1u);
    EXPECT_FALSE(report->duplicates[0].existing);
    EXPECT_EQ(report->failed.size(), 1u);
    EXPECT_EQ(report->kept.size(), 1u);
}

TEST_F(CommitTest, ASecondFileOfTheSameContentNamesThePhotoTheFirstBecame) {
    const std::string hash(32, 'a');
    std::vector<PreparedItem> list;
    list.emplace_back(ready("/p/a.jpg", hash));
    // The first file has no photo id until the commit creates its photo, so this duplicate carries
    // just the hash. The commit uses it to fill in the id.
    list.emplace_back(Duplicate{std::nullopt, "/p/b.jpg", "content", false, hash});
    auto report = commit(of(std::move(list)));
    ASSERT_TRUE(report);
    ASSERT_EQ(report->duplicates.size(), 1u);
    EXPECT_EQ(report->duplicates[0].existing, report->imported[0]);
    EXPECT_FALSE(report->duplicates[0].existing_deleted);
}

// One row per handling of photos in Recently Deleted.
TEST_F(CommitTest, PhotosInRecentlyDeletedAreSkippedRestoredOrReplaced) {
    struct Row {
        OnDeleted mode;
        std::size_t duplicates, restored, imported;
        bool old_kept, label_restore;
    };
    // Skip reports both files as duplicates and leaves the photo deleted. Restore brings the one
    // photo back and lists no duplicate. Fresh takes the file in as a new photo and removes the
    // old one.
    for (const Row& r : std::initializer_list<Row>{{OnDeleted::Skip, 2, 0, 0, true, false},
                                                   {OnDeleted::Restore, 0, 1, 0, true, true},
                                                   {OnDeleted::Fresh, 0, 0, 1, false, false}}) {
        SCOPED_TRACE(static_cast<int>(r.mode));
        // The rows share one session, so the catalog and the undo steps are emptied first;
        // otherwise the counts of the row before would be added to these.
        CatalogInPlace{s_}.replace({});
        ChangeQueue{s_}.forget_steps();
        const std::string hash(32, 'd');
        const PhotoId old = existing("/old/a.jpg", hash, true);
        std::vector<PreparedItem> list;
        if (r.mode == OnDeleted::Fresh) {
            list.emplace_back(ready("/new/a.jpg", hash));
        } else {
            // Two files matching the same deleted photo: restored once, never listed.
            list.emplace_back(Duplicate{old, "/card/a.jpg", "content", false, hash});
            // This file has no photo id and is matched to the deleted photo through its hash
            // alone.
            list.emplace_back(Duplicate{std::nullopt, "/card/b.jpg", "content", false, hash});
        }
        ImportOptions options;
        options.on_deleted = r.mode;
        auto report = commit(of(std::move(list)), options);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->duplicates.size(), r.duplicates);
        for (const auto& d : report->duplicates) {
            EXPECT_EQ(d.existing, old);
            EXPECT_TRUE(d.existing_deleted);
        }
        EXPECT_EQ(report->restored.size(), r.restored);
        EXPECT_EQ(report->imported.size(), r.imported);
        EXPECT_EQ(s_.catalog().photo(old) != nullptr, r.old_kept);
        if (r.mode == OnDeleted::Restore) {
            EXPECT_FALSE(s_.catalog().photo(old)->deleted);
            EXPECT_EQ(top_label(), "Restore 1 Photo");
        }
        // Skip leaves the catalog as it was and so adds no step; the other two modes add exactly
        // one.
        EXPECT_EQ(s_.undo().size(), r.mode == OnDeleted::Skip ? 0u : 1u);
    }
}

TEST_F(CommitTest, FreshRemovesEveryDeletedPhotoMatchedByContentOrSourceBeforeAdding) {
    // The new file has the path /new/a.jpg and a hash of e's. This photo matches it by hash, the
    // next by path although its hash differs. The third has the same hash but is not deleted, so
    // it must stay.
    const PhotoId by_hash = existing("/old/x.jpg", std::string(32, 'e'), true);
    const PhotoId by_source = existing("/new/a.jpg", std::string(32, 'f'), true);
    const PhotoId alive = existing("/old/y.jpg", std::string(32, 'e'), false);
    ImportOptions options;
    options.on_deleted = OnDeleted::Fresh;
    std::vector<PreparedItem> list;
    list.emplace_back(ready("/new/a.jpg", std::string(32, 'e')));
    auto report = commit(of(std::move(list)), options);
    ASSERT_TRUE(report);
    EXPECT_FALSE(s_.catalog().photo(by_hash));
    EXPECT_FALSE(s_.catalog().photo(by_source));
    EXPECT_TRUE(s_.catalog().photo(alive));
    ASSERT_EQ(s_.undo().size(), 1u);
    // The purge is a batch inside the batch, one entry for both removed photos, so the outer batch
    // has two entries and not three.
    const auto& batch = std::get<Op::Batch>(ChangeQueue{s_}.ops().back().kind);
    ASSERT_EQ(batch.ops.size(), 2u);  // the purge first, then the new photo
    EXPECT_TRUE(std::holds_alternative<Op::Batch>(batch.ops[0].kind));
    EXPECT_TRUE(std::holds_alternative<Op::AddPhoto>(batch.ops[1].kind));
    // Purged photos are not lost for good: undoing the import brings both back.
    ASSERT_TRUE(s_.undo_step());
    EXPECT_TRUE(s_.catalog().photo(by_hash) && s_.catalog().photo(by_source));
}

TEST_F(CommitTest, AdoptedLocalPhotosJoinTheLibrary) {
    const PhotoId local = existing("/b/l.jpg", std::string(32, '1'), false);
    // This marks the first photo as local; the second is left as an ordinary library photo to show
    // what adopting does with one.
    ASSERT_TRUE(s_.apply_system(Op{Op::SetLocal{local, true}}));
    const PhotoId plain = existing("/b/p.jpg", std::string(32, '2'), false);
    std::vector<PreparedItem> list;
    list.emplace_back(Adopt{local});
    list.emplace_back(Adopt{plain});
    auto report = commit(of(std::move(list)));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->imported, (std::vector<PhotoId>{local, plain}));
    EXPECT_FALSE(s_.catalog().photo(local)->local);
    // Both ids are reported as imported, but only the local photo needs a change. The one already
    // in the library adds no entry, so the batch holds one.
    EXPECT_EQ(std::get<Op::Batch>(ChangeQueue{s_}.ops().back().kind).ops.size(), 1u);
}

TEST_F(CommitTest, SidecarsPresetsAndKeywordsApplyInOrder) {
    // The preset is stored as "Studio" and asked for below as "STUDIO": the name is found whatever
    // its case.
    EXPECT_TRUE(s_.edit_prefs([&](auto& edited) {
        edited.metadata_presets.push_back(
            {"Studio", *json::parse(R"({"title":"From preset","keywords":["studio"]})")});
    }));
    develop::Preset preset;
    preset.id = "user.1.warm";
    preset.name = "Warm";
    preset.settings = *json::parse(R"({"light":{"exposure":0.5}})");

    auto with_label = ready("/p/a.jpg", std::string(32, '3'));
    with_label->sidecar.emplace();
    // An empty label text is a value that was read, not a missing one, and it leaves the photo
    // without a label.
    with_label->sidecar->label_text = "";
    with_label->sidecar->title = "From sidecar";
    with_label->sidecar->keywords = std::vector<std::string>{"Travel"};
    auto empty = ready("/p/b.jpg", std::string(32, '4'));
    // A sidecar that was found but sets no field is not counted, so the report says 1 for these
    // two files.
    empty->sidecar.emplace();
    std::vector<PreparedItem> list;
    list.emplace_back(std::move(with_label));
    list.emplace_back(std::move(empty));

    ImportOptions options;
    options.metadata_preset = "STUDIO";
    // Keywords are joined in the order sidecar, preset, options. "travel" equals the sidecar's
    // "Travel" apart from case and is dropped, the blank one is dropped too, and "Beach" goes
    // last.
    options.keywords = {"travel", "   ", "Beach"};
    options.preset = preset;
    auto report = commit(of(std::move(list)), options);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->sidecars, 1u);
    const auto a = s_.catalog().photo(report->imported[0]);
    EXPECT_FALSE(a->label);
    // The metadata preset is applied after the sidecar, so its title replaces the sidecar's.
    EXPECT_EQ(a->meta.title, "From preset");
    EXPECT_EQ(a->meta.keywords, (std::vector<std::string>{"Travel", "studio", "Beach"}));
    ASSERT_EQ(a->history.size(), 1u);
    EXPECT_EQ(a->history[0].label, "Preset: Warm");
    EXPECT_EQ(a->history[0].settings, a->develop);  // shared, not copied
    EXPECT_EQ(a->develop->light.exposure, 0.5);
    // A develop preset chosen for the import counts as an edit, with a history step and an edit
    // time; a plain import has neither.
    EXPECT_EQ(a->edited, kNow);
}

// --- Moves: the library is saved before any original goes.

// Counts the file layer's syncs and notes whether the original still existed at each.
class SyncWatch final : public catalog::sys::FaultPlan {
  public:
    explicit SyncWatch(fs::path original, int write_error = 0)
        : original_(std::move(original)), write_error_(write_error) {}
    // The file layer asks this for its calls: 0 lets the call go on, another value makes it fail
    // with that errno. Here only writes can fail; syncs are just counted.
    int fail(catalog::sys::Call call) override {
        // Checked anew at each call, since the original may vanish between two syncs, and that
        // order is what the tests are about.
        const bool there = fs::exists(original_);
        if (call == catalog::sys::Call::Sync) (there ? syncs_before : syncs_after)++;
        if (call == catalog::sys::Call::SyncDir) (there ? dir_syncs_before : dir_syncs_after)++;
        return call == catalog::sys::Call::Write ? write_error_ : 0;
    }
    int syncs_before = 0, syncs_after = 0, dir_syncs_before = 0, dir_syncs_after = 0;

  private:
    fs::path original_;
    int write_error_;
};

class MoveCommitTest : public CommitTest {
  protected:
    void SetUp() override {
        CommitTest::SetUp();
        fs::create_directories(base_ / "card");
        fs::create_directories(base_ / "dest");
        original_ = base_ / "card" / "IMG_0001.JPG";
        put_bytes(original_, "jpeg bytes of the card");
        put_bytes(base_ / "card" / "IMG_0001.xmp", "<x:xmpmeta/>");
        // Placing makes the copy of the photo and its sidecar in dest and leaves the originals
        // alone; removing them is the commit's work.
        auto placed = import_move::place(original_, base_ / "dest", "IMG_0001.JPG");
        ASSERT_TRUE(placed) << placed.error();
        placed_ = *placed;
    }
    Prepared moved() {
        auto r = ready(original_.string(), std::string(32, '9'));
        // The path is now the copy while the source stays the original. The placement goes along
        // so that the commit can finish the move or take it back.
        r->path = placed_.path;
        r->placed = placed_;
        std::vector<PreparedItem> list;
        list.emplace_back(std::move(r));
        return of(std::move(list));
    }

    fs::path original_;
    import_move::Placed placed_;
};

TEST_F(MoveCommitTest, OriginalsGoOnlyAfterTheJournalAndTheCopysFolderAreSynced) {
    int copy_syncs_before = 0;
    // The replacement for fsync captures nothing and can serve as a plain function pointer, so it
    // reaches the counter and the path through statics. They are set again on each run because
    // they point at objects that die with the test.
    static int* counter = nullptr;
    static fs::path* watched = nullptr;
    counter = &copy_syncs_before;
    watched = &original_;
    auto& calls = import_move::sys::calls();
    // calls is a reference to the table in use, so a copy is kept to put back.
    const auto saved = calls;
    calls.fsync = [](int fd) {
        // Counts a sync while the original is still there, then does the real one, so the data is
        // still written out.
        if (fs::exists(*watched)) ++*counter;
        return ::fsync(fd);
    };
    SyncWatch watch(original_);
    catalog::sys::install(&watch);
    auto report = commit(moved(), moving());
    // The plan and the call table are put back before the first ASSERT, which could leave the test
    // and keep them in place for later tests.
    catalog::sys::install(nullptr);
    calls = saved;
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_FALSE(fs::exists(original_));
    EXPECT_FALSE(fs::exists(base_ / "card" / "IMG_0001.xmp"));
    EXPECT_GE(watch.syncs_before, 1);      // the journal append
    EXPECT_GE(watch.dir_syncs_before, 1);  // the copy's folder
    EXPECT_GE(copy_syncs_before, 1);       // the placed copy itself
    // The move has saved the library, so nothing waits in the queue, unlike after an import that
    // adds files in place.
    EXPECT_TRUE(ChangeQueue{s_}.ops().empty());
    ASSERT_EQ(report->moved.size(), 1u);
    EXPECT_EQ(report->moved[0].from, original_.string());
    EXPECT_EQ(report->moved[0].to, placed_.path.string());
    EXPECT_EQ(report->moved[0].sidecars,
              (std::vector<std::string>{(base_ / "dest" / "IMG_0001.xmp").string()}));
}

TEST_F(MoveCommitTest, AFailedSaveKeepsEveryOriginalAndSaysWhy) {
    // Writes fail with ENOSPC, as on a full disk, so the journal cannot be written.
    SyncWatch full(original_, ENOSPC);
    catalog::sys::install(&full);
    auto report = commit(moved(), moving());
    catalog::sys::install(nullptr);
    // A failed save is not a failed import: the photos are in the catalog in memory, and the
    // report lists the originals that had to stay.
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_TRUE(fs::exists(original_));
    EXPECT_TRUE(fs::exists(base_ / "card" / "IMG_0001.xmp"));
    EXPECT_TRUE(report->moved.empty());
    ASSERT_EQ(report->kept.size(), 1u);
    EXPECT_EQ(report->kept[0].path, original_.string());
    EXPECT_EQ(
        report->kept[0].reason,
        fmt::format(
            "the library could not be saved (catalog storage: No space left on device (os error 28)): the "
            "original stays; the photo uses the copy at {}",
            placed_.path.string()));
    const auto photo = s_.catalog().photo(report->imported[0]);
    // The photo already uses the copy although the original is still there, so the copy must not
    // be removed in this case.
    EXPECT_EQ(*photo->source.path(), placed_.path.string());
    EXPECT_EQ(ChangeQueue{s_}.size(), 1u);  // held for the next save
}

TEST_F(MoveCommitTest, AFailedCatalogStepRemovesThePlacedCopies) {
    // A photo id the catalog already holds makes the batch fail.
    Prepared p = moved();
    // The photo must be added before the counter is set back, so that its id is taken when the
    // commit asks for the same one.
    existing("/x/y.jpg", std::string(32, '7'), false);
    catalog::Catalog built = s_.catalog();
    built.next_photo = 0;  // the ready file is given the id that photo has
    CatalogInPlace{s_}.replace(std::move(built));
    auto report = commit(std::move(p), moving());
    // Here the commit gives an error and no report, since no photo came in. That is why the copies
    // can be removed, unlike after a failed save.
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), EngineError::Kind::Catalog);
    EXPECT_TRUE(fs::exists(original_));
    EXPECT_FALSE(fs::exists(placed_.path));
    EXPECT_FALSE(fs::exists(base_ / "dest" / "IMG_0001.xmp"));
    EXPECT_EQ(s_.undo().size(), 0u);
}

TEST_F(MoveCommitTest, ALateDuplicateUndoesItsPlacementAndKeepsItsPlace) {
    struct Row {
        std::string stored_source;  // the photo added meanwhile
        std::string hash;
        std::string reason;
    };
    const std::string card = original_.string();
    std::string backslashed = card;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // The first two rows match by path though the hashes differ; the second shows that slashes and
    // backslashes count as the same. The third has another path and matches by the hash moved()
    // gives its file.
    for (const Row& r : std::initializer_list<Row>{{card, std::string(32, '0'), "path"},
                                                   {backslashed, std::string(32, '0'), "path"},
                                                   {"/elsewhere.jpg", std::string(32, '9'), "content"}}) {
        SCOPED_TRACE(r.stored_source);
        CatalogInPlace{s_}.replace({});
        // Each row removes the placed copy, so the next one has to place it again; the first row
        // uses the copy from SetUp.
        if (!fs::exists(placed_.path)) {
            auto again = import_move::place(original_, base_ / "dest", "IMG_0001.JPG");
            ASSERT_TRUE(again);
            placed_ = *again;
        }
        // Added after the file was placed, as when another change reaches the catalog while an
        // import is being prepared.
        const PhotoId meanwhile = existing(r.stored_source, r.hash, false);
        Prepared p;
        // The moved file stands between a failure and an unrelated file, so a lost or shifted
        // entry would show.
        p.items.emplace_back(Failed{"/f.jpg", "bad"});
        p.items.emplace_back(std::move(moved().items[0]));
        p.items.emplace_back(ready("/other.jpg", std::string(32, '5')));
        Prepared::revalidate_add(p, s_);
        ASSERT_EQ(p.items.size(), 3u);
        EXPECT_TRUE(std::holds_alternative<Failed>(p.items[0]));
        const auto* dup = std::get_if<Duplicate>(&p.items[1]);
        ASSERT_TRUE(dup);
        EXPECT_EQ(dup->existing, meanwhile);
        EXPECT_EQ(dup->reason, r.reason);
        // The duplicate names the original, because the placed copy no longer exists.
        EXPECT_EQ(dup->path, card);
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<ReadyFile>>(p.items[2]));
        EXPECT_FALSE(fs::exists(placed_.path));
        EXPECT_TRUE(fs::exists(original_));
    }
}

TEST_F(MoveCommitTest, RollbackOfAnAbandonedBatchRemovesItsPlacements) {
    Prepared p = moved();
    // Rollback removes the files it placed but leaves the list of items as it is.
    Prepared::rollback(p);
    EXPECT_FALSE(fs::exists(placed_.path));
    EXPECT_TRUE(fs::exists(original_));
    EXPECT_EQ(p.items.size(), 1u);
}

}  // namespace
}  // namespace vm::engine::import
