/*
 * Reads regular files into memory under a size limit, or only their first bytes. Both readers open
 * through open_for_read, then loop over short and interrupted reads until the end of the file or a
 * full buffer. The size taken at opening is only a first estimate, since the file may change while
 * it is read.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <base/read_capped.hpp>
#include <base/regular_file.hpp>
#include <cerrno>
#include <cstring>

namespace vm::base {

namespace {

using Kind = ReadFailure::Kind;

expected<RegularFile, ReadFailure> open_for_read(const std::filesystem::path& path) {
    auto file = open_regular(path.c_str());
    if (file) return std::move(*file);
    const OpenFailure& failure = file.error();
    // A wrong file type has no system error, so it carries 0 and whether it was a folder.
    if (failure.not_regular()) return unexpected(ReadFailure{Kind::NotRegular, 0, failure.folder});
    return unexpected(ReadFailure{Kind::Open, failure.error_number});
}

template <class Bytes>
expected<Bytes, ReadFailure> read_into(const std::filesystem::path& path, std::uint64_t cap,
                                       FreshArray fresh) {
    auto file = open_for_read(path);
    if (!file) return unexpected(file.error());
    if (file->size > cap) return unexpected(ReadFailure{Kind::TooLarge, 0, false, cap, file->size});
    // One byte more than the size, so that a file that grew shows at once.
    const std::size_t first = static_cast<std::size_t>(file->size) + 1;
    Bytes out;
    out.reserve(first);
    // Called between reserve and resize, so that the caller sees the storage before resize writes
    // its zeros there. Later growth may move the bytes to an array `fresh` is not told of.
    if (fresh) fresh(out.data(), first);
    out.resize(first);
    std::size_t got = 0;
    for (;;) {
        // A full buffer means the file grew. It doubles up to cap + 1, the one extra byte proving
        // an excess: with cap 10 and size 4 the buffer goes 5, 10, 11, and an 11th byte gives
        // Grew.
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
    // Drops the unused tail; a file that shrank simply yields fewer bytes.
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
    return read_into<std::string>(path, cap, nullptr);
}

expected<std::vector<std::uint8_t>, ReadFailure> read_capped_bytes(const std::filesystem::path& path,
                                                                   std::uint64_t cap, FreshArray fresh) {
    return read_into<std::vector<std::uint8_t>>(path, cap, fresh);
}

expected<FileHead, ReadFailure> read_head(const std::filesystem::path& path, std::size_t count) {
    auto file = open_for_read(path);
    if (!file) return unexpected(file.error());
    FileHead head;
    head.size = file->size;
    // Bounded by the file's size, so a large `count` allocates no more than the file holds.
    // `head.size` stays the size at opening even if fewer bytes arrive.
    head.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, file->size)));
    std::size_t got = 0;
    while (got < head.bytes.size()) {
        const ssize_t n = ::read(file->fd.get(), head.bytes.data() + got, head.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(ReadFailure{Kind::System, errno});
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.bytes.resize(got);
    return head;
}

}  // namespace vm::base
