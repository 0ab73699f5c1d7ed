/*
 * Reads a message's fields in order over a shared walker, first moving past whatever the caller
 * left unread of the last length-delimited field.
 */
#include <onnx/message.hpp>

namespace vm::onnx {

Result<std::optional<Field>> Message::next() {
    if (pending_ && walker_.position() != *pending_) {
        if (auto passed = walker_.skip_to(*pending_); !passed)
            return vm::unexpected(std::move(passed).error());
    }
    pending_.reset();
    auto f = walker_.next(end_, count_);
    if (f && *f && (*f)->wire == Wire::Len) pending_ = (*f)->end;
    return f;
}

Result<std::uint64_t> Message::packed_varint(const Field& f) {
    auto v = walker_.varint();
    // The check follows the read, since a varint's length is known only once it is decoded.
    if (v && walker_.position() > f.end) return not_onnx("a packed number runs past its field");
    return v;
}

}  // namespace vm::onnx
