#pragma once
// Probing the files of an import on up to eight unnamed worker threads, with shared progress and
// cancellation; one result per file, in the order of the list.

#include <atomic>
#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <preview/probe.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::import {

using ProbeResult = base::expected<preview::ProbeInfo, std::string>;
using Prober = std::function<ProbeResult(std::string_view path)>;

// Progress shared by the thread that asked for probing, the workers and whoever shows it.
struct ScanProgress {
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> cancel{false};
};

inline constexpr unsigned kMaxProbeWorkers = 8;
inline constexpr unsigned kUnknownCoreProbeWorkers = 4;

// Threads for `files` files: the cores (at most 8; 4 when unknown), never more than the files.
unsigned probe_threads(std::size_t files, std::optional<unsigned> cores);

// The file still has the size and modification time it had when `info` was probed from it.
bool unchanged_since_probe(const std::filesystem::path& file, const preview::ProbeInfo& info);

// One result per file, in order. Without a prober each file gets its extension, upper-cased, as its
// format. Only regular files reach the prober: anything else (a FIFO, a device) is refused on its
// opened descriptor without blocking. Cancelled files give "cancelled" (calling thread) or "not
// probed" (workers). `cores` none: the processors the
// calling thread may run on.
std::vector<ProbeResult> probe_all(const Prober* probe, const std::vector<std::filesystem::path>& files,
                                   ScanProgress& progress, std::optional<unsigned> cores = std::nullopt);

}  // namespace vm::engine::import
