#pragma once
// The file-system hooks through which every photo file is read: they take a work-gate permit sized by an
// estimate of the decode's memory before reading the file and hold it until they return. Background
// threads wait for room (`WorkGate::acquire`); others are admitted at once (`WorkGate::admit`); the prober
// always waits. The estimate asked for is held to the whole memory budget but is never less than the file,
// which is read whole (through `base::read_capped_bytes`, at most `base::kMaxPhotoBytes`): a file larger
// than the budget is refused unread with "{file name} needs {n} MiB, over the memory budget of {m} MiB".
// The prober first reads the file's first 4 KiB and refuses a file that shows no photo's signature there
// ("unrecognized file format") before it reads the rest. Loaders call `memory::release` after each load,
// whether it succeeded or not.
#include <base/expected.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <preview/decode.hpp>
#include <preview/denoised_picture.hpp>
#include <preview/memory.hpp>
#include <preview/probe.hpp>
#include <raster/image.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::preview::files {

enum class Hook : std::uint8_t { Loader, PairLoader, PreviewLoader, Prober };

// The permit size for a file of `file_size` bytes: loader 3× (max ≤ 512) or 6×, pair loader 4× or 10×,
// preview loader 2×, prober 1×, saturating.
std::uint64_t gate_estimate(Hook hook, std::uint64_t file_size, std::uint64_t max);

struct FsHooks {
    std::function<LoadResult(std::string_view path, std::uint64_t max)> loader;
    // The loader that also reads the denoised picture a `DenoiseSpec` names beside a raw file.
    std::function<LoadResult(std::string_view path, std::uint64_t max, const DenoiseSpec& denoise)>
        pair_loader;
    // One read of a file for its pictures at several long-edge limits (`load_vec_sizes`), under one permit
    // of the loader's estimates for each limit added up.
    std::function<std::vector<LoadResult>(std::string_view path, std::span<const std::uint64_t> maxes)>
        sizes_loader;
    std::function<base::expected<ProbeInfo, std::string>(std::string_view path)> prober;
    std::function<std::optional<raster::Image<raster::Rgba8>>(std::string_view path, std::uint64_t edge)>
        preview_loader;
};

// The bytes of the photo files the hooks have read whole and hold now, while they decode or probe them.
std::uint64_t bytes_read_and_held() noexcept;

// The hooks on the process-wide work gate.
FsHooks fs_hooks();
// The same hooks on the given gate (tests use a gate of their own).
FsHooks fs_hooks_on(memory::WorkGate& gate);

}  // namespace vm::preview::files
