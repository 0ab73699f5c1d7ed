// Smart previews: built from real photos, used once the originals are gone, repaired when cut short,
// discarded, built on their worker, and their folder changed with its files moved, left or discarded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <engine/commands/previews/previews.hpp>
#include <fstream>
#include <memory>
#include <pipeline/render.hpp>
#include <preview/media_cache.hpp>
#include <preview/smart_preview.hpp>
#include <thread>

#include "commands/previews/previews_handlers.hpp"
#include "preview_fixture.hpp"

namespace vm::engine {
namespace {

using namespace preview_tests;

// Shared ending of the refusals checked in the first test. Each expectation puts its own command's
// "invalid parameters" prefix in front, so a change of wording is made here once.
constexpr const char* kNeedsLibrary = "smart previews need a library on disk";

// Joins the folder in use at the moment of the call with the name derived from the photo's catalog
// record. After a change of location the same call therefore points into the new folder. Both
// lookups are dereferenced unchecked, so the session must have a smart preview folder and the id
// must be in the catalog.
fs::path smart_file(Session& s, catalog::PhotoId id) {
    return *s.media().smart_dir() / preview::smart::file_name(*s.catalog().photo(id));
}

// Asks through the command rather than looking at the disk, so a test sees what a caller would be
// told. On a refusal it records the failure text and returns an empty value instead of
// dereferencing an error.
json::Value status(Session& s, catalog::PhotoId id) {
    auto r = s.execute("photo.smartPreview", members({{"id", id.value}}));
    EXPECT_TRUE(r) << failure(r);
    return r ? *r : json::Value();
}

// The session is used without opening a library, which is the condition being tested: building and
// the folder have nowhere to live, while the status can still be answered.
TEST(SmartPreviewsInMemory, EveryCommandButTheStatusNeedsALibraryOnDisk) {
    Session s;
    const catalog::PhotoId demo = file_tests::add_photo(s, "");
    file_tests::add_photo(s, "/p/a.jpg");
    // A plain build, a background build and a discard must give the same text, so the need for a
    // library does not depend on the options passed.
    for (const json::Value& params :
         {json::Value::object(), members({{"background", true}}), members({{"discard", true}})})
        EXPECT_EQ(failure(s.execute("library.smartPreviews", params)),
                  std::string("invalid parameters for `library.smartPreviews`: ") + kNeedsLibrary);
    // Asking where the folder is gets refused just like changing it.
    for (const json::Value& params : {json::Value::object(), members({{"path", "/tmp"}})})
        EXPECT_EQ(failure(s.execute("library.smartPreviewsLocation", params)),
                  std::string("invalid parameters for `library.smartPreviewsLocation`: ") + kNeedsLibrary);
    // The photo added with an empty path counts as online. The missing library shows up as
    // "smartPreview":false, not as an error.
    EXPECT_EQ(json::to_string(status(s, demo)), R"({"originalOnline":true,"smartPreview":false})");
    EXPECT_EQ(failure(s.execute("photo.smartPreview", json::Value::object())),
              "invalid parameters for `photo.smartPreview`: no photo");
    // The background request was refused above, so it must not have left a build record behind.
    EXPECT_FALSE(s.preview_build());
}

using SmartPreviews = PreviewFixture;

// One session passes through four stages: build, repair, originals offline, discard. Each stage
// works on the files the one before it left, so their order matters.
TEST_F(SmartPreviews, BuiltFromRealPhotosTheyStandInForOriginalsThatAreGone) {
    open();
    const catalog::PhotoId jpeg = add_copy(kJpeg, "a.jpg");
    const catalog::PhotoId other = add_copy(kJpeg2, "b.jpg");
    const catalog::PhotoId dng = add_copy(kDng, "c.dng");
    const catalog::PhotoId demo = add(catalog::Photo::make(s->new_photo_id(), catalog::Source::demo(1),
                                                           "demo", "JPEG", 64, 64, "2026-01-01T00:00:00"));
    // The demo photo is kept out because the loops below compute a preview path and rename the
    // original, which needs a file. The order counts too: written[0] belongs to the JPEG and
    // written[2] to the DNG.
    const catalog::PhotoId photos[] = {jpeg, other, dng};

    // Nothing selected: every photo in view; the demo photo has no file and is left out.
    auto first = s->execute("library.smartPreviews", json::Value::object());
    ASSERT_TRUE(first) << failure(first);
    // Four photos are in view but three are built. Leaving out the demo photo is not reported as a
    // failure.
    EXPECT_EQ(json::to_string(*first), R"({"built":3,"failed":[],"removed":0,"repaired":0})");
    EXPECT_EQ(*s->media().smart_dir(), dir.root / "Lib.vmlx" / "Smart Previews");
    // Write times in the order of photos, compared after the second run. The pause further down
    // keeps a rewritten file from carrying the same time on a file system with coarse time stamps,
    // which would hide the rewrite.
    std::vector<fs::file_time_type> written;
    for (catalog::PhotoId id : photos) {
        EXPECT_TRUE(preview::smart::is_valid(smart_file(*s, id))) << id.value;
        EXPECT_EQ(json::to_string(status(*s, id)), R"({"originalOnline":true,"smartPreview":true})");
        written.push_back(fs::last_write_time(smart_file(*s, id)));
    }
    EXPECT_EQ(json::to_string(status(*s, demo)), R"({"originalOnline":true,"smartPreview":false})");

    // A valid smart preview counts as built without being written again; one cut short is written again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const fs::path cut = smart_file(*s, other);
    // Two bytes off the end leave a file that exists and is nearly whole. The status must still
    // say false, so it depends on the content being valid and not merely on the file being there.
    fs::resize_file(cut, fs::file_size(cut) - 2);
    EXPECT_FALSE(status(*s, other).find("smartPreview")->as_bool());
    auto again = s->execute("library.smartPreviews", json::Value::object());
    ASSERT_TRUE(again) << failure(again);
    // "built" counts the photos that have a valid smart preview after the run, and "repaired"
    // those whose broken file was replaced. Two were left alone and one was rewritten, which gives
    // 3 and 1.
    EXPECT_EQ(json::to_string(*again), R"({"built":3,"failed":[],"removed":0,"repaired":1})");
    EXPECT_TRUE(preview::smart::is_valid(cut));
    // Unchanged write times show that the two valid files were not written again, which the counts
    // alone could not tell.
    EXPECT_EQ(fs::last_write_time(smart_file(*s, jpeg)), written[0]);
    EXPECT_EQ(fs::last_write_time(smart_file(*s, dng)), written[2]);

    // The originals go offline: each photo's source now comes from its smart preview, at the proxy's size.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (catalog::PhotoId id : photos) {
        const auto p = s->catalog().photo(id);
        // Renaming makes the path in the catalog lead nowhere while the catalog record itself
        // stays as it was.
        fs::rename(*p->source.path(), *p->source.path() + ".away");
    }
    // Sources loaded while the originals were there must go first; otherwise the calls below could
    // be answered from memory and prove nothing about the smart previews.
    s->media().clear_sources();
    for (catalog::PhotoId id : photos) {
        EXPECT_EQ(json::to_string(status(*s, id)), R"({"originalOnline":false,"smartPreview":true})");
        auto source = s->source_now(id, 1);
        ASSERT_TRUE(source) << id.value << ": " << source.error();
        const auto p = s->catalog().photo(id);
        // The longer side is held to 2560 pixels, and the check on the width rules out an empty
        // image that would also pass the upper limit.
        EXPECT_LE(std::max((*source)->width, (*source)->height), 2'560U);
        EXPECT_GT((*source)->width, 0U);
        EXPECT_TRUE(s->render_now(id, 256, 256)) << id.value;
    }

    // Discarding counts only the files really removed; a missing file is neither removed nor failed.
    const json::Value one = members({{"ids", id_list({other})}, {"discard", true}});
    // The same request is sent twice. The first removes one file; the second finds none and
    // reports zero removed with an empty failure list, so discarding can be repeated.
    auto removed = s->execute("library.smartPreviews", one);
    ASSERT_TRUE(removed) << failure(removed);
    EXPECT_EQ(json::to_string(*removed), R"({"built":0,"failed":[],"removed":1,"repaired":0})");
    EXPECT_FALSE(fs::exists(cut));
    auto none = s->execute("library.smartPreviews", one);
    EXPECT_EQ(json::to_string(*none), R"({"built":0,"failed":[],"removed":0,"repaired":0})");

    // Offline and without a smart preview: the photo fails with the source's text, the others still count.
    s->media().clear_sources();
    // The sources were cleared again because the loop above loaded one for the second photo. Now
    // the first photo has a valid smart preview and counts as built although its original is away,
    // while the second has neither and fails. The command as a whole still succeeds.
    auto offline = s->execute("library.smartPreviews", members({{"ids", id_list({jpeg, other})}}));
    ASSERT_TRUE(offline) << failure(offline);
    EXPECT_EQ(offline->find("built")->as_u64(), 1U);
    const json::Value& failed = *offline->find("failed");
    ASSERT_EQ(failed.as_array().size(), 1U);
    // A failure is a pair of photo id and text. The text is only searched for the file name, so
    // the rest of its wording may change.
    EXPECT_EQ(failed.as_array()[0].as_array()[0].as_u64(), other.value);
    EXPECT_NE(failed.as_array()[0].as_array()[1].as_string().find("b.jpg"), std::string::npos)
        << json::to_string(failed);
    // A failed build must not leave a file at the target path.
    EXPECT_FALSE(fs::exists(cut));
}

// Calls the run directly, without a session, to reach two kinds of failure: one that concerns a
// single photo and one that stops the run because its folder cannot be used.
TEST_F(SmartPreviews, ARunWithoutASourceOrAUsableFolder) {
    const fs::path folder = dir.root / "sp";
    std::vector<cmd::previews::SmartItem> items;
    // The item names a photo and a target file but has no source. That becomes an entry in the
    // failed list, and the run itself still returns its counts.
    items.push_back({catalog::PhotoId{7}, folder / "x.vmsp", std::nullopt});
    auto counts = cmd::previews::smart_run(folder, false, false, std::move(items), nullptr, nullptr);
    ASSERT_TRUE(counts) << counts.error();
    ASSERT_EQ(counts->failed.size(), 1U);
    EXPECT_EQ(counts->failed[0].first, catalog::PhotoId{7});
    EXPECT_EQ(counts->failed[0].second, "nothing to build from");
    EXPECT_TRUE(fs::is_directory(folder));  // the library's own folder is made with its parents

    const fs::path unplugged = dir.root / "drive" / "sp";
    // With the second argument true the folder is a chosen one, and it is not created when its
    // drive is missing. The item list is empty, so the folder is checked even when there is
    // nothing to build.
    auto custom = cmd::previews::smart_run(unplugged, true, false, {}, nullptr, nullptr);
    ASSERT_FALSE(custom);
    EXPECT_EQ(custom.error(),
              unplugged.string() + " is not available — reconnect the drive or choose another folder");

    // A regular file stands where the parent folder should be, so creating "sp" below it has to
    // fail. The error is the path followed by the system's own text.
    const fs::path blocked = fs::path(dir.put("file", "x")) / "sp";
    auto own = cmd::previews::smart_run(blocked, false, false, {}, nullptr, nullptr);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error(), blocked.string() + ": Not a directory");
}

// Preview builds, smart preview builds and background discards report through one record, so a
// second background job has to wait for the first to end.
TEST_F(SmartPreviews, BackgroundRunsShareTheBuildRecord) {
    open();
    const catalog::PhotoId jpeg = add_copy(kJpeg, "a.jpg");
    const catalog::PhotoId dng = add_copy(kDng, "b.dng");

    // While a preview build runs (its photo's read waits until the test lets it go), a background run is
    // refused; a foreground run is not.
    const fs::path waiting = dir.root / "wait.jpg";
    // An empty file is enough: the photo needs a path that exists, and its read is held back
    // anyway.
    std::ofstream(waiting).flush();
    // The test and the file hooks share this object, hence the shared pointer. The path is set and
    // the hooks are installed before the build starts, so the read cannot slip past unheld.
    auto reads = std::make_shared<HeldReads>();
    reads->path = waiting.string();
    s->with_fs(holding(preview::files::fs_hooks(), reads));
    const catalog::PhotoId held =
        add(catalog::Photo::make(s->new_photo_id(), catalog::Source::file(waiting), "wait.jpg", "JPEG", 64,
                                 64, "2026-01-01T00:00:00"));
    // The held photo is the build's only one, so the build cannot finish before the release and
    // the refusal below does not depend on timing.
    ASSERT_TRUE(s->execute("library.buildPreviews", members({{"ids", id_list({held})}})));
    EXPECT_EQ(failure(s->execute("library.smartPreviews", members({{"background", true}}))),
              "invalid parameters for `library.smartPreviews`: a preview build is already running");
    auto foreground = s->execute("library.smartPreviews", members({{"ids", id_list({jpeg})}}));
    ASSERT_TRUE(foreground) << failure(foreground);
    EXPECT_EQ(foreground->find("built")->as_u64(), 1U);
    // Confirms that the build really had reached the held read before it is let go.
    ASSERT_TRUE(reads->began());
    reads->release();
    // The build must be over before the next background run starts, or that run would meet the
    // refusal just tested.
    ASSERT_FALSE(finished_progress().is_null());

    const json::Value both = id_list({jpeg, dng});
    // The JPEG already has its smart preview from the foreground run. It still counts, so the
    // total is 2 and the record ends with 2 done and none repaired.
    auto started = s->execute("library.smartPreviews", members({{"ids", both}, {"background", true}}));
    ASSERT_TRUE(started) << failure(started);
    EXPECT_EQ(started->find("what")->as_string(), "smart previews");
    EXPECT_EQ(started->find("total")->as_u64(), 2U);
    const json::Value built = finished_progress();
    EXPECT_EQ(json::to_string(built), R"({"cancelled":false,"done":2,"error":null,"failed":0,"repaired":0,)"
                                      R"("running":false,"total":2,"what":"smart previews"})");
    EXPECT_TRUE(preview::smart::is_valid(smart_file(*s, dng)));

    // Discarding in the background fills the same record; "what" tells the two jobs apart.
    auto discarding = s->execute("library.smartPreviews",
                                 members({{"ids", both}, {"background", true}, {"discard", true}}));
    ASSERT_TRUE(discarding) << failure(discarding);
    EXPECT_EQ(discarding->find("what")->as_string(), "discarding smart previews");
    EXPECT_EQ(finished_progress().find("done")->as_u64(), 2U);
    EXPECT_FALSE(fs::exists(smart_file(*s, jpeg)));
    EXPECT_FALSE(fs::exists(smart_file(*s, dng)));

    // A custom folder whose drive went away ends the run at once with its message.
    const fs::path drive = dir.root / "drive";
    // This directory plays the part of a mounted drive. The folder "sp" below it does not exist
    // yet when it is chosen; having its parent is enough. No "existing" choice is needed because
    // the run above emptied the old folder.
    fs::create_directories(drive);
    auto moved = s->execute("library.smartPreviewsLocation", members({{"path", (drive / "sp").string()}}));
    ASSERT_TRUE(moved) << failure(moved);
    fs::remove_all(drive);
    // Starting still succeeds with the drive gone. The error arrives later in the record, with
    // nothing done.
    ASSERT_TRUE(s->execute("library.smartPreviews", members({{"ids", both}, {"background", true}})));
    const json::Value unplugged = finished_progress();
    EXPECT_EQ(unplugged.find("done")->as_u64(), 0U);
    EXPECT_EQ(unplugged.find("error")->as_string(),
              (drive / "sp").string() + " is not available — reconnect the drive or choose another folder");
    // The same run in the foreground is the command's error.
    EXPECT_EQ(failure(s->execute("library.smartPreviews", members({{"ids", both}}))),
              "invalid parameters for `library.smartPreviews`: " + unplugged.find("error")->as_string());
}

// Walks one library through the folders own, ext, ext2, own, ext and own again. The number of
// files expected at each stop follows from the choice made at the stop before.
TEST_F(SmartPreviews, TheFolderChangesWithItsFilesMovedLeftOrDiscarded) {
    open();
    const catalog::PhotoId jpeg = add_copy(kJpeg, "a.jpg");
    const catalog::PhotoId dng = add_copy(kDng, "b.dng");
    const fs::path own = dir.root / "Lib.vmlx" / "Smart Previews";
    const std::string own_text = own.string();
    ASSERT_TRUE(s->execute("library.smartPreviews", json::Value::object()));
    const std::string where = "library.smartPreviewsLocation";
    const std::string refused = "invalid parameters for `library.smartPreviewsLocation`: ";

    auto first = s->execute(where, json::Value::object());
    ASSERT_TRUE(first) << failure(first);
    // The expected size is added up from the files on disk, so the test does not depend on how
    // large an encoded preview turns out.
    const std::uint64_t bytes = fs::file_size(own / preview::smart::file_name(*s->catalog().photo(jpeg))) +
                                fs::file_size(own / preview::smart::file_name(*s->catalog().photo(dng)));
    EXPECT_EQ(
        json::to_string(*first),
        fmt::format(R"({{"available":true,"bytes":{},"count":2,"custom":false,"default":"{}","path":"{}"}})",
                    bytes, own_text, own_text));

    const std::string ext = (dir.root / "ext").string();
    const std::string ext2 = (dir.root / "ext2").string();
    struct Refusal {
        json::Value params;
        std::string message;
    };
    // In turn: a relative path, files present but no choice given, a choice with a capital letter,
    // and a folder whose parent is missing. The second applies because two files were built above.
    const Refusal refusals[] = {
        {members({{"path", "relative/sp"}}), "path must be an absolute folder path"},
        {members({{"path", ext}}),
         fmt::format("2 smart preview(s) are in {}: pass existing = move, leave or discard", own_text)},
        {members({{"path", ext}, {"existing", "Move"}}), "existing must be move, leave or discard"},
        {members({{"path", (dir.root / "gone" / "sp").string()}, {"existing", "leave"}}),
         (dir.root / "gone" / "sp").string() +
             " is not available — reconnect the drive or choose another folder"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(failure(s->execute(where, r.params)), refused + r.message) << json::to_string(r.params);
        // A refusal must come before any change, so the folder in use is checked after each one.
        EXPECT_EQ(*s->media().smart_dir(), own);
    }
    // The folder in use (by path components, white space trimmed): nothing changes, "existing" unread.
    auto same = s->execute(where, members({{"path", "  " + own_text + "/ "}, {"existing", "bogus"}}));
    // "bogus" would be refused if it were read. The reply equals the plain query, without the
    // "failed" and "handled" keys that a real change adds.
    ASSERT_TRUE(same) << failure(same);
    EXPECT_EQ(json::to_string(*same), json::to_string(*first));

    // Leave: the new folder is used, the old files stay where they are.
    auto left = s->execute(where, members({{"path", "  " + ext + " "}, {"existing", "leave"}}));
    ASSERT_TRUE(left) << failure(left);
    EXPECT_EQ(
        json::to_string(*left),
        fmt::format(R"({{"available":true,"bytes":0,"count":0,"custom":true,"default":"{}","failed":[],)"
                    R"("handled":0,"path":"{}"}})",
                    own_text, ext));
    // Both files are still in the old folder, yet the photo now reports none: smart previews are
    // looked up in the folder in use only.
    EXPECT_EQ(preview::smart::stats(own).files, 2U);
    EXPECT_FALSE(status(*s, jpeg).find("smartPreview")->as_bool());

    // Move: every file arrives valid and the photos find them; the choice is saved with the library.
    ASSERT_TRUE(s->execute("library.smartPreviews", members({{"ids", id_list({jpeg})}})));
    // One smart preview was built in ext just before, so there is exactly one file to move. The
    // two files left in the library's own folder are not in use and do not count.
    auto moved = s->execute(where, members({{"path", ext2}, {"existing", "move"}}));
    ASSERT_TRUE(moved) << failure(moved);
    EXPECT_EQ(moved->find("handled")->as_u64(), 1U);
    EXPECT_EQ(moved->find("count")->as_u64(), 1U);
    EXPECT_TRUE(
        preview::smart::is_valid(fs::path(ext2) / preview::smart::file_name(*s->catalog().photo(jpeg))));
    EXPECT_EQ(preview::smart::stats(ext).files, 0U);
    EXPECT_TRUE(status(*s, jpeg).find("smartPreview")->as_bool());
    ASSERT_TRUE(s->close_library());
    // A new session that opens the same library must read the choice back from disk, since the old
    // session is gone.
    s = std::make_unique<Session>();
    open();
    auto reopened = s->execute(where, json::Value::object());
    ASSERT_TRUE(reopened) << failure(reopened);
    EXPECT_EQ(reopened->find("path")->as_string(), ext2);
    EXPECT_TRUE(reopened->find("custom")->as_bool());

    // "reset" wins over "path": back to the library's own folder; discard removes the files.
    auto reset = s->execute(where, members({{"reset", true}, {"path", ext}, {"existing", "discard"}}));
    // The one file moved to ext2 is what gets discarded, so "handled" is 1 although "path" names
    // ext.
    ASSERT_TRUE(reset) << failure(reset);
    EXPECT_EQ(reset->find("path")->as_string(), own_text);
    EXPECT_FALSE(reset->find("custom")->as_bool());
    EXPECT_EQ(reset->find("handled")->as_u64(), 1U);
    EXPECT_EQ(preview::smart::stats(ext2).files, 0U);
    // The library's own folder named as a path is no custom folder.
    auto named = s->execute(where, members({{"path", ext}, {"existing", "leave"}}));
    // Goes to ext first, so that naming the library's own folder next is a real change and not the
    // case where nothing happens.
    ASSERT_TRUE(named) << failure(named);
    auto back = s->execute(where, members({{"path", own_text}, {"existing", "leave"}}));
    ASSERT_TRUE(back) << failure(back);
    EXPECT_FALSE(back->find("custom")->as_bool());
}

}  // namespace
}  // namespace vm::engine
