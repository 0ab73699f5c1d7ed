#pragma once
// One attempt at one file from one address: resume, request with redirects, status, transfer into
// "{name}.part", verification and the rename to the final name.

#include <cstdint>
#include <fetch/download.hpp>
#include <fetch/http_error.hpp>
#include <functional>
#include <optional>
#include <string>

namespace vm::fetch {

inline constexpr std::uint32_t kMaxRedirects = 8;
inline constexpr std::size_t kTransferBufferBytes = 256 * 1024;
inline constexpr std::string_view kPartSuffix = ".part";

struct FetchFailure {
    // Retry: the same source again. NextSource: give this source up. Fatal: a local file-system failure.
    enum class Kind { Retry, NextSource, Cancelled, Fatal };
    Kind kind = Kind::Retry;
    std::string message;
};

// Called with the bytes in the partial file and the expected bytes of the file.
using AttemptReport = std::function<void(std::uint64_t in_file, std::uint64_t expected)>;

base::expected<void, FetchFailure> fetch_file(const FileSpec& file, std::string_view address,
                                              const std::filesystem::path& folder,
                                              const DownloadOptions& options, const std::atomic<bool>& cancel,
                                              const AttemptReport& report);

// BadUrl, Connect and Tls give NextSource; Stalled, Protocol and Io give Retry; the message is the
// error's display.
FetchFailure http_fail(const HttpError& error);

struct ContentRange {
    std::uint64_t start = 0;
    // Absent for a total of "*".
    std::optional<std::uint64_t> total;
    friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// "bytes {start}-{end}/{total or *}", or nothing when the value does not read so.
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace vm::fetch
