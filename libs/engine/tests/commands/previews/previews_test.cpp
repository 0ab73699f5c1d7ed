// Preview builds: the size parameters, the jobs of one photo, builds that wait or run on their worker,
// one build at a time as the session's job the driver steps, cancelling between photos, and a worker
// thread that cannot be started.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <engine/commands/previews/previews.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/library.hpp>
#include <fstream>
#include <iterator>
#include <map>
#include <one_core.hpp>
#include <preview/job.hpp>
#include <preview/media_cache.hpp>
#include <preview/preview_cache.hpp>
#include <same_bytes.hpp>
#include <span>
#include <tuple>

#include "commands/previews/previews_handlers.hpp"
#include "preview_fixture.hpp"
#include "session/catalog_in_place.hpp"
#include "session/open_library.hpp"

namespace vm::engine {
namespace {

using namespace preview_tests;
using cmd::previews::BuildSize;

TEST(PreviewBuildSize, ParametersChooseFullOrAStandardEdge) {
    struct Row {
        json::Value params;
        BuildSize want;
    };
    const Row rows[] = {
        {json::Value::object(), {true, 2'048}},
        {members({{"size", "standard"}}), {true, 2'048}},
        {members({{"size", "full"}}), {false, 2'048}},
        {members({{"size", "1:1"}, {"edge", 100U}}), {false, 2'048}},  // the edge is not read at full size
        {members({{"size", 300.0}}), {true, 2'048}},                   // not a string: standard
        {members({{"edge", 100U}}), {true, 256}},
        {members({{"edge", 10'000U}}), {true, 8'192}},
        {members({{"edge", 3'000U}}), {true, 3'000}},
        {members({{"edge", 1500.5}}), {true, 2'048}},
        {members({{"edge", -1}}), {true, 2'048}},
        {members({{"edge", "900"}}), {true, 2'048}},
    };
    for (const Row& row : rows) {
        auto size = cmd::previews::build_size(row.params);
        ASSERT_TRUE(size) << json::to_string(row.params);
        EXPECT_EQ(*size, row.want) << json::to_string(row.params);
    }
    for (const char* text : {"huge", "Full", ""}) {
        auto size = cmd::previews::build_size(members({{"size", text}}));
        ASSERT_FALSE(size) << text;
        EXPECT_EQ(
            size.error().to_string(),
            fmt::format("invalid parameters for `library.buildPreviews`: unknown size `{}` (standard|full)",
                        text));
    }
}

using PreviewJobs = PreviewFixture;

TEST_F(PreviewJobs, AThumbnailThenTheLoupeViewInASquareBox) {
    struct Row {
        std::uint32_t width, height;
        bool standard;
        std::uint64_t edge;
        std::uint64_t side;
    };
    const Row rows[] = {
        {6000, 4000, true, 2'048, 2'048},
        {6000, 4000, false, 2'048, 6'000},
        {4000, 6000, false, 2'048, 6'000},
        {300, 200, true, 2'048, 300},
        {0, 0, true, 2'048, 1},
        {0, 0, false, 2'048, 1},
    };
    for (const Row& row : rows) {
        const catalog::PhotoId id = add_sized(row.width, row.height);
        const auto jobs = cmd::previews::jobs_for(*s, id, row.standard, row.edge);
        ASSERT_EQ(jobs.size(), 2U) << row.width << "x" << row.height;
        const preview::RenderJob& thumb = jobs[0];
        EXPECT_EQ(thumb.options.max_width, 512U);
        EXPECT_EQ(thumb.options.max_height, 512U);
        EXPECT_TRUE(thumb.options.apply_crop);
        EXPECT_TRUE(thumb.cache.has_value());
        // The grid's own 512-pixel job is the same job, so the grid finds the result.
        EXPECT_EQ(thumb.key, s->thumb_job(id, 512)->key);
        const preview::RenderJob& loupe = jobs[1];
        EXPECT_EQ(loupe.options.max_width, row.side) << row.width << "x" << row.height << " " << row.standard;
        EXPECT_EQ(loupe.options.max_height, row.side);
        EXPECT_TRUE(loupe.options.apply_crop);
        EXPECT_TRUE(loupe.view_cache.has_value());
        EXPECT_FALSE(loupe.cache.has_value());
    }
    EXPECT_TRUE(cmd::previews::jobs_for(*s, catalog::PhotoId{999}, true, 2'048).empty());
}

TEST_F(PreviewJobs, ABuildsJobsOfManyPhotosAreThoseOfEachPhotoAlone) {
    // More photos than the session's settings-hash memory keeps, with settings of their own and shared.
    std::vector<catalog::PhotoId> photos;
    develop::DevelopSettings shared;
    shared.light.exposure = 0.5;
    const catalog::SettingsHandle one = catalog::make_settings(shared);
    for (std::size_t i = 0; i < preview::SettingsHashes::kCapacity + 3; ++i) {
        catalog::Photo p =
            catalog::Photo::make(s->new_photo_id(), catalog::Source::file(fmt::format("/nowhere/{}.jpg", i)),
                                 "a.jpg", "JPEG", 6000, 4000, "2026-01-01T00:00:00");
        develop::DevelopSettings own;
        own.light.exposure = static_cast<double>(i) / 100.0;
        p.develop = i % 2 == 0 ? catalog::make_settings(own) : one;
        photos.push_back(add(std::move(p)));
    }
    photos.push_back(catalog::PhotoId{999'999});  // not in the catalog: no jobs
    const auto all = cmd::previews::jobs_of(*s, photos, true, 2'048);
    ASSERT_EQ(all.size(), photos.size());
    Session alone;
    CatalogInPlace{alone}.replace(s->catalog());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const auto each = cmd::previews::jobs_for(alone, photos[i], true, 2'048);
        ASSERT_EQ(all[i].size(), each.size()) << i;
        for (std::size_t j = 0; j < each.size(); ++j) {
            EXPECT_EQ(all[i][j].key, each[j].key) << i << " " << j;
            EXPECT_EQ(all[i][j].cache.has_value(), each[j].cache.has_value());
            if (each[j].cache && all[i][j].cache) {
                EXPECT_EQ(all[i][j].cache->key, each[j].cache->key) << i;
            }
            EXPECT_EQ(all[i][j].view_cache.has_value(), each[j].view_cache.has_value());
            if (each[j].view_cache && all[i][j].view_cache) {
                EXPECT_EQ(all[i][j].view_cache->key, each[j].view_cache->key) << i;
            }
        }
    }
    EXPECT_TRUE(all.back().empty());
}

using PreviewBuilds = PreviewFixture;

TEST_F(PreviewBuilds, AWaitingBuildFillsThePreviewCacheAndCountsFailures) {
    EXPECT_TRUE(s->execute("library.previewProgress", json::Value())->is_null());
    EXPECT_TRUE(s->execute("library.cancelPreviews", json::Value())->is_null());
    EXPECT_FALSE(s->preview_build());

    const catalog::PhotoId jpeg = add_copy(kJpeg, "a.jpg");
    const catalog::PhotoId dng = add_copy(kDng, "b.dng");
    const catalog::PhotoId gone = add_sized(6000, 4000);

    // Nothing selected: every photo in view; the photo without a file fails and the build goes on.
    auto all = s->execute("library.buildPreviews", members({{"wait", true}, {"edge", 600U}}));
    ASSERT_TRUE(all) << failure(all);
    EXPECT_EQ(json::to_string(*all),
              fmt::format(R"({{"cancelled":false,"done":3,"error":null,"failed":1,"failures":[[{},)"
                          R"("/nowhere/a.jpg: No such file or directory"]],"repaired":0,"running":false,)"
                          R"("total":3,"what":"previews"}})",
                          gone.value));
    for (catalog::PhotoId id : {jpeg, dng}) {
        // The grid's thumbnail comes from the cache now: nothing is decoded again.
        auto thumb = std::move(*s->thumb_job(id, 512)).run();
        ASSERT_TRUE(thumb.outcome) << thumb.outcome.error();
        EXPECT_FALSE(thumb.keep) << id.value;
        const auto view = s->media().previews()->get(s->view_key(*s->catalog().photo(id), true));
        ASSERT_TRUE(view) << id.value;
        EXPECT_EQ(std::max(view->width, view->height), 600U);
    }

    // A selection, or "ids"/"id", narrows the build.
    Selection chosen = s->selection();
    chosen.ids = {dng};
    s->select(std::move(chosen));
    auto selected = s->execute("library.buildPreviews", members({{"wait", true}, {"edge", 256U}}));
    ASSERT_TRUE(selected) << failure(selected);
    EXPECT_EQ(selected->find("total")->as_u64(), 1U);
    auto named = s->execute("library.buildPreviews",
                            members({{"wait", true}, {"ids", id_list({gone, jpeg})}, {"edge", 256U}}));
    ASSERT_TRUE(named) << failure(named);
    EXPECT_EQ(named->find("total")->as_u64(), 2U);
    EXPECT_EQ(named->find("failed")->as_u64(), 1U);
    auto one = s->execute("library.buildPreviews", members({{"wait", true}, {"id", gone.value}}));
    ASSERT_TRUE(one) << failure(one);
    EXPECT_EQ(one->find("total")->as_u64(), 1U);

    // The finished record stays readable until the next build.
    EXPECT_EQ(json::to_string(*s->execute("library.previewProgress", json::Value())), json::to_string(*one));
    auto bad = s->execute("library.buildPreviews", members({{"size", "huge"}}));
    EXPECT_EQ(failure(bad),
              "invalid parameters for `library.buildPreviews`: unknown size `huge` (standard|full)");
}

TEST_F(PreviewBuilds, OneBuildAtATimeAndACancelStopsBeforeTheNextPhoto) {
    // The first photo's file is empty and its read waits until the test lets it go, so the build is
    // certainly running meanwhile.
    const fs::path waiting = dir.root / "wait.jpg";
    std::ofstream(waiting).flush();
    auto reads = std::make_shared<HeldReads>();
    reads->path = waiting.string();
    s->with_fs(holding(preview::files::fs_hooks(), reads));
    const catalog::PhotoId held =
        add(catalog::Photo::make(s->new_photo_id(), catalog::Source::file(waiting), "wait.jpg", "JPEG", 64,
                                 64, "2026-01-01T00:00:00"));
    const catalog::PhotoId jpeg = add_copy(kJpeg, "a.jpg");
    const json::Value ids = id_list({held, jpeg});

    auto started = s->execute("library.buildPreviews", members({{"ids", ids}, {"edge", 256U}}));
    ASSERT_TRUE(started) << failure(started);
    EXPECT_EQ(json::to_string(*started),
              R"({"cancelled":false,"done":0,"error":null,"failed":0,"repaired":0,)"
              R"("running":true,"total":2,"what":"previews"})");
    // The worker is reading the first photo. The build is the session's job, which the driver steps: its
    // progress is readable and it hands over no ending while it runs.
    ASSERT_TRUE(reads->began());
    jobs::Driver driver;
    const jobs::DriverHost host;
    const std::optional<jobs::Progress> progress = cmd::previews::build_progress(*s);
    ASSERT_TRUE(progress);
    EXPECT_EQ(std::tuple(progress->done, progress->total, progress->stage),
              std::tuple(std::uint64_t{0}, std::uint64_t{2}, std::string("previews")));
    driver.step_jobs(*s, host);
    EXPECT_FALSE(driver.take_ending<cmd::previews::BuildRun>());
    const std::string busy =
        "invalid parameters for `library.buildPreviews`: a preview build is already running";
    EXPECT_EQ(failure(s->execute("library.buildPreviews", members({{"ids", ids}}))), busy);

    auto cancelled = s->execute("library.cancelPreviews", json::Value());
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->find("cancelled")->as_bool());
    EXPECT_TRUE(cancelled->find("running")->as_bool());
    // A cancelled build that is still running refuses a new one.
    EXPECT_EQ(failure(s->execute("library.buildPreviews", members({{"ids", ids}}))), busy);

    reads->release();  // the file is empty
    const json::Value end = finished_progress();
    ASSERT_FALSE(end.is_null());
    // The photo in hand was completed (it failed: the empty file gave no picture); the next one never
    // started.
    EXPECT_EQ(json::to_string(end),
              fmt::format(R"({{"cancelled":true,"done":1,"error":null,"failed":1,)"
                          R"("failures":[[{},"unrecognised image format"]],"repaired":0,"running":false,)"
                          R"("total":2,"what":"previews"}})",
                          held.value));
    // Its ending says the same, handed over once.
    EXPECT_FALSE(cmd::previews::build_progress(*s));
    driver.step_jobs(*s, host);
    const std::optional<cmd::previews::BuildEnding> ending = driver.take_ending<cmd::previews::BuildRun>();
    ASSERT_TRUE(ending);
    EXPECT_EQ(
        std::tuple(ending->total, ending->done, ending->failed, ending->cancelled, ending->error),
        std::tuple(std::uint64_t{2}, std::uint64_t{1}, std::uint64_t{1}, true, std::optional<std::string>()));
    driver.step_jobs(*s, host);
    EXPECT_FALSE(driver.take_ending<cmd::previews::BuildRun>());
    auto again = s->execute("library.buildPreviews", members({{"ids", id_list({jpeg})}, {"edge", 256U}}));
    ASSERT_TRUE(again) << failure(again);
    const json::Value second = finished_progress();
    EXPECT_EQ(second.find("done")->as_u64(), 1U);
    EXPECT_EQ(second.find("failed")->as_u64(), 0U);
    // Each later build joins the driver's list in its turn, one that ran on the caller's thread too: its
    // ending is handed over once.
    const auto ending_of = [&] {
        driver.step_jobs(*s, host);
        const auto got = driver.take_ending<cmd::previews::BuildRun>();
        EXPECT_FALSE(driver.take_ending<cmd::previews::BuildRun>());
        return got ? std::optional(std::tuple(got->total, got->done, got->cancelled)) : std::nullopt;
    };
    using Counts = std::tuple<std::uint64_t, std::uint64_t, bool>;
    EXPECT_EQ(ending_of(), Counts(1, 1, false));
    ASSERT_TRUE(s->execute("library.buildPreviews",
                           members({{"ids", id_list({jpeg})}, {"edge", 256U}, {"wait", true}})));
    EXPECT_EQ(ending_of(), Counts(1, 1, false));
    EXPECT_EQ(ending_of(), std::nullopt);
    // Cancelling a finished build marks it and changes nothing else.
    auto late = s->execute("library.cancelPreviews", json::Value());
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->find("cancelled")->as_bool());
    EXPECT_EQ(late->find("done")->as_u64(), 1U);
}

// Every file under `folder` by its relative path, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out[fs::relative(entry.path(), folder).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

TEST(PreviewBuildWidth, OnePhotoPerProcessorTheBuildMayUse) {
    // The build runs on the processors its thread may use: as many photos side by side as there are of
    // them, none left idle and none added.
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{8}}) {
        std::size_t width = 0;
        {
            const test_support::FirstProcessors only(count);
            if (!only.enough()) continue;
            ASSERT_TRUE(only.confined());
            width = cmd::previews::build_width();
        }
        EXPECT_EQ(width, count);
    }
}

// The files that probe as photos, added to the session's catalog in order, then a photo whose file is
// missing.
struct AddedPhotos {
    std::vector<catalog::PhotoId> probed;
    catalog::PhotoId missing;
};
AddedPhotos add_photos(Session& s, const std::vector<fs::path>& files) {
    AddedPhotos added;
    for (const fs::path& file : files) {
        const auto info = preview::files::fs_hooks().prober(file.string());
        if (!info) continue;
        catalog::Photo p = test_files::probed_photo(vm::engine::CatalogInPlace{s}.new_photo_id(),
                                                    file.string(), *info, "2026-01-01T00:00:00");
        added.probed.push_back(p.id);
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    added.missing = vm::engine::CatalogInPlace{s}.new_photo_id();
    EXPECT_TRUE(s.apply_system(catalog::Op{
        catalog::Op::AddPhoto{catalog::Photo::make(added.missing, catalog::Source::file("/nowhere/a.jpg"),
                                                   "a.jpg", "JPEG", 600, 400, "2026-01-01T00:00:00")}}));
    return added;
}

TEST(PreviewBuildWidth, PhotosSideBySideWriteTheFilesOfTheSerialBuild) {
    // Real photos of every kind the samples hold, more of them than the preview cache's deferred writer
    // keeps waiting, and a photo without a file.
    file_tests::Scratch dir;
    std::vector<fs::path> files;
    for (const char* folder : {"jpeg", "raw/dng", "raw/nef", "raw/cr2", "raw/rw2", "raw/raf"})
        for (const auto& entry : fs::directory_iterator(samples() / folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), preview::PreviewCache::kMaxPendingWrites);

    struct Run {
        json::Value record;
        std::map<std::string, std::string> files;
    };
    const auto build = [&](std::string_view name, std::size_t width) {
        Session s;
        s.with_fs(preview::files::fs_hooks());
        EXPECT_TRUE(s.open_library(dir.root / name));
        auto [photos, gone] = add_photos(s, files);
        photos.insert(photos.begin() + static_cast<std::ptrdiff_t>(photos.size() / 2), gone);
        cmd::previews::PreviewBuild record;
        record.total = photos.size();
        cmd::previews::run_all(cmd::previews::jobs_of(s, photos, true, 700), record, width);
        s.media().previews()->wait_for_writes();
        return Run{record.json(), files_under(vm::engine::OpenLibrary{s}.dir() / "thumbs")};
    };
    // A slow disk: every write of the preview cache's deferred writer takes a while, so that stores
    // made faster than it writes would fill its queue.
    preview::detail::set_before_deferred_write(
        [](const preview::Hash128&) { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
    const Run serial = build("Serial.vmlx", 1);
    const Run wide = build("Wide.vmlx", 6);
    preview::detail::set_before_deferred_write({});
    EXPECT_EQ(json::to_string(wide.record), json::to_string(serial.record));
    EXPECT_EQ(serial.record.find("failed")->as_u64(), 1U);
    // A thumbnail and a loupe view of every photo with a file.
    EXPECT_EQ(serial.files.size(), 2 * (serial.record.find("total")->as_u64() - 1));
    ASSERT_EQ(wide.files.size(), serial.files.size()) << json::to_string(serial.record);
    for (const auto& [path, bytes] : serial.files) {
        const auto found = wide.files.find(path);
        ASSERT_NE(found, wide.files.end()) << path;
        EXPECT_TRUE(test_support::same_bytes(found->second, bytes)) << path;
    }
}

TEST(PreviewBuildDecode, EachPhotosFileIsDecodedOnceForItsThumbnailAndItsView) {
    // Real photos of every kind the samples hold (decodable or not) and a photo without a file, built
    // with each job loading its file alone and then with one load per photo: the same record and files.
    file_tests::Scratch dir;
    std::vector<fs::path> files;
    for (const char* folder : {"jpeg", "raw/dng", "raw/cr2", "raw/cr3", "raw/nef", "raw/raf", "raw/rw2"})
        for (const auto& entry : fs::directory_iterator(samples() / folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    struct Counts {
        std::atomic<std::size_t> single{0}, sizes{0};
    };
    struct Run {
        json::Value record;
        std::map<std::string, std::string> files;
        std::size_t photos = 0;
        std::uint64_t misses = 0;  // the preview cache's disk reads that found no picture
    };
    const auto build = [&](std::string_view name, const preview::files::FsHooks& hooks) {
        Session s;
        s.with_fs(hooks);
        EXPECT_TRUE(s.open_library(dir.root / name));
        auto [photos, gone] = add_photos(s, files);
        photos.push_back(gone);
        cmd::previews::PreviewBuild record;
        record.total = photos.size();
        cmd::previews::run_all(cmd::previews::jobs_of(s, photos, true, 700), record, 1);
        s.media().previews()->wait_for_writes();
        return Run{record.json(), files_under(vm::engine::OpenLibrary{s}.dir() / "thumbs"), photos.size(),
                   s.media().previews()->disk()->counters().misses};
    };
    preview::files::FsHooks each = preview::files::fs_hooks();
    each.sizes_loader = nullptr;
    const Run alone = build("Alone.vmlx", each);

    const auto counts = std::make_shared<Counts>();
    preview::files::FsHooks counted = preview::files::fs_hooks();
    const preview::files::FsHooks real = counted;
    counted.loader = [real, counts](std::string_view path, std::uint64_t max) {
        ++counts->single;
        return real.loader(path, max);
    };
    counted.sizes_loader = [real, counts](std::string_view path, std::span<const std::uint64_t> maxes) {
        ++counts->sizes;
        return real.sizes_loader(path, maxes);
    };
    const Run shared = build("Shared.vmlx", counted);

    EXPECT_EQ(json::to_string(shared.record), json::to_string(alone.record));
    EXPECT_EQ(alone.record.find("failed")->as_u64(), 1U);  // the photo without a file
    // One load for the two jobs of each photo; the photo whose file gives no picture tries its thumbnail
    // once more on its own (and falls back, or fails, as it would alone).
    EXPECT_EQ(counts->sizes.load(), shared.photos);
    EXPECT_EQ(counts->single.load(), shared.record.find("failed")->as_u64());
    // Each thumbnail is looked up in the preview cache once, as alone.
    EXPECT_EQ(shared.misses, alone.misses);
    EXPECT_EQ(alone.misses, shared.photos);
    ASSERT_EQ(shared.files.size(), alone.files.size());
    EXPECT_GT(shared.files.size(), files.size());
    for (const auto& [path, bytes] : alone.files) {
        const auto found = shared.files.find(path);
        ASSERT_NE(found, shared.files.end()) << path;
        EXPECT_TRUE(test_support::same_bytes(found->second, bytes)) << path;
    }
}

std::uint64_t address_space_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// In a child process whose address space has no room left for a worker's stack: the build cannot start,
// and its record must not keep the next build from starting.
void build_without_room_for_a_thread() {
    Session s;
    const catalog::PhotoId id = s.new_photo_id();
    (void)s.apply_system(catalog::Op{catalog::Op::AddPhoto{
        catalog::Photo::make(id, catalog::Source::demo(1), "demo", "JPEG", 64, 64, "2026-01-01T00:00:00")}});
    (void)cmd::previews::jobs_for(s, id, true, cmd::previews::kMinEdge);  // the media cache is made now
    // The command table is made at the first command: made under the limit, it could take all the room.
    (void)s.execute("library.previewProgress", json::Value());
    rlimit was{};
    ::getrlimit(RLIMIT_AS, &was);
    constexpr std::uint64_t kRoom = 4U << 20;  // less than the worker's stack
    rlimit tight = was;
    tight.rlim_cur = address_space_bytes() + kRoom;
    ::setrlimit(RLIMIT_AS, &tight);
    auto refused = s.execute("library.buildPreviews", json::Value::object());
    ::setrlimit(RLIMIT_AS, &was);
    std::fprintf(stderr, "start: %s\n", failure(refused).c_str());
    std::fprintf(stderr, "record: %s\n",
                 json::to_string(*s.execute("library.previewProgress", json::Value())).c_str());
    auto next = s.execute("library.buildPreviews", members({{"wait", true}, {"edge", 256U}}));
    std::fprintf(stderr, "next: %s\n", next ? json::to_string(*next).c_str() : failure(next).c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(PreviewBuildStart, AWorkerThatCannotStartLeavesAFinishedBuildWithItsError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_without_room_for_a_thread(), ::testing::ExitedWithCode(0),
                "start: invalid parameters for `library.buildPreviews`: could not start: [^\n]+\n"
                "record: [^\n]*\"error\":\"could not start: [^\n]*\"running\":false[^\n]*\n"
                "next: [^\n]*\"done\":1[^\n]*\"running\":false");
}

}  // namespace
}  // namespace vm::engine
