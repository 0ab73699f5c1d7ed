#include "file_text.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <base/regular_file.hpp>
#include <cerrno>

namespace vm::engine::sidecar {

catalog::IoResult<std::string> read_whole(const std::string& path, std::uint64_t max) {
    auto file = base::open_regular(path.c_str());
    if (!file && file.error().folder) return catalog::io_fail(catalog::IoError::from_errno(EISDIR));
    if (!file) {
        if (file.error().not_regular())
            return catalog::io_fail(catalog::IoError::make(catalog::IoErrorKind::InvalidInput,
                                                           base::open_failure_text(path, file.error())));
        return catalog::io_fail(catalog::IoError::from_errno(file.error().error_number));
    }
    const int fd = file->fd.get();
    const std::uint64_t size = file->size;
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
