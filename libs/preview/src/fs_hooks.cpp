/*
 * Builds the callbacks that load, probe and preview photos by path under a memory gate. The
 * loaders estimate their need from the file size, obtain a permit, read the whole file, decode it,
 * and hold the permit until they return. The prober looks at the file's head before it asks for a
 * permit. Bytes read are also counted in a process-wide total while a hook works on them. The
 * preview loader answers failure with an empty optional, the other hooks with text.
 */
#include "preview/fs_hooks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <base/cast.hpp>
#include <base/read_capped.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <raster/buffer.hpp>
#include <vector>

#include "preview/embedded.hpp"
#include "preview/memory.hpp"

namespace vm::preview::files {
namespace {

// The long edge up to which the smaller estimates of a loader apply.
constexpr std::uint64_t kSmallRequest = 512;

using base::saturating_mul;

// Gives zero on failure and keeps no reason; the hooks read the file afterwards, and a failure of
// that read carries its own text.
std::uint64_t file_size_of(std::string_view path) {
    std::error_code ec;
    const auto s = std::filesystem::file_size(std::filesystem::path(std::string(path)), ec);
    return ec ? 0 : static_cast<std::uint64_t>(s);
}

// The start of a file the prober looks at before it reads the rest: enough for every format's magic.
constexpr std::size_t kProbeHeadBytes = 4096;

std::string file_name_of(std::string_view path) {
    return std::filesystem::path(std::string(path)).filename().string();
}

// "{path}: {reason}" of a capped read that failed: the system's message, "not a regular file" for a
// FIFO or a device, "Is a directory" for a folder (refused before any read), "larger than {cap} bytes".
std::string read_failure_text(std::string_view path, const base::ReadFailure& failure) {
    if (failure.kind == base::ReadFailure::Kind::NotRegular && failure.folder)
        return fmt::format("{}: {}", path, std::strerror(EISDIR));
    return fmt::format("{}: {}", path, failure.text());
}

// Relaxed order is enough for this counter, since no other data is published through it.
std::atomic<std::uint64_t> g_held_reads{0};

// Counts a file's bytes in `bytes_read_and_held` while it lives.
class HeldRead {
  public:
    // The capacity is counted, as that is what the array occupies. It is remembered because the
    // vector may be moved from before the destructor runs, and the same amount must come off
    // again.
    explicit HeldRead(const std::vector<std::uint8_t>& bytes) : bytes_(bytes.capacity()) {
        g_held_reads.fetch_add(bytes_, std::memory_order_relaxed);
    }
    ~HeldRead() { g_held_reads.fetch_sub(bytes_, std::memory_order_relaxed); }
    // A copy would subtract the same bytes twice.
    HeldRead(const HeldRead&) = delete;
    HeldRead& operator=(const HeldRead&) = delete;

