#include "preview/fs_hooks.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <base/cast.hpp>
#include <base/regular_file.hpp>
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

std::uint64_t file_size_of(std::string_view path) {
    std::error_code ec;
    const auto s = std::filesystem::file_size(std::filesystem::path(std::string(path)), ec);
    return ec ? 0 : static_cast<std::uint64_t>(s);
}

constexpr std::size_t kReadBlock = std::size_t{1} << 16;
// The read that looks for more bytes once the array is full.
constexpr std::size_t kProbeBytes = 4096;
static_assert(kProbeBytes <= kReadBlock);

// The whole regular file, or "{path}: {system message}" ("{path}: not a regular file" for a FIFO or a
// device, "{path}: Is a directory" for a folder, refused before any read). It is read in one call of its
// size, then in blocks until the end in case it grew meanwhile.
base::expected<std::vector<std::uint8_t>, std::string> read_whole(std::string_view path) {
    const std::string p(path);
    const auto failed = [&p](int error) {
        return base::unexpected<std::string>(fmt::format("{}: {}", p, std::strerror(error)));
    };
    auto file = base::open_regular(p.c_str());
    if (!file && file.error().folder) return failed(EISDIR);
    if (!file) return base::unexpected(base::open_failure_text(p, file.error()));
    const int fd = file->fd.get();
    std::vector<std::uint8_t> bytes;
    if (file->size > 0) {
        const auto size = static_cast<std::size_t>(file->size);
        bytes.reserve(size);
        raster::advise_huge_pages(bytes.data(), size);
        bytes.resize(size);
    }
    std::size_t got = 0;
    // Once the array is full, the next read goes to a small probe first: a file that has not grown since
    // its size was taken then ends there, and its array is neither grown nor copied.
    std::array<std::uint8_t, kProbeBytes> probe;
    for (;;) {
        const bool full = got == bytes.size();
        std::uint8_t* const into = full ? probe.data() : bytes.data() + got;
        const ssize_t n = ::read(fd, into, full ? probe.size() : bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        if (full) {
            bytes.resize(got + kReadBlock);
            std::memcpy(bytes.data() + got, probe.data(), static_cast<std::size_t>(n));
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

memory::Permit take_permit(memory::WorkGate& gate, std::uint64_t bytes) {
    return memory::is_background() ? gate.acquire(bytes) : gate.admit(bytes);
}

}  // namespace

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

FsHooks fs_hooks_on(memory::WorkGate& gate) {
    FsHooks hooks;
    hooks.loader = [&gate](std::string_view path, std::uint64_t max) -> LoadResult {
        memory::Permit permit = take_permit(gate, gate_estimate(Hook::Loader, file_size_of(path), max));
        LoadResult result = [&]() -> LoadResult {
            auto bytes = read_whole(path);
            if (!bytes) return base::unexpected<std::string>(bytes.error());
            return load_vec(std::move(*bytes), max);
        }();
        memory::release();
        return result;
    };
    hooks.pair_loader = [&gate](std::string_view path, std::uint64_t max,
                                const DenoiseSpec& denoise) -> LoadResult {
        memory::Permit permit = take_permit(gate, gate_estimate(Hook::PairLoader, file_size_of(path), max));
        LoadResult result = [&]() -> LoadResult {
            auto bytes = read_whole(path);
            if (!bytes) return base::unexpected<std::string>(bytes.error());
            return load_vec_pair(std::move(*bytes), max, denoise);
        }();
        memory::release();
        return result;
    };
    hooks.sizes_loader = [&gate](std::string_view path,
                                 std::span<const std::uint64_t> maxes) -> std::vector<LoadResult> {
        const std::uint64_t size = file_size_of(path);
        std::uint64_t estimate = 0;
        for (const std::uint64_t max : maxes)
            estimate = base::saturating_add(estimate, gate_estimate(Hook::Loader, size, max));
        memory::Permit permit = take_permit(gate, estimate);
        std::vector<LoadResult> results = [&]() -> std::vector<LoadResult> {
            auto bytes = read_whole(path);
            if (!bytes)
                return std::vector<LoadResult>(maxes.size(), base::unexpected<std::string>(bytes.error()));
            return load_vec_sizes(std::move(*bytes), maxes);
        }();
        memory::release();
        return results;
    };
    hooks.prober = [&gate](std::string_view path) -> base::expected<ProbeInfo, std::string> {
        memory::Permit permit = gate.acquire(gate_estimate(Hook::Prober, file_size_of(path), 0));
        auto bytes = read_whole(path);
        if (!bytes) return base::unexpected<std::string>(bytes.error());
        return probe_bytes(path, *bytes);
    };
    hooks.preview_loader = [&gate](std::string_view path,
                                   std::uint64_t edge) -> std::optional<raster::Image<raster::Rgba8>> {
        memory::Permit permit =
            take_permit(gate, gate_estimate(Hook::PreviewLoader, file_size_of(path), edge));
        auto bytes = read_whole(path);
        if (!bytes) return std::nullopt;
        return embedded_preview_srgb(*bytes, edge);
    };
    return hooks;
}

FsHooks fs_hooks() {
    return fs_hooks_on(memory::work_gate());
}

}  // namespace vm::preview::files
