/*
 * Reads the protobuf wire format from a seekable source, one field at a time. Walker::next returns
 * a number directly, but for a length-delimited field it gives just the byte range and leaves the
 * source at the start of the payload, so the caller chooses whether to seek past it, read it or
 * walk into it with the field's end as the new limit. MemorySource serves bytes held in memory,
 * and FileSource buffers a descriptor that it owns. Malformed data becomes a NotOnnx error and a
 * failed system call an Io error.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <base/regular_file.hpp>
#include <base/utf8.hpp>
#include <cerrno>
#include <cstring>
#include <faces/walker.hpp>
#include <limits>
#include <system_error>
#include <utility>

namespace vm::faces::onnx {

namespace {

constexpr std::uint64_t kMaxKey = std::uint64_t{1} << 35;
constexpr int kVarintBytes = 10;
constexpr std::uint8_t kContinue = 0x80;
constexpr std::uint8_t kPayloadBits = 0x7f;
constexpr int kGroupBits = 7;

std::string os_text(int err) {
    return std::system_category().message(err);
}

}  // namespace

std::string ProbeError::message() const {
    return (kind == Kind::NotOnnx ? "not an ONNX model: " : "could not read the model: ") + text;
}

vm::unexpected<ProbeError> not_onnx(std::string sentence) {
    return vm::unexpected(ProbeError{ProbeError::Kind::NotOnnx, std::move(sentence)});
}

vm::unexpected<ProbeError> io_error(std::string description) {
    return vm::unexpected(ProbeError{ProbeError::Kind::Io, std::move(description)});
}

Result<void> MemorySource::seek(std::uint64_t position) {
    pos_ = position;
    return {};
}

Result<std::size_t> MemorySource::read(std::span<std::uint8_t> out) {
    // seek accepts a position past the end, so this test is what gives 0 bytes there and keeps the
    // subtraction below from wrapping.
    if (pos_ >= bytes_.size()) return std::size_t{0};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - pos_));
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

FileSource::FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

// Takes over the descriptor and leaves -1 behind, so that only one of the two objects closes it.
// Just the filled part of the buffer is copied.
FileSource::FileSource(FileSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      pos_(other.pos_),
      buf_start_(other.buf_start_),
      buf_len_(other.buf_len_) {
    std::memcpy(buf_, other.buf_, buf_len_);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

Result<FileSource> FileSource::open(const std::string& path) {
    // A FIFO or a device would block or never end: only a regular file is read.
    auto file = base::open_regular(path.c_str());
    if (!file) return io_error(file.error().text());
    // Once released, the descriptor has no owner until FileSource takes it, so the failure path
    // has to close it by hand.
    const int fd = file->fd.release();
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return io_error(os_text(err));
    }
    return FileSource(fd, static_cast<std::uint64_t>(end));
}

Result<void> FileSource::seek(std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
        return io_error(os_text(errno == 0 ? EINVAL : errno));
    }
    pos_ = position;
    // An empty buffer matches no position, so the next read refills from the new one.
    buf_len_ = 0;
    return {};
}

// Each pass either copies what the buffer holds at pos_ or refills it from there. A short system
// read leads to another pass, so a result smaller than `out` means that the data ended.
Result<std::size_t> FileSource::read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (pos_ >= buf_start_ && pos_ < buf_start_ + buf_len_) {
            const std::size_t at = static_cast<std::size_t>(pos_ - buf_start_);
            const std::size_t n = std::min(buf_len_ - at, out.size() - done);
            std::memcpy(out.data() + done, buf_ + at, n);
            done += n;
            pos_ += n;
            continue;
        }
        if (pos_ >= size_) break;
        // The refill sets the offset itself and does not rely on where the descriptor was left.
        if (::lseek(fd_, static_cast<off_t>(pos_), SEEK_SET) < 0) return io_error(os_text(errno));
        ssize_t got;
        do {
            got = ::read(fd_, buf_, kBufferBytes);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return io_error(os_text(errno));
        if (got == 0) break;
        buf_start_ = pos_;
        buf_len_ = static_cast<std::size_t>(got);
    }
    return done;
}

// Each byte carries seven bits, lowest group first, and its top bit says that another follows: AC
// 02 gives 44 + (2 << 7) = 300.
Result<std::uint64_t> Walker::varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < kVarintBytes; ++i) {
        std::uint8_t byte = 0;
        auto got = source_.read({&byte, 1});
        if (!got) return vm::unexpected(got.error());
        if (*got == 0) return not_onnx("file ends inside a field");
        // Nine bytes carry 63 bits, so the tenth can add only bit 63 and must be 0 or 1.
        if (i == kVarintBytes - 1 && byte > 1) return not_onnx("number overflows 64 bits");
        value |= static_cast<std::uint64_t>(byte & kPayloadBits) << (kGroupBits * i);
        if ((byte & kContinue) == 0) return value;
    }
    return value;  // unreachable: a tenth byte above 1 has been refused
}

// Builds the number from little-endian bytes, whatever the host's byte order. `bytes` may be at
// most 8, the size of `raw`.
Result<std::uint64_t> Walker::fixed(std::size_t bytes, std::uint64_t end) {
    const std::uint64_t pos = source_.position();
    // Tested before adding, since a wrapped sum could pass the two limits below.
    if (pos > std::numeric_limits<std::uint64_t>::max() - bytes) return not_onnx("offset overflow");
    if (pos + bytes > end || pos + bytes > source_.size()) return not_onnx("field runs past its message");
    std::uint8_t raw[sizeof(std::uint64_t)] = {};
    auto got = source_.read({raw, bytes});
    if (!got) return vm::unexpected(got.error());
    if (*got != bytes) return not_onnx("file ends inside a field");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(raw[i]) << (8 * i);
    return value;
}

// An empty optional means that the message ended at `end`, which is not an error.
Result<std::optional<Field>> Walker::next(std::uint64_t end) {
    if (source_.position() >= end) return std::optional<Field>{};
    // The count is not reset here, so nested messages walked with the same Walker share one limit.
    if (++fields_ > kMaxFields) return not_onnx("too many fields");
    auto key = varint();
    if (!key) return vm::unexpected(key.error());
    if (*key >= kMaxKey) return not_onnx("field number too large");
    // The low three bits are the wire type and the rest is the number: key 0x0A is field 1 of type
    // 2, a length-delimited one.
    const std::uint64_t number = *key >> 3;
    if (number == 0 || number > kMaxFieldNumber) return not_onnx("invalid field number");
    Field f;
    f.number = static_cast<std::uint32_t>(number);
    switch (*key & 7) {
        case 0: {
            f.wire = Wire::Varint;
            auto v = varint();
            if (!v) return vm::unexpected(v.error());
            f.value = *v;
            break;
        }
        case 1: {
            f.wire = Wire::Fixed64;
            auto v = fixed(8, end);
            if (!v) return vm::unexpected(v.error());
            f.value = *v;
            break;
        }
        case 5: {
            f.wire = Wire::Fixed32;
            auto v = fixed(4, end);
            if (!v) return vm::unexpected(v.error());
            f.value = *v;
            break;
        }
        case 2: {
            f.wire = Wire::Len;
            auto len = varint();
            if (!len) return vm::unexpected(len.error());
            const std::uint64_t pos = source_.position();
            if (pos > std::numeric_limits<std::uint64_t>::max() - *len) return not_onnx("offset overflow");
            f.start = pos;
            f.end = pos + *len;
            // The payload must fit both the enclosing message and the source; its bytes are not
            // read here.
            if (f.end > end || f.end > source_.size()) return not_onnx("field runs past its message");
            break;
        }
        default:
            return not_onnx("unsupported field type");
    }
    // varint knows nothing of `end`, so a key or value that crossed the message's limit is caught
    // here.
    if (source_.position() > end) return not_onnx("field runs past its message");
    return std::optional<Field>{f};
}

// Reads from the source's current position and uses the range only for its length, so the source
// must already stand at `start`, as it does right after next returns the field. A reversed range
// counts as empty.
Result<std::string> Walker::string(std::uint64_t start, std::uint64_t end) {
    const std::uint64_t len = end > start ? end - start : 0;
    if (len > kMaxText) return not_onnx("a string exceeds 4096 bytes");
    std::string text(static_cast<std::size_t>(len), '\0');
    auto got = source_.read({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    if (!got) return vm::unexpected(got.error());
    // For a range that next returned, the size has already been checked, so missing bytes count as
    // a read failure and not as a malformed model.
    if (*got != text.size()) return io_error(os_text(EIO));
    if (!base::is_utf8(text)) return not_onnx("a string is not UTF-8");
    return text;
}

}  // namespace vm::faces::onnx
