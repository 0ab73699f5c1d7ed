/*
 * Reads capped files and writes new ones with plain POSIX calls. Both writers go through one
 * exclusive-create step that reports an errno; the replacing one gives it a random temporary name
 * and renames the finished file into place, so the target name never shows half-written bytes.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <base/read_capped.hpp>
#include <base/regular_file.hpp>
#include <cerrno>
#include <cstring>
#include <random>

namespace vm::preview::io {

namespace {
std::string errno_text(int e) {
    return std::strerror(e);
}
}  // namespace

bool read_all(const std::filesystem::path& path, std::uint64_t cap, std::vector<std::uint8_t>& out,
              std::string& error) {
    auto bytes = base::read_capped_bytes(path, cap);
    if (!bytes) {
        error = bytes.error().text();
        return false;
    }
    out = std::move(*bytes);
    return true;
}

namespace {

// Creates and writes the file; 0, or the errno of the failing step (the file is then removed).
int create_and_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Nothing is removed here: on EEXIST the file belongs to someone else.
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close and unlink may overwrite errno.
            const int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return e;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(path.c_str());
        return e;
    }
    return 0;
}

}  // namespace

std::optional<std::string> write_new(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (const int e = create_and_write(path, bytes)) return errno_text(e);
    return std::nullopt;
}

std::optional<std::string> write_replace(const std::filesystem::path& path,
                                         const std::filesystem::path& temp_base,
                                         std::span<const std::uint8_t> bytes) {
    constexpr int kAttempts = 4;
    // Starting at EEXIST lets the loop run. Only that error earns another name, so a full disk
    // ends the loop at the first try.
    int e = EEXIST;
    for (int attempt = 0; attempt < kAttempts && e == EEXIST; ++attempt) {
        std::filesystem::path temp = temp_base;
        temp += random_suffix();
        e = create_and_write(temp, bytes);
        if (e != 0) continue;
        // Rename works only within one file system, so `temp_base` must lie on the same one as
        // `path`.
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            e = errno;
            ::unlink(temp.c_str());
        }
        // Leaves the loop even if rename itself failed with EEXIST, which a new temporary name
        // would not cure.
        break;
    }
    if (e != 0) return errno_text(e);
    return std::nullopt;
}

std::string random_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    // Each thread has its own generator, so no lock is needed; the counter gives threads different
    // seeds even if random_device repeats a value.
    thread_local std::mt19937_64 rng{std::random_device{}() ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL)};
    return fmt::format("{:08x}", static_cast<std::uint32_t>(rng()));
}

}  // namespace vm::preview::io
