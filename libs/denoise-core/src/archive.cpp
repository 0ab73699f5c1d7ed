/*
 * Finds one file in a ZIP archive by working backwards: the end record at the tail leads to the
 * directory, the directory entry to the local header, and that to the data. Sizes and offsets come
 * from the archive itself, so extract checks them against caps or the file length before
 * allocating from them. The data is then copied or inflated in memory, compared with the
 * directory's length and CRC-32, and only after that written to disk. Failures travel up as
 * ArchiveError values, and the first one ends the run.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <denoise_core/archive.hpp>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace vm::denoise_core {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kEntrySignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
// Sizes of the fixed parts only; names, extra fields and comments follow them with lengths of
// their own.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
// A mask for bit 0 of the entry's flags, not a value to compare the whole field with.
constexpr std::uint16_t kEncrypted = 1;
// ZIP64 archives put all ones in a field whose real value is kept elsewhere, so these must not be
// taken as sizes, offsets or counts.
constexpr std::uint32_t kAllOnes32 = 0xFFFFFFFF;
constexpr std::uint16_t kAllOnes16 = 0xFFFF;

vm::unexpected<ArchiveError> format(std::string message) {
    return vm::unexpected(ArchiveError::format(std::move(message)));
}

vm::unexpected<ArchiveError> io_error(int error) {
    return vm::unexpected(ArchiveError::io(std::generic_category().message(error)));
}

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened before the shift, since a byte of 0x80 or more moved up by 24 does not fit
// an int. Reading by bytes also works at unaligned addresses: 50 4B 05 06 gives 0x06054B50.
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Owns the descriptor, so every early return in extract closes it; a negative value means there is
// nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads exactly out.size() bytes at `offset`; a short file is an I/O error.
vm::expected<void, ArchiveError> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes than asked for, hence the loop. It takes its own offset, so
        // the position lseek left at the end of the file does not matter.
        const ssize_t n =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(errno);
        }
        if (n == 0) return vm::unexpected(ArchiveError::io("the file ends early"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Turns a failed allocation into an error value. The size must be capped by the caller first, as
// extract does with kMaxEntry.
vm::expected<Bytes, ArchiveError> buffer(std::uint64_t size) {
    try {
        return Bytes(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return format("not enough memory for the model archive");
    }
}

// The directory's account of a file. The sizes, CRC and method are used from here, not from the
// local header.
struct Entry {
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint32_t local_offset = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

// Accepts the name in any folder: "a/net.bin" matches "net.bin", but "my-net.bin" does not because
// no slash precedes the match. The strict size comparison keeps the index of that slash from
// wrapping below zero.
bool name_matches(std::string_view entry, std::string_view wanted) {
    return entry == wanted || (entry.size() > wanted.size() && entry.ends_with(wanted) &&
                               entry[entry.size() - wanted.size() - 1] == '/');
}

// Walks the directory in order and returns the first match, so an earlier file wins over a later
// one of the same name.
vm::expected<Entry, ArchiveError> find_entry(std::span<const std::uint8_t> dir, std::uint16_t count,
                                             std::string_view name) {
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        // `at` never exceeds dir.size(), so this unsigned subtraction cannot wrap; the clamp at
        // the end of the loop keeps it so.
        if (dir.size() - at < 4 || u32(dir.data() + at) != kEntrySignature)
            return format("the list of files is damaged");
        if (dir.size() - at < kEntrySize) return format("the list of files is cut short");
        const std::uint8_t* e = dir.data() + at;
        const std::size_t name_len = u16(e + 28), extra = u16(e + 30), comment = u16(e + 32);
        if (dir.size() - at - kEntrySize < name_len) return format("a file name is cut short");
        const std::string_view entry_name(reinterpret_cast<const char*>(e + kEntrySize), name_len);
        if (name_matches(entry_name, name)) {
            return Entry{u32(e + 20), u32(e + 24), u32(e + 42), u32(e + 16), u16(e + 10), u16(e + 8)};
        }
        at += kEntrySize + name_len + extra + comment;
        // A step past the end is cut back to the end. If more entries are due, the next pass
        // reports damage; otherwise the search ends as Missing.
        if (at > dir.size()) at = dir.size();
    }
    return vm::unexpected(ArchiveError::missing(std::string(name)));
}

// The output buffer has exactly the declared size, so a stream cannot expand beyond it. A stream
// that ends sooner still succeeds here, because `produced` is passed; the shortened result then
// fails the length check in extract.
vm::expected<Bytes, ArchiveError> inflate(const Bytes& compressed, std::uint64_t expected) {
    auto out = buffer(expected);
    if (!out) return out;
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!d) return format("not enough memory for the model archive");
    std::size_t produced = 0;
    switch (libdeflate_deflate_decompress(d.get(), compressed.data(), compressed.size(), out->data(),
                                          out->size(), &produced)) {
        case LIBDEFLATE_SUCCESS:
            break;
        // More data than the directory declares.
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return format("the file in the archive is damaged");
        default:
            return format("invalid deflate stream");
    }
    out->resize(produced);
    return out;
}

vm::expected<void, ArchiveError> write_through_part(const std::filesystem::path& destination,
                                                    const Bytes& data) {
    // "net.bin" is written as "net.part" in the same folder, so the final rename stays on one file
    // system.
    std::filesystem::path part = destination;
    part.replace_extension("part");
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return io_error(errno);
    // The error number is passed in because unlink may overwrite errno. The descriptor must
    // already be closed when this is called.
    auto fail = [&](int error) {
        ::unlink(part.c_str());
        return io_error(error);
    };
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return fail(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that was held back, so it is checked before the file gets its
    // final name.
    if (::close(fd) != 0) return fail(errno);
    // rename replaces an existing destination in one step: a reader sees either the old file or
    // the whole new one.
    if (::rename(part.c_str(), destination.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace

std::string ArchiveError::text() const {
    switch (kind_) {
        case Kind::Io:
            return fmt::format("the archive could not be read: {}", message_);
        case Kind::Format:
            return fmt::format("not a usable archive: {}", message_);
        case Kind::Missing:
            return fmt::format("the archive has no file called `{}`", message_);
    }
    return message_;
}

namespace archive {

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    // 0 is the start value of a fresh checksum, so empty input gives 0.
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

vm::expected<std::uint64_t, ArchiveError> extract(const std::filesystem::path& archive, std::string_view name,
                                                  const std::filesystem::path& destination,
                                                  std::uint64_t limit) {
    Fd file{::open(archive.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return io_error(errno);
    const off_t end = ::lseek(file.fd, 0, SEEK_END);
    if (end < 0) return io_error(errno);
    const auto size = static_cast<std::uint64_t>(end);
    // The end record sits at the very end, followed only by a comment of up to 65,535 bytes: 22 +
    // 65,535 = 65,557. A smaller file is read whole.
    Bytes window(static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndWindow)));
    if (auto r = read_at(file.fd, size - window.size(), window); !r) return vm::unexpected(r.error());
    if (window.size() < kEndSize) return format("this is not a zip file");
    std::optional<std::size_t> record;
    // Searches backwards so that the last signature wins. The index is lowered before the body
    // runs, so it starts at size - 22, where a whole record still fits, and stops after 0 without
    // wrapping.
    for (std::size_t at = window.size() - kEndSize + 1; at-- > 0;) {
        if (u32(window.data() + at) == kEndSignature) {
            record = at;
            break;
        }
    }
    if (!record) return format("this is not a zip file");
    const std::uint8_t* r = window.data() + *record;
    const std::uint16_t count = u16(r + 10);
    const std::uint32_t dir_size = u32(r + 12), dir_offset = u32(r + 16);
    // Tested before the bounds check, which would otherwise report these markers as a misplaced
    // directory.
    if (count == kAllOnes16 || dir_size == kAllOnes32 || dir_offset == kAllOnes32) {
        return format("zip64 archives are not supported");
    }
    // The sum is made in 64 bits: in 32 bits, 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
    if (dir_size > kMaxDirectory || std::uint64_t{dir_offset} + dir_size > size) {
        return format("the list of files is not where it says");
    }
    Bytes dir(dir_size);
    if (auto read = read_at(file.fd, dir_offset, dir); !read) return vm::unexpected(read.error());
    auto entry = find_entry(dir, count, name);
    if (!entry) return vm::unexpected(entry.error());
    if (entry->flags & kEncrypted) return format("encrypted files are not supported");
    if (entry->compressed == kAllOnes32 || entry->uncompressed == kAllOnes32) {
        return format("zip64 files are not supported");
    }
    if (entry->compressed > limit || entry->uncompressed > limit) {
        return format("the file in the archive is larger than allowed");
    }
    std::uint8_t local[kLocalSize];
    if (auto read = read_at(file.fd, entry->local_offset, local); !read) return vm::unexpected(read.error());
    if (u32(local) != kLocalSignature) return format("the file's header is not where it says");
    // The name and extra lengths are read from the local header, since its extra field may differ
    // in length from the directory's. A header at 0 with a 10-byte name and no extra field puts
    // the data at 40.
    const std::uint64_t data_offset =
        std::uint64_t{entry->local_offset} + kLocalSize + u16(local + 26) + u16(local + 28);
    // Holds whatever limit the caller chose, and must come before the buffers are allocated.
    if (entry->compressed > kMaxEntry) return format("the compressed model is too large");
    if (entry->uncompressed > kMaxEntry) return format("the extracted model is too large");
    auto compressed = buffer(entry->compressed);
    if (!compressed) return vm::unexpected(compressed.error());
    if (auto read = read_at(file.fd, data_offset, *compressed); !read) return vm::unexpected(read.error());
    Bytes data;
    if (entry->method == kStored) {
        data = std::move(*compressed);
    } else if (entry->method == kDeflated) {
        auto inflated = inflate(*compressed, entry->uncompressed);
        if (!inflated) return vm::unexpected(inflated.error());
        data = std::move(*inflated);
    } else {
        return format(fmt::format("compression method {} is not supported", entry->method));
    }
    // Covers both methods, including a stored file whose two declared sizes differ. It runs before
    // anything is written, so damaged data leaves the destination as it was.
    if (data.size() != entry->uncompressed || crc32(data) != entry->crc) {
        return format("the file in the archive is damaged");
    }
    if (auto written = write_through_part(destination, data); !written)
        return vm::unexpected(written.error());
    return data.size();
}

}  // namespace archive

}  // namespace vm::denoise_core
