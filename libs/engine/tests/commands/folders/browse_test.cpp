// Browsing folders in place, adding browsed photos to the library and forgetting the Local photos
// nobody changed: on demand, in batches, and when a library opens.
#include <gtest/gtest.h>

#include <base/log.hpp>
#include <catalog/forget.hpp>
#include <engine/commands/folders/browse.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../files/file_fixture.hpp"
#include "session/browser_state.hpp"
#include "session/catalog_in_place.hpp"
#include "session/change_queue.hpp"

namespace vm::engine {
namespace {

using file_tests::Scratch;
namespace fs = std::filesystem;

// Tests that set no clock of their own expect folder stamps to equal this value, so it has to
// match the time a new Session reports. Changing it here alone would break those checks.
constexpr const char* kNow = "2026-09-30T12:00:00";
// Against the default limit of 30 days, a folder stamped with this is well past due, so its
// unchanged Local photos can be forgotten.
constexpr const char* kOld = "2026-08-01T12:00:00";  // 60 days before kNow

// Builds the parameter object for a command call. Values are copied because the elements of an
// initializer_list are const and cannot be moved from.
json::Value members(std::initializer_list<std::pair<const char*, json::Value>> list) {
    json::Value v = json::Value::object();
    for (const auto& [k, m] : list) v.set(k, m);
    return v;
}

// Turns a result into text that can go into an assertion message or be compared with an expected
// error. A success yields a fixed placeholder, so error() is not called on it and a comparison
// with an error text fails readably.
std::string failure(const CommandResult& r) {
    return r ? std::string("(succeeded)") : r.error().to_string();
}

std::string sample(const char* name) {
    return std::string(VM_SAMPLES_DIR) + "/jpeg/" + name;
}

// Restores the working directory a test changes.
struct WorkingFolder {
    // Initialised before the constructor body runs, so it holds the old folder and not the one
    // about to be entered.
    fs::path before = fs::current_path();
    explicit WorkingFolder(const fs::path& p) { fs::current_path(p); }
    // The browse test declares its guard after its Scratch folder, so this runs first and the
    // process has left the folder by the time Scratch is destroyed.
    ~WorkingFolder() { fs::current_path(before); }
    // A copy would restore the folder a second time, at the end of its own lifetime.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
};

// Puts a Local photo into the catalog under a path that need not exist on disk. It goes through
// apply_system, which leaves no undo step, so tests can count undo entries from zero.
catalog::PhotoId add_local(Session& s, const std::string& path) {
    const catalog::PhotoId id = s.new_photo_id();
    auto photo = catalog::Photo::make(id, catalog::Source::file(path), fs::path(path).filename().string(),
                                      "JPEG", 0, 0, "2026-01-01T00:00:00");
    photo.local = true;
    // The baseline has to be set before the photo is moved into the op. It goes with the photo as
    // added, so a rating applied later can be told apart as a change.
    photo.set_local_baseline();
    EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(photo)}}));
    return id;
}

// Counts the folder stamps in a list of ops, descending into batches because a stamp may be queued
// together with other changes. A list holding one stamp and one batch with another stamp inside
// gives 2.
std::size_t stamp_ops(const std::vector<catalog::Op>& ops) {
    std::size_t n = 0;
    for (const catalog::Op& op : ops) {
        if (op.get_if<catalog::Op::SetBrowsed>()) ++n;
        if (const auto* b = op.get_if<catalog::Op::Batch>()) n += stamp_ops(b->ops);
    }
    return n;
}

