/*
 * Serves bytes from memory or from a regular file, each with a position that seek sets and read
 * advances. A read gives fewer bytes than asked only when the data ends, so callers have to
 * compare the count. The file version keeps one buffer of bytes starting at buf_start_, which
 * spares a system call for each of the many one-byte reads.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <base/regular_file.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <onnx/source.hpp>
#include <system_error>
#include <utility>

namespace vm::onnx {

namespace {

std::string os_text(int err) {
    return std::system_category().message(err);
}

}  // namespace

Result<void> MemorySource::seek(std::uint64_t position) {
    // A position past the end is accepted; read then gives 0 bytes.
    pos_ = position;
    return {};
}

Result<std::size_t> MemorySource::read(std::span<std::uint8_t> out) {
    if (pos_ >= bytes_.size()) return std::size_t{0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - pos_));
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

FileSource::FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

// Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor this one
// now owns.
FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      pos_(other.pos_),
      buf_start_(other.buf_start_),
      buf_len_(other.buf_len_) {
    std::memcpy(buf_, other.buf_, buf_len_);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

Result<FileSource> FileSource::open(const std::string& path) {
    // A FIFO or a device would block or never end: only a regular file is read.
    auto file = base::open_regular(path.c_str());
    if (!file) return io_error(file.error().text());
    const int fd = file->fd.release();
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(fd);
        return io_error(os_text(err));
    }
    return FileSource(fd, static_cast<std::uint64_t>(end));
}

Result<void> FileSource::seek(std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
        return io_error(os_text(errno == 0 ? EINVAL : errno));
    }
    pos_ = position;
    // Empties the buffer, so the next read fetches from the file again.
    buf_len_ = 0;
    return {};
}

Result<std::size_t> FileSource::read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    // With 10 bytes buffered from offset 100 and pos_ at 106, a read of 8 copies 4, refills at 110
    // and copies 4 more.
    while (done < out.size()) {
        if (pos_ >= buf_start_ && pos_ < buf_start_ + buf_len_) {
            const std::size_t at = static_cast<std::size_t>(pos_ - buf_start_);
            const std::size_t n = std::min(buf_len_ - at, out.size() - done);
            std::memcpy(out.data() + done, buf_ + at, n);
            done += n;
            pos_ += n;
            continue;
        }
        if (pos_ >= size_) break;
        if (::lseek(fd_, static_cast<off_t>(pos_), SEEK_SET) < 0) return io_error(os_text(errno));
        ssize_t got;
        do {
            got = ::read(fd_, buf_, kBufferBytes);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return io_error(os_text(errno));
        // A file that has become shorter than size_ ends in a short count, not an error.
        if (got == 0) break;
        buf_start_ = pos_;
        buf_len_ = static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace vm::onnx
