// Whole-file reads with a size limit checked before the buffer is allocated.
#include "whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vm::engine::lightroom_catalog {

base::expected<std::vector<std::uint8_t>, WholeFileFailure> read_whole(const std::filesystem::path& path,
                                                                       std::uint64_t limit) {
    using Kind = WholeFileFailure::Kind;
    auto fail = [](Kind kind) {
        const bool system = kind == Kind::Open || kind == Kind::System;
        const int e = system ? errno : 0;
        return base::unexpected(WholeFileFailure{kind, e, system ? std::strerror(e) : ""});
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Kind::Open);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Kind::System);
    if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(Kind::TooLarge);
    // One byte more than the size, so a file that grew shows at once.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (got > limit) return fail(Kind::Grew);
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, out.size() * 2)));
        }
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Kind::System);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return fail(Kind::Grew);
    out.resize(got);
    return out;
}

}  // namespace vm::engine::lightroom_catalog