TEST(Browse, BringsInSupportedFilesAsLocalPhotosAndStampsTheFoldersOncePerHour) {
    Scratch dir;
    const fs::path shots = dir.root / "shots";
    fs::create_directories(shots / "sub");
    fs::copy_file(sample("IMG_5910.jpg"), shots / "a.jpg");
    // The upper-case extension checks that file types are matched without regard to case.
    fs::copy_file(sample("immich_rating.jpg"), shots / "b.JPG");
    // This is a valid JPEG, so only its leading dot can keep it out of the count of new photos.
    fs::copy_file(sample("exiftool_XMP.jpg"), shots / ".hidden.jpg");
    fs::copy_file(sample("exiftool_IPTC.jpg"), shots / "sub" / "c.jpg");
    dir.put("shots/notes.txt", "not a photo");
    Session s;

    // The path is given with a trailing slash and is expected back without one, so both spellings
    // name the same folder in the source and in its stamp.
    auto r = s.execute("library.browse", members({{"path", shots.string() + "/"}}));
    ASSERT_TRUE(r) << failure(r);
    EXPECT_EQ(r->find("path")->as_string(), shots.string());
    EXPECT_FALSE(r->find("subfolders")->as_bool());
    // Of the five files, only a.jpg and b.JPG count: one is hidden, one is text and one lies in a
    // subfolder that was not asked for.
    EXPECT_EQ(r->find("new")->as_u64(), 2U);
    EXPECT_EQ(r->find("failed")->as_u64(), 0U);
    EXPECT_EQ(r->find("photos")->as_u64(), 2U);
    EXPECT_EQ(s.source().kind, LibrarySource::Kind::Folder);
    ASSERT_TRUE(s.browse());
    EXPECT_EQ(s.browse()->path, shots.string());
    for (const auto& [id, photo] : s.catalog().photos) EXPECT_TRUE(photo->local) << photo->file_name;
    EXPECT_EQ(s.catalog().last_browsed(shots.string()), kNow);
    const std::size_t undo_after_first = s.undo().size();

    // Within the hour: nothing added, nothing stamped, the source still switched.
    BrowserState{s}.set_source(LibrarySource::of(LibrarySource::Kind::All));
    // Measured after the source switch above, so anything that switch might queue is not blamed on
    // the browse that follows.
    const std::size_t pending = ChangeQueue{s}.size();
    auto again = s.execute("library.browse", members({{"path", shots.string()}}));
    ASSERT_TRUE(again) << failure(again);
    EXPECT_EQ(again->find("new")->as_u64(), 0U);
    EXPECT_EQ(ChangeQueue{s}.size(), pending);
    EXPECT_EQ(s.undo().size(), undo_after_first);
    EXPECT_EQ(s.source().kind, LibrarySource::Kind::Folder);

    // An hour later, with subfolders: the new file, and fresh stamps for both folders.
    s.use_clock([] { return std::string("2026-09-30T13:00:00"); });
    auto deep = s.execute("library.browse", members({{"path", shots.string()}, {"subfolders", true}}));
    ASSERT_TRUE(deep) << failure(deep);
    // Only sub/c.jpg is new. The two photos already in the catalog are not added again but still
    // count as shown, which makes 3 in the next check.
    EXPECT_EQ(deep->find("new")->as_u64(), 1U);
    EXPECT_EQ(deep->find("photos")->as_u64(), 3U);
    // Exactly one hour has passed since the first stamp, 12:00 to 13:00, so the boundary itself is
    // enough for a new stamp.
    EXPECT_EQ(s.catalog().last_browsed(shots.string()), "2026-09-30T13:00:00");
    EXPECT_EQ(s.catalog().last_browsed((shots / "sub").string()), "2026-09-30T13:00:00");

    // Without "subfolders", the choice carries over; a relative path is taken against the working folder.
    WorkingFolder here(dir.root);
    auto relative = s.execute("library.browse", members({{"path", "shots"}}));
    ASSERT_TRUE(relative) << failure(relative);
    EXPECT_TRUE(relative->find("subfolders")->as_bool());
    EXPECT_EQ(relative->find("path")->as_string(), shots.string());

    const std::string b = "invalid parameters for `library.browse`: ";
    // A value of the wrong type is reported in the same way as a missing one.
    EXPECT_EQ(failure(s.execute("library.browse", members({{"path", 3}}))), b + "missing `path`");
    EXPECT_EQ(failure(s.execute("library.browse", members({{"path", ""}}))),
              b + "cannot make an empty path absolute");
    // The message quotes the path as the caller gave it, not its absolute form.
    EXPECT_EQ(failure(s.execute("library.browse", members({{"path", "shots/a.jpg"}}))),
              b + "shots/a.jpg: not a folder");
}

