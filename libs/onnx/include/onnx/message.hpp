#pragma once
// One protobuf message of a model as a reader decodes it against the schema (onnx/schema.hpp): its fields
// one at a time on the walker of the whole model, each counted against the limit per message, a nested
// message opened where its field is given, and a payload the reader does not read passed over before the
// next field.

#include <cstdint>
#include <onnx/walker.hpp>
#include <optional>
#include <string>

namespace vm::onnx {

class Message {
  public:
    // The fields of the message that ends at `end`.
    Message(Walker& walker, std::uint64_t end) : walker_(walker), end_(end) {}

    // The next field, or nothing at the message's end. The payload of the field given before, when it
    // was length-delimited and not read to its end, is passed over first.
    Result<std::optional<Field>> next();
    // The fields of a length-delimited field's payload, just after the field is given.
    Message inner(const Field& f) const { return Message(walker_, f.end); }
    // The payload of a length-delimited field, just after it is given, as UTF-8 text within the text
    // limit.
    Result<std::string> string(const Field& f) { return walker_.string(f.start, f.end); }
    // Whether numbers of the packed payload `f` remain to be read.
    bool more(const Field& f) const { return walker_.position() < f.end; }
    // The next number of the packed payload `f`; "a packed number runs past its field" when it ends
    // beyond the payload.
    Result<std::uint64_t> packed_varint(const Field& f);
    // Moves the read position to the end of `f`'s payload.
    Result<void> skip(const Field& f) { return walker_.skip_to(f.end); }

  private:
    Walker& walker_;
    std::uint64_t end_;
    std::optional<std::uint64_t> pending_;
    MessageCount count_;
};

}  // namespace vm::onnx
