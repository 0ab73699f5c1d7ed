#include "read_back.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <base/spawn.hpp>
#include <catalog/journal.hpp>
#include <cerrno>
#include <system_error>

namespace vm::catalog {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;
constexpr std::string_view kReadBackThread = "vm-read-back";
constexpr std::uint64_t kFallbackPage = 4096;

IoError reads_back_different() {
    return IoError::make(IoErrorKind::Other,
                         "the written file reads back different (failing drive or connection?)");
}

// A stretch handed over mid-write ends on a page's start: the page the writer is still filling is
// written out again later, and is read with the stretch after it.
std::uint64_t page_bytes() {
    static const std::uint64_t page = [] {
        const long n = ::sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::uint64_t>(n) : kFallbackPage;
    }();
    return page;
}

// Reads on from the position of `fd` (byte `at` of the file) to byte `until`, or to the end of the file
// when none is given, adding what it reads to `at` and `crc`. A file that ends before `until` reads
// back different.
IoStatus read_on(int fd, char* buf, std::optional<std::uint64_t> until, std::uint64_t& at,
                 std::uint32_t& crc) {
    while (!until || at < *until) {
        const std::size_t want =
            until ? static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, *until - at)) : kPiece;
        const ssize_t r = sys::read(fd, buf, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            return io_fail(IoError::from_errno(errno));
        }
        if (r == 0) {
            if (until) return io_fail(reads_back_different());
            break;
        }
        crc = journal::crc32(std::string_view(buf, static_cast<std::size_t>(r)), crc);
        at += static_cast<std::uint64_t>(r);
    }
    return {};
}

}  // namespace

IoStatus check_read_back(const fs::path& path, std::uint64_t length, std::uint32_t crc, std::uint64_t from) {
    sys::Fd fd(sys::open(path.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!fd) return io_fail(IoError::from_errno(errno));
    if (from > 0 && ::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0)
        return io_fail(IoError::from_errno(errno));
    std::unique_ptr<char[]> buf(new char[kPiece]);
    std::uint64_t total = from;
    std::uint32_t c = 0;
    if (auto st = read_on(fd.get(), buf.get(), std::nullopt, total, c); !st) return st;
    if (total != length || c != crc) return io_fail(reads_back_different());
    return {};
}

ReadBack::ReadBack(fs::path path) : path_(std::move(path)) {}

ReadBack::~ReadBack() {
    stop();
}

void ReadBack::written_out(std::uint64_t end) {
    const std::uint64_t stretch_end = end - end % page_bytes();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (stretch_end <= handed_) return;
        handed_ = stretch_end;
    }
    if (started_) {
        wake_.notify_one();
        return;
    }
    started_ = true;
    try {
        thread_ = base::spawn_guarded(kReadBackThread, [this] { run(); });
    } catch (const std::system_error&) {
        // No thread: finish reads the whole file back after the sync.
    }
}

void ReadBack::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return closing_ || handed_ > checked_; });
        if (closing_) return;  // the rest is read by finish, after the sync
        const std::uint64_t end = handed_;
        lock.unlock();
        auto st = check_written(end);
        lock.lock();
        if (!st) {
            error_ = std::move(st).error();
            return;
        }
    }
}

void ReadBack::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

IoStatus ReadBack::open_file() {
    fd_ = sys::Fd(sys::open(path_.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!fd_) return io_fail(IoError::from_errno(errno));
    buf_.reset(new char[kPiece]);
    return {};
}

IoStatus ReadBack::check_written(std::uint64_t end) {
    if (!fd_) {
        if (auto st = open_file(); !st) return st;
    }
    if (sys::wait_writeback(fd_.get(), static_cast<off_t>(checked_), static_cast<off_t>(end - checked_)) != 0)
        return io_fail(IoError::from_errno(errno));
    return read_on(fd_.get(), buf_.get(), end, checked_, crc_);
}

IoStatus ReadBack::finish(std::uint64_t length, std::uint32_t crc) {
    stop();
    if (error_) return io_fail(*error_);
    if (!fd_) {
        if (auto st = open_file(); !st) return st;
    } else if (::lseek(fd_.get(), static_cast<off_t>(checked_), SEEK_SET) < 0) {
        return io_fail(IoError::from_errno(errno));
    }
    if (auto st = read_on(fd_.get(), buf_.get(), std::nullopt, checked_, crc_); !st) return st;
    if (checked_ != length || crc_ != crc) return io_fail(reads_back_different());
    return {};
}

}  // namespace vm::catalog
