#include "preview/fs_hooks.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "preview/embedded.hpp"
#include "preview/memory.hpp"

namespace vm::preview::files {
namespace {

// The long edge up to which the smaller estimates of a loader apply.
constexpr std::uint64_t kSmallRequest = 512;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

std::uint64_t file_size_of(std::string_view path) {
    std::error_code ec;
    const auto s = std::filesystem::file_size(std::filesystem::path(std::string(path)), ec);
    return ec ? 0 : static_cast<std::uint64_t>(s);
}

// The whole file, or "{path}: {system message}".
base::expected<std::vector<std::uint8_t>, std::string> read_whole(std::string_view path) {
    const std::string p(path);
    std::ifstream in(p, std::ios::binary);
    if (!in) return base::unexpected<std::string>(fmt::format("{}: {}", p, std::strerror(errno)));
    std::vector<std::uint8_t> bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) bytes.reserve(static_cast<std::size_t>(size));
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return base::unexpected<std::string>(fmt::format("{}: {}", p, std::strerror(errno)));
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
