#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <engine/read_capped.hpp>

namespace vm::engine {

base::expected<std::string, std::string> read_capped(const std::filesystem::path& path, std::uint64_t max) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return base::unexpected(std::string(std::strerror(errno)));
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return base::unexpected(std::string(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) return base::unexpected(std::string("not a regular file"));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max) return base::unexpected(fmt::format("larger than {} bytes", max));
    std::string out(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::unexpected(std::string(std::strerror(errno)));
        }
        if (n == 0) break;  // the file shrank while being read
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

}  // namespace vm::engine
