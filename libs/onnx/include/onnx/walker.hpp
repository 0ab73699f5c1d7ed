#pragma once
// The protobuf wire walker of every ONNX reader in the tree: one field at a time over a byte source,
// within the limits its reader gives (model size, field counts, field numbers, message bounds, text
// length and encoding). It keeps nothing but a count; a payload that is not needed is passed over by moving
// the read position past it.

#include <cstddef>
#include <cstdint>
#include <onnx/error.hpp>
#include <onnx/limits.hpp>
#include <onnx/source.hpp>
#include <optional>
#include <string>

namespace vm::onnx {

enum class Wire : std::uint8_t { Varint, Fixed64, Len, Fixed32 };

// One field as Walker::next gives it. For Varint and Fixed64 `value` is the number; for Fixed32 its
// four bytes, little-endian; for Len the payload runs from `start` to `end`.
struct Field {
    std::uint32_t number = 0;
    Wire wire = Wire::Varint;
    std::uint64_t value = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool is(std::uint32_t n, Wire w) const { return number == n && wire == w; }
};

// The fields given so far of one message, kept by the reader for each message it walks.
struct MessageCount {
    std::uint64_t fields = 0;
};

class Walker {
  public:
    Walker(Source& source, const Limits& limits) : source_(source), limits_(limits) {}

    // The source's size against the model limit: "the model exceeds {n} MiB" when it is larger.
    Result<void> check_size() const;
    // The next field of the message that ends at `end`, or nothing at its end. After a field the read
    // position stands after its key and value (for a length-delimited field, at its payload's start).
    // Every field counts against the limit per model ("too many fields").
    Result<std::optional<Field>> next(std::uint64_t end);
    // As above, the field also counted in `message` against the limit per message ("too many fields in
    // a message").
    Result<std::optional<Field>> next(std::uint64_t end, MessageCount& message);
    // The payload from the read position (its start) to `end` as UTF-8 text within the text limit.
    Result<std::string> string(std::uint64_t start, std::uint64_t end);
    // A base-128 number of at most ten bytes.
    Result<std::uint64_t> varint();
    // Moves the read position to `end` (the end of a payload being passed over).
    Result<void> skip_to(std::uint64_t end) { return source_.seek(end); }
    // Moves past a field that is not used: past its payload, when it has one.
    Result<void> pass(const Field& f) { return f.wire == Wire::Len ? skip_to(f.end) : Result<void>{}; }

    std::uint64_t size() const { return source_.size(); }
    std::uint64_t position() const { return source_.position(); }
    const Limits& limits() const { return limits_; }
    Source& source() { return source_; }

  private:
    Result<std::uint64_t> fixed(std::size_t bytes, std::uint64_t end);
    Source& source_;
    Limits limits_;
    std::uint64_t fields_ = 0;
};

}  // namespace vm::onnx
