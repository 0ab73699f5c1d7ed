// Previews end to end: the built program without a window, driven over its control channel on a library
// of copied samples (two camera JPEGs and a DNG). A preview build waits for its photos; smart previews are
// built on their worker and followed through the progress record. After a SIGKILL the smart-preview files
// are whole and the reopened catalog unchanged; with the originals moved away the photos render from
// their smart previews and the program reports them offline.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <engine/commands/previews/previews.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/media_cache.hpp>
#include <preview/smart_preview.hpp>
#include <string>
#include <thread>

#include "driven_library.hpp"

namespace vm::app::previews_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;

// Looks at the build's progress, 20 ms apart, before giving up.
constexpr int kProgressPolls = 3'000;

constexpr const char* kSamples[] = {"jpeg/IMG_5910.jpg", "jpeg/immich_rating.jpg",
                                    "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng"};

json::Value finished(Remote& remote) {
    for (int poll = 0; poll < kProgressPolls; ++poll) {
        json::Value progress = remote.ok("library.previewProgress");
        if (progress.is_null() || !progress.find("running")->as_bool()) return progress;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return json::Value();
}

TEST(PreviewsProgram, SmartPreviewsSurviveAKillAndStandInForMissingOriginals) {
    testing::DrivenLibrary lib;
    std::vector<fs::path> originals;
    std::string paths;
    for (const char* rel : kSamples) {
        originals.push_back(lib.copy_sample(rel));
        paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", originals.back().string());
    }
    const std::string out = lib.drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n");
    ASSERT_EQ(out.find("\"error\""), std::string::npos) << out;
    const fs::path smart_dir = lib.dir / "Smart Previews";
    {
        Remote remote(lib);
        EXPECT_TRUE(remote.ok("library.previewProgress").is_null());
        EXPECT_EQ(
            json::to_string(remote.ok("library.buildPreviews", R"({"ids":[1,2,3],"wait":true,"edge":512})")),
            R"({"cancelled":false,"done":3,"error":null,"failed":0,"repaired":0,"running":false,)"
            R"("total":3,"what":"previews"})");

        const json::Value started =
            remote.ok("library.smartPreviews", R"({"ids":[1,2,3],"background":true})");
        EXPECT_EQ(started.find("what")->as_string(), "smart previews");
        EXPECT_EQ(json::to_string(finished(remote)),
                  R"({"cancelled":false,"done":3,"error":null,"failed":0,"repaired":0,"running":false,)"
                  R"("total":3,"what":"smart previews"})");
        EXPECT_EQ(json::to_string(remote.ok("photo.smartPreview", R"({"id":3})")),
                  R"({"originalOnline":true,"smartPreview":true})");
        const json::Value where = remote.ok("library.smartPreviewsLocation");
        EXPECT_EQ(where.find("path")->as_string(), smart_dir.string());
        EXPECT_EQ(where.find("count")->as_u64(), 3U);
        EXPECT_EQ(
            remote.error("library.smartPreviewsLocation", R"({"path":"elsewhere"})"),
            "invalid parameters for `library.smartPreviewsLocation`: path must be an absolute folder path");
        ::kill(remote.program->pid(), SIGKILL);
        (void)remote.program->wait();
    }

    // The killed program left whole files, and the catalog holds the same three photos.
    EXPECT_EQ(preview::smart::stats(smart_dir).files, 3U);
    {
        engine::Session s;
        ASSERT_TRUE(s.open_library(lib.dir));
        s.with_fs(preview::files::fs_hooks());
        ASSERT_EQ(s.catalog().photos.size(), 3U);
        for (std::uint64_t id = 1; id <= 3; ++id) {
            EXPECT_TRUE(engine::cmd::previews::has_smart_preview(s, catalog::PhotoId(id))) << id;
            EXPECT_TRUE(preview::smart::is_valid(
                smart_dir / preview::smart::file_name(*s.catalog().photo(catalog::PhotoId(id)))));
        }
        // With the originals gone, every photo's source is its smart preview.
        for (const fs::path& p : originals) fs::rename(p, fs::path(p.string() + ".away"));
        for (std::uint64_t id = 1; id <= 3; ++id) {
            auto source = s.source_now(catalog::PhotoId(id), 1);
            EXPECT_TRUE(source) << id << ": " << (source ? "" : source.error());
            EXPECT_TRUE(s.render_now(catalog::PhotoId(id), 256, 256)) << id;
        }
    }
    {
        Remote remote(lib);
        for (int id = 1; id <= 3; ++id)
            EXPECT_EQ(json::to_string(remote.ok("photo.smartPreview", fmt::format(R"({{"id":{}}})", id))),
                      R"({"originalOnline":false,"smartPreview":true})");
        // The offline photos still build their previews from the smart previews.
        const json::Value rebuilt =
            remote.ok("library.buildPreviews", R"({"ids":[1,2,3],"wait":true,"edge":512})");
        EXPECT_EQ(rebuilt.find("failed")->as_u64(), 0U) << json::to_string(rebuilt);
        remote.quit();
    }
}

}  // namespace
}  // namespace vm::app::previews_program_test
