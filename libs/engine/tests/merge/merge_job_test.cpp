/*
 * Drives whole merge jobs from photo files to the finished DNG and checks the error texts, the
 * JSON info, the progress reports and the decoded result. Most tests write frames with the
 * fixture's bracket or sweep, plan a job from the returned ids, adjust its fields, and then
 * consume it with an rvalue run(). The recorder passed to run() both stores the reports and
 * decides whether the merge goes on, so cancellation is tested through the same callback as
 * progress. Tests that draw on the sample photo must skip before calling bracket or sweep, which
 * dereference the texture pointer without a check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <engine/merge/merge_job.hpp>
#include <filesystem>
#include <meta/extract.hpp>
#include <mutex>
#include <preview/fs_hooks.hpp>
#include <preview/memory.hpp>
#include <raw/probe.hpp>
#include <thread>

#include "merge_fixture.hpp"

namespace vm::engine::merge {
namespace {

using ::vm::merge::testkit::FileKind;
using Reports = std::vector<std::pair<float, std::string>>;

class MergeJobTest : public test_files::MergeLibrary {
  protected:
    // A plan that fails is recorded as a test failure and gives an empty job, so the caller goes
    // on without dereferencing an error. EXPECT is used because the ASSERT macros cannot return
    // from a function that has a result.
    MergeJob job_of(const std::vector<catalog::PhotoId>& ids, MergeKind kind = MergeKind::Hdr) {
        MergeOptions o;
        o.kind = kind;
        auto job = s->plan_merge(o, JobFlags{}, ids, false);
        EXPECT_TRUE(job) << (job ? "" : job.error().to_string());
        return job ? *job : MergeJob{};
    }
    // A progress callback that records every report (from any thread) and answers `answer(text)`.
    template <class Answer>
    ::vm::merge::Progress recorder(Reports& out, Answer answer) {
        // The callback refers to `out` and to the fixture's mutex, so both must outlive the run.
        // The answer is computed while the lock is held, which lets an answer keep a plain counter
        // without atomics. The report is stored before it is answered, so a refused report is
        // still the last one in the list.
        return [&out, answer, this](float f, std::string_view t) {
            std::lock_guard lock(mutex_);
            out.emplace_back(f, std::string(t));
            return answer(t);
        };
    }
    std::mutex mutex_;
};

bool go_on(float, std::string_view) {
    return true;
}

TEST_F(MergeJobTest, TooFewPhotosBeforeAnyReport) {
    const struct {
        MergeKind kind;
        std::size_t photos;
        const char* text;
    } cases[] = {{MergeKind::Hdr, 1, "select at least 2 photos"},
                 {MergeKind::HdrPanorama, 3, "select at least 4 photos"}};
    // The paths do not exist, so a job that opened its photos before counting them would end with
    // a reading error instead of the expected text. The empty report list shows that the count is
    // checked even before the first progress call.
    for (const auto& c : cases) {
        MergeJob job;
        job.options.kind = c.kind;
        for (std::size_t k = 0; k < c.photos; ++k)
            job.photos.emplace_back(catalog::PhotoId{k + 1}, "/nowhere");
        job.read = read_whole_file;
        Reports seen;
        auto r = std::move(job).run(recorder(seen, [](std::string_view) { return true; }));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.text);
        EXPECT_TRUE(seen.empty());
    }
}

TEST_F(MergeJobTest, HdrOfTiffFilesWithExif) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    // The fixture shifts frame k by 3k pixels across and -2k down. Frame 0, at exposure 0, is
    // therefore the unmoved reference with an identity alignment, while frame 1 is off by (3, -2)
    // and needs a translation.
    const auto ids = bracket({0.0, -2.0, 2.0}, FileKind::Tiff16, true);
    MergeJob job = job_of(ids);
    job.stack = true;
    Reports seen;
    auto r = std::move(job).run(recorder(seen, [](std::string_view) { return true; }));
    ASSERT_TRUE(r) << r.error();
    const json::Value& info = r->info;
    EXPECT_EQ(info.find("reference")->as_u64(), ids[0].value);
    EXPECT_EQ(info.find("width")->as_u64(), kW);
    EXPECT_EQ(info.find("height")->as_u64(), kH);
    const auto& ev = info.find("ev")->as_array();
    ASSERT_EQ(ev.size(), 3u);
    // The values in `ev` may be off by 0.05, while `evExif` is held to a thousandth of the
    // exposure written into the file.
    EXPECT_NEAR(ev[1].as_f64(), -2.0, 0.05);
    EXPECT_NEAR(ev[2].as_f64(), 2.0, 0.05);
    ASSERT_TRUE(info.find("evExif")->is_array());
    EXPECT_NEAR(info.find("evExif")->as_array()[2].as_f64(), 2.0, 1e-3);
    const auto& alignment = info.find("alignment")->as_array();
    EXPECT_EQ(alignment[0].find("mode")->as_string(), "identity");
    EXPECT_EQ(alignment[1].find("mode")->as_string(), "translation");
    EXPECT_FALSE(r->preview);
    EXPECT_FALSE(r->crop);

    // The reports rise from 0 to 1 through the driver's and the merge's stages.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (std::pair<float, std::string>{0.0f, "Reading photos"}));
    EXPECT_EQ(seen.back(), (std::pair<float, std::string>{1.0f, "Done"}));
    // Neighbouring reports may carry the same fraction; what is ruled out is a step backwards.
    for (std::size_t k = 1; k < seen.size(); ++k)
        EXPECT_LE(seen[k - 1].first, seen[k].first) << seen[k].second;
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<float, std::string>{0.9f, "Writing DNG"}),
              seen.end());
    // A fraction f of the merge itself is mapped to 0.3 + f * 0.6, so 0.02 is reported as about
    // 0.312. The sum is written out in float because std::find compares exactly, and a rounded
    // literal could differ in its last bit.
    EXPECT_NE(std::find(seen.begin(), seen.end(),
                        std::pair<float, std::string>{0.3f + 0.02f * (0.9f - 0.3f), "Analysing exposures"}),
              seen.end());

    // The DNG reads back, with the merge's description and software.
    auto raw = raw::decode(r->dng);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_EQ(raw->width, kW);
    EXPECT_EQ(raw->channels, 3u);
    const meta::Metadata md = meta::extract(r->dng);
    EXPECT_EQ(md.caption, "Merged from IMG_0.tif, IMG_1.tif, IMG_2.tif");
    // The software text travels in the XMP packet (the TIFF Software tag names the writer).
    const std::string text(r->dng.begin(), r->dng.end());
    // The DNG is searched as raw bytes, so this also needs the packet to be stored uncompressed
    // and in one piece.
    EXPECT_NE(text.find("<xmp:CreatorTool>Kestrane Ruzidav Photo Merge</xmp:CreatorTool>"),
              std::string::npos);
}

TEST_F(MergeJobTest, CancellationPoints) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, 1.0}, FileKind::Jpeg8, false);
    {
        // Atomic because the job may call its reader from several threads.
        std::atomic<int> reads{0};
        MergeJob job = job_of(ids);
        job.read = [&reads](const std::string& p) {
            ++reads;
            return read_whole_file(p);
        };
        Reports seen;
        // Each report is refused, so the run has to stop at its first one. The zero count of reads
        // then proves that this report comes before a file is opened.
        auto r = std::move(job).run(recorder(seen, [](std::string_view) { return false; }));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cancelled");
        EXPECT_EQ(reads.load(), 0);
    }
    {
        Reports seen;
        // Refusing this one text lets the merge itself finish first. Its late "Merging" report, at
        // 0.3 + 0.92 * 0.6 = 0.852, must therefore be in the list, and the refused report must be
        // the last.
        auto r = job_of(ids).run(recorder(seen, [](std::string_view t) { return t != "Writing DNG"; }));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cancelled");
        EXPECT_EQ(seen.back().second, "Writing DNG");
        EXPECT_NE(std::find(seen.begin(), seen.end(),
                            std::pair<float, std::string>{0.3f + 0.92f * (0.9f - 0.3f), "Merging"}),
                  seen.end());
    }
    {
        // A preview merge reports "Writing DNG" once, before the DNG: a cancel after it (while the
        // preview is drawn) does not fail the finished merge.
        MergeJob job = job_of(ids);
        job.preview_size = 64;
        int writing = 0;
        Reports seen;
        // The counter rises only when the text matches, because || stops at the first true
        // operand. A second "Writing DNG" would be refused and would also leave the counter at 2.
        auto r = std::move(job).run(
            recorder(seen, [&writing](std::string_view t) { return t != "Writing DNG" || ++writing == 1; }));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->preview);
        EXPECT_EQ(writing, 1);
        EXPECT_EQ(seen.back(), (std::pair<float, std::string>{1.0f, "Done"}));
    }
    {
        Reports seen;
        // The job sets no deghosting option, yet the stage must still be reported: otherwise
        // nothing would be refused and the merge would succeed.
        auto r = job_of(ids).run(recorder(seen, [](std::string_view t) { return t != "Deghosting"; }));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cancelled");
    }
}

TEST_F(MergeJobTest, ReadingFailures) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, 1.0}, FileKind::Jpeg8, false);
    MergeJob missing = job_of(ids);
    // The file goes after planning, so the plan still succeeds and the failure comes from the
    // run's own read.
    std::filesystem::remove(missing.photos[1].second);
    auto r = std::move(missing).run(go_on);
    ASSERT_FALSE(r);
    // The path is taken from the job after run() was called on it as an rvalue, so this check
    // depends on run() leaving `photos` in place.
    EXPECT_EQ(r.error(), missing.photos[1].second + ": No such file or directory");

    MergeJob garbage = job_of(ids);
    // The read succeeds with three bytes that form no image, which moves the failure from reading
    // to decoding. Both photos get the same bytes, so either can be the first to fail.
    garbage.read = [](const std::string&) {
        return base::expected<std::vector<std::uint8_t>, std::string>(std::vector<std::uint8_t>{1, 2, 3});
    };
    auto g = std::move(garbage).run(go_on);
    ASSERT_FALSE(g);
    // The first failure recorded wins, whichever photo it was.
    const std::string tail = ": could not read a photo: unrecognised image format";
    EXPECT_TRUE(g.error() == garbage.photos[0].second + tail || g.error() == garbage.photos[1].second + tail)
        << g.error();
}

TEST_F(MergeJobTest, PhotosAreDecodedUnderWorkGatePermits) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, 1.0, -1.0, 2.0}, FileKind::Jpeg8, false);
    preview::memory::WorkGate& gate = preview::memory::work_gate();
    const std::uint64_t limit = gate.usage().limit;
    std::atomic<int> active{0}, most{0};
    MergeJob job = job_of(ids);
    // A limit below any two requests but within the whole budget of each: every request waits until
    // nothing else is held, one decode at a time.
    std::uint64_t smallest = UINT64_MAX;
    for (const auto& photo : job.photos)
        smallest = std::min(smallest, preview::files::gate_estimate(preview::files::Hook::Loader,
                                                                    std::filesystem::file_size(photo.second),
                                                                    job.preview_size.value_or(0)));
    // If the smallest estimate were 100, the limit would be 199: two photos need at least 200 and
    // cannot be held together, while a single photo of up to 199 still fits.
    gate.set_limit(2 * smallest - 1);
    // Each read stays open for 20 ms, so a second read let in meanwhile would find `active` at 2.
    // The count is taken inside the reader, which means that the permit must already be held when
    // reading starts, not just for the decoding.
    job.read = [&](const std::string& p) {
        const int now = ++active;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --active;
        return read_whole_file(p);
    };
    auto r = std::move(job).run(go_on);
    // The gate is shared beyond this job, so its limit is put back before the assertions: a
    // failing ASSERT leaves the test at once and would keep the small limit for the tests after
    // it.
    gate.set_limit(limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(most.load(), 1);
}

TEST_F(MergeJobTest, HdrPanoramaBracketsAndStitching) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    // Both sets number their files from 0 in the same folder, so the different stems keep the
    // second from overwriting the first.
    const auto exif = bracket({0.0, -2.0, 2.0, 0.0, -2.0, 2.0}, FileKind::Jpeg8, true, "E_");
    const auto bare = bracket({0.0, -2.0, 2.0, 0.0}, FileKind::Jpeg8, false, "N_");
    // No bracket size is set here, so it has to come from the exposures in EXIF, which these files
    // lack.
    auto no_exif = job_of(bare, MergeKind::HdrPanorama).run(go_on);
    EXPECT_EQ(no_exif.error(), "could not detect the bracket size from EXIF; set it");
    MergeJob four = job_of(std::vector(exif.begin(), exif.begin() + 6), MergeKind::HdrPanorama);
    // Six photos leave a remainder of 2 when split into fours. The four photos below divide evenly
    // but give a single position, and both cases end in the same refusal.
    four.options.bracket = 4;
    EXPECT_EQ(std::move(four).run(go_on).error(),
              "6 photos don't form brackets of 4 for at least two positions");
    MergeJob only_one = job_of(bare, MergeKind::HdrPanorama);
    only_one.options.bracket = 4;
    EXPECT_EQ(std::move(only_one).run(go_on).error(),
              "4 photos don't form brackets of 4 for at least two positions");
}

TEST_F(MergeJobTest, PanoramaOfTiffFiles) {
    if (sphere_texture() == nullptr) GTEST_SKIP() << "samples not installed";
    // With a single exposure the sweep writes no EXIF exposure. The frames are equally bright, so
    // the gains checked below stay near 1.
    const auto ids = sweep({-15.0, 0.0, 15.0}, {0.0}, FileKind::Tiff16);
    MergeJob job = job_of(ids, MergeKind::Panorama);
    job.options.pano.auto_crop = true;
    job.preview_size = 256;
    Reports seen;
    auto r = std::move(job).run(recorder(seen, [](std::string_view) { return true; }));
    ASSERT_TRUE(r) << r.error();
    const json::Value& info = r->info;
    EXPECT_EQ(info.find("projection")->as_string(), "perspective");
    const auto& used = info.find("used")->as_array();
    ASSERT_EQ(used.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(used[k].as_u64(), ids[k].value);
    // The outer views are 30 degrees apart, and each view adds half its own width on either side.
    // Half of 400 pixels at focal length 300 is atan(200 / 300), about 33.7 degrees, so the whole
    // spans about 97.4 degrees.
    EXPECT_NEAR(info.find("fov")->as_array()[0].as_f64(),
                30.0 + 2.0 * std::atan(200.0 / kViewFocal) * 57.29578, 2.0);
    EXPECT_LE(info.find("rmsPx")->as_f64(), 1.0);
    ASSERT_EQ(info.find("gains")->as_array().size(), 3u);
    for (const auto& g : info.find("gains")->as_array()) EXPECT_NEAR(g.as_f64(), 1.0, 0.05);
    ASSERT_TRUE(r->crop);
    ASSERT_TRUE(info.find("crop")->is_array());
    EXPECT_EQ(info.find("crop")->as_array()[2].as_f64(), (*r->crop)[2]);
    EXPECT_EQ(info.find("bracket"), nullptr);
    // Stages: loading up to 0.25, the stitch in [0.25, 0.9].
    EXPECT_NE(std::find(seen.begin(), seen.end(),
                        std::pair<float, std::string>{0.25f + 0.45f * (0.9f - 0.25f), "Projecting"}),
              seen.end());
    for (std::size_t k = 1; k < seen.size(); ++k)
        EXPECT_LE(seen[k - 1].first, seen[k].first) << seen[k].second;
    // The DNG holds the canvas (16-bit samples), wider than one frame; the preview shows it.
    auto raw = raw::decode(r->dng);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_EQ(raw->width, info.find("width")->as_u64());
    EXPECT_GT(raw->width, kW);
    ASSERT_TRUE(r->preview);
    EXPECT_EQ(r->preview->width, 256u);
}

TEST(MergeBudget, StitchMayUseTheFreeMemoryBeyondTheProcessBudget) {
    // With the smallest process budget, a panorama may still take what the machine has free (less the
    // reserve for the rest of the program): three 6000 × 4000 frames at the default 40 megapixels need
    // about 2.2 GB, past any process budget.
    const std::uint64_t saved = preview::memory::budget();
    // The budget is changed for the whole process, so it is restored before the first statement
    // that can leave the test, be it an ASSERT or the skip.
    preview::memory::set_budget(preview::memory::kMinBudgetMiB * preview::memory::kMiB);
    const std::optional<std::uint64_t> free = preview::memory::available_memory();
    const std::uint64_t budget = stitch_budget();
    preview::memory::set_budget(saved);
    ASSERT_TRUE(free.has_value());
    constexpr std::uint64_t kReserve = 512 * preview::memory::kMiB;
    // The bound below is unsigned: with less free memory than the reserve, the subtraction would
    // wrap to a huge number. At exactly 1,024 MiB it is still about 410 MiB.
    if (*free < 2 * kReserve) GTEST_SKIP() << "under a GiB free on this machine";
    // The free memory moves between the two reads; a tenth of it is slack.
    EXPECT_GE(budget, (*free - kReserve) - *free / 10);
    EXPECT_GE(budget, preview::memory::kMinBudgetMiB * preview::memory::kMiB);
}

TEST_F(MergeJobTest, HdrPanoramaOfDetectedBrackets) {
    if (sphere_texture() == nullptr) GTEST_SKIP() << "samples not installed";
    // Each yaw gets all three exposures before the next one, so photos 0 to 2 are the first
    // position and 3 to 5 the second. A sweep of several exposures writes them to EXIF, and the
    // bracket of 3 is detected from that.
    const auto ids = sweep({-12.0, 12.0}, {0.0, -2.0, 2.0}, FileKind::Jpeg8, "HP_");
    Reports seen;
    auto r = job_of(ids, MergeKind::HdrPanorama).run(recorder(seen, [](std::string_view) { return true; }));
    ASSERT_TRUE(r) << r.error();
    const json::Value& info = r->info;
    EXPECT_EQ(info.find("bracket")->as_u64(), 3u);
    // Every photo of a registered position is listed.
    const auto& used = info.find("used")->as_array();
    ASSERT_EQ(used.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(used[k].as_u64(), ids[k].value);
    // Gains belong to positions, not photos: six photos in brackets of 3 give two.
    EXPECT_EQ(info.find("gains")->as_array().size(), 2u);
    // Position merges in [0.2, 0.4] and [0.4, 0.6], then the stitch from 0.6.
    const auto has = [&](float f, const char* t) {
        return std::find(seen.begin(), seen.end(), std::pair<float, std::string>{f, t}) != seen.end();
    };
    // The mapped values are 0.6 + 0.01 * 0.3 = 0.603 for the stitch, and 0.204 and 0.404 for the
    // two position merges, each of which runs through its own fifth of the scale.
    EXPECT_TRUE(has(0.6f + 0.01f * (0.9f - 0.6f), "Finding features"));
    EXPECT_TRUE(has(0.2f + 0.02f * (0.4f - 0.2f), "Analysing exposures"));
    EXPECT_TRUE(has(0.4f + 0.02f * (0.6f - 0.4f), "Analysing exposures"));
    auto raw = raw::decode(r->dng);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_GT(raw->width, kW);
}

}  // namespace
}  // namespace vm::engine::merge
