/*
 * Checks a whole request, skips the files already present and verified, then fetches the others
 * one after another. Each pending file tries the sources in order, with several attempts per
 * source, until one attempt succeeds. Both public functions run the same routine and differ in how
 * the address is formed. A file that exhausts its sources ends the call, and the files finished
 * before it stay in the folder.
 */
#include "fetch/download.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <base/log.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "fetch/fetch_file.hpp"
#include "fetch/mirrors.hpp"
#include "fetch/sha256.hpp"
#include "fetch/url.hpp"

namespace vm::fetch {
namespace {

using Kind = DownloadError::Kind;

constexpr std::size_t kDigestChars = 64;
constexpr std::string_view kReservedStems[] = {"CON", "PRN", "AUX", "NUL"};
constexpr std::string_view kNumberedStems[] = {"COM", "LPT"};

base::unexpected<DownloadError> error(Kind kind, std::string message = {}) {
    return base::unexpected(DownloadError{kind, std::move(message), {}, {}});
}

// Compares by subtraction, which can't wrap: UINT64_MAX - 1 plus 5 gives UINT64_MAX instead of 3.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// U+0000 to U+001F and U+007F to U+009F.
bool has_control(std::string_view s) {
    constexpr unsigned char kC1Lead = 0xC2;
    constexpr unsigned char kC1First = 0x80;
    constexpr unsigned char kC1Last = 0x9F;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // In UTF-8 these controls take two bytes, 0xC2 then 0x80 to 0x9F: C2 85 is refused, while
        // C2 A0, a no-break space, passes.
        if (b == kC1Lead && i + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= kC1First && next <= kC1Last) return true;
        }
    }
    return false;
}

// Names that some systems reserve for devices, whatever follows the first ".".
bool is_reserved_stem(std::string_view name) {
    // Without a "." find gives npos and substr keeps the whole name; "con.tar.gz" is cut to "con"
    // and compared as "CON".
    std::string upper(name.substr(0, name.find('.')));
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    for (const std::string_view reserved : kReservedStems) {
        if (upper == reserved) return true;
    }
    for (const std::string_view numbered : kNumberedStems) {
        // One digit from 1 to 9 must follow: "lpt1.bin" is reserved, "COM0" and "COM10" are not.
        if (upper.size() == numbered.size() + 1 && upper.starts_with(numbered) && upper.back() >= '1' &&
            upper.back() <= '9') {
            return true;
        }
    }
    return false;
}

// The name is joined to the folder as a single path component, so separators and a leading "."
// (which covers "..") are refused. The ".part" ending is refused because "a.part" would clash with
// the partial file of "a".
bool is_ordinary_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameBytes && !is_reserved_stem(name) && !name.ends_with(' ') &&
           !name.ends_with('.') && !name.ends_with(kPartSuffix) && !name.starts_with('.') &&
           name.find_first_of("/:\\") == std::string_view::npos && !has_control(name);
}

// Upper-case digits are refused because the digest is later compared as text with a lower-case
// one.
bool is_digest(std::string_view text) {
    return text.size() == kDigestChars &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The checks made before anything touches the file system; gives the request's total of known sizes.
base::expected<std::uint64_t, DownloadError> validate_files(std::span<const FileSpec> files) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileSpec& file = files[i];
        bool unique = true;
        // Compares with each earlier name; the caller's limit of 256 files keeps this to at most
        // 32640 comparisons.
        for (std::size_t j = 0; j < i; ++j) unique = unique && files[j].name != file.name;
        if (!unique || !is_ordinary_name(file.name)) {
            return error(Kind::Invalid, "a filename must be a unique, ordinary filename");
        }
        // A max_size left at its default of 0 is refused, and a known size must lie between 1 and
        // max_size.
        if (file.max_size == 0 || (file.size && (*file.size == 0 || *file.size > file.max_size)) ||
            (file.sha256 && !is_digest(*file.sha256))) {
            return error(Kind::Invalid, "invalid file size or SHA-256");
        }
        if (file.size) {
            // Tested before the addition, since an unsigned sum would wrap silently.
            if (*file.size > UINT64_MAX - total) return error(Kind::Invalid, "total size overflow");
            total += *file.size;
        }
    }
    return total;
}

// Present and verified: a regular, non-empty file of the right size and digest.
base::expected<bool, DownloadError> present_and_verified(const FileSpec& file,
                                                         const std::filesystem::path& path) {
    struct stat st {};
    // A failed stat counts as absent, so the file is put up for download instead of ending the
    // call.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if ((file.size && length != *file.size) || length > file.max_size) return false;
    // Without a digest the size checks alone decide; with no known size either, a non-empty
    // regular file up to max_size is accepted.
    if (!file.sha256) return true;
    auto digest = sha256_file(path);
    // A file that can't be hashed ends the whole call, whereas a digest that differs just gives
    // false and the file is fetched again.
    if (!digest) return error(Kind::Io, std::move(digest.error()));
    return *digest == *file.sha256;
}

