#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <base/read_capped.hpp>
#include <base/regular_file.hpp>
#include <cerrno>
#include <cstring>

namespace vm::base {

namespace {

template <class Bytes>
expected<Bytes, ReadFailure> read_into(const std::filesystem::path& path, std::uint64_t cap) {
    using Kind = ReadFailure::Kind;
    auto file = open_regular(path.c_str());
    if (!file) {
        const OpenFailure& failure = file.error();
        if (failure.not_regular()) return unexpected(ReadFailure{Kind::NotRegular, 0, failure.folder});
        return unexpected(ReadFailure{Kind::Open, failure.error_number});
    }
    if (file->size > cap) return unexpected(ReadFailure{Kind::TooLarge, 0, false, cap, file->size});
    // One byte more than the size, so that a file that grew shows at once.
    Bytes out(static_cast<std::size_t>(file->size) + 1, {});
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (got > cap) return unexpected(ReadFailure{Kind::Grew, 0, false, cap, got});
            out.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(cap + 1, std::uint64_t{out.size()} * 2)));
        }
        const ssize_t n = ::read(file->fd.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(ReadFailure{Kind::System, errno});
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > cap) return unexpected(ReadFailure{Kind::Grew, 0, false, cap, got});
    out.resize(got);
    return out;
}

}  // namespace

std::string ReadFailure::text() const {
    switch (kind) {
        case Kind::NotRegular:
            return "not a regular file";
        case Kind::TooLarge:
        case Kind::Grew:
            return fmt::format("larger than {} bytes", cap);
        case Kind::Open:
        case Kind::System:
            break;
    }
    return std::strerror(error_number);
}

expected<std::string, ReadFailure> read_capped(const std::filesystem::path& path, std::uint64_t cap) {
    return read_into<std::string>(path, cap);
}

expected<std::vector<std::uint8_t>, ReadFailure> read_capped_bytes(const std::filesystem::path& path,
                                                                   std::uint64_t cap) {
    return read_into<std::vector<std::uint8_t>>(path, cap);
}

}  // namespace vm::base
