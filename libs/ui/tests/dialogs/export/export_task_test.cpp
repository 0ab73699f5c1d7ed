// The background export: the summary texts, the task's start refusals, its progress and report in
// "ui.inspect", Cancel through the progress window's button, a fault inside the batch, and a real
// batch of sample photos started by "app.export" with "background": true.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <engine/export/batch.hpp>
#include <engine/render/demo.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <preview/fs_hooks.hpp>
#include <stdexcept>
#include <thread>
#include <ui/dialogs/export/export_task.hpp>
#include <ui/dialogs/long_ops.hpp>

#include "app_frames.hpp"

namespace vm::ui::dialogs::exports {
namespace {

namespace fs = std::filesystem;
namespace exports = engine::exports;

// A parse failure is recorded and a null value returned, because a function with a result cannot
// use ASSERT.
json::Value export_json(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : json::Value();
}

// The text is the message for a failed photo and the file path for the other kinds.
exports::PhotoResult result(exports::PhotoResult::Kind kind, std::string text = {}) {
    exports::PhotoResult r;
    r.kind = kind;
    (kind == exports::PhotoResult::Kind::Failed ? r.error : r.path) = std::move(text);
    return r;
}

// However many photos failed, only the first message is given: "first" and "second" end as "2
// failed: first". The noun follows the total and not the number written, so 0 of 1 has "photo"
// while 1 of 3 in French has "photos".
TEST(ExportTask, SummaryTexts) {
    using Kind = exports::PhotoResult::Kind;
    const exports::PhotoResult written = result(Kind::Written, "/o/a.jpg");
    const exports::PhotoResult skipped = result(Kind::Skipped, "/o/b.jpg");
    // The total is separate from the list because a cancelled batch has fewer results than photos:
    // one result out of 2 reads "1 of 2".
    const struct {
        std::vector<exports::PhotoResult> files;
        std::size_t total;
        bool cancelled;
        kit::Locale language;
        const char* text;
    } rows[] = {
        {{}, 0, false, kit::Locale::En, "Exported 0 of 0 photos"},
        {{result(Kind::Failed, "disk full")},
         1,
         false,
         kit::Locale::En,
         "Exported 0 of 1 photo · 1 failed: disk full"},
        {{written}, 2, true, kit::Locale::En, "Exported 1 of 2 photos · cancelled"},
        {{written, skipped, result(Kind::Failed, "first"), written},
         4,
         false,
         kit::Locale::En,
         "Exported 2 of 4 photos · 1 skipped (file exists) · 1 failed: first"},
        {{result(Kind::Failed, "first"), result(Kind::Failed, "second")},
         2,
         false,
         kit::Locale::En,
         "Exported 0 of 2 photos · 2 failed: first"},
        {{written, written, written}, 5, false, kit::Locale::Fr, "3 photos exportée(s) sur 5"},
        {{written, skipped, result(Kind::Failed, "plein")},
         3,
         true,
         kit::Locale::Fr,
         "1 photos exportée(s) sur 3 · 1 ignoré(s) (le fichier existe) · 1 en échec : plein · cancelled"},
        {{written}, 1, false, kit::Locale::Fr, "1 photo exportée(s) sur 1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // The language is shared by the whole program, which is why it is set back to English
        // after the loop; later tests compare English texts.
        kit::i18n::set_language(r.language);
        EXPECT_EQ(dialogs::exports::batch_summary(exports::ExportTally::of(r.files, r.total, r.cancelled)),
                  r.text);
    }
    kit::i18n::set_language(kit::Locale::En);
}

// A demo application whose host writes files, with a batch builder over a temporary folder.
struct TaskApp {
    testing::AppFrames f{demo_session()};
    fs::path dir;

    static std::unique_ptr<engine::Session> demo_session() {
        auto s = std::make_unique<engine::Session>();
        engine::demo::load(*s);
        return s;
    }
    TaskApp() {
        std::string pattern = (fs::temp_directory_path() / "vm-export-task-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir = pattern;
        shell::HostServices services;
        // A real writer is needed because the task refuses to start without one, and the tests
        // look for the files on disk.
        services.write_file = exports::write_file;
        f.app.set_services(std::move(services));
    }
    ~TaskApp() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // One photo named `name` whose work runs `work` first (which may wait or throw).
    static exports::PreparedExport photo(std::string name, std::function<void()> work = {}) {
        exports::PreparedExport p;
        p.file_name = name;
        // The closure owns copies of the name and the work, since it runs later on the worker,
        // long after this function has returned.
        p.run = [name, work]() -> base::expected<exports::Exported, std::string> {
            // An exception thrown by the work leaves this function uncaught, which is how a test
            // puts a fault into the batch.
            if (work) work();
            exports::Exported e;
            e.file_name = name;
            // The content is plain text, so these tests cover the task without rendering a
            // picture.
            e.bytes = "bytes of " + name;
            return e;
        };
        return p;
    }
    base::expected<json::Value, std::string> start(std::vector<exports::PreparedExport> list) {
        return dialogs::exports::start_task(f.app, std::move(list), formats::exports::ExportOptions{},
                                            exports::Destination{dir.string(), {}});
    }
    // A missing "export" object or key gives null, so is_null() also means that the key is absent.
    // The value is returned as a copy because the inspected tree lives only in this call.
    json::Value inspected(std::string_view key) {
        const json::Value all = f.app.inspect();
        const json::Value* e = all.find("export");
        const json::Value* v = e != nullptr ? e->find(key) : nullptr;
        return v != nullptr ? *v : json::Value();
    }
    bool running() { return dialogs::exports::task_running(f.app); }
    // Frames until the task ends (at most 20 s).
    bool until_ended() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The task counts as running until its result is collected, which takes frames; sleeping
        // alone would not end this loop. A timeout returns false, so callers assert the answer.
        while (running()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            f.frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::string toast() const { return f.app.state().toast ? f.app.state().toast->text : std::string(); }
};

TEST(ExportTask, AnEmptyBatchReportsNothingExported) {
    TaskApp t;
    const auto started = t.start({});
    // A batch without photos is not refused: it starts, ends and leaves a report like any other.
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(json::to_string(*started), R"({"background":true,"total":0})");
    ASSERT_TRUE(t.until_ended());
    EXPECT_EQ(t.toast(), "Exported 0 of 0 photos");
    EXPECT_EQ(json::to_string(t.inspected("last")), R"({"cancelled":false,"files":[]})");
    // The progress entry goes away when the task ends, while the report stays under "last".
    EXPECT_TRUE(t.inspected("running").is_null());
}

TEST(ExportTask, ProgressCancelAndASecondStartRefused) {
    TaskApp t;
    // The flag is read by the worker and written by the test, so it has to be atomic.
    std::atomic<bool> release{false};
    auto hold = [&release] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::vector<exports::PreparedExport> list;
    list.push_back(TaskApp::photo("a.jpg"));
    // Holding the second of three photos gives a stable state to look at: one done, one in work,
    // one not begun.
    list.push_back(TaskApp::photo("b.jpg", hold));
    list.push_back(TaskApp::photo("c.jpg"));
    ASSERT_TRUE(t.start(std::move(list)));
    // The worker waits inside the second photo: the window counts it as the one being exported.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Progress appears some frames after the start. If it never does, the loop stops at the limit
    // and the check below prints the state that was reached.
    while (json::to_string(t.inspected("running")) != R"({"current":"b.jpg","done":1,"total":3})" &&
           std::chrono::steady_clock::now() < limit)
        t.f.frame();
    EXPECT_EQ(json::to_string(t.inspected("running")), R"({"current":"b.jpg","done":1,"total":3})");
    // The refusal must leave the running batch alone and write nothing; x.jpg is looked for at the
    // end.
    const auto second = t.start({TaskApp::photo("x.jpg")});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "an export is already running");
    // Cancel does not interrupt the photo in work. Here b.jpg is still finished and written, and
    // c.jpg is never begun, giving "2 of 3".
    t.f.click("button:exportCancel");
    ASSERT_TRUE(t.f.app.jobs().job<engine::exports::ExportRun>());
    EXPECT_TRUE(t.f.app.jobs().job<engine::exports::ExportRun>()->cancelled());
    // The worker is let go only after the cancellation is confirmed; released earlier, it could
    // reach c.jpg before the click.
    release = true;
    ASSERT_TRUE(t.until_ended());
    EXPECT_EQ(t.toast(), "Exported 2 of 3 photos · cancelled");
    EXPECT_TRUE(fs::exists(t.dir / "a.jpg"));
    EXPECT_TRUE(fs::exists(t.dir / "b.jpg"));
    EXPECT_FALSE(fs::exists(t.dir / "c.jpg"));
    EXPECT_FALSE(fs::exists(t.dir / "x.jpg"));
    const json::Value last = t.inspected("last");
    EXPECT_EQ(json::to_string(*last.find("cancelled")), "true");
    // The report lists only the photos that were dealt with, so the one never begun has no entry.
    EXPECT_EQ(last.find("files")->as_array().size(), 2u);
}

// A fault while producing one photo fails that photo alone: the others are written, and the report
// names it with the fault's message.
TEST(ExportTask, AFaultInAPhotoFailsOnlyThatPhoto) {
    TaskApp t;
    std::vector<exports::PreparedExport> list;
    list.push_back(TaskApp::photo("a.jpg"));
    // The fault sits in the middle, so the photo after it shows that the worker carries on.
    list.push_back(TaskApp::photo("b.jpg", [] { throw std::runtime_error("injected"); }));
    list.push_back(TaskApp::photo("d.jpg"));
    ASSERT_TRUE(t.start(std::move(list)));
    ASSERT_TRUE(t.until_ended());
    EXPECT_EQ(t.toast(), "Exported 2 of 3 photos · 1 failed: injected");
    const json::Value last = t.inspected("last");
    const json::Value* files = last.find("files");
    // One assertion checks the report's shape before it is indexed, and prints the whole report if
    // the shape is wrong.
    ASSERT_TRUE(files != nullptr && files->is_array() && files->as_array().size() == 3u)
        << json::to_string(last);
    // A written photo's entry carries "path" and a failed one's carries "error"; the order is that
    // of the batch.
    EXPECT_NE(files->as_array()[0].find("path"), nullptr);
    EXPECT_EQ(*files->as_array()[1].find("error"), json::Value("injected"));
    EXPECT_NE(files->as_array()[2].find("path"), nullptr);
    // The program goes on: the next batch runs.
    ASSERT_TRUE(t.start({TaskApp::photo("c.jpg")}));
    ASSERT_TRUE(t.until_ended());
    EXPECT_EQ(t.toast(), "Exported 1 of 1 photo");
}

TEST(ExportTask, RefusedWithoutAWriter) {
    TaskApp t;
    // Empty services replace those the fixture set, which takes the writer away again.
    t.f.app.set_services(shell::HostServices{});
    const auto started = t.start({TaskApp::photo("a.jpg")});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "no background writer");
    // A refused start leaves no task behind that would block the next one.
    EXPECT_FALSE(t.running());
}

// "app.export" with "background": true on a library of sample photos: the answer comes at once, the
// files appear, the report is kept and the parameters are remembered for "app.exportPrevious".
TEST(ExportTask, AppExportInTheBackground) {
    // Only the temporary folder of this fixture is used; the export runs in a second application
    // with its own library. That one is declared later, so it is destroyed before the folder is
    // removed.
    TaskApp t;
    const fs::path lib = t.dir / "lib";
    auto session = std::make_unique<engine::Session>();
    ASSERT_TRUE(session->open_library(lib / "lib.vmlx"));
    session->with_fs(preview::files::fs_hooks());
    testing::AppFrames f(std::move(session));
    shell::HostServices services;
    services.write_file = exports::write_file;
    f.app.set_services(services);
    json::Value paths = json::Value::array();
    for (const char* name : {"IMG_5910.jpg", "exiftool_XMP.jpg"})
        paths.push_back((fs::path(VM_SAMPLES_DIR) / "jpeg" / name).string());
    json::Value import = json::Value::object();
    import.set("paths", std::move(paths));
    ASSERT_TRUE(f.app.run("library.import", std::move(import)));
    // The export takes the selected photos, so without this step it would be refused and not
    // report a total of 2.
    ASSERT_TRUE(f.app.run("library.selectAll", json::Value::object()));
    const fs::path out = t.dir / "out";
    auto params = export_json(
        R"({"format":"jpeg","quality":80,"resize":{"mode":"longEdge","value":256},"background":true})");
    params.set("dir", out.string());
    const auto answer = f.app.run("app.export", params);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::to_string(*answer), R"({"background":true,"total":2})");
    // A second export before the first one's result is collected is refused and writes nothing.
    auto other = params;
    // The refused export differs only in its folder, so a file it wrote would show up there and
    // not mix with the first run's.
    other.set("dir", (t.dir / "other").string());
    const auto refused = f.app.run("app.export", other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "an export is already running");
    // One deadline of 30 seconds serves both runs, so the second has only what the first left
    // over.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dialogs::exports::task_running(f.app) && std::chrono::steady_clock::now() < limit) f.frame();
    ASSERT_FALSE(dialogs::exports::task_running(f.app));
    EXPECT_EQ(f.app.state().toast->text, "Exported 2 of 2 photos");
    // This refers to the stored report itself, so it is read completely before the second run
    // starts.
    const json::Value& last = *dialogs::long_ops(f.app).last_export;
    for (const json::Value& file : last.find("files")->as_array()) {
        const fs::path written = file.find("path")->as_string();
        EXPECT_EQ(written.parent_path(), out);
        std::ifstream in(written, std::ios::binary);
        char magic[2] = {};
        in.read(magic, 2);
        // A JPEG file starts with the bytes FF D8. The cast is needed because a signed char
        // holding FF would compare as -1.
        EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(magic[1]), 0xD8);
    }
    EXPECT_EQ(last.find("files")->as_array().size(), 2u);
    EXPECT_FALSE(fs::exists(t.dir / "other"));
    // "app.exportPrevious" runs the remembered parameters again: in the background, into the same folder.
    const auto again = f.app.run("app.exportPrevious", json::Value::object());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(json::to_string(*again), R"({"background":true,"total":2})");
    while (dialogs::exports::task_running(f.app) && std::chrono::steady_clock::now() < limit) f.frame();
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++count;
    // Two photos in each of two runs make four files; overwriting or skipping would have left two.
    EXPECT_EQ(count, 4u);  // the conflict policy adds a number to the second run's names
}

}  // namespace
}  // namespace vm::ui::dialogs::exports
