/*
 * Downloads one file over HTTP or HTTPS into a partial file, which gets its final name only after
 * the size and digest checks have passed. fetch_file looks at the partial file first, to resume it
 * or skip the transfer, then follows redirects, sorts the status code, streams the body to disk
 * and hands over to verify_and_install. Each call is a single attempt, and the length of the
 * partial file on disk is the state that one attempt leaves to the next. A failure carries a kind
 * that sorts it as worth a retry, a matter for the next source, fatal or cancelled.
 */
#include "fetch/fetch_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/utf8.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fetch/get.hpp"
#include "fetch/sha256.hpp"
#include "fetch/url.hpp"

namespace vm::fetch {
namespace {

using Outcome = base::expected<void, FetchFailure>;

constexpr std::uint16_t kOk = 200;
constexpr std::uint16_t kPartialContent = 206;
constexpr std::uint16_t kUnauthorized = 401;
constexpr std::uint16_t kForbidden = 403;
constexpr std::uint16_t kNotFound = 404;
constexpr std::uint16_t kGone = 410;
constexpr std::uint16_t kRangeNotSatisfiable = 416;
constexpr std::uint16_t kFirstServerError = 500;
constexpr std::uint16_t kRedirects[] = {301, 302, 303, 307, 308};
// The process umask takes its bits off this when the file is created: with umask 022 the file gets
// 0644.
constexpr mode_t kNewFileMode = 0666;

base::unexpected<FetchFailure> fail(FetchFailure::Kind kind, std::string message) {
    return base::unexpected(FetchFailure{kind, std::move(message)});
}

// For errors of the local file system, which another source would not cure. errno comes in as an
// argument so that it is read before a later call can overwrite it.
base::unexpected<FetchFailure> fatal(const std::filesystem::path& path, int err) {
    return fail(FetchFailure::Kind::Fatal, fmt::format("{}: {}", path.string(), std::strerror(err)));
}

// Clamps instead of wrapping, so that the limit test in fetch_file can't be passed by a sum that
// went round to a small number: UINT64_MAX - 5 plus 10 gives UINT64_MAX, not 4.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// Sole owner of a descriptor; copies are deleted because two owners would close the same number
// twice. A negative fd is allowed, so the result of a failed open can be held and then tested.
class FileHandle {
  public:
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }
    int get() const { return fd_; }
    // Resetting fd_ makes a second call harmless, so fetch_file can close early, before an unlink
    // or rename, and still let the destructor run.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Writes all of `data`; false with errno set on failure.
bool write_fully(int fd, const char* data, std::size_t size) {
    // write may take less than it is offered: if 60 of 100 bytes go out, the next round offers the
    // other 40.
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0) {
            // A signal came before anything was written, so the same range is offered again.
            if (errno == EINTR) continue;
            return false;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

bool is_redirect(std::uint16_t status) {
    return std::find(std::begin(kRedirects), std::end(kRedirects), status) != std::end(kRedirects);
}

// The bearer token of the options' variable: set, valid text and not blank once trimmed.
std::optional<std::string> bearer_token(const DownloadOptions& options) {
    // A missing or unusable variable is no error: the request then goes out without an
    // Authorization header.
    if (!options.token_env) return std::nullopt;
    const char* value = std::getenv(options.token_env->c_str());
    if (!value || !base::is_utf8(value)) return std::nullopt;
    const std::string_view trimmed = base::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The whole text must be a number, apart from outer white space and one leading plus. " +42 "
// gives 42, while "4x2", "-1" and 18446744073709551616 give nothing. The test of end is needed
// because from_chars alone would stop at the "x" and report 4.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    text = base::trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Size, digest and rename of a partial file whose transfer has ended.
Outcome verify_and_install(const FileSpec& file, const std::filesystem::path& part,
                           const std::filesystem::path& final_path, bool already_complete) {
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) return fatal(part, errno);
    if (!S_ISREG(st.st_mode)) {
        if (::unlink(part.c_str()) != 0) return fatal(part, errno);
        return fail(FetchFailure::Kind::Retry, "the partial download is not a regular file; starting over");
    }
    const auto length = static_cast<std::uint64_t>(st.st_size);
    // On a mismatch the partial file stays, so that the next attempt can resume it: with 700 of
    // 1000 bytes on disk it asks for the rest only.
    if (file.size && *file.size != length) {
        return fail(FetchFailure::Kind::Retry,
                    fmt::format("incomplete ({} of {} bytes)", length, *file.size));
    }
    if (length == 0) {
        (void)::unlink(part.c_str());  // the attempt fails whether or not the empty file goes
        return fail(FetchFailure::Kind::NextSource, "the server sent an empty file");
    }
    if (file.sha256) {
        auto digest = sha256_file(part);
        if (!digest) return fail(FetchFailure::Kind::Fatal, std::move(digest.error()));
        if (*digest != *file.sha256) {
            if (::unlink(part.c_str()) != 0) return fatal(part, errno);
            // A leftover that was already complete says nothing about this source, which sent
            // nothing in this attempt, so a fresh download is worth a retry. After a real transfer
            // the source is passed over instead. The file is gone either way, so nothing damaged
            // is resumed.
            return fail(already_complete ? FetchFailure::Kind::Retry : FetchFailure::Kind::NextSource,
                        fmt::format("the file is damaged or not the official one (SHA-256 {})", *digest));
        }
    }
    // Both paths lie in the same folder, so the rename replaces an existing file in one step, and
    // a reader finds either the old file or the new one.
    if (::rename(part.c_str(), final_path.c_str()) != 0) return fatal(part, errno);
    return {};
}

}  // namespace

// Decides what a transport error means for the download: a bad address, a failed connection or a
// TLS failure counts against the source, while stalls, protocol and I/O errors may pass and are
// retried.
FetchFailure http_fail(const HttpError& error) {
    using K = HttpError::Kind;
    switch (error.kind) {
        case K::BadUrl:
        case K::Connect:
        case K::Tls:
            return {FetchFailure::Kind::NextSource, error.display()};
        case K::Stalled:
        case K::Protocol:
        case K::Io:
            return {FetchFailure::Kind::Retry, error.display()};
        case K::Cancelled:
            return {FetchFailure::Kind::Cancelled, {}};
    }
    // The switch has no default, so a compiler can warn about a kind that isn't handled; this line
    // covers values outside the enum.
    return {FetchFailure::Kind::Retry, error.display()};
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
    value = base::trim(value);
    if (!value.starts_with("bytes")) return std::nullopt;
    const std::string_view rest = base::trim(value.substr(std::string_view("bytes").size()));
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view range = rest.substr(0, slash);
    const std::string_view total = base::trim(rest.substr(slash + 1));
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto start = parse_u64(range.substr(0, dash));
    const auto end = parse_u64(range.substr(dash + 1));
    if (!start || !end || *end < *start) return std::nullopt;
    ContentRange out{*start, std::nullopt};
    // "*" means the server doesn't know the total, which stays empty. Other text that isn't a
    // number spoils the whole header.
    if (total != "*") {
        out.total = parse_u64(total);
        if (!out.total) return std::nullopt;
    }
    return out;
}

// Success means that the file stands under its final name. report is called once before the first
// body byte and again after each block written, with a count that includes resumed bytes; a
// leftover that is already complete is installed without a report.
Outcome fetch_file(const FileSpec& file, std::string_view address, const std::filesystem::path& folder,
                   const DownloadOptions& options, const std::atomic<bool>& cancel,
                   const AttemptReport& report) {
    const std::filesystem::path part = folder / (file.name + std::string(kPartSuffix));
    const std::filesystem::path final_path = folder / file.name;
    const std::uint64_t limit = file.size.value_or(file.max_size);

    std::uint64_t offset = 0;
    // lstat: a partial file that is a link, a FIFO or anything but a regular file is deleted unread, so
    // a link is never followed, resumed into or renamed into place.
    if (struct stat st{}; ::lstat(part.c_str(), &st) == 0) {
        const auto length = static_cast<std::uint64_t>(st.st_size);
        // Without a known size a leftover can't be told from a finished file, so it isn't resumed.
        // One of 1200 bytes can't be the beginning of a file of 1000 either.
        if (!S_ISREG(st.st_mode) || !file.size || length > *file.size) {
            if (::unlink(part.c_str()) != 0) return fatal(part, errno);
        } else {
            offset = length;
        }
    }
    if (offset != 0 && file.size && offset == *file.size) {
        return verify_and_install(file, part, final_path, /*already_complete=*/true);
    }

    auto parsed = Url::parse(address);
    if (!parsed) return fail(FetchFailure::Kind::NextSource, parsed.error().display());
    Url url = std::move(*parsed);
    // Copied before redirects replace url. The token goes to this host alone and over HTTPS alone,
    // so a redirect to another host doesn't carry it along.
    const std::string first_host = url.host;
    const Limits limits{cancel, options.connect_timeout, options.stall_timeout};

    std::optional<Response> response;
    for (std::uint32_t redirects = 0;;) {
        HeaderList headers;
        // The range is open-ended: 700 stored bytes give "bytes=700-", since the byte at position
        // 700 is the first one not yet on disk.
        if (offset != 0) headers.emplace_back("Range", fmt::format("bytes={}-", offset));
        if (auto token = bearer_token(options); token && url.https && url.host == first_host) {
            headers.emplace_back("Authorization", fmt::format("Bearer {}", *token));
        }
        auto got = get(url, headers, limits);
        if (!got) return base::unexpected(http_fail(got.error()));
        if (!is_redirect(got->status)) {
            response.emplace(std::move(*got));
            break;
        }
        // Tested before the count goes up, so at most kMaxRedirects + 1 requests are sent in one
        // attempt.
        if (redirects == kMaxRedirects) return fail(FetchFailure::Kind::NextSource, "too many redirects");
        const auto location = got->header("location");
        if (!location) return fail(FetchFailure::Kind::NextSource, "redirect without a location");
        ++redirects;
        auto next = url.join(*location);
        if (!next) return fail(FetchFailure::Kind::NextSource, next.error().display());
        // Leaving HTTPS for plain HTTP would hand the body to anyone on the way; only a pinned digest
        // still proves it.
        if (url.https && !next->https && !file.sha256) {
            return fail(FetchFailure::Kind::NextSource,
                        "unusable URL: redirect to an unsupported location `http:`");
        }
        // Replaced last, because the join and the scheme test above need the address that sent the
        // redirect.
        url = std::move(*next);
    }

    const std::uint16_t status = response->status;
    int open_flags = 0;
    if (status == kOk) {
        // A wrong declared size is refused before the open below can truncate the partial file.
        // Bodies without a declared size are held to the limit in the read loop.
        if (response->kind == BodyKind::Sized &&
            (response->remaining > limit || (file.size && response->remaining != *file.size))) {
            return fail(FetchFailure::Kind::NextSource,
                        fmt::format("the server's file has the wrong size ({} bytes)", response->remaining));
        }
        // A 200 answer to a range request carries the whole file, so the stored bytes are dropped
        // and counting starts over.
        offset = 0;
        open_flags = O_CREAT | O_TRUNC;
    } else if (status == kPartialContent) {
        // With offset 0 no Range header was sent, so a partial answer is not what was asked for.
        if (offset == 0) return fail(FetchFailure::Kind::NextSource, fmt::format("HTTP {}", status));
        const std::string header(response->header("content-range").value_or(""));
        const auto range = parse_content_range(header);
        if (!range)
            return fail(FetchFailure::Kind::NextSource, fmt::format("bad Content-Range `{}`", header));
        if (range->start != offset || (range->total && range->total != file.size)) {
            return fail(FetchFailure::Kind::NextSource,
                        fmt::format("the server resumed at the wrong place ({})", header));
        }
        // No O_CREAT here: if the partial file has vanished, the open fails instead of starting a
        // new file with bytes from the middle.
        open_flags = O_APPEND;
    } else if (status == kUnauthorized || status == kForbidden) {
        return fail(FetchFailure::Kind::NextSource, fmt::format("access denied (HTTP {})", status));
    } else if (status == kNotFound || status == kGone) {
        return fail(FetchFailure::Kind::NextSource, fmt::format("not found (HTTP {})", status));
    } else if (status == kRangeNotSatisfiable) {
        // With the leftover gone, the next attempt starts at offset 0 and sends no Range header.
        if (::unlink(part.c_str()) != 0) return fatal(part, errno);
        return fail(FetchFailure::Kind::Retry, "the partial download didn't match; starting over");
    } else if (status >= kFirstServerError) {
        return fail(FetchFailure::Kind::Retry, fmt::format("server error (HTTP {})", status));
    } else {
        return fail(FetchFailure::Kind::NextSource, fmt::format("HTTP {}", status));
    }

    // O_NOFOLLOW repeats the rule of the lstat above at the moment of opening, in case a link has
    // taken the path since. The mode counts only when O_CREAT is set.
    FileHandle out(::open(part.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | open_flags, kNewFileMode));
    if (out.get() < 0) return fatal(part, errno);

    // The total for progress reports; 0 stands for unknown, when neither the caller nor the server
    // gives a size.
    const std::uint64_t expected =
        file.size.value_or(response->kind == BodyKind::Sized ? response->remaining : 0);
    report(offset, expected);
    std::vector<char> buffer(kTransferBufferBytes);
    for (;;) {
        auto got = response->read(buffer, limits);
        if (!got) {
            // With a known size the partial file is kept, and the next attempt resumes from its
            // length.
            if (!file.size) {
                out.close();
                (void)::unlink(part.c_str());  // a partial file of unknown size is never resumed
            }
            return base::unexpected(http_fail(got.error()));
        }
        if (*got == 0) break;
        // Tested before the write, so that bytes past the limit don't reach the disk: with limit
        // 1000 and offset 900, a block of 200 ends the attempt.
        if (saturating_add(offset, *got) > limit) {
            out.close();
            (void)::unlink(part.c_str());  // the attempt is refused whether or not the file goes
            return fail(FetchFailure::Kind::NextSource,
                        fmt::format("the server sent more than the expected {} bytes", limit));
        }
        if (!write_fully(out.get(), buffer.data(), *got)) return fatal(part, errno);
        offset += *got;
        report(offset, expected);
    }
    // The data is forced out before the rename, so that a crash doesn't leave the final name on
    // content that was never written. Delayed write errors show up here too.
    if (::fdatasync(out.get()) != 0) return fatal(part, errno);
    out.close();
    return verify_and_install(file, part, final_path, /*already_complete=*/false);
}

}  // namespace vm::fetch