  private:
    std::uint64_t bytes_;
};

// The whole regular file, at most the photo cap, its array advised for huge pages.
base::expected<std::vector<std::uint8_t>, std::string> read_whole(std::string_view path) {
    const std::string p(path);
    auto bytes = base::read_capped_bytes(p, base::kMaxPhotoBytes, raster::advise_huge_pages);
    if (!bytes) return base::unexpected(read_failure_text(p, bytes.error()));
    return std::move(*bytes);
}

base::expected<memory::Permit, std::string> take_permit(memory::WorkGate& gate, std::string_view path,
                                                        std::uint64_t estimate, std::uint64_t size) {
    // The gate turns the estimate and the file size into the amount to request. Background work
    // and other work enter through different calls; the prober does not use this function and
    // calls acquire in both cases.
    const std::uint64_t bytes = gate.file_request(estimate, size);
    auto permit = memory::is_background() ? gate.acquire(bytes) : gate.admit(bytes);
    if (!permit) return base::unexpected(permit.error().text(file_name_of(path)));
    return std::move(*permit);
}

// A file that cannot be a photo by its first bytes: "unrecognized file format", before the rest is read.
base::expected<void, std::string> photo_by_head(std::string_view path) {
    // This small read happens without a permit, so a file that is no photo never has to ask the
    // gate for room.
    auto head = base::read_head(std::string(path), kProbeHeadBytes);
    if (!head) return base::unexpected(read_failure_text(path, head.error()));
    if (!might_be_photo(head->bytes)) return base::unexpected(std::string(kUnrecognized));
    return {};
}

}  // namespace

// Estimates are multiples of the file size `s`. A 20 MB file costs the loader 60 MB at an edge of
// 512 and 120 MB at 513; the pair loader asks for 80 or 200 MB. Saturation keeps a huge size from
// wrapping round to a small request.
std::uint64_t gate_estimate(Hook hook, std::uint64_t s, std::uint64_t max) {
    const bool small = max <= kSmallRequest;
    switch (hook) {
        case Hook::Loader:
            return saturating_mul(s, small ? 3 : 6);
        case Hook::PairLoader:
            return saturating_mul(s, small ? 4 : 10);
        case Hook::PreviewLoader:
            return saturating_mul(s, 2);
        case Hook::Prober:
            return s;
    }
    return s;
}

std::uint64_t bytes_read_and_held() noexcept {
    return g_held_reads.load(std::memory_order_relaxed);
}

// The callbacks hold `gate` by reference, so it must outlive them and their copies.
FsHooks fs_hooks_on(memory::WorkGate& gate) {
    FsHooks hooks;
    hooks.loader = [&gate](std::string_view path, std::uint64_t max) -> LoadResult {
        const std::uint64_t size = file_size_of(path);
        // The permit is taken before the read and stays in this scope, so it covers both the
        // file's bytes and the decoding.
        auto permit = take_permit(gate, path, gate_estimate(Hook::Loader, size, max), size);
        if (!permit) return base::unexpected(std::move(permit.error()));
        // The inner lambda ends the life of the buffer and its count before release runs, while
        // the permit is still held.
        LoadResult result = [&]() -> LoadResult {
            auto bytes = read_whole(path);
            if (!bytes) return base::unexpected<std::string>(bytes.error());
            // Must be built before the move below, after which the vector's capacity no longer
            // describes the file.
            const HeldRead held(*bytes);
            return load_vec(std::move(*bytes), max);
        }();
        memory::release();
        return result;
    };
    hooks.pair_loader = [&gate](std::string_view path, std::uint64_t max,
                                const DenoiseSpec& denoise) -> LoadResult {
        const std::uint64_t size = file_size_of(path);
        auto permit = take_permit(gate, path, gate_estimate(Hook::PairLoader, size, max), size);
        if (!permit) return base::unexpected(std::move(permit.error()));
        LoadResult result = [&]() -> LoadResult {
            auto bytes = read_whole(path);
            if (!bytes) return base::unexpected<std::string>(bytes.error());
            const HeldRead held(*bytes);
            return load_vec_pair(std::move(*bytes), max, denoise);
        }();
        memory::release();
        return result;
    };
    hooks.sizes_loader = [&gate](std::string_view path,
                                 std::span<const std::uint64_t> maxes) -> std::vector<LoadResult> {
        const std::uint64_t size = file_size_of(path);
        std::uint64_t estimate = 0;
        // One read serves the sizes, but the estimate adds up a load for each: edges 256 and 2048
        // of a 10 MB file ask for 30 + 60 = 90 MB.
        for (const std::uint64_t max : maxes)
            estimate = base::saturating_add(estimate, gate_estimate(Hook::Loader, size, max));
        auto permit = take_permit(gate, path, estimate, size);
        // Callers get one result per requested size, so a shared failure is repeated for each.
        if (!permit) return std::vector<LoadResult>(maxes.size(), base::unexpected(permit.error()));
        std::vector<LoadResult> results = [&]() -> std::vector<LoadResult> {
            auto bytes = read_whole(path);
            if (!bytes)
                return std::vector<LoadResult>(maxes.size(), base::unexpected<std::string>(bytes.error()));
            const HeldRead held(*bytes);
            return load_vec_sizes(std::move(*bytes), maxes);
        }();
        memory::release();
        return results;
    };
    hooks.prober = [&gate](std::string_view path) -> base::expected<ProbeInfo, std::string> {
        // The header first: a file that is no photo is refused unread, whatever its size.
        if (auto photo = photo_by_head(path); !photo) return base::unexpected(std::move(photo.error()));
        const std::uint64_t size = file_size_of(path);
        // The edge of 0 has no effect here, as the prober's estimate is the file size itself.
        auto permit = gate.acquire(gate.file_request(gate_estimate(Hook::Prober, size, 0), size));
        if (!permit) return base::unexpected(permit.error().text(file_name_of(path)));
        auto bytes = read_whole(path);
        if (!bytes) return base::unexpected<std::string>(bytes.error());
        const HeldRead held(*bytes);
        return probe_bytes(path, *bytes);
    };
    hooks.preview_loader = [&gate](std::string_view path,
                                   std::uint64_t edge) -> std::optional<raster::Image<raster::Rgba8>> {
        const std::uint64_t size = file_size_of(path);
        auto permit = take_permit(gate, path, gate_estimate(Hook::PreviewLoader, size, edge), size);
        // The reason for a refusal or a failed read is dropped; the caller learns only that there
        // is no preview.
        if (!permit) return std::nullopt;
        auto bytes = read_whole(path);
        if (!bytes) return std::nullopt;
        const HeldRead held(*bytes);
        return embedded_preview_srgb(*bytes, edge);
    };
    return hooks;
}

FsHooks fs_hooks() {
    return fs_hooks_on(memory::work_gate());
}

}  // namespace vm::preview::files
