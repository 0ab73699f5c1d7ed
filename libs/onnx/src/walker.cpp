/*
 * Decodes protobuf's wire format field by field, refusing input that breaks a limit or runs past
 * its message. For a number, next also reads the value; for a length-delimited field it gives only
 * the payload's range and leaves the source at the payload's first byte. The caller must read or
 * skip that payload before asking for another field, since every read here moves the same source
 * position.
 */
#include <base/utf8.hpp>
#include <cerrno>
#include <limits>
#include <onnx/walker.hpp>
#include <system_error>

namespace vm::onnx {

namespace {

// A key is a field number of up to 32 bits above 3 wire type bits, so a valid one is below 2^35.
constexpr std::uint64_t kMaxKey = std::uint64_t{1} << 35;
constexpr int kVarintBytes = 10;
constexpr std::uint8_t kContinue = 0x80;
constexpr std::uint8_t kPayloadBits = 0x7f;
constexpr int kGroupBits = 7;
constexpr int kMebibyteBits = 20;

}  // namespace

Result<void> Walker::check_size() const {
    if (source_.size() > limits_.max_model_bytes) {
        return not_onnx("the model exceeds " + std::to_string(limits_.max_model_bytes >> kMebibyteBits) +
                        " MiB");
    }
    return {};
}

Result<std::uint64_t> Walker::varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < kVarintBytes; ++i) {
        std::uint8_t byte = 0;
        auto got = source_.read({&byte, 1});
        if (!got) return vm::unexpected(got.error());
        if (*got == 0) return not_onnx("file ends inside a field");
        // Nine bytes carry 63 bits, so the tenth may add only bit 63. This also refuses a tenth
        // byte that asks for an eleventh.
        if (i == kVarintBytes - 1 && byte > 1) return not_onnx("number overflows 64 bits");
        // The lowest group comes first: AC 02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
        value |= static_cast<std::uint64_t>(byte & kPayloadBits) << (kGroupBits * i);
        if ((byte & kContinue) == 0) return value;
    }
    return value;  // unreachable: a tenth byte above 1 has been refused
}

// Reads a little-endian number of at most 8 bytes, the size of raw.
Result<std::uint64_t> Walker::fixed(std::size_t bytes, std::uint64_t end) {
    const std::uint64_t pos = source_.position();
    // Tested before the sums below, which could otherwise wrap round and pass as small offsets.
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

Result<std::optional<Field>> Walker::next(std::uint64_t end, MessageCount& message) {
    if (source_.position() >= end) return std::optional<Field>{};
    // This count belongs to one message and is kept by the caller, while fields_ goes on counting
    // across messages.
    ++message.fields;
    if (limits_.max_message_fields && message.fields > *limits_.max_message_fields) {
        return not_onnx("too many fields in a message");
    }
    return next(end);
}

Result<std::optional<Field>> Walker::next(std::uint64_t end) {
    // The end of the message is an empty optional, not an error.
    if (source_.position() >= end) return std::optional<Field>{};
    if (++fields_ > limits_.max_model_fields.value_or(std::numeric_limits<std::uint64_t>::max())) {
        return not_onnx("too many fields");
    }
    auto key = varint();
    if (!key) return vm::unexpected(key.error());
    if (*key >= kMaxKey) return not_onnx("field number too large");
    const std::uint64_t number = *key >> 3;
    if (number == 0 || number > limits_.max_field_number) return not_onnx("invalid field number");
    Field f;
    f.number = static_cast<std::uint32_t>(number);
    // The low three bits choose the layout: key 0x0A is field 1 with wire type 2, a
    // length-delimited one.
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
            // The raw 32 bits, zero-extended; a float is not converted here.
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
            if (f.end > end || f.end > source_.size()) return not_onnx("field runs past its message");
            break;
        }
        default:
            return not_onnx("unsupported field type");
    }
    // varint does not know where the message ends, so a key or number that crosses the end is
    // caught only here.
    if (source_.position() > end) return not_onnx("field runs past its message");
    return std::optional<Field>{f};
}

Result<std::string> Walker::string(std::uint64_t start, std::uint64_t end) {
    // The range gives only the length: reading starts at the source's current position, which must
    // already be start. A reversed range counts as empty.
    const std::uint64_t len = end > start ? end - start : 0;
    // Checked before the allocation, so the limit bounds memory as well.
    if (len > limits_.max_text_bytes) {
        return not_onnx("a string exceeds " + std::to_string(limits_.max_text_bytes) + " bytes");
    }
    std::string text(static_cast<std::size_t>(len), '\0');
    auto got = source_.read({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
    if (!got) return vm::unexpected(got.error());
    // For a range that next has held against the source's size, a short count means the source
    // failed to deliver, hence an I/O error.
    if (*got != text.size()) return io_error(std::system_category().message(EIO));
    if (!base::is_utf8(text)) return not_onnx("a string is not UTF-8");
    return text;
}

}  // namespace vm::onnx
