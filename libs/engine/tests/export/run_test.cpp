// The export run as both of its drivers use it: the request worked out from "app.export"'s
// parameters, the batch written at once or on its worker, the same files either way, the request kept
// as the last export, a failing photo ending the one and counted by the other, and a cancel.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <engine/export/request.hpp>
#include <engine/export/run.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/fs_hooks.hpp>
#include <thread>

#include "../probed_photo.hpp"

namespace vm::engine::exports {

using formats::exports::ExportFormat;

namespace {

namespace fs = std::filesystem;
using catalog::PhotoId;

const fs::path kRunJpeg = fs::path(VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg";
// Upper bound for a background run to end; a run that ends sooner is noticed within one short
// sleep, so the tests don't wait this long.
constexpr auto kRunEndWait = std::chrono::seconds(30);

// Gives each test a fresh library in its own temporary folder, with two photos whose originals lie
// beside it. The helpers build the parameters, make the run and step it to its end.
class ExportRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here leaves SetUp at once and the test body is not run, but TearDown still is,
        // with `root` empty.
        if (!fs::exists(kRunJpeg)) GTEST_SKIP() << "samples not found: " << kRunJpeg;
        // mkdtemp replaces the six X's in place, so it needs a writable string; `root` is set from
        // it after the call has succeeded.
        std::string pattern = (fs::temp_directory_path() / "vm-export-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        ASSERT_TRUE(s->open_library(root / "Lib.vmlx"));
        s->with_fs(preview::files::fs_hooks());
        // Two copies of one camera JPEG under their own names, so that one can go missing.
        for (const char* name : {"first.jpg", "second.jpg"}) {
            fs::copy_file(kRunJpeg, root / name);
            ids.push_back(add(root / name));
        }
    }
    // The session goes first, because its library lies in the folder removed next. An empty `root`
    // means that no folder was made, and the error_code overload reports a failed removal without
    // throwing.
    void TearDown() override {
        s.reset();
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    // Probes the file and adds the photo by a catalog operation, without running the import
    // command. The id is copied out first, as `p` is moved into the operation.
    PhotoId add(const fs::path& file) {
        const auto info = preview::files::fs_hooks().prober(file.string());
        EXPECT_TRUE(info) << (info ? "" : info.error());
        catalog::Photo p =
            test_files::probed_photo(s->new_photo_id(), file.string(), *info, "2026-01-01T00:00:00");
        const PhotoId id = p.id;
        EXPECT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }
    // Lists both photos in the order they were added. "background" is set just when asked for, so
    // the same function also rebuilds the object expected as the last export.
    json::Value params(const fs::path& dir, bool background) const {
        json::Value p = json::parse(R"({"format":"jpeg","longEdge":200,"naming":"{name}_x"})").value();
        json::Value list = json::Value::array();
        for (const PhotoId id : ids) list.push_back(id.value);
        p.set("ids", std::move(list));
        p.set("dir", dir.string());
        if (background) p.set("background", true);
        return p;
    }
    base::expected<ExportRun, std::string> make(const json::Value& p) {
        auto request = ExportRequest::from_params(*s, p, (root / "default").string());
        if (!request) return base::unexpected(request.error());
        // Read before the request is moved into the run below. The mode thus follows the
        // parameters, and a test picks its road by the flag it gives to params().
        const auto writing =
            request->background ? ExportRun::Writing::InBackground : ExportRun::Writing::AsTheCommand;
        return ExportRun::make(*s, std::move(*request), write_file, writing);
    }
    // Steps a started run until it ends.
    std::optional<ExportEnding> ended(ExportRun& run) {
        // A steady clock keeps the limit right if the system time is changed. When it passes, the
        // result is empty and the caller's ASSERT fails, so a stuck worker can't hang the test.
        const auto limit = std::chrono::steady_clock::now() + kRunEndWait;
        while (std::chrono::steady_clock::now() < limit) {
            if (auto ending = run.step(*s)) return ending;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }
    // File names in batch order, with "-" for a photo whose result has no path, so a failure keeps
    // its place in the list.
    static std::vector<std::string> names(const json::Value& files) {
        std::vector<std::string> out;
        for (const json::Value& f : files.as_array())
            out.push_back(f.find("path") ? fs::path(f.find("path")->as_string()).filename().string() : "-");
        return out;
    }

    std::unique_ptr<Session> s = std::make_unique<Session>();
    fs::path root;
    std::vector<PhotoId> ids;
};

// Written at once and in the background, the batch gives the same files, and each road keeps the
// parameters (without "ids", with the folder) as the library's last export.
TEST_F(ExportRunTest, BothRoadsWriteTheSameFilesAndKeepTheRequest) {
    std::vector<std::vector<std::string>> written;
    for (const bool background : {false, true}) {
        // Each road gets its own folder, so the second run doesn't meet the files of the first and
        // the names can be compared directly.
        const fs::path dir = root / (background ? "background" : "here");
        auto run = make(params(dir, background));
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->total(), 2u);
        json::Value files;
        if (background) {
            auto started = run->start(*s, nullptr);
            ASSERT_TRUE(started) << started.error();
            EXPECT_EQ(json::to_string(run->background_reply()), R"({"background":true,"total":2})");
            auto ending = ended(*run);
            ASSERT_TRUE(ending);
            ASSERT_EQ(ending->kind, ExportEnding::Kind::Finished) << ending->error;
            EXPECT_EQ(*ending->report.find("cancelled"), json::Value(false));
            EXPECT_EQ(ending->tally.written, 2u);
            EXPECT_FALSE(ending->tally.short_of_total());
            EXPECT_FALSE(run->step(*s)) << "an ending is taken once";
            files = *ending->report.find("files");
        } else {
            auto answer = run->run_on_this_thread(*s);
            ASSERT_TRUE(answer) << answer.error();
            files = *answer->find("files");
        }
        for (const json::Value& f : files.as_array())
            EXPECT_TRUE(fs::is_regular_file(f.find("path")->as_string()));
        written.push_back(names(files));
        ASSERT_TRUE(s->prefs().last_export);
        // Rebuilds what was asked and takes out the ids. "background" stays, so the second pass
        // expects it in the kept object and the first does not.
        json::Value kept = params(dir, background);
        kept.as_object().erase("ids");
        EXPECT_EQ(json::to_string(*s->prefs().last_export), json::to_string(kept));
    }
    // The naming pattern {name}_x turns first.jpg into first_x.jpg, and the files come in the
    // order of the ids.
    EXPECT_EQ(written[0], (std::vector<std::string>{"first_x.jpg", "second_x.jpg"}));
    EXPECT_EQ(written[1], written[0]);
}

// A photo whose original is gone ends the batch written at once with its message, and nothing is kept;
// in the background it is one failed result among the others, counted in the tally.
TEST_F(ExportRunTest, AFailingPhotoEndsOneRoadAndIsCountedByTheOther) {
    // Removed after SetUp has added the photo, so the catalog still knows it: both runs are made
    // without error, and the loss shows when the batch is written.
    fs::remove(root / "first.jpg");
    auto here = make(params(root / "here", false));
    ASSERT_TRUE(here) << here.error();
    auto stopped = here->run_on_this_thread(*s);
    ASSERT_FALSE(stopped);
    EXPECT_NE(stopped.error().find("first.jpg"), std::string::npos) << stopped.error();
    // Has to be checked before the background run below, which does keep its request in the same
    // session.
    EXPECT_FALSE(s->prefs().last_export);

    auto background = make(params(root / "background", true));
    ASSERT_TRUE(background) << background.error();
    ASSERT_TRUE(background->start(*s, nullptr));
    auto ending = ended(*background);
    ASSERT_TRUE(ending);
    ASSERT_EQ(ending->kind, ExportEnding::Kind::Finished) << ending->error;
    // The failure takes the first place and the second photo is still written: one written and one
    // failed out of two, hence short of the total.
    EXPECT_EQ(names(*ending->report.find("files")), (std::vector<std::string>{"-", "second_x.jpg"}));
    EXPECT_EQ(ending->tally.written, 1u);
    EXPECT_EQ(ending->tally.failed, 1u);
    EXPECT_TRUE(ending->tally.short_of_total());
    // The road that stops names, after the same first error, the photo that failed and those not tried.
    EXPECT_EQ(stopped.error(), ending->tally.first_error + "; failed: first_x.jpg; not tried: second_x.jpg");
    EXPECT_TRUE(s->prefs().last_export);
}

// A run cancelled before its worker reaches the first photo writes nothing and says so.
TEST_F(ExportRunTest, ACancelledRunWritesNothing) {
    auto run = make(params(root / "cancelled", true));
    ASSERT_TRUE(run) << run.error();
    // Cancelling before the start makes the outcome independent of timing, as the worker finds the
    // request to stop already there. The run still has to be started and stepped to give its
    // ending, whose kind is Finished, with the cancel told in the report and the tally.
    run->cancel();
    ASSERT_TRUE(run->start(*s, nullptr));
    auto ending = ended(*run);
    ASSERT_TRUE(ending);
    ASSERT_EQ(ending->kind, ExportEnding::Kind::Finished) << ending->error;
    EXPECT_EQ(json::to_string(ending->report), R"({"cancelled":true,"files":[]})");
    EXPECT_TRUE(ending->tally.cancelled);
    EXPECT_FALSE(fs::exists(root / "cancelled" / "first_x.jpg"));
}

// The photos and the folder of a request, and its refusals.
TEST_F(ExportRunTest, RequestPhotosFolderAndRefusals) {
    const std::vector<PhotoId> view = *s->visible();
    ASSERT_EQ(view.size(), 2u);
    // Selected in reverse on purpose: if the request took the selection's own order, the
    // comparison with `view` below would fail.
    s->select(Selection{{view[1], view[0]}, view[1]});
    // Without "ids" the request takes the selection. The blanks around the folder are dropped, and
    // a folder given here goes before "/default".
    auto selected = ExportRequest::from_params(*s, json::parse(R"({"dir":" /o "})").value(), "/default");
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(selected->ids, view) << "the selected photos in view order";
    EXPECT_EQ(selected->destination.dir, "/o");
    EXPECT_EQ(selected->destination.library, root / "Lib.vmlx");
    ASSERT_TRUE(s->remember_export(json::parse(R"({"dir":"/last"})").value()));
    // With no "dir", the remembered "/last" is used ahead of "/default". With no "format", the
    // .png ending of the path picks PNG.
    auto last = ExportRequest::from_params(*s, json::parse(R"({"path":"/x/a.png"})").value(), "/default");
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->destination.dir, "/last");
    EXPECT_EQ(last->destination.file, "/x/a.png");
    EXPECT_EQ(last->options.format, ExportFormat::Png);
    // The single file's path is not kept for the next export, but the folder that was worked out
    // is.
    EXPECT_EQ(json::to_string(last->remembered), R"({"dir":"/last"})");

    // Both photos are still selected and "/last" is still remembered, so the first two rows show
    // that an empty id list and a blank folder are refused, not filled in from those.
    const struct {
        const char* params;
        const char* error;
    } refusals[] = {
        {R"({"ids":[],"dir":"/o"})", "no photo selected"},
        {R"({"ids":[1],"dir":"  "})", "Choose an export folder first."},
        {R"({"preset":"Nope","dir":"/o"})", "unknown export preset `Nope` (see export.presets)"},
        {R"({"dir":"/o","qualty":5})",
         "invalid parameters for `app.export`: unknown parameter `qualty` (did you mean `quality`?)"},
    };
    for (const auto& r : refusals) {
        auto refused = ExportRequest::from_params(*s, json::parse(r.params).value(), "/default");
        ASSERT_FALSE(refused) << r.params;
        EXPECT_EQ(refused.error(), r.error) << r.params;
    }
}

// What the export dialog asks in code makes the request its parameters make, keeps the same last export,
// and is refused as they are.
TEST_F(ExportRunTest, ATypedAskMakesTheRequestOfItsParameters) {
    const std::vector<PhotoId> view = *s->visible();
    s->select(Selection{{view[1], view[0]}, view[1]});
    struct Row {
        const char* what;
        const char* options;  // the options' parameter object
        // None leaves "dir" out of the parameters too, so both requests must find the last
        // export's folder.
        std::optional<std::string> dir;
        bool background;
    };
    const Row rows[] = {
        {"the defaults into a folder", "{}", " /o ", false},
        {"a resized PNG in the background", R"({"format":"png","longEdge":300,"naming":"{name}_s"})", "/p",
         true},
        {"the last export's folder", R"({"format":"tiff","bitDepth":16})", std::nullopt, true},
    };
    ASSERT_TRUE(s->remember_export(json::parse(R"({"dir":"/last"})").value()));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        json::Value params = json::parse(r.options).value();
        ExportAsk ask;
        ask.options = formats::exports::ExportOptions::from_json(params);
        ask.dir = r.dir;
        ask.background = r.background;
        // Written back from the typed options, not copied from the row, so both requests start
        // from the same values.
        json::Value words = formats::exports::ExportOptions::to_json(ask.options);
        if (r.dir) words.set("dir", *r.dir);
        if (r.background) words.set("background", true);
        // Both requests are made from the same session state, with the same selection and last
        // export, so a difference can come just from the way the request was put.
        auto typed = ExportRequest::of(*s, ask, "/default");
        auto read = ExportRequest::from_params(*s, words, "/default");
        ASSERT_TRUE(typed) << typed.error();
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(typed->options, read->options);
        EXPECT_EQ(typed->ids, view);
        EXPECT_EQ(typed->ids, read->ids);
        EXPECT_EQ(typed->destination.dir, read->destination.dir);
        EXPECT_EQ(typed->destination.file, read->destination.file);
        EXPECT_EQ(typed->destination.library, read->destination.library);
        EXPECT_EQ(typed->background, r.background);
        EXPECT_EQ(json::to_string(typed->remembered), json::to_string(read->remembered));
    }

    ExportAsk unreadable;
    // Below the 1..100 that the parameters allow. A typed field takes any integer, so the refusal
    // has to come when the request is made, in the same words as for the parameters.
    unreadable.options.quality = 0;
    unreadable.dir = "/o";
    auto refused = ExportRequest::of(*s, unreadable, "/default");
    ASSERT_FALSE(refused);
    json::Value words = formats::exports::ExportOptions::to_json(unreadable.options);
    words.set("dir", "/o");
    auto also = ExportRequest::from_params(*s, words, "/default");
    ASSERT_FALSE(also);
    EXPECT_EQ(refused.error(), also.error());
    EXPECT_TRUE(refused.error().starts_with("invalid parameters for `app.export`: ")) << refused.error();

    // Clears the selection while a folder is given, so the photos are the one thing the request
    // lacks.
    s->select(Selection{});
    ExportAsk nothing;
    nothing.dir = "/o";
    auto none = ExportRequest::of(*s, nothing, "/default");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no photo selected");
}

}  // namespace
}  // namespace vm::engine::exports
