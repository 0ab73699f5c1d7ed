#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <catalog/catalog.hpp>
#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <catalog/lock.hpp>
#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>

#include "session/change_queue.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::PhotoId;

class Opening : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / fmt::format("vm-open-{}-{}", ::getpid(), n_++);
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::vector<PhotoId> add(Session& s, int n) {
        std::vector<PhotoId> ids;
        for (int i = 0; i < n; ++i) {
            PhotoId id = s.new_photo_id();
            EXPECT_TRUE(s.commit("Import", Op{Op::AddPhoto{catalog::Photo::make(
                                               id, catalog::Source::file(fmt::format("/lib/a/{}.jpg", i)),
                                               "x.jpg", "jpeg", 1, 1, "2024-01-01T00:00:00")}}));
            ids.push_back(id);
        }
        EXPECT_TRUE(s.persist());
        return ids;
    }
    fs::path root_;
    static inline int n_ = 0;
};

TEST_F(Opening, CreatesTheFolderAndStartsClean) {
    Session s;
    auto report = s.open_library(root_ / "deep" / "er" / "Lib.vmlx");
    ASSERT_TRUE(report);
    EXPECT_TRUE((*report)->created);
    EXPECT_TRUE(fs::is_directory(root_ / "deep" / "er" / "Lib.vmlx"));
    EXPECT_EQ(s.catalog().revision % (std::uint64_t{1} << 32), 0u);
    const std::uint64_t first = s.catalog().revision;
    auto ids = add(s, 2);
    s.select(Selection::single(ids[0]));
    ASSERT_TRUE(s.begin_interaction("Exposure"));
    ASSERT_TRUE(s.close_library());  // ends the gesture, which changed nothing
    EXPECT_FALSE(s.interaction());

    ASSERT_TRUE(s.open_library(root_ / "deep" / "er" / "Lib.vmlx"));
    EXPECT_EQ(s.catalog().revision, first + (std::uint64_t{1} << 32));
    EXPECT_TRUE(s.undo().empty());
    EXPECT_TRUE(s.redo().empty());
    EXPECT_TRUE(ChangeQueue{s}.ops().empty());
    EXPECT_FALSE(s.interaction());
    EXPECT_EQ(s.catalog().photos.size(), 2u);
    EXPECT_EQ(s.selection(), Selection::single(ids[0]));  // the view file written at closing
}

TEST_F(Opening, ALockedLibraryLeavesTheOpenOneUsable) {
    Session a, b;
    ASSERT_TRUE(a.open_library(root_ / "one.vmlx"));
    ASSERT_TRUE(b.open_library(root_ / "two.vmlx"));
    auto ids = add(b, 1);
    auto r = b.open_library(root_ / "one.vmlx");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Locked);
    EXPECT_TRUE(r.error().to_string().starts_with("This library is already open in "))
        << r.error().to_string();
    ASSERT_TRUE(b.commit("Rate", Op{Op::SetRating{ids[0], 4}}));
    EXPECT_TRUE(b.persist());
    EXPECT_EQ(b.library_dir(), root_ / "two.vmlx");

    // The same folder again, through a link: the lock is kept, not taken twice.
    fs::create_directory_symlink(root_ / "two.vmlx", root_ / "link");
    ASSERT_TRUE(b.open_library(root_ / "link"));
    EXPECT_EQ(b.catalog().photo(ids[0])->rating, 4);
}

