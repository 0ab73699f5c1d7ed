// File moves on an in-memory MoveFs that can ignore letter case and fail chosen calls.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <engine/rename/moves.hpp>
#include <engine/rename/plan.hpp>
#include <engine/session/session.hpp>
#include <formats/rename/template.hpp>
#include <map>

namespace vm::engine::rename {

using formats::rename::split_name;

namespace {

using catalog::IoError;
using catalog::IoStatus;

class FakeFs final : public MoveFs {
  public:
    explicit FakeFs(bool ignores_case = false) : ignores_case_(ignores_case) {}

    void add(const std::string& path) { files_[key(path)] = path; }
    // The paths on disk, as spelled.
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto& [k, spelled] : files_) out.push_back(spelled);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Renames and copies fail when their source is listed here; `fail_call` fails the n-th call
    // (0-based) of either kind.
    std::set<std::string> refuse_from;
    int fail_call = -1;
    std::vector<std::string> log;  // successful renames and copies, in order

    bool exists(const std::string& p) override { return files_.contains(key(p)); }
    bool is_file(const std::string& p) override { return exists(p); }
    bool same_file(const std::string& a, const std::string& b) override {
        return same_path(a, b) || (exists(a) && key(a) == key(b));
    }
    IoStatus rename_no_replace(const std::string& from, const std::string& to) override {
        if (auto e = injected(from)) return *e;
        if (!exists(from)) return fail("no such file");
        if (exists(to)) return fail(fmt::format("{} already exists", to));
        files_.erase(key(from));
        files_[key(to)] = to;
        if (auto held = bytes.extract(from)) {
            held.key() = to;
            bytes.insert(std::move(held));
        }
        log.push_back(fmt::format("mv {} {}", from, to));
        return {};
    }
    IoStatus copy_no_replace(const std::string& from, const std::string& to) override {
        if (auto e = injected(from)) return *e;
        if (exists(to)) return fail(fmt::format("{} already exists", to));
        files_[key(to)] = to;
        if (const auto held = bytes.find(from); held != bytes.end()) bytes[to] = held->second;
        log.push_back(fmt::format("cp {} {}", from, to));
        return {};
    }
    IoStatus remove_file(const std::string& p) override {
        files_.erase(key(p));
        bytes.erase(p);
        log.push_back(fmt::format("rm {}", p));
        return {};
    }
    // The bytes of the files given some; a file without is unlike every other. Renames carry them
    // along and copies copy them.
    std::map<std::string, std::string> bytes;
    bool same_contents(const std::string& a, const std::string& b) override {
        const auto x = bytes.find(a);
        const auto y = bytes.find(b);
        return exists(a) && exists(b) && x != bytes.end() && y != bytes.end() && x->second == y->second;
    }
    std::optional<std::string> stem_sibling(const std::string& p, const std::string& besides) override {
        const std::string folder = std::filesystem::path(p).parent_path().string();
        const std::string name = std::filesystem::path(p).filename().string();
        const std::string other = std::filesystem::path(besides).filename().string();
        for (const auto& [k, spelled] : files_) {
            const std::filesystem::path s(spelled);
            const std::string n = s.filename().string();
            if (s.parent_path() == folder && n != name && n != other &&
                split_name(n).first == split_name(name).first && is_photo_file_name(n))
                return n;
        }
        return std::nullopt;
    }

  private:
    static IoStatus fail(std::string text) {
        return catalog::io_fail(IoError::make(catalog::IoErrorKind::Other, std::move(text)));
    }
    std::optional<IoStatus> injected(const std::string& from) {
        const int n = calls_++;
        if (n == fail_call || refuse_from.contains(from)) return fail("denied");
        return std::nullopt;
    }
    std::string key(const std::string& p) const { return ignores_case_ ? folded(p) : p; }

