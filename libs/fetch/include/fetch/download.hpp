#pragma once
// Verified resumable downloads: a list of files into one folder from mirror base addresses or from one
// full address. A file comes under its final name only once its size and SHA-256 digest are verified.

#include <atomic>
#include <base/expected.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::fetch {

inline constexpr std::size_t kMaxFiles = 256;
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::uint32_t kMaxAttempts = 16;
inline constexpr std::string_view kLogTarget = "velmora_fetch";

struct FileSpec {
    // The exact size when known.
    std::optional<std::uint64_t> size;
    // The name inside the folder; in mirror mode also the last segment of the address.
    std::string name;
    // 64 lower-case hexadecimal characters.
    std::optional<std::string> sha256;
    // Limit of the transfer when the size is unknown; a known size must not exceed it.
    std::uint64_t max_size = 0;
};

struct DownloadOptions {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds stall_timeout{30'000};
    // Name of an environment variable holding a bearer token, sent over HTTPS to the first host only.
    std::optional<std::string> token_env;
    // Per source; 0 counts as 1 and values above 16 as 16.
    std::uint32_t attempts = 3;
};

struct Progress {
    std::string file;
    // The display form of the current source; empty when it does not parse.
    std::string source;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

using ProgressFn = std::function<void(const Progress&)>;

struct DownloadError {
    enum class Kind { NoSource, Invalid, Cancelled, Io, Failed };
    Kind kind = Kind::Io;
    // `Invalid` and `Io`: the message.
    std::string message;
    // `Failed`: the file and one entry per failed attempt, in order.
    std::string file;
    std::vector<std::string> errors;

    std::string display() const;
};

using DownloadResult = base::expected<void, DownloadError>;

// Each file's address is "{source}/{name}".
DownloadResult download(std::span<const FileSpec> files, std::span<const std::string> sources,
                        const std::filesystem::path& folder, const DownloadOptions& options,
                        const std::atomic<bool>& cancel, const ProgressFn& progress);

// One file from one full address, used unchanged.
DownloadResult download_url(const FileSpec& file, std::string_view address,
                            const std::filesystem::path& folder, const DownloadOptions& options,
                            const std::atomic<bool>& cancel, const ProgressFn& progress);

// The form of an address in logs and error entries: its display form, or "mirror" when it does not parse.
std::string short_form(std::string_view address);

}  // namespace vm::fetch