// What the session says of its library: none in memory; the folder, on disk or not as it was opened,
// and the journal's newest record, one more for each operation written.
TEST_F(Opening, TheLibraryQueriesFollowOpeningAndWrites) {
    Session s;
    EXPECT_FALSE(s.has_library());
    EXPECT_EQ(s.library_dir(), std::nullopt);
    EXPECT_FALSE(s.library_on_disk());
    EXPECT_EQ(s.journal_seq(), 0u);

    const fs::path dir = root_ / "q.vmlx";
    ASSERT_TRUE(s.open_library(dir));
    EXPECT_TRUE(s.has_library());
    EXPECT_EQ(s.library_dir(), dir);
    EXPECT_TRUE(s.library_on_disk());
    const std::optional<std::uint64_t> opened = s.journal_seq();
    ASSERT_TRUE(opened);
    const auto ids = add(s, 2);
    EXPECT_EQ(s.journal_seq(), *opened + 2);
    ASSERT_TRUE(s.commit("Rate", Op{Op::SetRating{ids[0], 3}}));
    EXPECT_EQ(s.journal_seq(), *opened + 2);  // queued, not written yet
    ASSERT_TRUE(s.persist());
    EXPECT_EQ(s.journal_seq(), *opened + 3);
    ASSERT_TRUE(s.close_library());

    Session other;
    const fs::path second = root_ / "stores";
    fs::create_directories(second);
    std::optional<catalog::LibraryLock> no_lock;
    ASSERT_TRUE(other.open_stores({second, std::make_unique<catalog::FsStore>(second),
                                   std::make_unique<catalog::FsStore>(second), false},
                                  false, no_lock));
    EXPECT_TRUE(other.has_library());
    EXPECT_EQ(other.library_dir(), second);
    EXPECT_FALSE(other.library_on_disk());
}

TEST_F(Opening, ViewFileCases) {
    const fs::path dir = root_ / "v.vmlx";
    std::vector<PhotoId> ids;
    {
        Session s;
        ASSERT_TRUE(s.open_library(dir));
        ids = add(s, 3);
        ASSERT_TRUE(s.close_library());
    }
    struct Row {
        const char* text;
        bool damaged;
        LibrarySource::Kind source;
        std::optional<std::uint64_t> active;  // none: the first visible photo
    };
    const Row rows[] = {
        {"{}", false, LibrarySource::Kind::All, std::nullopt},
        {R"({"selection": {"ids": [3, 99, 1], "active": 1}})", false, LibrarySource::Kind::All, 1},
        {R"({"selection": {"ids": [2], "active": 99}})", false, LibrarySource::Kind::All, std::nullopt},
        {R"({"source": {"kind": "libraryFolder"}, "library_folder": "   "})", false, LibrarySource::Kind::All,
         std::nullopt},
        {R"({"source": {"kind": "libraryFolder"}, "library_folder": "/gone"})", false,
         LibrarySource::Kind::All, std::nullopt},
        {R"({"source": {"kind": "picks"}})", false, LibrarySource::Kind::Picks, std::nullopt},
        {R"({"sort": null})", true, LibrarySource::Kind::All, std::nullopt},
        {R"({"source": {"kind": "albums"}})", true, LibrarySource::Kind::All, std::nullopt},
    };
    for (const auto& r : rows) {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with("view.json.corrupt-")) fs::remove(e.path());
        std::ofstream(dir / "view.json") << r.text;
        Session s;
        ASSERT_TRUE(s.open_library(dir)) << r.text;
        auto warnings = s.take_library_warnings();
        EXPECT_EQ(warnings.size(), r.damaged ? 1u : 0u) << r.text;
        EXPECT_EQ(s.source().kind, r.source) << r.text;
        if (r.active) {
            EXPECT_EQ(s.selection().active, PhotoId{*r.active}) << r.text;
        } else if (!s.visible()->empty()) {
            EXPECT_EQ(s.selection(), Selection::single(s.visible()->front())) << r.text;
        } else {
            EXPECT_EQ(s.selection(), Selection{}) << r.text;
        }
        if (r.active) {
            EXPECT_EQ(s.selection().ids, (std::vector<PhotoId>{PhotoId{3}, PhotoId{1}})) << r.text;
        }
        // Closing without a change of the view leaves the file as it was.
        ASSERT_TRUE(s.close_library());
        std::ifstream in(dir / "view.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!r.damaged && r.source != LibrarySource::Kind::All) {
            EXPECT_EQ(text, r.text);
        }
    }
}

