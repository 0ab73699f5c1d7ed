// Thumbnails of files an import scan found: clamped edges, ids that never meet a catalog id, keys by
// path, size and edge, and real renders of a JPEG and a raw file that the preview cache then answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <engine/import/one_call.hpp>
#include <engine/import/scan.hpp>
#include <engine/render/render_jobs.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <limits>
#include <preview/fs_hooks.hpp>
#include <preview/job.hpp>

namespace vm::engine::import {
namespace candidate_thumb_test {

namespace fs = std::filesystem;

// Makes thumbnail jobs through session_.candidate_thumb_job and checks them in two steps: what a
// job holds before it runs, then where its picture comes from once it has run. A candidate has to
// come from a scan first, since the job is made from the path, size and error the scan recorded.
// Every test opens a new library in its own temporary directory, so the first run of a job finds
// nothing drawn earlier, while a second run in the same session does.
constexpr std::uint64_t kDialogEdge = 192;

class CandidateThumb : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters in the string itself, so the string
        // must be writable and base_ is taken from it after the call.
        std::string pattern = (fs::temp_directory_path() / "vm-candidate-thumb-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ASSERT_TRUE(session_.open_library(base_ / "lib"));
        session_.with_fs(preview::files::fs_hooks());  // as the program's session decodes files
    }
    void TearDown() override { fs::remove_all(base_); }
    // The candidate of one sample file, scanned as the import dialog scans.
    ImportCandidate scanned(const std::string& relative) {
        const auto found = scan(session_, {(fs::path(VM_SAMPLES_DIR) / relative).string()});
        EXPECT_EQ(found.size(), 1u);
        // EXPECT_EQ does not leave the function, and front() on an empty vector is undefined, so
        // an empty scan gives an empty candidate here.
        return found.empty() ? ImportCandidate{} : found.front();
    }
    fs::path base_;
    Session session_;
};

TEST_F(CandidateThumb, EdgesIdsAndKeys) {
    const ImportCandidate jpeg = scanned("jpeg/IMG_5910.jpg");
    ASSERT_EQ(jpeg.error, std::nullopt);
    struct Row {
        std::uint64_t edge;
        std::uint64_t drawn;
    };
    // The edge is held between 64 and 512: 32 is raised to 64, 192 passes unchanged and 2048 is
    // lowered to 512.
    for (const Row row : {Row{32, 64}, Row{kDialogEdge, kDialogEdge}, Row{2048, 512}}) {
        const auto job = session_.candidate_thumb_job(jpeg, row.edge, 0);
        ASSERT_TRUE(job && job->fallback) << row.edge;
        EXPECT_EQ(job->fallback->options.max_width, row.drawn) << row.edge;
        EXPECT_EQ(job->fallback->options.max_height, row.drawn) << row.edge;
    }
    // Edges 1000 and 2048 both clamp to 512, so these two jobs differ in their place in the list
    // and in nothing that enters the key.
    const auto first = session_.candidate_thumb_job(jpeg, 1000, 0);
    const auto fifth = session_.candidate_thumb_job(jpeg, 2048, 4);
    ASSERT_TRUE(first && fifth);
    // Ids count down from the largest 64-bit value by the place in the list: place 0 gets the
    // maximum, place 4 the maximum minus 4.
    EXPECT_EQ(first->photo.value, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(fifth->photo.value, std::numeric_limits<std::uint64_t>::max() - 4);
    EXPECT_EQ(fifth->fallback->photo, fifth->photo);
    // One file at one clamped edge has one key, whatever its place in the list.
    EXPECT_EQ(first->key, fifth->key);
    ASSERT_EQ(first->candidates.size(), 1u);
    EXPECT_EQ(first->candidates[0].key, fifth->candidates[0].key);
    EXPECT_NE(session_.candidate_thumb_job(jpeg, kDialogEdge, 0)->key, first->key);
    // One byte more at the same path and edge is enough for another key, so a file that changed
    // size is not answered with its old picture.
    ImportCandidate grown = jpeg;
    grown.file_size += 1;
    EXPECT_NE(session_.candidate_thumb_job(grown, 1000, 0)->key, first->key);

    // A candidate that carries an error gets no job at all, so callers must check the optional
    // before they use it.
    ImportCandidate failed = jpeg;
    failed.error = "not probed";
    EXPECT_FALSE(session_.candidate_thumb_job(failed, kDialogEdge, 0).has_value());
}

TEST_F(CandidateThumb, RendersOnceThenTheCacheAnswers) {
    struct Row {
        const char* relative;
        bool raw;
    };
    for (const auto& [relative, raw] :
         {Row{"jpeg/IMG_5910.jpg", false},
          Row{"raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng", true}}) {
        const ImportCandidate candidate = scanned(relative);
        ASSERT_EQ(candidate.error, std::nullopt) << relative;
        auto job = session_.candidate_thumb_job(candidate, kDialogEdge, 0);
        ASSERT_TRUE(job && job->fallback) << relative;
        EXPECT_EQ(candidate.kind == catalog::MediaKind::Raw, raw) << relative;
        EXPECT_EQ(job->fallback->facts.raw, raw) << relative;
        if (!raw) {
            EXPECT_EQ(job->fallback->facts.as_shot_temp, kNeutralKelvin);
        }

        // run() is called on an rvalue and uses the job up, which is why the second run below asks
        // for a new one.
        const preview::RenderResult drawn = std::move(*job).run();
        ASSERT_TRUE(drawn.outcome) << relative << ": " << drawn.outcome.error();
        EXPECT_EQ(drawn.quick, preview::QuickOrigin::Fallback) << relative;
        const auto& image = drawn.outcome->image;
        EXPECT_EQ(std::max<std::uint64_t>(image.width, image.height), kDialogEdge) << relative;
        EXPECT_EQ(image.width > image.height, candidate.width > candidate.height) << relative;

        // Place 7 gives this job another photo id than the first run at place 0, and the cache
        // still answers because the key leaves the place out.
        const preview::RenderResult again =
            std::move(*session_.candidate_thumb_job(candidate, kDialogEdge, 7)).run();
        ASSERT_TRUE(again.outcome) << relative;
        EXPECT_EQ(again.quick, preview::QuickOrigin::Cache) << relative;
    }
}

}  // namespace candidate_thumb_test
}  // namespace vm::engine::import
