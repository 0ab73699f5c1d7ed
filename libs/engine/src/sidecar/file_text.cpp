#include "file_text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vm::engine::sidecar {

catalog::IoResult<std::string> read_whole(const std::string& path, std::uint64_t max) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return catalog::io_fail(catalog::IoError::from_errno(errno));
    struct Closer {
        int fd;
        ~Closer() { (void)::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return catalog::io_fail(catalog::IoError::from_errno(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max)
        return catalog::io_fail(catalog::IoError::make(catalog::IoErrorKind::InvalidInput,
                                                       fmt::format("{} is larger than {} bytes", path, max)));
    std::string out(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return catalog::io_fail(catalog::IoError::from_errno(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

}  // namespace vm::engine::sidecar