TEST(Browse, AnEmptyFolderIsStampedAndShown) {
    Scratch dir;
    fs::create_directories(dir.root / "empty");
    Session s;
    auto r = s.execute("library.browse", members({{"path", (dir.root / "empty").string()}}));
    ASSERT_TRUE(r) << failure(r);
    EXPECT_EQ(r->find("new")->as_u64(), 0U);
    EXPECT_EQ(r->find("photos")->as_u64(), 0U);
    EXPECT_EQ(s.catalog().last_browsed((dir.root / "empty").string()), kNow);
    // The stamp is queued even though there are no photos to add, and exactly once.
    EXPECT_EQ(stamp_ops(ChangeQueue{s}.ops()), 1U);
}

TEST(AddToLibrary, CountsOnlyLocalPhotosAndUndoMakesThemLocalAgain) {
    Session s;
    const auto a = add_local(s, "/p/a.jpg");
    // This one is already in the library, so it must be neither counted as added nor made Local by
    // the undo.
    const auto b = file_tests::add_photo(s, "/p/b.jpg");
    const auto c = add_local(s, "/p/c.jpg");
    // One known id next to an unknown one. The whole call is refused and the known photo stays
    // Local, which is why the later call can still count it among its 2.
    auto unknown = json::parse(fmt::format("[{},999]", a.value));
    ASSERT_TRUE(unknown);
    auto refused = s.execute("photo.addToLibrary", members({{"ids", *unknown}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "no such photo PhotoId(999)");
    auto ids = json::parse(fmt::format("[{},{},{}]", a.value, b.value, c.value));
    ASSERT_TRUE(ids);
    auto r = s.execute("photo.addToLibrary", members({{"ids", *ids}}));
    ASSERT_TRUE(r) << failure(r);
    EXPECT_EQ(r->find("added")->as_u64(), 2U);
    EXPECT_FALSE(s.catalog().photo(a)->local);
    ASSERT_EQ(s.undo().size(), 1U);
    EXPECT_EQ(s.undo().back().label, "Add to My Photos");

    // The single "id" form is accepted too. With nothing to change, the command succeeds with a
    // count of 0 and pushes no undo step.
    auto none = s.execute("photo.addToLibrary", members({{"id", b.value}}));
    ASSERT_TRUE(none) << failure(none);
    EXPECT_EQ(none->find("added")->as_u64(), 0U);
    EXPECT_EQ(s.undo().size(), 1U);

    // One step takes back the whole command, restoring the flag only on the two photos it had
    // changed.
    ASSERT_TRUE(s.undo_step());
    EXPECT_TRUE(s.catalog().photo(a)->local);
    EXPECT_TRUE(s.catalog().photo(c)->local);
    EXPECT_FALSE(s.catalog().photo(b)->local);
}

TEST(ForgetLocal, KeepsWhatIsUsedOrChangedAndADryRunCountsTheSame) {
    Session s;
    // Each photo stands for one outcome. Of the six, plain is forgotten, fresh is recent, rated is
    // touched, and selected, undone and in_album are in use: 1 + 1 + 1 + 3 = 6.
    const auto selected = add_local(s, "/old/selected.jpg");
    const auto undone = add_local(s, "/old/undone.jpg");
    const auto in_album = add_local(s, "/old/album.jpg");
    const auto rated = add_local(s, "/old/rated.jpg");
    const auto plain = add_local(s, "/old/plain.jpg");
    const auto fresh = add_local(s, "/fresh/new.jpg");
    // Only /old gets a stamp. /fresh has none, so its photo is kept as recent and the real run
    // stamps the folder with the current time, from which its waiting period is counted.
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::SetBrowsed{"/old", kOld}}));
    // Applied without an undo step, so no history entry names this photo and it is kept for its
    // changed rating alone.
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::SetRating{rated, 3}}));
    catalog::Album album;
    album.id = CatalogInPlace{s}.new_album_id();
    album.name = "Kept";
    album.photos = {in_album};
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddAlbum{album}}));
    s.select(Selection::single(selected));
    // An undone change still names its photo from the redo stack.
    ASSERT_TRUE(s.commit("Pick", catalog::Op{catalog::Op::SetFlag{undone, catalog::Flag::Pick}}));
    // After the undo the flag is back to its first value, so the photo no longer counts as changed
    // and only the redo entry protects it.
    ASSERT_TRUE(s.undo_step());

    // Comparing whole snapshots also proves that a dry run does not stamp /fresh, although it
    // reports that stamp in its counts.
    const std::string before = s.catalog().to_snapshot();
    auto dry = s.execute("library.forgetLocal", members({{"dryRun", true}}));
    ASSERT_TRUE(dry) << failure(dry);
    EXPECT_EQ(s.catalog().to_snapshot(), before);
    auto real = s.execute("library.forgetLocal", json::Value());
    ASSERT_TRUE(real) << failure(real);
    EXPECT_TRUE(dry->find("dryRun")->as_bool());
    EXPECT_FALSE(real->find("dryRun")->as_bool());
    for (const char* key :
         {"days", "local", "forgotten", "keptRecent", "keptTouched", "keptInUse", "foldersStamped"})
        EXPECT_EQ(json::to_string(*dry->find(key)), json::to_string(*real->find(key))) << key;
    EXPECT_EQ(real->find("days")->as_u64(), 30U);
    EXPECT_EQ(real->find("local")->as_u64(), 6U);
    EXPECT_EQ(real->find("forgotten")->as_u64(), 1U);
    EXPECT_EQ(real->find("keptRecent")->as_u64(), 1U);
    EXPECT_EQ(real->find("keptTouched")->as_u64(), 1U);
    EXPECT_EQ(real->find("keptInUse")->as_u64(), 3U);
    EXPECT_EQ(real->find("foldersStamped")->as_u64(), 1U);
    EXPECT_FALSE(s.catalog().photo(plain));
    for (auto id : {selected, undone, in_album, rated, fresh}) EXPECT_TRUE(s.catalog().photo(id)) << id.value;
    EXPECT_EQ(s.catalog().last_browsed("/fresh"), kNow);
    EXPECT_EQ(s.redo().size(), 1U);  // forgetting is no step and leaves redo alone
    EXPECT_TRUE(s.undo().empty());

    const std::string f =
        "invalid parameters for `library.forgetLocal`: days must be a whole number (0 = never)";
    // Numbers written as 5.0 or 1e2 are refused although their values are whole: the check looks
    // at how the number is written, not just at its value.
    for (const char* days : {"5.0", "-1", "\"3\"", "true", "[]", "{}", "1e2"}) {
        auto v = json::parse(days);
        ASSERT_TRUE(v) << days;
        EXPECT_EQ(failure(s.execute("library.forgetLocal", members({{"days", *v}}))), f) << days;
    }
    auto never = s.execute("library.forgetLocal", members({{"days", 0}}));
    ASSERT_TRUE(never) << failure(never);
    EXPECT_EQ(never->find("forgotten")->as_u64(), 0U);
    // With 0 days no folder is ever old enough, so all the remaining Local photos are reported as
    // recent.
    EXPECT_EQ(never->find("keptRecent")->as_u64(), never->find("local")->as_u64());
    auto huge = s.execute("library.forgetLocal", members({{"days", 99999999999ULL}, {"dryRun", true}}));
    ASSERT_TRUE(huge) << failure(huge);
    // A value too large for 32 bits is cut to the largest one that fits, 4294967295, instead of
    // wrapping round to a small number of days that would forget too much.
    EXPECT_EQ(huge->find("days")->as_u64(), 4294967295U);
    auto null_days = s.execute("library.forgetLocal", members({{"days", json::Value()}, {"dryRun", true}}));
    ASSERT_TRUE(null_days) << failure(null_days);
    // An explicit null means the same as leaving the parameter out.
    EXPECT_EQ(null_days->find("days")->as_u64(), 30U);
}

