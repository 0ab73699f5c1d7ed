/*
 * Opens a path for reading only when it names a regular file, and hands back the descriptor with
 * its size. ReadFd owns the descriptor, so every early return closes it.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/regular_file.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vm::base {

ReadFd& ReadFd::operator=(ReadFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // release leaves -1 in the source, so the descriptor has one owner and is closed once.
        fd_ = other.release();
    }
    return *this;
}

ReadFd::~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
}

int ReadFd::release() noexcept {
    return std::exchange(fd_, -1);
}

std::string OpenFailure::text() const {
    return not_regular() ? std::string("not a regular file") : std::string(std::strerror(error_number));
}

expected<RegularFile, OpenFailure> open_regular(const char* path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOCTTY keeps a terminal from
    // becoming the process's own.
    ReadFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return unexpected(OpenFailure{errno});
    struct stat st {};
    // Asking the open descriptor, not the path, ties type and size to the very file that will be
    // read.
    if (::fstat(fd.get(), &st) != 0) return unexpected(OpenFailure{errno});
    if (!S_ISREG(st.st_mode)) return unexpected(OpenFailure{0, S_ISDIR(st.st_mode)});
    // Non-blocking mode was needed only for the open, so it is cleared while the other flags stay.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return unexpected(OpenFailure{errno});
    return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

std::string open_failure_text(std::string_view path, const OpenFailure& failure) {
    return fmt::format("{}: {}", path, failure.text());
}

}  // namespace vm::base
