#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <base/write_atomic.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace vm::base {

namespace fs = std::filesystem;

namespace {

constexpr int kTempAttempts = 1000;
constexpr mode_t kFileMode = 0666;

std::atomic<std::uint64_t> g_temp_counter{0};
std::atomic<BeforeRename> g_before_rename{nullptr};

std::string system_text(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

// The target with any trailing separators removed, when it names a file; nothing otherwise.
std::optional<fs::path> file_target(const fs::path& target) {
    std::string text = target.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    fs::path p(text);
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == ".." || text == "/") return std::nullopt;
    return p;
}

fs::path folder_of(const fs::path& file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Syncs the folder so that the new name is durable; failures are ignored.
void sync_folder(const fs::path& dir) noexcept {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

expected<void, std::string> write_atomic(const fs::path& target, std::string_view bytes) {
    const std::optional<fs::path> file = file_target(target);
    if (!file) return unexpected(fmt::format("{} is not a file path", target.string()));
    const fs::path dir = folder_of(*file);
    const auto pid = static_cast<unsigned long>(::getpid());
    int fd = -1;
    fs::path temp;
    for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
        temp = dir /
               fmt::format(".velmora-{}-{}.tmp", pid, g_temp_counter.fetch_add(1, std::memory_order_relaxed));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd < 0 && errno != EEXIST) return unexpected(system_text(errno));
    }
    if (fd < 0) return unexpected(fmt::format("no free temp file name in {}", dir.string()));

    const bool written = write_all(fd, bytes) && ::fdatasync(fd) == 0;
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const int err = written ? errno : write_error;
        ::unlink(temp.c_str());
        return unexpected(system_text(err));
    }
    const BeforeRename hook = g_before_rename.load(std::memory_order_acquire);
    const int refused = hook != nullptr ? hook(*file) : 0;
    if (refused != 0 || ::rename(temp.c_str(), file->c_str()) != 0) {
        const int err = refused != 0 ? refused : errno;
        ::unlink(temp.c_str());
        return unexpected(system_text(err));
    }
    sync_folder(dir);
    return {};
}

void set_before_rename(BeforeRename hook) noexcept {
    g_before_rename.store(hook, std::memory_order_release);
}

}  // namespace vm::base