// Runs in three stages: validation, a scan that splits the files into present and pending, and the
// transfers. `full` means that the source already is the complete address; otherwise the file's
// name is appended to it.
DownloadResult download_source(std::span<const FileSpec> files, std::span<const std::string> sources,
                               const std::filesystem::path& folder, const DownloadOptions& options,
                               const std::atomic<bool>& cancel, const ProgressFn& progress, bool full) {
    // Comes before validate_files, whose name comparison grows with the square of the count.
    if (files.size() > kMaxFiles) return error(Kind::Invalid, "too many files");
    auto total = validate_files(files);
    if (!total) return base::unexpected(std::move(total.error()));
    if (sources.size() > kMaxSources) return error(Kind::Invalid, "too many mirrors");

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return error(Kind::Io, fmt::format("can't create {}: {}", folder.string(), ec.message()));

    std::vector<const FileSpec*> pending;
    // Bytes of the files already finished, added to the current file's figures in each progress
    // report.
    std::uint64_t counted = 0;
    for (const FileSpec& file : files) {
        auto present = present_and_verified(file, folder / file.name);
        if (!present) return base::unexpected(std::move(present.error()));
        if (!*present) {
            pending.push_back(&file);
        } else if (file.size) {
            counted = saturating_sum(counted, *file.size);
        }
    }
    // Precedes the test for sources, so a folder that is already complete succeeds even when no
    // source is configured.
    if (pending.empty()) return {};
    if (sources.empty()) return error(Kind::NoSource);

    const std::uint32_t attempts = std::clamp<std::uint32_t>(options.attempts, 1, kMaxAttempts);
    for (const FileSpec* file : pending) {
        // Shared by all sources of this file: two sources with three attempts each can leave six
        // entries.
        std::vector<std::string> errors;
        bool done = false;
        for (const std::string& source : sources) {
            const std::string address = full ? source : fmt::format("{}/{}", source, file->name);
            // Parsed for the progress text alone; a source that doesn't parse is still handed to
            // fetch_file.
            const auto source_url = Url::parse(source);
            const std::string source_display = source_url ? source_url->display() : std::string();
            // Captures by reference, so `counted` is read when a report is made. The total grows
            // for files of unknown size: after a known file of 100 bytes, 20 of 50 expected bytes
            // are reported as 120 of max(100, 150) = 150.
            const AttemptReport report = [&](std::uint64_t in_file, std::uint64_t expected) {
                if (!progress) return;
                progress(Progress{file->name, source_display, saturating_sum(in_file, counted),
                                  std::max(*total, saturating_sum(expected, counted))});
            };
            for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
                // Tested before the first attempt too, so a cancel raised between two files starts
                // no further request.
                if (cancel.load(std::memory_order_relaxed)) return error(Kind::Cancelled);
                auto outcome = fetch_file(*file, address, folder, options, cancel, report);
                if (outcome) {
                    struct stat st {};
                    // The size comes from the disk because file.size may be absent; if stat fails,
                    // progress lacks these bytes but the download still counts as done.
                    if (::stat((folder / file->name).c_str(), &st) == 0) {
                        counted = saturating_sum(counted, static_cast<std::uint64_t>(st.st_size));
                    }
                    done = true;
                    break;
                }
                const FetchFailure& failure = outcome.error();
                if (failure.kind == FetchFailure::Kind::Cancelled) return error(Kind::Cancelled);
                // A local file-system failure ends the call at once, without trying the remaining
                // attempts or sources.
                if (failure.kind == FetchFailure::Kind::Fatal) return error(Kind::Io, failure.message);
                const bool retry = failure.kind == FetchFailure::Kind::Retry;
                base::log::record(base::log::Level::Warn, kLogTarget, "download of {}: {}{}",
                                  short_form(address), failure.message, retry ? " (retrying)" : "");
                // Records the source without the appended name, since display() already puts the
                // file's name before the joined entries.
                errors.push_back(fmt::format("{}: {}", short_form(source), failure.message));
                // Leaves the attempt loop with `done` still false, so the next source starts with
                // a full set of attempts.
                if (!retry) break;
            }
            if (done) break;
        }
        // Later pending files are not tried. A new call with the same list skips those finished
        // here if they still verify.
        if (!done) return base::unexpected(DownloadError{Kind::Failed, {}, file->name, std::move(errors)});
    }
    return {};
}

}  // namespace

std::string DownloadError::display() const {
    switch (kind) {
        case Kind::NoSource:
            return "no download location is configured for this model in this build";
        case Kind::Invalid:
            return fmt::format("invalid download: {}", message);
        case Kind::Cancelled:
            return "the download was cancelled";
        case Kind::Io:
            return message;
        case Kind::Failed:
            return fmt::format("could not download {}: {}", file, fmt::join(errors, "; "));
    }
    // Reached only when `kind` holds a value outside its enumerators.
    return message;
}

std::string short_form(std::string_view address) {
    const auto url = Url::parse(address);
    return url ? url->display() : std::string("mirror");
}

DownloadResult download(std::span<const FileSpec> files, std::span<const std::string> sources,
                        const std::filesystem::path& folder, const DownloadOptions& options,
                        const std::atomic<bool>& cancel, const ProgressFn& progress) {
    return download_source(files, sources, folder, options, cancel, progress, /*full=*/false);
}

DownloadResult download_url(const FileSpec& file, std::string_view address,
                            const std::filesystem::path& folder, const DownloadOptions& options,
                            const std::atomic<bool>& cancel, const ProgressFn& progress) {
    // The shared routine takes a span of std::string, so the address is copied into a local that
    // lives until the call returns.
    const std::string source(address);
    return download_source(std::span(&file, 1), std::span(&source, 1), folder, options, cancel, progress,
                           /*full=*/true);
}

}  // namespace vm::fetch