    bool ignores_case_;
    int calls_ = 0;
    std::map<std::string, std::string> files_;
};

using Files = std::vector<std::string>;

TEST(FileMoves, SidecarsFollowTheirPhoto) {
    struct Row {
        bool ignores_case;
        Files before;
        std::string from, to;
        Files after;
    };
    const Row rows[] = {
        {false, {"/f/a.CR3", "/f/a.xmp"}, "/f/a.CR3", "/f/b.CR3", {"/f/b.CR3", "/f/b.xmp"}},
        {true, {"/f/a.CR3", "/f/a.xmp"}, "/f/a.CR3", "/f/b.CR3", {"/f/b.CR3", "/f/b.XMP"}},
        {false, {"/f/a.CR3", "/f/a.CR3.xmp"}, "/f/a.CR3", "/f/b.CR3", {"/f/b.CR3", "/f/b.CR3.xmp"}},
        {true, {"/f/a.CR3", "/f/a.CR3.xmp"}, "/f/a.CR3", "/f/b.CR3", {"/f/b.CR3", "/f/b.CR3.XMP"}},
        // A shared stem: the raw file's sidecar is copied, the JPEG keeps the old one.
        {false,
         {"/f/IMG_1.CR3", "/f/IMG_1.JPG", "/f/IMG_1.xmp"},
         "/f/IMG_1.CR3",
         "/f/X.CR3",
         {"/f/IMG_1.JPG", "/f/IMG_1.xmp", "/f/X.CR3", "/f/X.xmp"}},
        // A sidecar whose new name is taken by another file leaves that file as it is and goes under the
        // photo's whole name, so that no sidecar is left of no photo.
        {false,
         {"/f/a.jpg", "/f/a.xmp", "/f/b.xmp"},
         "/f/a.jpg",
         "/f/b.jpg",
         {"/f/b.jpg", "/f/b.jpg.xmp", "/f/b.xmp"}},
        // ... unless that name is taken too: then it stays where it is.
        {false,
         {"/f/a.jpg", "/f/a.xmp", "/f/b.xmp", "/f/b.jpg.xmp"},
         "/f/a.jpg",
         "/f/b.jpg",
         {"/f/a.xmp", "/f/b.jpg", "/f/b.jpg.xmp", "/f/b.xmp"}},
        // ... or the photo has a sidecar under its whole name: that one follows it, the other stays.
        {false,
         {"/f/a.jpg", "/f/a.xmp", "/f/a.jpg.xmp", "/f/b.xmp"},
         "/f/a.jpg",
         "/f/b.jpg",
         {"/f/a.xmp", "/f/b.jpg", "/f/b.jpg.xmp", "/f/b.xmp"}},
        // A photo with a sidecar under its whole name takes that one and leaves the shared sidecar of its
        // stem to the other photo, copying nothing that would stand before its own.
        {false,
         {"/f/IMG_1.CR3", "/f/IMG_1.JPG", "/f/IMG_1.xmp", "/f/IMG_1.JPG.xmp"},
         "/f/IMG_1.JPG",
         "/f/X.JPG",
         {"/f/IMG_1.CR3", "/f/IMG_1.xmp", "/f/X.JPG", "/f/X.JPG.xmp"}},
        // Case only, on a volume that ignores case: photo and sidecar take the new spelling (the
        // sidecar is found again under its lower-case form and ends with it).
        {true, {"/f/img.jpg", "/f/img.xmp"}, "/f/img.jpg", "/f/IMG.jpg", {"/f/IMG.jpg", "/f/IMG.xmp"}},
    };
    for (const auto& r : rows) {
        FakeFs fs(r.ignores_case);
        for (const auto& f : r.before) fs.add(f);
        auto moved = move_file_with(fs, r.from, r.to);
        ASSERT_TRUE(moved) << r.from << ": " << moved.error().message;
        EXPECT_EQ(fs.listing(), r.after)
            << r.from << " -> " << r.to << (r.ignores_case ? " (ignoring case)" : "");
    }
}

// A rename copies a sidecar its photo shares with another of its stem; moving the photo back removes
// that copy while it still holds the same bytes, and once it differs takes it back under the photo's whole
// name, leaving the shared one as it is: never a sidecar of no photo.
TEST(FileMoves, MovingBackToASharedSidecarRemovesTheCopyTheRenameMade) {
    for (const bool edited : {false, true}) {
        FakeFs fs;
        for (const char* f : {"/f/IMG_1.jpg", "/f/IMG_1.bmp", "/f/IMG_1.xmp"}) fs.add(f);
        fs.bytes["/f/IMG_1.xmp"] = "shared";
        MovePairs renamed;
        ASSERT_TRUE(move_file_with(fs, "/f/IMG_1.jpg", "/f/NEW1.jpg", &renamed));
        EXPECT_EQ(fs.listing(), (Files{"/f/IMG_1.bmp", "/f/IMG_1.xmp", "/f/NEW1.jpg", "/f/NEW1.xmp"}));
        EXPECT_TRUE(renamed.empty());
        if (edited) fs.bytes["/f/NEW1.xmp"] = "written since";
        ASSERT_TRUE(move_file_with(fs, "/f/NEW1.jpg", "/f/IMG_1.jpg", &renamed));
        Files after{"/f/IMG_1.bmp", "/f/IMG_1.jpg", "/f/IMG_1.xmp"};
        if (edited) after.push_back("/f/IMG_1.jpg.xmp");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(fs.listing(), after) << (edited ? "edited" : "as copied");
        EXPECT_EQ(fs.bytes["/f/IMG_1.xmp"], "shared");
        if (edited) {
            EXPECT_EQ(fs.bytes["/f/IMG_1.jpg.xmp"], "written since");
            EXPECT_EQ(renamed, (MovePairs{{"/f/NEW1.xmp", "/f/IMG_1.jpg.xmp"}}));
        } else {
            EXPECT_TRUE(renamed.empty());
        }
    }
}

TEST(FileMoves, CaseOnlyRenameGoesThroughATemporaryName) {
    FakeFs fs(true);
    fs.add("/f/img.jpg");
    ASSERT_TRUE(move_one(fs, "/f/img.jpg", "/f/IMG.jpg"));
    const std::string temp = fmt::format("/f/.vm-rename-{}-0", ::getpid());
    EXPECT_EQ(fs.log, (Files{"mv /f/img.jpg " + temp, "mv " + temp + " /f/IMG.jpg"}));
    EXPECT_EQ(fs.listing(), Files{"/f/IMG.jpg"});

    // The second rename fails and so does the way back: the message names the temporary file.
    FakeFs stuck(true);
    stuck.add("/f/img.jpg");
    stuck.refuse_from.insert(temp);
    auto r = move_one(stuck, "/f/img.jpg", "/f/IMG.jpg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "denied; it could not be given its old name back either (denied): it is now " + temp);
}

TEST(FileMoves, FailuresRollBack) {
    // A target that exists: nothing moves.
    FakeFs fs;
    fs.add("/f/a.jpg");
    fs.add("/f/b.jpg");
    auto taken = move_file_with(fs, "/f/a.jpg", "/f/b.jpg");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "/f/b.jpg already exists");
    EXPECT_FALSE(taken.error().moved);
    EXPECT_TRUE(fs.log.empty());

    // The second of three moves fails: the first is moved back (sidecar included), the third never tried.
    FakeFs batch;
    for (const auto* f : {"/f/1.jpg", "/f/1.xmp", "/f/2.jpg", "/f/3.jpg"}) batch.add(f);
    batch.refuse_from.insert("/f/2.jpg");
    auto r = move_all(batch, {{"/f/1.jpg", "/f/a.jpg"}, {"/f/2.jpg", "/f/b.jpg"}, {"/f/3.jpg", "/f/c.jpg"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "rename /f/2.jpg: denied");
    EXPECT_TRUE(r.error().stuck.empty());
    EXPECT_EQ(batch.log, (Files{"mv /f/1.jpg /f/a.jpg", "mv /f/1.xmp /f/a.xmp", "mv /f/a.jpg /f/1.jpg",
                                "mv /f/a.xmp /f/1.xmp"}));
    EXPECT_EQ(batch.listing(), (Files{"/f/1.jpg", "/f/1.xmp", "/f/2.jpg", "/f/3.jpg"}));

    // The copy of a shared sidecar fails (the second call): the photo goes back, nothing else changed.
    FakeFs shared;
    for (const auto* f : {"/f/IMG_1.CR3", "/f/IMG_1.JPG", "/f/IMG_1.xmp"}) shared.add(f);
    shared.fail_call = 1;
    auto copy = move_file_with(shared, "/f/IMG_1.CR3", "/f/X.CR3");
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().message, "rename /f/IMG_1.xmp: denied");
    EXPECT_EQ(shared.log, (Files{"mv /f/IMG_1.CR3 /f/X.CR3", "mv /f/X.CR3 /f/IMG_1.CR3"}));
    EXPECT_EQ(shared.listing(), (Files{"/f/IMG_1.CR3", "/f/IMG_1.JPG", "/f/IMG_1.xmp"}));

    // The sidecars of one photo are put back newest first after a later sidecar fails.
    FakeFs sides;
    for (const auto* f : {"/f/a.jpg", "/f/a.xmp", "/f/a.jpg.xmp"}) sides.add(f);
    sides.refuse_from.insert("/f/a.jpg.xmp");
    auto one = move_file_with(sides, "/f/a.jpg", "/f/b.jpg");
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message, "rename /f/a.jpg.xmp: denied");
    EXPECT_FALSE(one.error().moved);
    EXPECT_EQ(sides.listing(), (Files{"/f/a.jpg", "/f/a.jpg.xmp", "/f/a.xmp"}));
}

TEST(FileMoves, StuckFilesAreFollowedByTheLibrary) {
    FakeFs fs;
    fs.add("/f/a.jpg");
    fs.add("/f/a.xmp");
    fs.refuse_from = {"/f/a.xmp", "/f/b.jpg"};  // the sidecar cannot move, nor the photo back

    Session s;
    auto photo =
        catalog::Photo::make(s.new_photo_id(), catalog::Source::file("/f/a.jpg"), "a.jpg", "jpeg", 1, 1, "t");
    const catalog::PhotoId id = photo.id;
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(photo)}}));
    const std::vector<RenamePlan> plans{{id, "a.jpg", "b.jpg", "/f/a.jpg", "/f/b.jpg"}};
    auto r = s.apply_rename_with(fs, plans);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().to_string(),
        "rename /f/a.xmp: denied; /f/a.jpg could not be moved back (denied): it is now /f/b.jpg. 1 file "
        "could "
        "not be moved back and kept the new name; the library now points there: /f/a.jpg \u2192 /f/b.jpg");
    ASSERT_EQ(s.undo().size(), 1U);
    EXPECT_EQ(s.undo().back().label, "Rename 1 Photo (partly)");
    EXPECT_EQ(*s.catalog().photo(id)->source.path(), "/f/b.jpg");
    EXPECT_EQ(s.catalog().photo(id)->file_name, "b.jpg");

    // Plans that change nothing: no move, no undo step.
    FakeFs quiet;
    EXPECT_EQ(s.apply_rename_with(quiet, {{id, "b.jpg", "b.jpg", "/f/b.jpg", "/f/b.jpg"}}), std::size_t{0});
    EXPECT_EQ(s.undo().size(), 1U);
    EXPECT_TRUE(quiet.log.empty());
}

