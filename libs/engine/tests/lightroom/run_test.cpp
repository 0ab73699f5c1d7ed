// The catalog run driven both ways over one catalog (two copied samples, a virtual copy, a missing file
// and a collection): whole on the calling thread as the commands run it, and started with its worker and
// polled as the interface polls it, each into a library of its own. Both leave the same library and
// index and answer the same report. A run stopped before its worker reads and a file that is no
// catalog end alike for both kinds of run, changing nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <engine/lightroom/run.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <memory>
#include <thread>

#include "test_catalog.hpp"

namespace vm::engine::lightroom_test {
namespace {

using lightroom_job::CatalogEnding;
using lightroom_job::CatalogRun;
using lightroom_job::RunKind;

constexpr auto kPollLimit = std::chrono::seconds(60);

// The catalog both libraries import.
struct Source {
    ScratchDir dir;
    fs::path photos = dir.path / "photos";
    std::optional<TestCatalog> cat;

    bool make() {
        const fs::path samples = fs::path(VM_SAMPLES_DIR) / "jpeg";
        if (!fs::is_directory(samples)) return false;
        fs::create_directories(photos);
        for (const char* name : {"IMG_5910.jpg", "exiftool_XMP.jpg"})
            fs::copy_file(samples / name, photos / name);
        cat.emplace(dir.path / "Main.lrcat");
        const std::string root = photos.string() + "/";
        const auto a =
            cat->add_image({.file = cat->add_file(root, "", "IMG_5910.jpg"), .uuid = "A", .rating = 3});
        cat->add_image({.file = cat->add_file(root, "", "IMG_5910.jpg"), .master = a, .copy_name = "Copy 1"});
        const auto b = cat->add_image({.file = cat->add_file(root, "", "exiftool_XMP.jpg"), .uuid = "B"});
        cat->add_image({.file = cat->add_file("/nowhere/", "", "IMG_0001.CR2"), .uuid = "C"});
        const auto trips = cat->add_collection("Trips", "com.adobe.ag.library.collection", 0);
        cat->add_member(trips, a, "1");
        cat->add_member(trips, b, "2");
        return true;
    }
    std::string path() const { return cat->file().string(); }
};

// Starts the run and steps it until it ends, as the interface's frames do; the ending, handed over once.
json::Value polled(CatalogRun& run, Session& s) {
    auto wakes = std::make_shared<std::atomic<int>>(0);
    const auto started = run.start(s, [wakes] { ++*wakes; });
    EXPECT_TRUE(started) << started.error();
    if (!started) return json::Value();
    const auto until = std::chrono::steady_clock::now() + kPollLimit;
    std::optional<CatalogEnding> ending;
    while (!(ending = run.step(s)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ending);
    EXPECT_FALSE(run.step(s)) << "an ending is handed over once";
    EXPECT_GT(wakes->load(), 0);
    if (!ending) return json::Value();
    EXPECT_EQ(ending->kind, run.kind());
    return std::move(ending->result);
}

// The report with its archive named by file only: each library keeps its own.
json::Value comparable(json::Value report) {
    if (const json::Value* archive = report.find("archive"); archive != nullptr && archive->is_string())
        report.set("archive", fs::path(archive->as_string()).filename().string());
    return report;
}

TEST(CatalogRun, RunHereAndPolledLeaveTheSameLibraryAndReport) {
    Source source;
    if (!source.make()) GTEST_SKIP() << "sample files not found";
    ScratchDir here_dir, polled_dir;
    Session here, background;
    ASSERT_TRUE(here.open_library(here_dir.path / "lib.vmlx"));
    ASSERT_TRUE(background.open_library(polled_dir.path / "lib.vmlx"));

    auto command = CatalogRun::import(here, source.path(), false);
    ASSERT_TRUE(command);
    const auto here_report = command->run_on_this_thread(here);
    ASSERT_TRUE(here_report) << here_report.error().to_string();
    auto task = CatalogRun::import(background, source.path(), false);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->kind(), RunKind::Import);
    const json::Value polled_report = polled(*task, background);
    EXPECT_EQ(json::to_string(comparable(polled_report)), json::to_string(comparable(*here_report)));
    EXPECT_EQ(here_report->find("imported")->as_u64(), 2u);

    for (Session* s : {&here, &background}) {
        EXPECT_EQ(s->catalog().photos.size(), 4u) << "two files, a virtual copy and the missing photo";
        ASSERT_EQ(s->catalog().albums.size(), 1u);
        EXPECT_EQ(s->catalog().albums.begin()->second.photos.size(), 2u);
        EXPECT_EQ(s->undo().size(), 1u);
        EXPECT_EQ(s->undo().back().label, "Import Lightroom Catalog");
        EXPECT_TRUE(s->changes_written());
    }
    const fs::path index = fs::path("Interop") / "lightroom-index.json";
    EXPECT_EQ(read_bytes(here_dir.path / "lib.vmlx" / index),
              read_bytes(polled_dir.path / "lib.vmlx" / index));

    // The inspection, both ways.
    auto inspect_here = CatalogRun::inspect(source.path()).run_on_this_thread(here);
    ASSERT_TRUE(inspect_here) << inspect_here.error().to_string();
    auto inspection = CatalogRun::inspect(source.path());
    EXPECT_EQ(json::to_string(polled(inspection, background)), json::to_string(*inspect_here));
    EXPECT_EQ(json::to_string(*inspect_here),
              R"({"collections":1,"missing":["/nowhere/IMG_0001.CR2"],"photos":4,"warnings":[]})");
}

TEST(CatalogRun, StoppedOrNotACatalogEndsAlikeForBothKinds) {
    Source source;
    if (!source.make()) GTEST_SKIP() << "sample files not found";
    const fs::path not_catalog = source.dir.path / "notes.lrcat";
    write_bytes(not_catalog, ByteVec(64, 'x'));
    for (const RunKind kind : {RunKind::Inspect, RunKind::Import}) {
        SCOPED_TRACE(kind == RunKind::Inspect ? "inspect" : "import");
        ScratchDir dir;
        Session s;
        ASSERT_TRUE(s.open_library(dir.path / "lib.vmlx"));
        const auto make = [&](const std::string& path) {
            if (kind == RunKind::Inspect) return CatalogRun::inspect(path);
            auto run = CatalogRun::import(s, path, false);
            EXPECT_TRUE(run);
            return std::move(*run);
        };
        // Stopped before its worker read anything.
        CatalogRun stopped = make(source.path());
        stopped.cancel();
        EXPECT_EQ(json::to_string(polled(stopped, s)), R"({"cancelled":true})");
        // Not a catalog: the reader's text, which the command answers behind its own prefix.
        CatalogRun unreadable = make(not_catalog.string());
        const json::Value ended = polled(unreadable, s);
        const json::Value* error = ended.find("error");
        ASSERT_TRUE(error && error->is_string()) << json::to_string(ended);
        const auto answered = make(not_catalog.string()).run_on_this_thread(s);
        ASSERT_FALSE(answered);
        const std::string command =
            kind == RunKind::Inspect ? "library.inspectLightroom" : "library.importLightroom";
        const std::string prefix = "invalid parameters for `" + command + "`: ";
        EXPECT_TRUE(answered.error().to_string().starts_with(prefix)) << answered.error().to_string();
        EXPECT_TRUE(error->as_string().ends_with(answered.error().to_string().substr(prefix.size())))
            << error->as_string();
        EXPECT_TRUE(s.catalog().photos.empty());
        EXPECT_TRUE(s.undo().empty());
    }
}

TEST(CatalogRun, ARunNotStartedWaits) {
    Session s;
    CatalogRun run = CatalogRun::inspect("/nowhere/Main.lrcat");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(run.step(s));
    EXPECT_EQ(
        json::to_string(run.status()),
        R"({"cancelled":false,"done":0,"kind":"inspect","path":"/nowhere/Main.lrcat","phase":"reading",)"
        R"("running":true,"total":0})");
}

}  // namespace
}  // namespace vm::engine::lightroom_test
