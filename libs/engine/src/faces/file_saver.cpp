#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <engine/denoise/config.hpp>
#include <engine/faces/file_saver.hpp>

namespace vm::engine::faces {

namespace {

// Appends the bytes with one write; a short write leaves a torn tail.
FileWritten append_once(const std::filesystem::path& path, std::string_view bytes) {
    FileWritten out;
    const auto failed = [&](int err) {
        out.error = fmt::format("could not write {}: {}", path.string(), std::strerror(err));
        return out;
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    const int write_err = errno;
    const bool closed = ::close(fd) == 0;
    if (n != static_cast<ssize_t>(bytes.size())) {
        out.torn = n > 0;
        return failed(n < 0 ? write_err : ENOSPC);
    }
    if (!closed) return failed(errno);
    out.ok = true;
    return out;
}

}  // namespace

FileWritten write_now(FileWrite write) {
    if (write.fill) write.fill(write.bytes);
    if (!write.whole) return append_once(write.path, write.bytes);
    FileWritten out;
    if (auto wrote = config::write_atomic(write.path, write.bytes); !wrote)
        out.error = std::move(wrote.error());
    else
        out.ok = true;
    return out;
}

bool FileSaver::ready() const {
    return running_.valid() && running_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void FileSaver::start(FileWrite write) {
    running_ =
        std::async(std::launch::async, [w = std::move(write)]() mutable { return write_now(std::move(w)); });
}

std::optional<FileWritten> FileSaver::finish() {
    if (!running_.valid()) return std::nullopt;
    return running_.get();
}

}  // namespace vm::engine::faces