TEST(ForgetLocal, RemovesInBatchesOf2000AndCountsOnlyWhatWasApplied) {
    Session s;
    constexpr int kPhotos = 5000;
    for (int i = 0; i < kPhotos; ++i) add_local(s, fmt::format("/old/{}.jpg", i));
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::SetBrowsed{"/old", kOld}}));
    // Drops the queued additions and the stamp, so the batches found below come from the forget
    // run alone.
    ChangeQueue{s}.clear();
    auto r = s.execute("library.forgetLocal", json::Value());
    ASSERT_TRUE(r) << failure(r);
    EXPECT_EQ(r->find("forgotten")->as_u64(), 5000U);
    std::vector<std::size_t> batches;
    for (const catalog::Op& op : ChangeQueue{s}.ops())
        if (const auto* b = op.get_if<catalog::Op::Batch>()) batches.push_back(b->ops.size());
    EXPECT_EQ(batches, (std::vector<std::size_t>{2000, 2000, 1000}));
    EXPECT_TRUE(s.catalog().photos.empty());

    // A batch the catalog refuses is skipped with a warning, and its photos are not counted as forgotten.
    std::vector<std::string> warnings;
    // The sink is global and captures the local warnings vector by reference, so it has to be
    // replaced before this test returns.
    base::log::set_sink({[](base::log::Level, std::string_view) { return true; },
                         [&](base::log::Level level, std::string_view, std::string_view m) {
                             if (level == base::log::Level::Warn) warnings.emplace_back(m);
                         }});
    const auto kept = add_local(s, "/gone/kept.jpg");
    catalog::ForgetPlan plan;
    // The plan is built by hand to hold two batches that must fail. The first names the same photo
    // in every removal, so its second removal finds nothing; the second holds one id the catalog
    // does not know.
    for (std::uint64_t i = 0; i < catalog::ForgetPlan::kRemovalsPerBatch; ++i) plan.to_forget.push_back(kept);
    plan.to_forget.push_back(catalog::PhotoId{123456});
    plan.local_photos = 1;
    // Works on the plan itself: the list is emptied, and photos from refused batches move to the
    // kept count.
    cmd::browse::apply_forget(s, plan);
    base::log::set_sink({});
    EXPECT_TRUE(plan.to_forget.empty());
    // The repeated photo counts once and the unknown id once, so 2001 entries give 2.
    EXPECT_EQ(plan.kept_in_use, 2U);  // the distinct photos of the refused batches
    ASSERT_EQ(warnings.size(), 2U);
    EXPECT_TRUE(warnings[0].starts_with("forget Local records: ")) << warnings[0];
    // A refused batch leaves no trace. Its first removal was valid by itself, yet the photo is
    // still there.
    EXPECT_TRUE(s.catalog().photo(kept));
}

