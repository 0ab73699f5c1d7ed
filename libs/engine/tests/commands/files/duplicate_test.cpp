// "photo.duplicate" and "photo.reload" on a session over real files: the free "-copy" names that never
// write over anything, the carried record and albums, one undo step for any count; the reload of
// changed, replaced and unchanged sample files with their virtual copies.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <engine/commands/files/convert.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/memory.hpp>

#include "file_fixture.hpp"
#include "library_at_naming.hpp"
#include "parse_json.hpp"
#include "probed_photo.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;
using file_tests::add_photo;
using file_tests::path_of;
using file_tests::Scratch;
namespace fs = std::filesystem;

// {"ids": [...]}; the ids also become the selection, which the commands' predicates ask for.
json::Value ids_param(Session& s, const std::vector<PhotoId>& ids) {
    s.select(Selection{ids, ids.empty() ? std::nullopt : std::optional<PhotoId>(ids.back())});
    std::string text = "{\"ids\": [";
    for (std::size_t i = 0; i < ids.size(); ++i) text += fmt::format("{}{}", i ? "," : "", ids[i].value);
    return test_json::parse(text + "]}");
}

TEST(Duplicate, FreeCopyNamesNeverWriteOverAnything) {
    Scratch dir;
    Session s;
    const PhotoId nef = add_photo(s, dir.put("IMG_1.NEF", "raw"), 3);
    const PhotoId bare = add_photo(s, dir.put("README", "plain"), 5);
    const PhotoId linked = add_photo(s, dir.put("L.jpg", "linked"), 6);
    // A dangling link holds "L-copy.jpg": a status query following it finds nothing, but writing there
    // would create the link's target.
    ASSERT_EQ(::symlink((dir.root / "target.jpg").c_str(), (dir.root / "L-copy.jpg").c_str()), 0);
    dir.put("L-copy-2.jpg", "someone else's");

    // A repeated id is duplicated once; a second duplicate of it takes the next free name.
    auto r = s.execute("photo.duplicate", ids_param(s, {nef, nef, bare, linked}));
    ASSERT_TRUE(r) << r.error().to_string();
    json::Array ids = r->find("ids")->as_array();
    ASSERT_EQ(ids.size(), 3u);
    auto again = s.execute("photo.duplicate", ids_param(s, {nef}));
    ASSERT_TRUE(again) << again.error().to_string();
    ASSERT_EQ(again->find("ids")->as_array().size(), 1u);
    ids.push_back(again->find("ids")->as_array()[0]);
    const char* expected[] = {"IMG_1-copy.NEF", "README-copy", "L-copy-3.jpg", "IMG_1-copy-2.NEF"};
    const char* bytes[] = {"raw", "plain", "linked", "raw"};
    for (std::size_t i = 0; i < 4; ++i) {
        const PhotoId id{ids[i].as_u64()};
        EXPECT_EQ(path_of(s, id), (dir.root / expected[i]).string());
        EXPECT_EQ(s.catalog().photo(id)->file_name, expected[i]);
        EXPECT_EQ(file_tests::slurp(dir.root / expected[i]), bytes[i]);
    }
    EXPECT_FALSE(fs::exists(dir.root / "target.jpg"));
    EXPECT_EQ(file_tests::slurp(dir.root / "L-copy-2.jpg"), "someone else's");
    // No temporary file is left behind.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.root)) entries += e.path().filename().string()[0] != '.';
    EXPECT_EQ(entries, 3u + 2u + 4u);
}

// The copy takes its name only once the library has saved the photo naming it: a program killed at any
// point leaves no file that no photo records.
TEST(Duplicate, TheCopyIsNamedOnlyOnceItsPhotoIsSaved) {
    Scratch dir;
    Session s;
    ASSERT_TRUE(s.open_library(dir.root / "Lib.vmlx"));
    const PhotoId a = add_photo(s, dir.put("a.jpg", "a"), 1);
    const test_files::LibraryAtNaming at_naming(dir.root / "Lib.vmlx", dir.root / "Aside.vmlx", "a-copy.jpg");
    auto r = s.execute("photo.duplicate", ids_param(s, {a}));
    ASSERT_TRUE(r) << r.error().to_string();
    const std::string on_disk = at_naming.snapshot();
    ASSERT_FALSE(on_disk.empty()) << "the copy was not named by a link";
    EXPECT_NE(on_disk.find("a-copy.jpg"), std::string::npos) << on_disk;
    EXPECT_EQ(file_tests::slurp(dir.root / "a-copy.jpg"), "a");
}

