// The XMP sidecar commands on a session whose library folder holds the preference file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <catalog/file_store.hpp>
#include <engine/commands/develop/xmp.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>

#include "session/change_queue.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

// A parse failure is recorded with EXPECT because ASSERT returns without a value and so fits void
// functions only. The default value handed back then lets the calling test go on to its own checks
// instead of reading an empty result.
json::Value xmp_json(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
}

// Each test gets its own temporary folder: photos and sidecars lie at its top, the library in
// `lib` below it. A listing of the photo folder therefore never picks up the preference file.
class XmpCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/vm-xmpcmd-XXXXXX";
        dir_ = ::mkdtemp(name);
        Library lib;
        lib.dir = dir_ / "lib";
        fs::create_directory(lib.dir);
        lib.files = std::make_unique<catalog::FsStore>(lib.dir);
        lib.on_disk = true;
        s.install_library(std::move(lib));
        // A fixed clock makes names derived from the time predictable: 2026-01-20T10:00:00 turns
        // up as `20260120T100000` in the backup name checked below.
        s.use_clock([] { return std::string("2026-01-20T10:00:00"); });
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that does not exist fails to open and reads as an empty string, which is how the
    // tests tell that no preferences were written.
    std::string prefs_file() const {
        std::ifstream in(dir_ / "lib" / "prefs.json");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Puts a photo into the catalog without leaving an undo step, so tests can count undo entries
    // from zero. Passing the id of an earlier photo as `copy_of`, with the same name, makes a
    // virtual copy that shares the image file.
    catalog::PhotoId add(const std::string& name, std::optional<catalog::PhotoId> copy_of = std::nullopt) {
        const std::string path = (dir_ / name).string();
        // The content is plain text, not a real JPEG: nothing can be found embedded in it, which
        // the reading test relies on. A second add of the same name leaves the file as it is.
        if (!fs::exists(path)) std::ofstream(path) << "pixels";
        auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file(path), name, "jpeg", 1, 1,
                                      "2026-01-01T00:00:00");
        p.copy_of = copy_of;
        // The id is taken before `p` is moved into the operation, since `p` must not be read
        // afterwards.
        const catalog::PhotoId id = p.id;
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }
    CommandResult run(std::string_view name, std::string_view params) {
        return s.execute(name, xmp_json(params));
    }

    Session s;
    fs::path dir_;
};

