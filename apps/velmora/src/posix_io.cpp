/*
 * Writes whole buffers to a descriptor and turns errno values into message text.
 */
#include "posix_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vm::app {

bool write_all(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write drops only what was taken: 3 of 10 bytes leaves 7.
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string system_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

}  // namespace vm::app