TEST(Duplicate, RecordAlbumsSelectionAndOneUndoStep) {
    Scratch dir;
    Session s;
    const PhotoId a = add_photo(s, dir.put("a.jpg", "a"), 1, "h1");
    const PhotoId b = add_photo(s, dir.put("b.jpg", "b"), 1);
    const PhotoId c = add_photo(s, dir.put("c.jpg", "c"), 1);
    // b is a virtual copy with a named and an automatic version and a history.
    auto record = *s.catalog().photo(b);
    record.copy_of = a;
    record.copy_name = "Copy 1";
    record.rating = 4;
    record.meta.title = "title";
    record.versions = {{"named", "2026-01-01T00:00:00", record.develop, false},
                       {"auto", "2026-01-01T00:00:01", record.develop, true}};
    record.history = {{"Exposure", record.develop}};
    ASSERT_TRUE(s.apply_system(Op{Op::RemovePhoto{b}}));
    ASSERT_TRUE(s.apply_system(Op{Op::AddPhoto{record}}));
    // A plain album of a and b, a smart album, a stack of a and c.
    auto trip = s.execute("album.create", test_json::parse(R"({"name": "Trip"})"));
    ASSERT_TRUE(trip);
    ASSERT_TRUE(s.execute("album.createSmart", test_json::parse(R"({"name": "Everything"})")));
    s.select(Selection::single(a));
    ASSERT_TRUE(s.execute("album.addPhotos",
                          test_json::parse(fmt::format(R"({{"id": {}, "ids": [{}, {}]}})",
                                                       trip->find("id")->as_u64(), a.value, b.value))));
    ASSERT_TRUE(
        s.execute("stack.group", test_json::parse(fmt::format(R"({{"ids": [{}, {}]}})", a.value, c.value))));
    const std::string before = s.catalog().to_snapshot();
    const std::size_t steps = s.undo().size();

    auto r = s.execute("photo.duplicate", ids_param(s, {a, b, c}));
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& ids = r->find("ids")->as_array();
    ASSERT_EQ(ids.size(), 3u);
    const PhotoId da{ids[0].as_u64()}, db{ids[1].as_u64()}, dc{ids[2].as_u64()};
    EXPECT_EQ(s.catalog().photo(da)->content_hash, fmt::format("h1:dup{}", da.value));
    EXPECT_EQ(s.catalog().photo(db)->content_hash, std::nullopt);
    const auto& copy = *s.catalog().photo(db);
    EXPECT_EQ(copy.copy_of, std::nullopt);
    EXPECT_EQ(copy.copy_name, std::nullopt);
    EXPECT_EQ(copy.rating, 4);
    EXPECT_EQ(copy.meta.title, "title");
    ASSERT_EQ(copy.versions.size(), 1u);
    EXPECT_EQ(copy.versions[0].name, "named");
    EXPECT_TRUE(copy.history.empty());
    // The plain album gains the duplicates of its photos at the end; the smart album and stacks nothing.
    ASSERT_EQ(s.catalog().albums.size(), 2u);
    ASSERT_EQ(s.catalog().stacks.size(), 1u);
    for (const auto& [id, album] : s.catalog().albums)
        if (!album.smart) {
            EXPECT_EQ(album.photos, (std::vector<PhotoId>{a, b, da, db}));
        } else {
            EXPECT_TRUE(album.photos.empty());
        }
    for (const auto& [id, stack] : s.catalog().stacks) EXPECT_EQ(stack.photos.size(), 2u);
    EXPECT_EQ(s.selection().ids, (std::vector<PhotoId>{da, db, dc}));
    EXPECT_EQ(s.selection().active, dc);
    ASSERT_EQ(s.undo().size(), steps + 1);
    EXPECT_EQ(s.undo().back().label, "Duplicate");
    const std::string after = s.catalog().to_snapshot();
    ASSERT_TRUE(s.execute("edit.undo", json::Value::object()));
    EXPECT_EQ(file_tests::without_counters(s.catalog().to_snapshot()), file_tests::without_counters(before));
    EXPECT_TRUE(fs::exists(dir.root / "a-copy.jpg"));  // undo leaves the copied files
    ASSERT_TRUE(s.execute("edit.redo", json::Value::object()));
    EXPECT_EQ(s.catalog().to_snapshot(), after);
}