TEST_F(XmpCommands, PreferencesCheckEveryKeyFirst) {
    auto same = run("library.xmpPreferences", "{}");
    ASSERT_TRUE(same);
    EXPECT_EQ(json::to_string(*same), R"({"autoWrite":false,"naming":"stem"})");
    // A call without keys is a pure query: it reports the defaults and writes no file.
    EXPECT_TRUE(prefs_file().empty());

    // A bad naming refuses the whole call: autoWrite stays off and the file is not written.
    for (const char* bad :
         {R"({"autoWrite":true,"naming":"FULL"})", R"({"autoWrite":true,"naming":"other"})"}) {
        auto r = run("library.xmpPreferences", bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_FALSE(s.prefs().xmp.auto_write) << bad;
        EXPECT_TRUE(prefs_file().empty()) << bad;
    }
    // Names are matched with their case: `FULL` is refused here, while `full` is accepted further
    // down.
    EXPECT_EQ(run("library.xmpPreferences", R"({"naming":"FULL"})").error().to_string(),
              "invalid parameters for `library.xmpPreferences`: unknown naming `FULL` (stem|full)");

    // A naming of the wrong type counts as absent, unlike an unknown text, which is an error. The
    // call succeeds, the naming stays `stem`, and the file is now written.
    auto ignored = run("library.xmpPreferences", R"({"naming":3})");
    ASSERT_TRUE(ignored);
    EXPECT_NE(prefs_file().find(R"("naming": "stem")"), std::string::npos) << prefs_file();
    ASSERT_TRUE(run("library.xmpPreferences", R"({"naming":"full"})"));
    EXPECT_EQ(s.prefs().xmp.naming, SidecarNaming::Full);

    // The toggle flips `autoWrite` alone; the `full` set just before survives in both the answer
    // and the file. A second toggle brings it back to off.
    auto on = run("library.toggleAutoWriteXmp", "{}");
    ASSERT_TRUE(on);
    EXPECT_EQ(json::to_string(*on), R"({"autoWrite":true,"naming":"full"})");
    EXPECT_NE(prefs_file().find(R"("autoWrite": true)"), std::string::npos) << prefs_file();
    ASSERT_TRUE(run("library.toggleAutoWriteXmp", "{}"));
    EXPECT_FALSE(s.prefs().xmp.auto_write);
}

// One call meets three cases: `a` has no sidecar yet, `copy` is a virtual copy and `b` has a
// sidecar that cannot be parsed. A failing photo must not stop the ones after it.
TEST_F(XmpCommands, SaveWritesEachPhotoAndReportsFailures) {
    const auto a = add("a.jpg");
    const auto copy = add("a.jpg", a);
    const auto b = add("b.jpg");
    // These bytes are no XMP, so there is nothing to merge with. The save has to report a backup
    // of the old file and list `b` as written, not as merged.
    std::ofstream(dir_ / "b.xmp") << "\xFF\xFE not text";
    auto none = run("photo.saveMetadataToFile", R"({"ids":[]})");
    // No targets: the selection is empty too, so the command is unavailable; with ids it runs.
    EXPECT_FALSE(none);
    // One photo is selected while three ids are passed. The answer covers all three, so the ids
    // decide the targets, not the selection.
    s.select(Selection::single(a));
    auto r =
        run("photo.saveMetadataToFile", fmt::format(R"({{"ids":[{},{},{}]}})", a.value, copy.value, b.value));
    ASSERT_TRUE(r) << r.error().to_string();
    const std::string a_side = (dir_ / "a.xmp").string();
    const std::string b_side = (dir_ / "b.xmp").string();
    // Both sides are compared as JSON values, so spacing does not matter. Doubled braces are fmt's
    // escape for literal ones. The backup of `b.xmp` is named `b.xmp.bak-20260120T100000`.
    EXPECT_EQ(
        *r, xmp_json(fmt::format(R"({{"backups":[{{"backup":"{}.bak-20260120T100000","path":"{}"}}],)"
                                 R"("failed":[{{"error":"a.jpg is a virtual copy: its settings live only in )"
                                 R"(the library","id":{}}}],"merged":[],"written":["{}","{}"]}})",
                                 b_side, b_side, copy.value, a_side, b_side)));
    // Saving again merges into both.
    auto again = run("photo.saveMetadataToFile", fmt::format(R"({{"ids":[{},{}]}})", a.value, b.value));
    ASSERT_TRUE(again);
    // `b` merges this time because the first save replaced its unreadable sidecar with a valid
    // one.
    EXPECT_EQ(again->find("merged")->as_array().size(), 2U);
    // Saving changes files, not the catalog, so it leaves nothing to undo.
    EXPECT_TRUE(s.undo().empty());
}