TEST(ForgetLocal, RunsWhenALibraryOpensWithoutAnUndoStep) {
    Scratch dir;
    const fs::path lib = dir.root / "Lib.vmlx";
    catalog::PhotoId shown, gone;
    {
        Session s;
        ASSERT_TRUE(s.open_library(lib));
        shown = add_local(s, "/trip/shown.jpg");
        gone = add_local(s, "/trip/gone.jpg");
        ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::SetBrowsed{"/trip", kOld}}));
        BrowserState{s}.set_source(LibrarySource::of(LibrarySource::Kind::All));
        // The selection is the only thing that sets the two photos apart. It has to be stored with
        // the library, because the next session must know it when it decides what to forget.
        s.select(Selection::single(shown));
        ASSERT_TRUE(s.close_library());
    }
    std::vector<std::string> infos;
    // Log lines may arrive from other threads while a library is open, so the sink takes this lock
    // before it touches infos.
    std::mutex m;
    base::log::set_sink({[](base::log::Level, std::string_view) { return true; },
                         [&](base::log::Level level, std::string_view, std::string_view text) {
                             std::lock_guard lock(m);
                             if (level == base::log::Level::Info && text.starts_with("forgot"))
                                 infos.emplace_back(text);
                         }});
    {
        Session s;
        ASSERT_TRUE(s.open_library(lib));
        EXPECT_TRUE(s.catalog().photo(shown));
        EXPECT_FALSE(s.catalog().photo(gone));
        EXPECT_TRUE(s.undo().empty());
        ASSERT_TRUE(s.close_library());
    }
    // Detached before infos is read and before the library is opened a third time, so exactly one
    // message is expected, from the second session.
    base::log::set_sink({});
    ASSERT_EQ(infos.size(), 1U);
    EXPECT_EQ(infos[0], "forgot 1 untouched Local record(s) of folders not browsed for 30 days");
    // A further session shows that the removal was written to the library and did not just happen
    // in memory.
    Session again;
    ASSERT_TRUE(again.open_library(lib));
    EXPECT_FALSE(again.catalog().photo(gone));
    EXPECT_TRUE(again.catalog().photo(shown));
}

}  // namespace
}  // namespace vm::engine