TEST(Duplicate, StopsAtADemoPhotoOrAMissingFileKeepingWhatWasMade) {
    Scratch dir;
    Session s;
    const PhotoId a = add_photo(s, dir.put("a.jpg", "a"), 1);
    const PhotoId demo = add_photo(s, "");
    const PhotoId gone = add_photo(s, (dir.root / "gone.jpg").string(), 1);
    auto unknown = s.execute("photo.duplicate", ids_param(s, {a, PhotoId{999}}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "no such photo PhotoId(999)");
    EXPECT_EQ(s.catalog().photos.size(), 3u);
    auto r = s.execute("photo.duplicate", ids_param(s, {a, demo, gone}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "invalid parameters for `photo.duplicate`: a generated demo photo has no file to duplicate");
    EXPECT_EQ(s.catalog().photos.size(), 4u);
    ASSERT_EQ(s.undo().size(), 1u);
    EXPECT_EQ(s.undo().back().label, "Duplicate");

    auto missing = s.execute("photo.duplicate", ids_param(s, {gone}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              fmt::format("invalid parameters for `photo.duplicate`: {}/gone.jpg: No such file or directory",
                          dir.root.string()));
    EXPECT_FALSE(fs::exists(dir.root / "gone-copy.jpg"));
    EXPECT_EQ(s.undo().size(), 1u);
}

// An original that no reader would hold (larger than the whole memory budget) is refused with the readers'
// size text before anything of it is copied; the photos before it are duplicated, as at any other stop.
TEST(Duplicate, AnOriginalLargerThanTheMemoryBudgetIsRefusedBeforeItIsCopied) {
    constexpr std::uint64_t kBudget = std::uint64_t{64} << 20;
    struct Budget {
        Budget() { preview::memory::set_budget(kBudget); }
        ~Budget() { preview::memory::set_budget(preview::memory::default_budget()); }
        Budget(const Budget&) = delete;
        Budget& operator=(const Budget&) = delete;
    } budget;
    Scratch dir;
    Session s;
    const PhotoId a = add_photo(s, dir.put("a.jpg", "a"), 1);
    const std::string big_path = dir.put("big.jpg", "\xff\xd8");
    fs::resize_file(big_path, kBudget + (std::uint64_t{1} << 20));  // sparse
    const PhotoId big = add_photo(s, big_path, 1);
    const PhotoId c = add_photo(s, dir.put("c.jpg", "c"), 1);
    auto r = s.execute("photo.duplicate", ids_param(s, {a, big, c}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              fmt::format(
                  "invalid parameters for `photo.duplicate`: {}",
                  preview::memory::over_budget_text("big.jpg", kBudget + (std::uint64_t{1} << 20), kBudget)));
    EXPECT_EQ(s.catalog().photos.size(), 4u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.root)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a-copy.jpg", "a.jpg", "big.jpg", "c.jpg"}));
}

TEST(Duplicate, OverAThousandDuplicatesAreOneUndoStep) {
    Scratch dir;
    Session s;
    constexpr std::size_t kCount = 1'001;
    std::vector<PhotoId> ids;
    for (std::size_t i = 0; i < kCount; ++i)
        ids.push_back(add_photo(s, dir.put(fmt::format("p{}.jpg", i), "x"), 1));
    const std::string before = s.catalog().to_snapshot();
    auto r = s.execute("photo.duplicate", ids_param(s, ids));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->find("ids")->as_array().size(), kCount);
    ASSERT_EQ(s.undo().size(), 1u);
    ASSERT_TRUE(s.execute("edit.undo", json::Value::object()));
    EXPECT_EQ(file_tests::without_counters(s.catalog().to_snapshot()), file_tests::without_counters(before));
}

// A session that probes through the program's file hooks, with a photo for each sample copied into
// a scratch folder and recorded as an import records it.
struct Probed {
    Scratch dir;
    Session s;
    Probed() { s.with_fs(preview::files::fs_hooks()); }
    PhotoId add(const std::string& sample, const std::string& name) {
        const fs::path to = dir.root / name;
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / sample, to);
        auto info = preview::files::fs_hooks().prober(to.string());
        EXPECT_TRUE(info) << sample;
        const PhotoId id = s.new_photo_id();
        auto photo = test_files::probed_photo(id, to.string(), *info, "2026-01-01T00:00:00");
        photo.meta = info->meta;
        photo.captured = info->captured;
        EXPECT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
        return id;
    }
};

TEST(Reload, UnchangedFilesChangeNothing) {
    Probed p;
    const PhotoId a = p.add("jpeg/IMG_5910.jpg", "a.jpg");
    const PhotoId dng = p.add("raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng", "c.dng");
    auto r = p.s.execute("photo.reload", ids_param(p.s, {a, dng}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(json::to_string(*r), R"({"reloaded":[]})");
    EXPECT_TRUE(p.s.undo().empty());
}

TEST(Reload, ReplacedFilesAndMissingCameraFieldsAreRecordedWithTheCopies) {
    Probed p;
    const PhotoId a = p.add("jpeg/IMG_5910.jpg", "a.jpg");
    const PhotoId b = p.add("jpeg/immich_rating.jpg", "b.jpg");
    // a's catalog lost its camera text; b's file is replaced by another picture of another size.
    auto record = *p.s.catalog().photo(a);
    const std::string camera = record.meta.camera;
    ASSERT_FALSE(camera.empty());
    record.meta.camera.clear();
    ASSERT_TRUE(p.s.apply_system(Op{Op::SetMeta{a, record.meta}}));
    auto copy = *p.s.catalog().photo(b);
    copy.id = p.s.new_photo_id();
    copy.copy_of = b;
    ASSERT_TRUE(p.s.apply_system(Op{Op::AddPhoto{copy}}));
    fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg/orientation/f6t.jpg", p.dir.root / "b.jpg",
                  fs::copy_options::overwrite_existing);
    const auto probe = *preview::files::fs_hooks().prober((p.dir.root / "b.jpg").string());
    const std::string before = p.s.catalog().to_snapshot();

    auto unknown = p.s.execute("photo.reload", ids_param(p.s, {a, PhotoId{999}}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "no such photo PhotoId(999)");
    EXPECT_EQ(p.s.catalog().to_snapshot(), before);
    auto r = p.s.execute("photo.reload", ids_param(p.s, {a, b}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(json::to_string(*r),
              fmt::format(R"({{"reloaded":[{},{},{}]}})", a.value, copy.id.value, b.value));
    EXPECT_EQ(p.s.catalog().photo(a)->meta.camera, camera);
    for (PhotoId id : {b, copy.id}) {
        const auto& now = *p.s.catalog().photo(id);
        EXPECT_EQ(now.width, probe.width);
        EXPECT_EQ(now.height, probe.height);
        EXPECT_EQ(now.file_size, probe.file_size);
        EXPECT_EQ(now.content_hash, probe.content_hash);
    }
    ASSERT_EQ(p.s.undo().size(), 1u);
    EXPECT_EQ(p.s.undo().back().label, "Reload Changed Files");
    const std::string after = p.s.catalog().to_snapshot();
    ASSERT_TRUE(p.s.execute("edit.undo", json::Value::object()));
    EXPECT_EQ(p.s.catalog().to_snapshot(), before);
    ASSERT_TRUE(p.s.execute("edit.redo", json::Value::object()));
    EXPECT_EQ(p.s.catalog().to_snapshot(), after);

    // A session without a prober knows no file facts and records none.
    Session bare;
    ASSERT_TRUE(bare.apply_system(Op{Op::AddPhoto{*p.s.catalog().photo(a)}}));
    auto none = bare.execute("photo.reload", ids_param(bare, {a}));
    ASSERT_TRUE(none);
    EXPECT_EQ(json::to_string(*none), R"({"reloaded":[]})");
}

// An original cut short (a third of a JPEG, as a failed copy leaves it) or overwritten with other bytes:
// the reload names the file and why, the photo and its virtual copy lose the content their cached
// pictures were kept under, and the readable photo beside them is reloaded as ever.
TEST(Reload, AnOriginalThatCanNoLongerBeReadIsAnErrorAndItsCachedPicturesAreDropped) {
    for (const bool garbage : {false, true}) {
        SCOPED_TRACE(garbage ? "overwritten" : "cut to a third");
        Probed p;
        const PhotoId a = p.add("jpeg/IMG_5910.jpg", "a.jpg");
        const PhotoId b = p.add("jpeg/immich_rating.jpg", "b.jpg");
        auto copy = *p.s.catalog().photo(a);
        copy.id = p.s.new_photo_id();
        copy.copy_of = a;
        ASSERT_TRUE(p.s.apply_system(Op{Op::AddPhoto{copy}}));
        ASSERT_TRUE(p.s.catalog().photo(a)->content_hash);
        const fs::path file = p.dir.root / "a.jpg";
        if (garbage)
            p.dir.put("a.jpg", std::string(4096, 'x'));
        else
            fs::resize_file(file, fs::file_size(file) / 3);
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg/orientation/f6t.jpg", p.dir.root / "b.jpg",
                      fs::copy_options::overwrite_existing);

        auto r = p.s.execute("photo.reload", ids_param(p.s, {a, b}));
        ASSERT_FALSE(r);
        const std::string error = r.error().to_string();
        EXPECT_NE(error.find(file.string() + ": "), std::string::npos) << error;
        EXPECT_EQ(error.find("b.jpg"), std::string::npos) << error;
        for (PhotoId id : {a, copy.id}) {
            const auto& now = *p.s.catalog().photo(id);
            EXPECT_FALSE(now.content_hash);
            EXPECT_EQ(now.file_size, fs::file_size(file));
        }
        // b's new file is recorded in the same step.
        EXPECT_EQ(p.s.catalog().photo(b)->content_hash,
                  preview::files::fs_hooks().prober((p.dir.root / "b.jpg").string())->content_hash);
        ASSERT_EQ(p.s.undo().size(), 1u);
        // A second reload still names the file, and records nothing more.
        auto again = p.s.execute("photo.reload", ids_param(p.s, {a}));
        ASSERT_FALSE(again);
        EXPECT_EQ(p.s.undo().size(), 1u);
    }
    // A file that is not there at all (its drive unplugged) is named too, but keeps its content and so its
    // cached pictures, which are what shows while it is offline.
    Probed p;
    const PhotoId a = p.add("jpeg/IMG_5910.jpg", "a.jpg");
    const auto hash = p.s.catalog().photo(a)->content_hash;
    fs::remove(p.dir.root / "a.jpg");
    auto gone = p.s.execute("photo.reload", ids_param(p.s, {a}));
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().to_string().find((p.dir.root / "a.jpg").string()), std::string::npos);
    EXPECT_EQ(p.s.catalog().photo(a)->content_hash, hash);
    EXPECT_TRUE(p.s.undo().empty());
}

TEST(Reload, ARelinkToAnotherPictureRecordsItsFileFactsInTheSameStep) {
    Probed p;
    const PhotoId a = p.add("jpeg/IMG_5910.jpg", "a.jpg");
    const std::string other = (p.dir.root / "other.jpg").string();
    fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg/orientation/f6t.jpg", other);
    const auto probe = *preview::files::fs_hooks().prober(other);
    const std::string before = p.s.catalog().to_snapshot();
    auto refused = p.s.execute(
        "photo.relink", test_json::parse(fmt::format(R"({{"id": {}, "path": "{}"}})", a.value, other)));
    ASSERT_FALSE(refused);  // another picture's content is taken only when asked for
    EXPECT_EQ(p.s.catalog().to_snapshot(), before);
    auto r = p.s.execute("photo.relink",
                         test_json::parse(fmt::format(
                             R"({{"id": {}, "path": "{}", "differentContent": true}})", a.value, other)));
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& now = *p.s.catalog().photo(a);
    EXPECT_EQ(*now.source.path(), other);
    EXPECT_EQ(now.width, probe.width);
    EXPECT_EQ(now.content_hash, probe.content_hash);
    ASSERT_EQ(p.s.undo().size(), 1u);
    EXPECT_EQ(p.s.undo().back().label, "Relink Photo");
    ASSERT_TRUE(p.s.execute("edit.undo", json::Value::object()));
    EXPECT_EQ(p.s.catalog().to_snapshot(), before);
}

TEST(ContentOp, ComparesTheFiveFileFacts) {
    catalog::Photo photo =
        catalog::Photo::make(PhotoId{1}, catalog::Source::file("/a.jpg"), "a.jpg", "JPEG", 10, 20, "");
    photo.file_size = 30;
    photo.content_hash = "h";
    preview::ProbeInfo same;
    same.width = 10;
    same.height = 20;
    same.file_size = 30;
    same.content_hash = "h";
    EXPECT_FALSE(cmd::convert::content_op(PhotoId{1}, photo, same));
    auto changed = [&](auto edit) {
        preview::ProbeInfo probe = same;
        edit(probe);
        return cmd::convert::content_op(PhotoId{1}, photo, probe).has_value();
    };
    EXPECT_TRUE(changed([](auto& p) { p.width = 11; }));
    EXPECT_TRUE(changed([](auto& p) { p.height = 21; }));
    EXPECT_TRUE(changed([](auto& p) { p.file_size = 31; }));
    EXPECT_TRUE(changed([](auto& p) { p.content_hash = "g"; }));
    EXPECT_TRUE(changed([](auto& p) { p.preview_only = "why"; }));
    EXPECT_FALSE(changed([](auto& p) { p.format = "PNG"; }));
}

}  // namespace
}  // namespace vm::engine
