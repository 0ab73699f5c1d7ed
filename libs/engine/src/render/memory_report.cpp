/*
 * Gathers into one report how much memory the media caches, the pixel pools, the GPU and the open
 * catalog hold, and turns that report into JSON. Two kinds of figure are pushed in from outside
 * and kept in process-wide state: the interface's counters and a function that reads the heap.
 * Session::memory_report() picks those up and asks the other holders directly, then folds the
 * overlapping sums into a single total.
 */
#include <algorithm>
#include <atomic>
#include <base/cast.hpp>
#include <catalog/catalog.hpp>
#include <engine/render/memory_report.hpp>
#include <engine/session/session.hpp>
#include <gpu/gpu.hpp>
#include <initializer_list>
#include <mutex>
#include <pipeline/pool.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>
#include <raster/buffer.hpp>

namespace vm::engine {

namespace {

struct HeapCell {
    std::mutex mutex;
    std::function<HeapUsage()> fn;
};
// The cell is a local static, so it exists from the first call on, even a call made while other
// statics are still being built.
HeapCell& heap_cell() {
    static HeapCell cell;
    return cell;
}

json::Value object_of(std::initializer_list<std::pair<const char*, std::uint64_t>> fields) {
    json::Value v = json::Value::object();
    for (const auto& field : fields) v.set(field.first, json::Value(field.second));
    return v;
}

json::Value usage_json(const MemoryUsage& u) {
    return object_of({{"count", u.count}, {"bytes", u.bytes}});
}

// Each counter is atomic by itself, but the two are not a pair: a report taken between the two
// stores can show a new texture figure beside an old stage cache figure.
std::atomic<std::uint64_t> g_texture_copies{0};
std::atomic<std::uint64_t> g_stage_caches{0};

}  // namespace

void set_interface_usage(InterfaceUsage usage) {
    g_texture_copies.store(usage.texture_copies, std::memory_order_relaxed);
    g_stage_caches.store(usage.stage_caches, std::memory_order_relaxed);
}

// The first function that is not empty stays for good and later ones are ignored; passing an empty
// one leaves the place free.
void set_heap_function(std::function<HeapUsage()> heap) {
    HeapCell& cell = heap_cell();
    const std::lock_guard lock(cell.mutex);
    if (!cell.fn) cell.fn = std::move(heap);
}

json::Value to_json(const MemoryReport& r) {
    json::Value v = json::Value::object();
    v.set("thumbSources", usage_json(r.thumb_sources));
    v.set("previewSources", usage_json(r.preview_sources));
    v.set("fullSource", usage_json(r.full_source));
    v.set("rendered", usage_json(r.rendered));
    v.set("engineBytes", json::Value(r.engine_bytes));
    v.set("gpu",
          object_of({{"allocated", r.gpu.allocated}, {"pooled", r.gpu.pooled}, {"retired", r.gpu.retired}}));
    v.set("budget", json::Value(r.budget));
    v.set("cacheBudget", json::Value(r.cache_budget));
    v.set("workBytes", json::Value(r.work_bytes));
    v.set("workLimit", json::Value(r.work_limit));
    // Without a heap function the key is left out, so a reader can tell "not measured" from zero.
    if (r.heap) v.set("heap", object_of({{"current", r.heap->current}, {"peak", r.heap->peak}}));
    v.set("kept", object_of({{"frames", r.kept.frames},
                             {"arrays", r.kept.arrays},
                             {"setAside", r.kept.set_aside},
                             {"lists", r.kept.lists}}));
    v.set("interface", object_of({{"textureCopies", r.interface_usage.texture_copies},
                                  {"stageCaches", r.interface_usage.stage_caches}}));
    v.set("pixelArrays", json::Value(r.pixel_arrays));
    v.set("filesRead", json::Value(r.files_read));
    v.set("catalog", usage_json(r.catalog));
    v.set("countedBytes", json::Value(r.counted_bytes));
    return v;
}

MemoryReport Session::memory_report(CatalogBytes catalog_bytes) {
    MemoryReport r;
    preview::MediaCache& m = media();
    const preview::SourceUsage sources = m.usage();
    r.thumb_sources = {sources.small.count, sources.small.bytes};
    r.preview_sources = {sources.medium.count, sources.medium.bytes};
    r.full_source = {sources.full.count, sources.full.bytes};
    const auto [count, bytes] = m.previews()->mem_usage();
    r.rendered = {count, bytes};
    r.engine_bytes = r.thumb_sources.bytes + r.preview_sources.bytes + r.full_source.bytes + r.rendered.bytes;
    const gpu::Memory g = gpu::memory();
    r.gpu = {g.allocated, g.pooled, g.retired};
    r.budget = preview::memory::budget();
    r.cache_budget = m.budget();
    const preview::memory::GateUsage gate = preview::memory::work_gate().usage();
    r.work_bytes = gate.held;
    r.work_limit = gate.limit;
    // The function is copied under the lock and called after it is released, so a slow reading
    // holds up nobody and one that comes back to set_heap_function() cannot deadlock.
    std::function<HeapUsage()> heap;
    {
        HeapCell& cell = heap_cell();
        const std::lock_guard lock(cell.mutex);
        heap = cell.fn;
    }
    if (heap) r.heap = heap();
    r.kept = {pipeline::pool::stats().held_bytes, raster::kept_memory(), view_cache_.set_aside_bytes(),
              view_cache_.list_bytes()};
    r.interface_usage = {g_texture_copies.load(std::memory_order_relaxed),
                         g_stage_caches.load(std::memory_order_relaxed)};
    r.pixel_arrays = raster::live_memory();
    // The holders' sums count a picture that two of them share twice, and the live arrays count it once
    // with the arrays of the work in flight; the figures are read one after another, so either may be the
    // larger at a moment when a picture moves from a job to a cache.
    const std::uint64_t holders = base::saturating_add(
        base::saturating_add(r.engine_bytes, r.kept.frames),
        base::saturating_add(r.interface_usage.texture_copies, r.interface_usage.stage_caches));
    const std::uint64_t arrays = base::saturating_add(r.pixel_arrays, r.interface_usage.texture_copies);
    r.files_read = preview::files::bytes_read_and_held();
    // Count has the catalog's size worked out; otherwise the catalog may have no figure to give.
    // In that case the catalog's bytes are reported as 0, with the undo steps left out too, while
    // its photo count is still filled in.
    const std::optional<std::uint64_t> records = catalog_bytes == CatalogBytes::Count
                                                     ? std::optional(catalog().held_bytes())
                                                     : catalog().held_bytes_if_kept();
    const std::uint64_t steps = records ? history_.held_bytes() : 0;
    r.catalog = {catalog().photos.size(), records ? base::saturating_add(*records, steps) : 0};
    // The larger of the two overlapping sums is taken, not both. With 500 in engine_bytes, 100 in
    // kept frames, 50 in texture copies and 20 in stage caches, holders is 670; with 700 in pixel
    // arrays, arrays is 750, so 750 goes on. The GPU, heap and work figures stay out of the total.
    r.counted_bytes = base::saturating_add(
        base::saturating_add(
            base::saturating_add(std::max(holders, arrays), r.kept.arrays),
            base::saturating_add(base::saturating_add(r.kept.set_aside, r.kept.lists), r.files_read)),
        r.catalog.bytes);
    return r;
}

}  // namespace vm::engine
