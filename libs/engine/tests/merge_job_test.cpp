/*
 * Plans merge jobs over generated photo brackets, runs them and checks the resulting DNG, the
 * progress reports and the error texts. The usual path is `bracket` for the photo ids, `job_of` to
 * have the session plan a job over them, then `run`, which consumes the job, so a further run
 * needs a newly planned one. The callback given to `run` sees the reports and answers false to
 * cancel. Tests swap the job's `read` function to count, fake or time file reads. Those that need
 * sample images check `texture()` first and skip when it is null.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <engine/merge_job.hpp>
#include <meta/extract.hpp>
#include <mutex>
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
    // A failed plan is recorded as a test failure and an empty job comes back, so the caller
    // carries on. ASSERT_TRUE can't stand here because it returns without a value.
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
        // `out` and the fixture are captured by reference, so both must outlive the run.
        return [&out, answer, this](float f, std::string_view t) {
            // The lock is held through `answer` as well, so reports from several threads are
            // stored and answered one after another.
            std::lock_guard lock(mutex_);
            // Stored before it is answered, so a refused report is still the last entry of the
            // list; the cancellation test relies on this. The text is copied because the view
            // belongs to the caller.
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
    // Each case is one photo short of the minimum its message names: 1 of 2 and 3 of 4.
    const struct {
        MergeKind kind;
        std::size_t photos;
        const char* text;
    } cases[] = {{MergeKind::Hdr, 1, "select at least 2 photos"},
                 {MergeKind::HdrPanorama, 3, "select at least 4 photos"}};
    for (const auto& c : cases) {
        MergeJob job;
        job.options.kind = c.kind;
        for (std::size_t k = 0; k < c.photos; ++k)
            job.photos.emplace_back(catalog::PhotoId{k + 1}, "/nowhere");
        // The real reader on a path that doesn't exist: if the count were checked after reading,
        // the error would be about the file instead.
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
    const auto ids = bracket({0.0, -2.0, 2.0}, FileKind::Tiff16, true);
    MergeJob job = job_of(ids);
    job.stack = true;
    Reports seen;
    auto r = std::move(job).run(recorder(seen, [](std::string_view) { return true; }));
    ASSERT_TRUE(r) << r.error();
    const json::Value& info = r->info;
    // The first photo, at 0 EV, is the reference; the `ev` values follow the order of the ids, so
    // index 1 is the -2 frame and index 2 the +2 frame.
    EXPECT_EQ(info.find("reference")->as_u64(), ids[0].value);
    EXPECT_EQ(info.find("width")->as_u64(), kW);
    EXPECT_EQ(info.find("height")->as_u64(), kH);
    const auto& ev = info.find("ev")->as_array();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_NEAR(ev[1].as_f64(), -2.0, 0.05);
    EXPECT_NEAR(ev[2].as_f64(), 2.0, 0.05);
    ASSERT_TRUE(info.find("evExif")->is_array());
    EXPECT_NEAR(info.find("evExif")->as_array()[2].as_f64(), 2.0, 1e-3);
    const auto& alignment = info.find("alignment")->as_array();
    // The reference is aligned to itself, hence the identity.
    EXPECT_EQ(alignment[0].find("mode")->as_string(), "identity");
    EXPECT_EQ(alignment[1].find("mode")->as_string(), "translation");
    EXPECT_FALSE(r->preview);
    EXPECT_FALSE(r->crop);

    // The reports rise from 0 to 1 through the driver's and the merge's stages.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (std::pair<float, std::string>{0.0f, "Reading photos"}));
    EXPECT_EQ(seen.back(), (std::pair<float, std::string>{1.0f, "Done"}));
    // Equal neighbours are allowed: two stages may report the same fraction, but it must not fall.
    for (std::size_t k = 1; k < seen.size(); ++k)
        EXPECT_LE(seen[k - 1].first, seen[k].first) << seen[k].second;
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<float, std::string>{0.9f, "Writing DNG"}),
              seen.end());
    // The merge's own fraction is scaled into the job's range from 0.3 to 0.9: 0.02 becomes 0.3 +
    // 0.02 * 0.6 = 0.312. The pairs are compared exactly, so the sum is spelled out in float
    // instead of being rounded to a literal.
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
    EXPECT_NE(text.find("<xmp:CreatorTool>Kestrane Ruzidav Photo Merge</xmp:CreatorTool>"),
              std::string::npos);
}

TEST_F(MergeJobTest, CancellationPoints) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, 1.0}, FileKind::Jpeg8, false);
    {
        // Atomic because the job may call `read` from several threads.
        std::atomic<int> reads{0};
        MergeJob job = job_of(ids);
        job.read = [&reads](const std::string& p) {
            ++reads;
            return read_whole_file(p);
        };
        Reports seen;
        // Refusing the very first report must stop the job before a file is opened, hence the zero
        // reads below.
        auto r = std::move(job).run(recorder(seen, [](std::string_view) { return false; }));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cancelled");
        EXPECT_EQ(reads.load(), 0);
    }
    {
        Reports seen;
        // Refuses at 0.9, when the merge itself is finished. The last entry then shows that
        // nothing was reported after the refusal.
        auto r = job_of(ids).run(recorder(seen, [](std::string_view t) { return t != "Writing DNG"; }));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cancelled");
        EXPECT_EQ(seen.back().second, "Writing DNG");
        // The merge's 0.92 lands at 0.3 + 0.92 * 0.6 = 0.852 of the whole job.
        EXPECT_NE(std::find(seen.begin(), seen.end(),
                            std::pair<float, std::string>{0.3f + 0.92f * (0.9f - 0.3f), "Merging"}),
                  seen.end());
    }
    {
        Reports seen;
        // This also proves that the stage is reported: without it the run would succeed and the
        // next check would fail.
        auto r = job_of(ids).run(recorder(seen, [](std::string_view t) { return t != "Deghosting"; }));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cancelled");
    }
}

TEST_F(MergeJobTest, ReadingFailures) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto ids = bracket({0.0, 1.0}, FileKind::Jpeg8, false);
    MergeJob missing = job_of(ids);
    // Removed after planning, so the plan succeeds and the failure arises when the job reads the
    // file.
    std::filesystem::remove(missing.photos[1].second);
    auto r = std::move(missing).run(go_on);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), missing.photos[1].second + ": No such file or directory");

    MergeJob garbage = job_of(ids);
    // Reading succeeds here with three meaningless bytes, which moves the failure on to decoding.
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
    // The gate outlives this test, so its limit is kept to be put back.
    const std::uint64_t limit = gate.usage().limit;
    gate.set_limit(1);  // every request waits until nothing else is held: one decode at a time
    std::atomic<int> active{0}, most{0};
    MergeJob job = job_of(ids);
    job.read = [&](const std::string& p) {
        const int now = ++active;
        most = std::max(most.load(), now);
        // Holds the callback open long enough for a second one to overlap it; `most` would then
        // reach 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --active;
        return read_whole_file(p);
    };
    auto r = std::move(job).run(go_on);
    // Restored before the assertion, which leaves the test on failure and would otherwise leave
    // the limit at 1 for later tests.
    gate.set_limit(limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(most.load(), 1);
}

TEST_F(MergeJobTest, HdrPanoramaBracketsAndStitching) {
    if (texture() == nullptr) GTEST_SKIP() << "samples not installed";
    const auto exif = bracket({0.0, -2.0, 2.0, 0.0, -2.0, 2.0}, FileKind::Jpeg8, true, "E_");
    const auto bare = bracket({0.0, -2.0, 2.0, 0.0}, FileKind::Jpeg8, false, "N_");
    // Four photos satisfy the minimum for this kind, so the run gets as far as detecting the
    // bracket size.
    auto no_exif = job_of(bare, MergeKind::HdrPanorama).run(go_on);
    EXPECT_EQ(no_exif.error(), "could not detect the bracket size from EXIF; set it");
    MergeJob four = job_of(std::vector(exif.begin(), exif.begin() + 6), MergeKind::HdrPanorama);
    // 6 is not a multiple of 4, so the photos can't be divided into whole brackets.
    four.options.bracket = 4;
    EXPECT_EQ(std::move(four).run(go_on).error(),
              "6 photos don't form brackets of 4 for at least two positions");
    MergeJob only_one = job_of(bare, MergeKind::HdrPanorama);
    // 4 photos divide evenly by 4 but give a single position, and a panorama needs two.
    only_one.options.bracket = 4;
    EXPECT_EQ(std::move(only_one).run(go_on).error(),
              "4 photos don't form brackets of 4 for at least two positions");
    // Detected brackets of 3 pass the checks; the stitch itself is not in this build.
    EXPECT_EQ(job_of(exif, MergeKind::HdrPanorama).run(go_on).error(),
              "panorama stitching is not part of this build");
}

}  // namespace
}  // namespace vm::engine::merge
