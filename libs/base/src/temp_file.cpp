/*
 * Replaces a file's content in steps: a new file is created beside the target, filled, optionally
 * synced, closed and then renamed over it, so the target path leads to the old content or to the
 * whole new content. The calls must come in the order beside, write, finish, rename_over_target.
 * System calls on that path go through a FileCalls table, while cleanup calls the system directly.
 * A TempFile owns its descriptor and temporary name until it gives them up, and its destructor
 * removes what is left.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <base/temp_file.hpp>
#include <base/write_atomic.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace vm::base {

namespace fs = std::filesystem;

namespace {

constexpr int kTempAttempts = 1000;
constexpr mode_t kFileMode = 0666;
constexpr std::string_view kTempWritten = "temp-written";
constexpr std::string_view kRenamed = "renamed";

// Shared by all threads of the process. Together with the pid it makes names distinct, and a
// leftover file with the same name just costs one more attempt.
std::atomic<std::uint64_t> g_temp_counter{0};
std::atomic<BeforeRename> g_before_rename{nullptr};

WriteFailure system_failure(int err) {
    return {WriteFailure::Kind::System, err, fmt::format("{} (os error {})", std::strerror(err), err)};
}

// The target with any trailing separators removed, when it names a file; nothing otherwise.
std::optional<fs::path> file_target(const fs::path& target) {
    // "a/b//" becomes "a/b". The size test keeps a lone "/", which is then refused because it has
    // no file name.
    std::string text = target.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    fs::path p(text);
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == ".." || text == "/") return std::nullopt;
    return p;
}

// open is variadic, so its address does not fit a pointer type with three fixed parameters.
int system_open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

// A nonzero hook result is turned into errno and -1, so the caller handles it like a failed
// rename.
int renamed_unless_refused(const char* from, const char* to) {
    const BeforeRename hook = g_before_rename.load(std::memory_order_acquire);
    if (const int refused = hook != nullptr ? hook(fs::path(to)) : 0; refused != 0) {
        errno = refused;
        return -1;
    }
    return ::rename(from, to);
}

void no_point(std::string_view, std::string_view) {}

constexpr FileCalls kSystemCalls{
    .open = &system_open,
    .write = &::write,
    .fdatasync = &::fdatasync,
    .close = &::close,
    .rename = &renamed_unless_refused,
    .fsync_dir = &::fsync,
    .point = &no_point,
};

}  // namespace

const FileCalls& system_file_calls() noexcept {
    return kSystemCalls;
}

fs::path folder_of(const fs::path& file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

TempFile::TempFile(const FileCalls& calls, fs::path path, fs::path target, int fd) noexcept
    : calls_(&calls), path_(std::move(path)), target_(std::move(target)), fd_(fd) {}

// The source is left with an empty path and fd -1, so its destructor neither closes nor unlinks
// what now belongs to this object.
TempFile::TempFile(TempFile&& other) noexcept
    : calls_(other.calls_),
      path_(std::exchange(other.path_, {})),
      target_(std::move(other.target_)),
      fd_(std::exchange(other.fd_, -1)) {}

TempFile::~TempFile() {
    discard();
}

// Can run repeatedly: both members are reset to values that skip their step. After a successful
// rename the path is already empty.
void TempFile::discard() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

expected<TempFile, WriteFailure> TempFile::beside(const fs::path& target, const FileCalls& calls) {
    std::optional<fs::path> file = file_target(target);
    if (!file)
        return unexpected(WriteFailure{WriteFailure::Kind::NotAFile, 0,
                                       fmt::format("{} is not a file path", target.string())});
    const fs::path dir = folder_of(*file);
    const auto pid = static_cast<unsigned long>(::getpid());
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        fs::path temp = dir / fmt::format(".velmora-{}-{}.tmp", pid,
                                          g_temp_counter.fetch_add(1, std::memory_order_relaxed));
        // O_EXCL makes an existing name, even a symlink, fail with EEXIST instead of being opened.
        // Other errors, such as a missing folder, would not go away with a new name and end the
        // loop.
        const int fd =
            calls.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd >= 0) return TempFile(calls, std::move(temp), std::move(*file), fd);
        if (errno != EEXIST) return unexpected(system_failure(errno));
    }
    return unexpected(WriteFailure{WriteFailure::Kind::NoFreeName, 0,
                                   fmt::format("no free temp file name in {}", dir.string())});
}

expected<void, WriteFailure> TempFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = calls_->write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(system_failure(errno));
        }
        // Zero progress on a non-empty request could repeat forever, so it counts as an I/O error.
        if (n == 0) return unexpected(system_failure(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

expected<void, WriteFailure> TempFile::finish(bool sync) {
    if (sync && calls_->fdatasync(fd_) != 0) {
        // Saved first because the close and unlink inside discard may overwrite errno.
        const int err = errno;
        discard();
        return unexpected(system_failure(err));
    }
    // The descriptor is given up before the result is known. Closing it again in discard could hit
    // a number that another thread has since been given.
    if (calls_->close(std::exchange(fd_, -1)) != 0) {
        const int err = errno;
        discard();
        return unexpected(system_failure(err));
    }
    calls_->point(kTempWritten, target_.filename().native());
    return {};
}

expected<void, WriteFailure> TempFile::rename_over_target(bool sync) {
    if (calls_->rename(path_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        discard();
        return unexpected(system_failure(err));
    }
    // The temporary name no longer belongs to this object, so the destructor must not unlink it.
    path_.clear();
    calls_->point(kRenamed, target_.filename().native());
    // Syncing the folder makes the new directory entry durable; fdatasync in finish covered just
    // the file's data.
    if (sync) {
        // Best effort: the file already has its name.
        const int dir = calls_->open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (dir >= 0) {
            (void)calls_->fsync_dir(dir);
            ::close(dir);
        }
    }
    return {};
}

std::uint64_t next_temp_number() noexcept {
    return g_temp_counter.load(std::memory_order_relaxed);
}

// The release store pairs with the acquire load made before each system rename; null removes the
// hook.
void set_before_rename(BeforeRename hook) noexcept {
    g_before_rename.store(hook, std::memory_order_release);
}

}  // namespace vm::base