// The id of a process that has ended.
pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The opening removes what programs that are gone left half written in every folder the library knows:
// its photos' folders (a folder inside another, photos of two folders in turns) and its last export's
// folder; a live program's file and the placer's planned files (only the plan that names one removes it)
// stay.
TEST_F(Opening, SweepsTheTemporaryFilesOfEndedProgramsFromTheFoldersItKnows) {
    const fs::path lib = root_ / "Lib.vmlx";
    const fs::path photos = root_ / "photos";
    const fs::path day = photos / "day 2";
    const fs::path exports = root_ / "exports";
    fs::create_directories(day);
    fs::create_directories(exports);
    {
        Session s;
        ASSERT_TRUE(s.open_library(lib));
        for (const fs::path& file : {photos / "a.jpg", day / "b.jpg", photos / "c.jpg"}) {
            std::ofstream(file) << "a";
            ASSERT_TRUE(
                s.commit("Import", Op{Op::AddPhoto{catalog::Photo::make(
                                       s.new_photo_id(), catalog::Source::file(file.string()),
                                       file.filename().string(), "jpeg", 1, 1, "2024-01-01T00:00:00")}}));
        }
        json::Value last = json::Value::object();
        last.set("dir", exports.string());
        ASSERT_TRUE(s.remember_export(std::move(last)));
        ASSERT_TRUE(s.close_library());
    }
    const pid_t gone = ended_process();
    const fs::path stale_beside = photos / fmt::format(".velmora-{}-1.tmp", gone);
    const fs::path stale_export = exports / fmt::format(".velmora-{}-2.tmp", gone);
    const fs::path planned = photos / fmt::format(".velmora-place-{}-3.tmp", gone);
    const fs::path live = photos / fmt::format(".velmora-{}-4.tmp", ::getpid() == 1 ? 2 : 1);
    const fs::path stale_copy = day / fmt::format(".velmora-import-{}-5.tmp", gone);
    for (const auto& p : {stale_beside, stale_export, planned, live, stale_copy}) std::ofstream(p) << "part";
    Session s;
    ASSERT_TRUE(s.open_library(lib));
    EXPECT_FALSE(fs::exists(stale_beside));
    EXPECT_FALSE(fs::exists(stale_export));
    EXPECT_FALSE(fs::exists(stale_copy));
    EXPECT_TRUE(fs::exists(planned));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(photos / "a.jpg"));
}

// A library large enough for its photos' folders to be gathered side by side: runs of photos of one
// folder, each folder's only in one stretch of the identifiers, and between them photos of a few folders
// in turns; in every folder a file a gone program left, which the opening removes, beside a live
// program's, which stays.
TEST_F(Opening, SweepsEveryFolderOfALargeLibrary) {
    constexpr std::uint64_t kPhotos = 12'000;
    constexpr std::uint64_t kRun = 400;
    constexpr std::uint64_t kInTurns = 11;
    constexpr std::uint64_t kFolders = kPhotos / kRun + 1 + kInTurns;
    const fs::path lib = root_ / "Lib.vmlx";
    const auto folder = [&](std::uint64_t k) { return root_ / "photos" / fmt::format("f{}", k); };
    catalog::Catalog cat;
    for (std::uint64_t i = 1; i <= kPhotos; ++i) {
        const std::uint64_t k = i % 7 == 0 ? kPhotos / kRun + 1 + i % kInTurns : i / kRun;
        const fs::path file = folder(k) / fmt::format("{}.jpg", i);
        cat.photos.emplace(PhotoId{i}, std::make_shared<catalog::Photo>(catalog::Photo::make(
                                           PhotoId{i}, catalog::Source::file(file.string()), "x.jpg", "jpeg",
                                           1, 1, "2024-01-01T00:00:00")));
    }
    cat.next_photo = kPhotos + 1;
    fs::create_directories(lib);
    {
        catalog::FsStore store(lib);
        ASSERT_TRUE(catalog::journal::store_snapshot(store, 1, cat));
    }
    const pid_t gone = ended_process();
    const fs::path live_name = fmt::format(".velmora-{}-4.tmp", ::getpid() == 1 ? 2 : 1);
    for (std::uint64_t k = 0; k < kFolders; ++k) {
        fs::create_directories(folder(k));
        std::ofstream(folder(k) / fmt::format(".velmora-{}-1.tmp", gone)) << "part";
        std::ofstream(folder(k) / live_name) << "part";
    }
    Session s;
    ASSERT_TRUE(s.open_library(lib));
    ASSERT_EQ(s.catalog().photos.size(), kPhotos);
    for (std::uint64_t k = 0; k < kFolders; ++k) {
        EXPECT_FALSE(fs::exists(folder(k) / fmt::format(".velmora-{}-1.tmp", gone))) << k;
        EXPECT_TRUE(fs::exists(folder(k) / live_name)) << k;
    }
}

