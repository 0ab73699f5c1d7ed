// The jobs of one photo that load its file at different sizes share one read and one decode of it.
#include <gtest/gtest.h>

#include <develop/settings.hpp>
#include <preview/shared_decode.hpp>
#include <same_bytes.hpp>

namespace vm::preview {
namespace {

// The load limit of the thumbnail job. The helpers below branch on it and treat any other limit as
// the full view.
constexpr std::uint64_t kThumbLimit = 512;

// A picture whose size and colour tell the limit it was loaded at.
raster::Image<raster::RgbF> picture_at(std::uint64_t limit) {
    const std::uint64_t w = limit == kThumbLimit ? 64 : 128;
    // Red climbs across and green climbs down, so a shifted or mirrored picture would show in a
    // byte comparison. Blue is constant and tells the two limits apart.
    return raster::Image<raster::RgbF>::from_fn(w, w * 3 / 4, [&](std::uint64_t x, std::uint64_t y) {
        return raster::RgbF{0.05f + 0.5f * static_cast<float>(x) / static_cast<float>(w),
                            0.05f + 0.01f * static_cast<float>(y), limit == kThumbLimit ? 0.2f : 0.6f};
    });
}

// The loaders of the media cache, one of each kind, counting their calls.
struct Loaders {
    // The counters live behind shared pointers because the loader lambdas copy the pointers: a job
    // may hold a loader while the test reads the count through Loaders. They must stay declared
    // above the loaders, since members are initialised in declaration order and the lambdas
    // capture them at that moment.
    std::shared_ptr<int> single_calls = std::make_shared<int>(0);
    // One inner list per call, holding the limits asked for in that call; the outer size is the
    // number of calls.
    std::shared_ptr<std::vector<std::vector<std::uint64_t>>> sizes_calls =
        std::make_shared<std::vector<std::vector<std::uint64_t>>>();
    std::shared_ptr<std::optional<std::uint64_t>> failing =
        std::make_shared<std::optional<std::uint64_t>>();  // the limit the sizes loader fails at
    std::shared_ptr<const SourceLoader> single =
        std::make_shared<const SourceLoader>([calls = single_calls](std::string_view, std::uint64_t limit) {
            // This loader ignores the failing limit, so a job that falls back to it succeeds.
            ++*calls;
            return files::LoadResult(files::Loaded{picture_at(limit), pipeline::SourceInfo{}});
        });
    std::shared_ptr<const SizesLoader> sizes = std::make_shared<const SizesLoader>(
        [calls = sizes_calls, fails = failing](std::string_view, std::span<const std::uint64_t> limits) {
            // The limits are copied because the span only refers to the caller's memory.
            calls->emplace_back(limits.begin(), limits.end());
            std::vector<files::LoadResult> out;
            // An empty optional equals no limit, so nothing fails until a test sets one. Each
            // limit gets one result in the order asked, with an error holding the place of a
            // failed one.
            for (const std::uint64_t limit : limits)
                if (*fails == limit)
                    out.push_back(base::unexpected<std::string>(std::string("damaged")));
                else
                    out.push_back(files::Loaded{picture_at(limit), pipeline::SourceInfo{}});
            return out;
        });
};

RenderJob job_of(const Loaders& loaders, std::string path, std::uint64_t limit) {
    RenderJob job;
    job.photo = PhotoId(9);
    job.source_ref = SourceRef{
        SourceRef::File{std::move(path), std::nullopt, std::nullopt, limit, loaders.single, loaders.sizes}};
    job.settings = std::make_shared<const develop::DevelopSettings>();
    // Both boxes are smaller than the picture loaded for them, 32 against 64 and 100 against 128,
    // so each render has to scale down.
    job.options.max_width = limit == kThumbLimit ? 32 : 100;
    job.options.max_height = job.options.max_width;
    job.options.uncapped_base = true;
    job.release_source = true;
    return job;
}

// A preview build's two jobs of one photo: the thumbnail with its cache slot, then the view.
std::vector<RenderJob> photo_jobs(const Loaders& loaders, const std::shared_ptr<PreviewCache>& cache) {
    // The order matters to the tests: index 0 is the thumbnail and the only job with a cache slot,
    // index 1 the view. Both name the same path and the same loaders, which makes them able to
    // share.
    std::vector<RenderJob> jobs;
    jobs.push_back(job_of(loaders, "/photos/a.dng", kThumbLimit));
    jobs.back().cache = CacheSlot{cache, Hasher128().str("thumb").finish()};
    jobs.push_back(job_of(loaders, "/photos/a.dng", files::kNoLimit));
    return jobs;
}

// Running consumes the job, hence the parameter by value. A failed render is reported and gives an
// empty list, so callers must also check for empty: two failures would compare as equal.
std::vector<raster::Rgba8> rendered(RenderJob job) {
    auto result = std::move(job).run();
    EXPECT_TRUE(result.outcome) << result.outcome.error();
    return result.outcome ? std::vector<raster::Rgba8>(result.outcome->image.pixels.begin(),
                                                       result.outcome->image.pixels.end())
                          : std::vector<raster::Rgba8>{};
}

// The jobs start with a File source, so finding Memory after share_decode means the shared load
// filled it in.
bool in_memory(const RenderJob& job) {
    return std::holds_alternative<SourceRef::Memory>(job.source_ref.value);
}

TEST(ShareDecode, ThePhotosSizesAreLoadedOnceAndRenderAsEachAlone) {
    Loaders loaders;
    std::vector<RenderJob> jobs = photo_jobs(loaders, PreviewCache::memory(1 << 20));
    // The second set needs a cache of its own. Both sets use the same thumbnail key, and with one
    // cache the second render could be answered by the first and the comparison would prove
    // nothing.
    std::vector<RenderJob> alone = photo_jobs(loaders, PreviewCache::memory(1 << 20));
    share_decode(jobs);
    ASSERT_EQ(loaders.sizes_calls->size(), 1U);
    EXPECT_EQ(loaders.sizes_calls->front(), (std::vector<std::uint64_t>{kThumbLimit, files::kNoLimit}));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_TRUE(in_memory(jobs[i])) << i;
        const auto shared = rendered(std::move(jobs[i]));
        const auto own = rendered(std::move(alone[i]));
        EXPECT_FALSE(own.empty());
        EXPECT_TRUE(test_support::same_bytes(shared, own)) << i;
    }
    // Only the jobs left alone loaded on their own.
    EXPECT_EQ(*loaders.single_calls, 2);
}

TEST(ShareDecode, JobsThatWouldNotLoadTheSameFileLoadOnTheirOwn) {
    // Each row spoils the shareable pair in one way, so every reason must be enough on its own to
    // prevent the shared load.
    struct Row {
        const char* what;
        std::function<void(std::vector<RenderJob>&)> change;
    };
    const Row rows[] = {
        {"the thumbnail is in its cache",
         [](std::vector<RenderJob>& jobs) {
             // The entry has to go in under the job's own generation and key to count as its hit.
             // The picture's content does not matter. With the thumbnail answered, only the view
             // still needs the file.
             auto picture = std::make_shared<raster::Image<raster::Rgba8>>(4, 3);
             EXPECT_TRUE(jobs[0].cache->cache->put_at(jobs[0].generation, jobs[0].cache->key, picture));
         }},
        {"another file",
         [](std::vector<RenderJob>& jobs) {
             std::get<SourceRef::File>(jobs[1].source_ref.value).path = "/photos/b.dng";
         }},
        {"a denoised picture beside it",
         [](std::vector<RenderJob>& jobs) {
             std::get<SourceRef::File>(jobs[1].source_ref.value).denoise = SourceRef::Denoise{};
         }},
        {"no sizes loader",
         [](std::vector<RenderJob>& jobs) {
             std::get<SourceRef::File>(jobs[0].source_ref.value).sizes_loader = nullptr;
         }},
        {"a cancelled job",
         [](std::vector<RenderJob>& jobs) { jobs[1].cancel = std::make_shared<std::atomic<bool>>(true); }},
        {"one job", [](std::vector<RenderJob>& jobs) { jobs.pop_back(); }},
        {"a source in memory",
         [](std::vector<RenderJob>& jobs) {
             jobs[1].source_ref = SourceRef{SourceRef::Memory{DecodedSource{}}};
         }},
    };
    for (const Row& row : rows) {
        // New loaders and a new cache for each row, so no count or cached picture carries over.
        Loaders loaders;
        std::vector<RenderJob> jobs = photo_jobs(loaders, PreviewCache::memory(1 << 20));
        row.change(jobs);
        share_decode(jobs);
        EXPECT_TRUE(loaders.sizes_calls->empty()) << row.what;
        // Only the first job can be checked in every row: one row removes the second job, and
        // another gives it a memory source from the start.
        EXPECT_FALSE(in_memory(jobs[0])) << row.what;
    }
}

// The one call of the sizes loader returns a picture for the thumbnail and an error for the view.
// The good result must still be used, while the view keeps its File source and loads through the
// single loader, which accounts for the one single call.
TEST(ShareDecode, ASizeThatFailsIsLoadedAgainByItsOwnJob) {
    Loaders loaders;
    *loaders.failing = files::kNoLimit;
    std::vector<RenderJob> jobs = photo_jobs(loaders, PreviewCache::memory(1 << 20));
    share_decode(jobs);
    ASSERT_EQ(loaders.sizes_calls->size(), 1U);
    EXPECT_TRUE(in_memory(jobs[0]));
    EXPECT_FALSE(in_memory(jobs[1]));
    EXPECT_FALSE(rendered(std::move(jobs[1])).empty());
    EXPECT_EQ(*loaders.single_calls, 1);
}

}  // namespace
}  // namespace vm::preview
