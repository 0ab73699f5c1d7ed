#pragma once
// Opening a file from outside for reading. The open never waits (a FIFO without a writer, a device),
// and anything but a regular file is refused on the opened descriptor, before a byte is read.
//
//   auto file = base::open_regular(path);
//   if (!file) return fail(base::open_failure_text(path, file.error()));
//   ::read(file->fd.get(), ...);

#include <base/expected.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::base {

// An open descriptor, closed when it goes away.
class ReadFd {
  public:
    ReadFd() = default;
    explicit ReadFd(int fd) noexcept : fd_(fd) {}
    ReadFd(ReadFd&& other) noexcept : fd_(other.release()) {}
    ReadFd& operator=(ReadFd&& other) noexcept;
    ReadFd(const ReadFd&) = delete;
    ReadFd& operator=(const ReadFd&) = delete;
    ~ReadFd();

    int get() const noexcept { return fd_; }
    int release() noexcept;

  private:
    int fd_ = -1;
};

struct RegularFile {
    ReadFd fd;               // blocking reads, close-on-exec
    std::uint64_t size = 0;  // the size when it was opened
};

struct OpenFailure {
    int error_number = 0;  // errno of the failing call; 0 when the file is not a regular file
    bool folder = false;   // not a regular file but a folder (a reader that read it would meet EISDIR)
    bool not_regular() const noexcept { return error_number == 0; }
    // The system's message, or "not a regular file".
    std::string text() const;
};

// Opens `path` read-only with O_NONBLOCK and checks with fstat that it names a regular file; the
// descriptor is then made blocking again.
expected<RegularFile, OpenFailure> open_regular(const char* path);

// "{path}: {failure's text}", e.g. "/a/b.jpg: not a regular file".
std::string open_failure_text(std::string_view path, const OpenFailure& failure);

}  // namespace vm::base