// A sidecar write killed earlier left its temporary file beside the photos: the next sidecar written
// into that folder removes it; a live process's file stays.
TEST_F(XmpCommands, SavingASidecarSweepsTheFolderOfTemporariesOfKilledWrites) {
    const auto a = add("a.jpg");
    // A child that has exited and been waited for gives a process id that no longer names a
    // process. Without the wait it would linger as a zombie and its id would still exist.
    pid_t gone = ::fork();
    // `_exit` skips exit handlers and stream flushing, which would otherwise run a second time in
    // the child's copy of the test program.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const fs::path stale = dir_ / fmt::format(".velmora-{}-7.tmp", gone);
    // The parent process outlives this test, so its id stands for another writer that is still
    // running.
    const fs::path live = dir_ / fmt::format(".velmora-{}-7.tmp", ::getppid());
    std::ofstream(stale) << "<x:xmpmeta";
    std::ofstream(live) << "<x:xmpmeta";
    s.select(Selection::single(a));
    ASSERT_TRUE(run("photo.saveMetadataToFile", fmt::format(R"({{"ids":[{}]}})", a.value)));
    EXPECT_TRUE(fs::exists(dir_ / "a.xmp"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
}

// Another application's upper-case sidecar is the one read and the one written: merged, its settings
// and history kept, and no second sidecar beside it.
TEST_F(XmpCommands, SaveMergesIntoTheUpperCaseSidecarItRead) {
    const auto b = add("B.jpg");
    // The rating is held as an attribute here, and the history element is content the catalog has
    // no part in: it can reach the saved file only if the merge keeps it.
    std::ofstream(dir_ / "B.XMP")
        << R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
           R"(<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/")"
           R"( xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/")"
           R"( xmp:Rating="2" crs:Exposure2012="+0.50" crs:HasSettings="True">)"
           R"(<xmpMM:History><rdf:Seq><rdf:li xmpMM:action="saved"/></rdf:Seq></xmpMM:History>)"
           R"(</rdf:Description></rdf:RDF></x:xmpmeta>)";
    s.select(Selection::single(b));
    ASSERT_TRUE(run("photo.readMetadataFromFile", fmt::format(R"({{"ids":[{}]}})", b.value)));
    EXPECT_EQ(s.catalog().photo(b)->rating, 2);
    // The rating moves from the 2 just read to 4, so a sidecar left untouched would fail the check
    // at the end. Automatic writing is off by default, which leaves the merge to the explicit
    // save.
    ASSERT_TRUE(run("photo.rate", fmt::format(R"({{"ids":[{}],"rating":4}})", b.value)));
    auto r = run("photo.saveMetadataToFile", fmt::format(R"({{"ids":[{}]}})", b.value));
    ASSERT_TRUE(r) << r.error().to_string();
    const std::string upper = (dir_ / "B.XMP").string();
    EXPECT_EQ(json::to_string(*r->find("merged")), fmt::format(R"(["{}"])", upper)) << json::to_string(*r);
    // Both spellings of the extension are collected, because on a case-sensitive file system a
    // second, lower-case sidecar could appear beside `B.XMP`.
    std::vector<std::string> sidecars;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().extension() == ".xmp" || e.path().extension() == ".XMP")
            sidecars.push_back(e.path().filename().string());
    EXPECT_EQ(sidecars, std::vector<std::string>{"B.XMP"});
    std::ifstream in(upper);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("xmpMM:History"), std::string::npos) << text;
    // The merge may hold the rating as an element or as an attribute; either form is accepted.
    EXPECT_TRUE(text.find("Rating>4<") != std::string::npos || text.find("Rating=\"4\"") != std::string::npos)
        << text;
}

