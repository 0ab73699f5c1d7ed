// The memory report: the media cache's budgets as the memory budget sets them, the sum of the engine's
// bytes, what the program counts in all, and the JSON form.
#include <gtest/gtest.h>

#include <catalog/held_bytes.hpp>
#include <catalog/op.hpp>
#include <engine/render/memory_report.hpp>
#include <engine/session/session.hpp>
#include <engine/undo.hpp>
#include <json/writer.hpp>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>
#include <raster/buffer.hpp>
#include <raster/image.hpp>

namespace vm::engine {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Restores the process memory budget a test changes.
class MemoryReportTest : public ::testing::Test {
  protected:
    void TearDown() override { preview::memory::set_budget(saved_); }
    std::uint64_t saved_ = preview::memory::budget();
};

TEST_F(MemoryReportTest, BudgetsFollowTheMemoryBudget) {
    struct Row {
        std::uint64_t budget, cache, small, previews, work;
    };
    const Row rows[] = {
        {4096 * kMiB, 2048 * kMiB, 384 * kMiB, 128 * kMiB, 1024 * kMiB},
        {512 * kMiB, 256 * kMiB, 256 * kMiB, 64 * kMiB, 128 * kMiB},
    };
    for (const Row& row : rows) {
        Session s;
        const std::uint64_t applied = preview::memory::set_budget(row.budget);
        ASSERT_EQ(applied, row.budget);
        s.media().set_memory_budget(applied);
        const preview::CacheBudgets b = preview::CacheBudgets::from(applied);
        EXPECT_EQ(b.small, row.small) << row.budget;
        EXPECT_EQ(b.previews, row.previews) << row.budget;
        const MemoryReport r = s.memory_report();
        EXPECT_EQ(r.budget, row.budget);
        EXPECT_EQ(r.cache_budget, row.cache);
        EXPECT_EQ(r.work_limit, row.work);
        EXPECT_EQ(r.work_bytes, preview::memory::work_gate().usage().held);
    }
}

TEST_F(MemoryReportTest, EngineBytesSumTheFourTiersAndTheJsonListsEveryField) {
    Session s;
    preview::MediaCache& m = s.media();
    auto picture = [](std::size_t w, std::size_t h) {
        return preview::DecodedSource{
            std::nullopt, std::make_shared<raster::Image<raster::RgbF>>(raster::Image<raster::RgbF>(w, h)),
            std::nullopt};
    };
    m.insert_source(catalog::PhotoId{1}, 0, picture(64, 32));
    m.insert_source(catalog::PhotoId{2}, 1, picture(100, 50));
    m.insert_source(catalog::PhotoId{3}, 1, picture(10, 10));
    m.insert_source(catalog::PhotoId{4}, 2, picture(200, 100));
    EXPECT_TRUE(m.previews()->put_at(
        m.previews()->generation(), preview::Hash128{1, 2},
        std::make_shared<raster::Image<raster::Rgba8>>(raster::Image<raster::Rgba8>(16, 16))));

    // The window's inspection counts the catalog only once its tally is kept: before the first report it
    // walks no record and gives 0; after it, what the report gives.
    const MemoryReport inspected = s.memory_report(Session::CatalogBytes::IfKept);
    EXPECT_FALSE(s.catalog().held_bytes_if_kept());
    EXPECT_EQ(inspected.catalog, (MemoryUsage{s.catalog().photos.size(), 0}));
    const MemoryReport r = s.memory_report();
    EXPECT_EQ(s.catalog().held_bytes_if_kept(), r.catalog.bytes);
    EXPECT_EQ(s.memory_report(Session::CatalogBytes::IfKept).catalog, r.catalog);
    EXPECT_EQ(r.thumb_sources, (MemoryUsage{1, 640 + 12 * 64 * 32}));
    EXPECT_EQ(r.preview_sources, (MemoryUsage{2, 640 + 12 * 100 * 50 + 640 + 12 * 10 * 10}));
    EXPECT_EQ(r.full_source, (MemoryUsage{1, 640 + 12 * 200 * 100}));
    EXPECT_EQ(r.rendered, (MemoryUsage{1, 16 * 16 * 4 + 64}));
    EXPECT_EQ(r.engine_bytes,
              r.thumb_sources.bytes + r.preview_sources.bytes + r.full_source.bytes + r.rendered.bytes);

    const json::Value v = to_json(r);
    EXPECT_EQ(v.find("engineBytes")->as_u64(), r.engine_bytes);
    EXPECT_EQ(v.find("previewSources")->find("count")->as_u64(), 2U);
    EXPECT_EQ(v.find("fullSource")->find("bytes")->as_u64(), r.full_source.bytes);
    EXPECT_EQ(v.find("cacheBudget")->as_u64(), r.cache_budget);
    EXPECT_EQ(v.find("workLimit")->as_u64(), r.work_limit);
    EXPECT_NE(v.find("gpu")->find("allocated"), nullptr);
    EXPECT_EQ(v.find("heap"), nullptr);  // no heap function registered in this program

    // The pixel arrays of work that no cache holds (a decode or a render in flight) are counted, each once.
    raster::release_kept_memory();
    const MemoryReport idle = s.memory_report();
    {
        auto in_flight = raster::Image<raster::RgbF>(1024, 1024);
        const MemoryReport working = s.memory_report();
        EXPECT_EQ(working.pixel_arrays, idle.pixel_arrays + 12 * kMiB);
        EXPECT_EQ(working.counted_bytes, working.pixel_arrays + working.kept.arrays + working.catalog.bytes);
        EXPECT_EQ(to_json(working).find("pixelArrays")->as_u64(), working.pixel_arrays);
    }
    EXPECT_EQ(s.memory_report().pixel_arrays, idle.pixel_arrays);

    // What the interface publishes and what is kept for reuse are counted beside the engine's caches; a
    // holder's figure that is larger than the live arrays (pictures two holders share) is not cut down.
    const std::uint64_t stages = idle.pixel_arrays + 5 * kMiB;
    set_interface_usage({.texture_copies = 3 * kMiB, .stage_caches = stages});
    const MemoryReport all = s.memory_report();
    EXPECT_EQ(all.interface_usage, (InterfaceUsage{3 * kMiB, stages}));
    EXPECT_EQ(all.counted_bytes,
              all.engine_bytes + all.kept.frames + all.kept.arrays + 3 * kMiB + stages + all.catalog.bytes);
    const json::Value everything = to_json(all);
    EXPECT_EQ(everything.find("interface")->find("stageCaches")->as_u64(), stages);
    EXPECT_EQ(everything.find("kept")->find("arrays")->as_u64(), all.kept.arrays);
    EXPECT_EQ(everything.find("countedBytes")->as_u64(), all.counted_bytes);
    // The catalog's records are counted as the catalog gives them, with no undo step yet.
    EXPECT_EQ(all.catalog, (MemoryUsage{s.catalog().photos.size(), s.catalog().held_bytes()}));
    EXPECT_EQ(everything.find("catalog")->find("bytes")->as_u64(), all.catalog.bytes);
    set_interface_usage({});

    // A photo removed is held by the undo step that puts it back: the report counts it there.
    const catalog::PhotoId id = s.new_photo_id();
    ASSERT_TRUE(s.commit("Add", catalog::Op{catalog::Op::AddPhoto{catalog::Photo::make(
                                    id, catalog::Source::file("/Users/ana/Pictures/2024/Alps/IMG_0001.CR2"),
                                    "IMG_0001.CR2", "CR2", 5184, 3456, "2024-05-17T09:05:03")}}));
    const std::uint64_t record = catalog::record_bytes(*s.catalog().photo(id));
    const MemoryReport added = s.memory_report();
    ASSERT_TRUE(s.commit("Remove", catalog::Op{catalog::Op::RemovePhoto{id}}));
    const MemoryReport removed = s.memory_report();
    EXPECT_EQ(removed.catalog.count + 1, added.catalog.count);
    EXPECT_EQ(removed.catalog.bytes, s.catalog().held_bytes() + 2 * sizeof(UndoEntry) + record);

    MemoryReport with_heap = r;
    with_heap.heap = HeapUsage{5, 9};
    EXPECT_EQ(to_json(with_heap).find("heap")->find("peak")->as_u64(), 9U);
}

}  // namespace
}  // namespace vm::engine
