/*
 * Copies a regular file through a fixed-size buffer, reporting the size of each piece once all of
 * it is written. A failure returns the error's text and leaves the partly written target for the
 * caller to remove.
 */
#include <fcntl.h>
#include <unistd.h>

#include <base/regular_file.hpp>
#include <cerrno>
#include <cstring>
#include <models/counted_copy.hpp>
#include <utility>
#include <vector>

namespace vm::models {

namespace {

constexpr mode_t kNewFileMode = 0666;  // before the process mask

// Reads `errno`, so it has to run before any other call that could change it.
std::string system_error() {
    return std::string(std::strerror(errno));
}

// Closes the copy's descriptor when it goes.
struct Fd {
    int fd;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

base::expected<void, std::string> copy_counted(const std::filesystem::path& from,
                                               const std::filesystem::path& to,
                                               const std::function<void(std::uint64_t)>& on_piece) {
    const auto in = base::open_regular(from.c_str());
    if (!in) return base::unexpected(in.error().text());
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode));
    if (out.fd < 0) return base::unexpected(system_error());
    std::vector<char> buffer(kCopyPiece);
    for (;;) {
        const ssize_t got = ::read(in->fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return base::unexpected(system_error());
        if (got == 0) break;
        // A write may take fewer bytes than offered: with 100 read and 60 written, the next turn
        // offers the remaining 40 from offset 60.
        for (ssize_t written = 0; written < got;) {
            const ssize_t n =
                ::write(out.fd, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return base::unexpected(system_error());
            written += n;
        }
        if (on_piece) on_piece(static_cast<std::uint64_t>(got));
    }
    // Closed by hand because close can report a late write error, which the destructor would drop.
    // The exchange leaves -1 behind, so the destructor does not close the descriptor again.
    if (::close(std::exchange(out.fd, -1)) != 0) return base::unexpected(system_error());
    return {};
}

}  // namespace vm::models
