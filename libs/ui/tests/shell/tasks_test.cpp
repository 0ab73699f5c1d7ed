// Named background tasks: start order, handlers that start tasks, a fault on the task's thread, the
// thread's names, waiting with a limit; the missing-photo search with its summary, and the automatic
// import of a watched folder.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <base/fault.hpp>
#include <base/thread.hpp>
#include <fstream>
#include <json/value.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/tasks.hpp>

#include "import_app.hpp"

namespace vm::ui::shell::tasks {
namespace {

using testing::ImportApp;

// The function given to spawn runs on the task's thread and returns a Handler. That handler runs
// later, inside poll or wait, and receives the app, so it may start further tasks.
TEST(BackgroundTasks, HandlersRunInStartOrderAndMayStartTasks) {
    ImportApp f(1);
    std::vector<std::string> seen;
    poll(f.app);  // nothing running: nothing happens
    EXPECT_TRUE(f.app.tasks().tasks.empty());
    ASSERT_TRUE(spawn(f.app, "first", [&seen]() -> Handler {
        // This lambda returns void, which lets ASSERT_TRUE be used in it, since that macro leaves
        // with a bare return on failure. The inner spawn shares the same `seen`, so the final list
        // shows the order across both generations of tasks.
        return [&seen](VelmoraApp& app) {
            seen.push_back("first");
            ASSERT_TRUE(spawn(app, "third", [&seen]() -> Handler {
                return [&seen](VelmoraApp&) { seen.push_back("third"); };
            }));
        };
    }));
    ASSERT_TRUE(spawn(f.app, "second",
                      [&seen]() -> Handler { return [&seen](VelmoraApp&) { seen.push_back("second"); }; }));
    EXPECT_EQ(f.app.tasks().labels(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(f.app.tasks().is_running("first"));
    // Task names are compared with case.
    EXPECT_FALSE(f.app.tasks().is_running("First"));
    // Both have long finished when one poll takes their results: in start order, the new task last.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    poll(f.app);
    // A lower bound, because "third" is started during this very poll and the test leaves open
    // whether the same poll already takes its result. It also guards the two index reads that
    // follow.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "first");
    EXPECT_EQ(seen[1], "second");
    ASSERT_TRUE(wait(f.app, std::chrono::seconds(10)));
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(BackgroundTasks, AFaultOnTheTaskThreadEndsTheTaskWithAToast) {
    ImportApp f(1);
    // Both strings are written on the task's thread through references and read here once wait has
    // returned true, so they have to outlive the task.
    std::string full;
    std::string kernel;
    ASSERT_TRUE(spawn(f.app, std::string(kFindMissing), [&]() -> Handler {
        full = std::string(base::current_thread_name().value_or(""));
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        kernel = name;
        // The fault ends the function at this point, which is why the lambda promises a Handler
        // but has no return statement.
        base::fault("the search broke");
    }));
    kit::i18n::set_language(kit::Locale::En);
    f.app.state().language = kit::Locale::En;
    ASSERT_TRUE(wait(f.app, std::chrono::seconds(10)));
    EXPECT_EQ(full, "vm-task-Find Missing Photos");
    EXPECT_EQ(kernel, "vm-task-Find Mi");  // the kernel keeps 15 bytes
    EXPECT_EQ(f.toast(), "Find Missing Photos failed");
    ASSERT_TRUE(spawn(f.app, "Auto Import", []() -> Handler { base::fault("listing broke"); }));
    // The language changes after the spawn and the toast still comes out in French, so the text is
    // translated when the fault is taken, not when the task starts. The task's name stays as it
    // was given.
    kit::i18n::set_language(kit::Locale::Fr);
    ASSERT_TRUE(wait(f.app, std::chrono::seconds(10)));
    EXPECT_EQ(f.toast(), "Auto Import en échec");
    kit::i18n::set_language(kit::Locale::En);
}

TEST(BackgroundTasks, WaitingGivesUpAfterItsLimit) {
    ImportApp f(1);
    // The task holds its own share of the flag, so the flag stays alive even if an ASSERT leaves
    // this test while the thread is still spinning.
    auto release = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(spawn(f.app, "slow", [release]() -> Handler {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return [](VelmoraApp&) {};
    }));
    // With a limit of zero the task is still spinning, so wait reports false. The task is not
    // dropped by that: the next line still finds it in the inspected state, under its label.
    EXPECT_FALSE(wait(f.app, std::chrono::milliseconds(0)));
    EXPECT_EQ(*f.app.inspect().find("tasks"), json::Value(json::Array{json::Value("slow")}));
    release->store(true);
    EXPECT_TRUE(wait(f.app, std::chrono::seconds(10)));
    EXPECT_TRUE(wait(f.app, std::chrono::milliseconds(0)));  // nothing left: true at once
}

TEST(FindMissing, TheSummaryCountsFoundMissingAndAmbiguousPhotos) {
    struct Row {
        std::string json;
        std::string_view english;
        std::string_view french;
    };
    // The rows fix how odd input is read: found counts the array's length, so the number 5 counts
    // as 0; a missing value that is negative or a string counts as 0; an absent or empty ambiguous
    // list adds no note in brackets. The noun is singular for 1 and plural for 0 in both
    // languages.
    const Row rows[] = {
        {R"({"found": [1], "missing": 0, "ambiguous": []})", "Found 1 missing photo; 0 still missing",
         "1 photo manquante(s) retrouvée(s) ; encore 0 manquante(s)"},
        {R"({"found": [1, 2, 3], "missing": 2, "ambiguous": [4]})",
         "Found 3 missing photos; 2 still missing (1 with several look-alike files: use Locate)",
         "3 photos manquante(s) retrouvée(s) ; encore 2 manquante(s) (1 avec plusieurs fichiers semblables : "
         "utilisez Localiser)"},
        {R"({"found": [], "missing": -4})", "Found 0 missing photos; 0 still missing",
         "0 photos manquante(s) retrouvée(s) ; encore 0 manquante(s)"},
        {R"({"found": 5, "missing": "2"})", "Found 0 missing photos; 0 still missing",
         "0 photos manquante(s) retrouvée(s) ; encore 0 manquante(s)"},
    };
    for (const Row& r : rows) {
        const auto value = json::parse(r.json);
        ASSERT_TRUE(value) << r.json;
        kit::i18n::set_language(kit::Locale::En);
        EXPECT_EQ(find_missing_summary(*value), r.english);
        kit::i18n::set_language(kit::Locale::Fr);
        EXPECT_EQ(find_missing_summary(*value), r.french);
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(FindMissing, FilesRenamedAwayAreFoundAgain) {
    ImportApp f(3);
    f.app.state().language = kit::Locale::En;
    ASSERT_TRUE(dialogs::import::start_paths(f.app, {f.card.string()}));
    ASSERT_TRUE(f.frames_until([&] { return !dialogs::long_ops(f.app).import; }));
    ASSERT_EQ(f.app.session().catalog().photos.size(), 3u);
    const auto moved = f.base / "moved";
    std::filesystem::create_directories(moved / "deep");
    // The files keep their names but leave the paths the catalog recorded. They land one level
    // below the folder searched later, so finding them needs a search that goes into subfolders.
    for (const auto& file : f.files) std::filesystem::rename(file, moved / "deep" / file.filename());
    json::Value background = json::Value::object();
    // The first search gets an empty folder, so it finds nothing and leaves all three photos
    // missing for the second search to find.
    background.set("folder", (f.base / "empty").string());
    std::filesystem::create_directories(f.base / "empty");
    const auto started = f.app.run("file.findMissing", std::move(background));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started->find("background"), json::Value(true));
    json::Value again = json::Value::object();
    again.set("folder", moved.string());
    // No frame or poll runs between the two commands, so the first task's handler has not been
    // taken and the name still counts as running. `again` is passed as a copy here because it is
    // used once more below.
    EXPECT_EQ(f.app.run("file.findMissing", again).error(), "Find Missing Photos is already searching");
    ASSERT_TRUE(wait(f.app, std::chrono::seconds(10)));
    // With "wait" the command returns the search result itself, where the first call only answered
    // that it runs in the background.
    again.set("wait", true);
    const auto result = f.app.run("file.findMissing", std::move(again));
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->find("found") && result->find("found")->is_array());
    EXPECT_EQ(result->find("found")->as_array().size(), 3u);
    EXPECT_EQ(f.toast(), "Found 3 missing photos; 0 still missing");
    for (const auto& [id, photo] : f.app.session().catalog().photos)
        EXPECT_TRUE(photo->source.path()->starts_with((moved / "deep").string()));
}

TEST(AutoImport, AWatchedFileIsImportedOnceItsSizeHoldsStill) {
    ImportApp f(2);
    f.app.state().language = kit::Locale::En;
    const auto watched = f.base / "watched";
    std::filesystem::create_directories(watched);
    json::Value folder = json::Value::object();
    folder.set("folder", watched.string());
    ASSERT_TRUE(f.app.session().execute("library.autoImport", std::move(folder)));
    std::filesystem::copy_file(f.files[0], watched / "a.jpg");
    // Half of the second file is there: it grows before the next listing.
    {
        std::ifstream in(f.files[1], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The stream is a temporary and closes at the end of this statement, so the half file is
        // fully on disk before the first listing measures it.
        std::ofstream(watched / "b.jpg", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    auto listing = [&] {
        // The clock moves by exactly one interval, so each call makes one listing due. The run is
        // a.jpg recorded, then imported; b.jpg recorded at half size, seen grown, then imported;
        // and last a listing that adds nothing.
        f.now += kAutoImportEvery;
        f.gui.ctx.make_current();
        f.app.logic(f.now);
        // The clock stands still while the listing and its import run: a slow run would otherwise reach the
        // next listing's time within them.
        EXPECT_TRUE(f.frames_until(
            [&] { return f.app.tasks().tasks.empty() && !dialogs::long_ops(f.app).import; }, 0.0));
    };
    listing();  // sizes recorded
    EXPECT_TRUE(f.app.session().catalog().photos.empty());
    // b.jpg already exists at half size, so the copy has to be allowed to overwrite it. The new
    // size differs from the recorded one, which holds its import back by one more listing.
    std::filesystem::copy_file(f.files[1], watched / "b.jpg",
                               std::filesystem::copy_options::overwrite_existing);
    listing();  // a.jpg held still: imported; b.jpg grew
    ASSERT_EQ(f.app.session().catalog().photos.size(), 1u);
    EXPECT_EQ(f.toast(), "Auto Import: added 1 photo");
    listing();  // b.jpg held still
    EXPECT_EQ(f.app.session().catalog().photos.size(), 2u);
    listing();  // nothing new
    EXPECT_EQ(f.app.session().catalog().photos.size(), 2u);
}

}  // namespace
}  // namespace vm::ui::shell::tasks
