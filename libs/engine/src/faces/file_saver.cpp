/*
 * Replaces files whole or appends to them, and runs such writes one at a time on a thread kept
 * from write to write. `start` puts a write in `next_`, `run` takes it and leaves its result in
 * `outcome_`, and `finish` collects that and ends the busy state. The mutex guards these fields
 * but is not held during a write on the thread, and one condition variable wakes both sides.
 */
#include "faces/file_saver.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <base/fault.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <catalog/safe_file.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace vm::engine::faces {

namespace {

constexpr std::string_view kThreadName = "velmora-faces-save";

// Appends the bytes with one write; a short write leaves a torn tail.
FileWritten append_once(const std::filesystem::path& path, std::string_view bytes) {
    FileWritten out;
    const auto failed = [&](int err) {
        out.error = fmt::format("could not write {}: {}", path.string(), std::strerror(err));
        return out;
    };
    // Without O_CREAT a missing file is an error, not a new file that starts with bytes meant to
    // follow others.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // Saved before `close`, which may set errno itself.
    const int write_err = errno;
    const bool closed = ::close(fd) == 0;
    if (n != static_cast<ssize_t>(bytes.size())) {
        // Set before `failed` copies `out`. If 100 of 260 bytes were written, the file is torn and
        // the error reads as a full disk; with -1 nothing was added.
        out.torn = n > 0;
        return failed(n < 0 ? write_err : ENOSPC);
    }
    if (!closed) return failed(errno);
    out.ok = true;
    return out;
}

// `write_now`, with a fault (an exception while the bytes are made or written) as the write's error.
FileWritten write_guarded(FileWrite write) {
    // Copied first, because `write` is moved away before an error message may need its path.
    const std::filesystem::path path = write.path;
    auto written = base::catch_fault([&] { return write_now(std::move(write)); });
    if (written) return std::move(*written);
    FileWritten out;
    out.error = fmt::format("could not write {}: {}", path.string(), written.error());
    return out;
}

}  // namespace

FileWritten write_now(FileWrite write) {
    if (auto held = catalog::check_hold(write.hold); !held) {
        FileWritten out;
        out.error = fmt::format("could not write {}: {}", write.path.string(), held.error().message);
        return out;
    }
    // Comes after the hold check, so no bytes are made for a write that is refused.
    if (write.fill) write.fill(write.bytes);
    if (!write.whole) return append_once(write.path, write.bytes);
    FileWritten out;
    if (auto wrote = catalog::safe_file::write_atomic(write.path, write.bytes); !wrote)
        out.error = fmt::format("could not write {}: {}", write.path.string(), wrote.error().message);
    else
        out.ok = true;
    return out;
}

FileSaver::~FileSaver() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool FileSaver::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

bool FileSaver::ready() const {
    std::lock_guard lock(mutex_);
    return busy_ && outcome_.has_value();
}

void FileSaver::start(FileWrite write) {
    if (!thread_.joinable()) {
        try {
            thread_ = base::spawn_guarded(kThreadName, [this] { run(); });
        } catch (const std::system_error&) {
            // Without a thread of its own the write is made here.
            FileWritten written = write_guarded(std::move(write));
            std::lock_guard lock(mutex_);
            // Left as an ended write, so `ready` and `finish` work the same whichever thread made
            // it. The next `start` tries for a thread again.
            outcome_ = std::move(written);
            busy_ = true;
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        next_ = std::move(write);
        outcome_.reset();
        busy_ = true;
    }
    changed_.notify_all();
}

std::optional<FileWritten> FileSaver::finish() {
    std::unique_lock lock(mutex_);
    if (!busy_) return std::nullopt;
    changed_.wait(lock, [this] { return outcome_.has_value(); });
    busy_ = false;
    return std::exchange(outcome_, std::nullopt);
}

void FileSaver::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return next_.has_value() || stopping_; });
        // Only stopping wakes the thread with nothing to write, so a write handed over just before
        // the destructor is still made.
        if (!next_) return;
        FileWrite write = std::move(*next_);
        next_.reset();
        // Released for the write, so that `busy` and `ready` answer without waiting for the disk.
        lock.unlock();
        FileWritten written = write_guarded(std::move(write));
        lock.lock();
        outcome_ = std::move(written);
        changed_.notify_all();
    }
}

}  // namespace vm::engine::faces