// A library whose snapshot runs to hundreds of megabytes: photos whose history steps hold the same
// settings, each step's settings written out in the snapshot. Its folder, with the snapshot at sequence 1.
fs::path large_library(const fs::path& dir) {
    constexpr std::uint64_t kPhotos = 25'000;
    constexpr std::size_t kSteps = 3;
    catalog::Catalog cat;
    for (std::uint64_t i = 1; i <= kPhotos; ++i) {
        catalog::Photo photo =
            catalog::Photo::make(PhotoId{i}, catalog::Source::file(fmt::format("/lib/a/{}.jpg", i)), "x.jpg",
                                 "jpeg", 1, 1, "2024-01-01T00:00:00");
        photo.history.assign(kSteps, catalog::HistoryStep{"Exposure", photo.develop});
        cat.photos.emplace(PhotoId{i}, std::make_shared<catalog::Photo>(std::move(photo)));
    }
    cat.next_photo = kPhotos + 1;
    fs::create_directories(dir);
    catalog::FsStore store(dir);
    EXPECT_TRUE(catalog::journal::store_snapshot(store, 1, cat));
    return dir;
}

std::vector<std::string> temporary_files(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp") found.push_back(e.path().filename().string());
    return found;
}

// Closing a library whose snapshot is large writes no closing snapshot when the log holds every change,
// and gives up a background snapshot still being written: the quit does not wait on gigabytes, the
// next opening replays the log and finds every change, and no unfinished file is left.
TEST_F(Opening, ClosingALargeLibraryKeepsItsSnapshotAndEveryChangeInTheLog) {
    const fs::path lib = large_library(root_ / "Large.vmlx");
    ASSERT_GE(fs::file_size(lib / catalog::kSnapshotFile), std::uintmax_t{256} << 20);
    const auto inode = [&] {
        struct stat st {};
        return ::stat((lib / catalog::kSnapshotFile).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto before = inode();
    {
        Session s;
        ASSERT_TRUE(s.open_library(lib));
        ASSERT_TRUE(s.commit("Rating", Op{Op::SetRating{PhotoId{7}, 4}}));
        ASSERT_TRUE(s.close_library());
    }
    EXPECT_EQ(inode(), before);  // the snapshot file was not replaced
    EXPECT_GT(fs::file_size(lib / catalog::kLogFile), 0U);
    {
        Session s;
        ASSERT_TRUE(s.open_library(lib));
        EXPECT_EQ(s.catalog().photo(PhotoId{7})->rating, 4);
        // A background snapshot is started, then the library closed at once.
        ASSERT_TRUE(s.commit("Rating", Op{Op::SetRating{PhotoId{8}, 2}}));
        s.compact_soon();
        ASSERT_TRUE(s.close_library());
    }
    EXPECT_EQ(temporary_files(lib), std::vector<std::string>{});
    Session s;
    ASSERT_TRUE(s.open_library(lib));
    EXPECT_EQ(s.catalog().photo(PhotoId{7})->rating, 4);
    EXPECT_EQ(s.catalog().photo(PhotoId{8})->rating, 2);
    EXPECT_EQ(s.catalog().photos.size(), 25'000U);
}

}  // namespace
}  // namespace vm::engine
