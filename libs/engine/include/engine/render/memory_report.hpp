#pragma once
// The engine's memory figures in one record: decoded sources per media-cache tier, rendered previews in
// memory, the GPU's buffers, the memory budget and the work gate; beside them what the program keeps for
// reuse (the render pool's frames, the large arrays kept, the unfiltered list a filter set aside), what
// the interface holds (its textures' copies in memory, its render stage caches), the bytes of every pixel
// array alive and of the photo files held while they are decoded, and what the program counts in all. The
// figures are read one after another, not as one snapshot. `to_json` gives the form the memory commands
// answer with (lower camel case keys; "heap" only when a heap function is registered).
#include <cstdint>
#include <functional>
#include <json/value.hpp>
#include <optional>

namespace vm::engine {

struct MemoryUsage {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    friend bool operator==(const MemoryUsage&, const MemoryUsage&) = default;
};

struct GpuUsage {
    std::uint64_t allocated = 0;
    std::uint64_t pooled = 0;
    std::uint64_t retired = 0;
    friend bool operator==(const GpuUsage&, const GpuUsage&) = default;
};

struct HeapUsage {
    std::uint64_t current = 0;
    std::uint64_t peak = 0;
    friend bool operator==(const HeapUsage&, const HeapUsage&) = default;
};

// Bytes kept for reuse: the render pool's frames and the large pixel arrays kept for the next render, and
// the view's unfiltered list set aside while a filter is on, for the filter's clear, with the storage of the
// filtered list the clear took off, for the next filter's; and the view's shown list with the query answer
// it follows, kept for the next frame (their ids and sort values, read without a walk over the lists).
struct KeptUsage {
    std::uint64_t frames = 0;
    std::uint64_t arrays = 0;
    std::uint64_t set_aside = 0;
    std::uint64_t lists = 0;
    friend bool operator==(const KeptUsage&, const KeptUsage&) = default;
};

// Bytes the interface holds in memory beside the engine's caches.
struct InterfaceUsage {
    std::uint64_t texture_copies = 0;  // the textures' pictures kept in memory
    std::uint64_t stage_caches = 0;    // the render stage caches' memory
    friend bool operator==(const InterfaceUsage&, const InterfaceUsage&) = default;
};

struct MemoryReport {
    MemoryUsage thumb_sources;       // tier 0 of the media cache
    MemoryUsage preview_sources;     // tier 1
    MemoryUsage full_source;         // tier 2 (count 0 or 1)
    MemoryUsage rendered;            // the preview cache's memory tier
    std::uint64_t engine_bytes = 0;  // the four byte counts above summed
    GpuUsage gpu;
    std::uint64_t budget = 0;        // the process memory budget
    std::uint64_t cache_budget = 0;  // the media cache's byte budget
    std::uint64_t work_bytes = 0;    // held by the work gate's permits
    std::uint64_t work_limit = 0;
    std::optional<HeapUsage> heap;
    KeptUsage kept;
    InterfaceUsage interface_usage;
    // Every pixel array alive, each once: the caches' pictures, the render pool's frames, the stage
    // caches' images and those of the work running now (decodes, renders, exports), which no cache holds.
    std::uint64_t pixel_arrays = 0;
    // The photo files read whole that the loads and probes running now hold.
    std::uint64_t files_read = 0;
    // The library's catalog: its photo count, and the heap bytes of its records (Catalog::held_bytes) and
    // of the changes the undo and redo steps hold.
    MemoryUsage catalog;
    // pixel_arrays, the large arrays and lists kept, the textures' copies (which are no pixel arrays),
    // files_read and the catalog's bytes summed; never less than engine_bytes, kept, interface_usage,
    // files_read and the catalog's bytes summed.
    std::uint64_t counted_bytes = 0;
};

json::Value to_json(const MemoryReport& report);

// The interface's figures the report gives until they are published again (zero until first published);
// the renderer publishes them after each poll.
void set_interface_usage(InterfaceUsage usage);

// Registers the heap statistics of an instrumented build; only the first registration counts.
void set_heap_function(std::function<HeapUsage()> heap);

}  // namespace vm::engine