TEST_F(XmpCommands, ReadIsOneUndoStepAndAutoWriteFollowsTheCommand) {
    const auto a = add("a.jpg");
    const auto b = add("b.jpg");
    const auto c = add("c.jpg");
    const auto copy = add("c.jpg", c);
    s.select(Selection::single(a));
    // This save supplies the sidecars, with rating 0, that the loop below edits.
    ASSERT_TRUE(run("photo.saveMetadataToFile", fmt::format(R"({{"ids":[{},{}]}})", a.value, b.value)));
    // Ratings changed behind the library's back.
    for (const char* name : {"a.xmp", "b.xmp"}) {
        // The text is read completely before the file is opened again for writing, since opening
        // an ofstream empties it.
        std::ifstream in(dir_ / name);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        const auto at = text.find("<xmp:Rating>0</xmp:Rating>");
        ASSERT_NE(at, std::string::npos);
        // 26 is the length of the element searched for: 12 characters for the opening tag, 1 digit
        // and 13 for the closing tag.
        text.replace(at, 26, "<xmp:Rating>3</xmp:Rating>");
        std::ofstream(dir_ / name) << text;
    }
    // `c` has no sidecar and its image holds nothing embedded, so it lands in `failed` while the
    // two others are still read.
    auto r =
        run("photo.readMetadataFromFile", fmt::format(R"({{"ids":[{},{},{}]}})", a.value, b.value, c.value));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->find("read")->as_array().size(), 2U);
    EXPECT_EQ(json::to_string(*r->find("failed")),
              fmt::format(R"([{{"error":"no XMP sidecar or embedded XMP","id":{}}}])", c.value));
    EXPECT_EQ(s.catalog().photo(a)->rating, 3);
    EXPECT_EQ(s.catalog().photo(b)->rating, 3);
    // Two photos changed, yet there is one undo entry, and undoing it once must bring both ratings
    // back to 0.
    ASSERT_EQ(s.undo().size(), 1U);
    EXPECT_EQ(s.undo().back().label, "Read Metadata from File");
    ASSERT_TRUE(s.undo_step());
    EXPECT_EQ(s.catalog().photo(a)->rating, 0);
    EXPECT_EQ(s.catalog().photo(b)->rating, 0);

    // Nothing read: nothing committed.
    auto nothing = run("photo.readMetadataFromFile", fmt::format(R"({{"ids":[{}]}})", c.value));
    ASSERT_TRUE(nothing);
    // The undo above emptied the stack, so an entry here could come only from the read that found
    // nothing.
    EXPECT_TRUE(s.undo().empty());

    // Automatic writing: after the command, for the photos it changed; virtual copies are skipped.
    ASSERT_TRUE(run("library.xmpPreferences", R"({"autoWrite":true})"));
    // `c` and `copy` share one image path and would share one sidecar name. The file can be read
    // as soon as the command returns.
    ASSERT_TRUE(run("photo.rate", fmt::format(R"({{"ids":[{},{}],"rating":5}})", c.value, copy.value)));
    std::ifstream in(dir_ / "c.xmp");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("<xmp:Rating>5</xmp:Rating>"), std::string::npos) << text;
}

// A command's changes can keep the sidecars as they are (the catalog import's and the face commands'); the
// ask holds for the command running only, and made while none runs it keeps no later command's sidecars.
TEST_F(XmpCommands, KeepingTheSidecarsHoldsForTheRunningCommandOnly) {
    const auto a = add("a.jpg");
    const auto b = add("b.jpg");
    s.select(Selection{{a, b}, a});
    ASSERT_TRUE(run("library.xmpPreferences", R"({"autoWrite":true})"));
    const auto sidecar = [this](std::string_view name) {
        std::ifstream in(dir_ / name);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };

    ChangeQueue{s}.keep_sidecars();  // between commands, as a catalog import's ending may run
    auto rated = run("photo.rate", fmt::format(R"({{"ids":[{}],"rating":5}})", a.value));
    ASSERT_TRUE(rated) << rated.error().to_string();
    // The request made before this command must have had no effect: the changed photo gets its
    // sidecar.
    EXPECT_NE(sidecar("a.xmp").find("<xmp:Rating>5</xmp:Rating>"), std::string::npos);

    // Commits through a command with a handler of its own, so the automatic write at a command's
    // end would pick up `b` if the request inside did not hold it back.
    ASSERT_TRUE(s.run_command("probe", std::nullopt, [b](Session& x) -> CommandResult {
        ChangeQueue{x}.keep_sidecars();
        if (auto r = x.commit("Rate", catalog::Op{catalog::Op::SetRating{b, 4}}); !r)
            return base::unexpected(r.error());
        return json::Value();
    }));
    EXPECT_FALSE(fs::exists(dir_ / "b.xmp"));
    // The request ends with the command that made it, so the next rating of `b` is written again.
    EXPECT_FALSE(ChangeQueue{s}.sidecars_kept());
    ASSERT_TRUE(run("photo.rate", fmt::format(R"({{"ids":[{}],"rating":2}})", b.value)));
    EXPECT_NE(sidecar("b.xmp").find("<xmp:Rating>2</xmp:Rating>"), std::string::npos);
}

}  // namespace
}  // namespace vm::engine
