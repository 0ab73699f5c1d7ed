// Whole-file reads with a size limit checked before the buffer is allocated.
#include "whole_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <base/regular_file.hpp>
#include <cerrno>
#include <cstring>

namespace vm::engine::lightroom_catalog {

base::expected<std::vector<std::uint8_t>, WholeFileFailure> read_whole(const std::filesystem::path& path,
                                                                       std::uint64_t limit) {
    using Kind = WholeFileFailure::Kind;
    auto fail = [](Kind kind, int e) {
        const bool system = kind == Kind::Open || kind == Kind::System;
        return base::unexpected(WholeFileFailure{kind, e, system ? std::strerror(e) : ""});
    };
    auto file = base::open_regular(path.c_str());
    if (!file) {
        if (file.error().folder) return fail(Kind::System, EISDIR);  // as reading it would answer
        if (file.error().not_regular()) return fail(Kind::NotRegular, 0);
        return fail(Kind::Open, file.error().error_number);
    }
    const int fd = file->fd.get();
    if (file->size > limit) return fail(Kind::TooLarge, 0);
    // One byte more than the size, so a file that grew shows at once.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(file->size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (got > limit) return fail(Kind::Grew, 0);
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1, out.size() * 2)));
        }
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Kind::System, errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return fail(Kind::Grew, 0);
    out.resize(got);
    return out;
}

}  // namespace vm::engine::lightroom_catalog