TEST(FileMoves, RenameOfVirtualCopiesAndDemoPhotosIsOneStep) {
    FakeFs fs;
    fs.add("/f/a.jpg");
    Session s;
    auto add = [&](catalog::Photo p) {
        ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    };
    add(catalog::Photo::make(catalog::PhotoId{1}, catalog::Source::file("/f/a.jpg"), "a.jpg", "jpeg", 1, 1,
                             "t"));
    auto copy = catalog::Photo::make(catalog::PhotoId{2}, catalog::Source::file("/f/a.jpg"), "a.jpg", "jpeg",
                                     1, 1, "t");
    copy.copy_of = catalog::PhotoId{1};
    add(copy);
    add(catalog::Photo::make(catalog::PhotoId{3}, catalog::Source::demo(1), "d.jpg", "demo", 1, 1, "t"));
    const std::vector<RenamePlan> plans{
        {catalog::PhotoId{1}, "a.jpg", "b.jpg", "/f/a.jpg", "/f/b.jpg"},
        {catalog::PhotoId{3}, "d.jpg", "Trip.jpg", std::nullopt, std::nullopt}};
    EXPECT_EQ(s.apply_rename_with(fs, plans), std::size_t{3});
    EXPECT_EQ(s.undo().back().label, "Rename 3 Photos");
    EXPECT_EQ(*s.catalog().photo(catalog::PhotoId{2})->source.path(), "/f/b.jpg");
    EXPECT_EQ(s.catalog().photo(catalog::PhotoId{3})->file_name, "Trip.jpg");
    EXPECT_EQ(fs.listing(), Files{"/f/b.jpg"});
}

}  // namespace
}  // namespace vm::engine::rename
