// The JSON form of the change operations: the compact writer, the readers from text and from buffered
// content, and equality, all run by the kinds' schemas.
#include <catalog/op.hpp>

#include "op_schema.hpp"

namespace vm::catalog {

std::string_view op_tag(std::size_t index) {
    return index < kOpTags.size() ? kOpTags[index] : std::string_view{};
}

std::string_view Op::tag() const {
    return op_tag(kind.index());
}

void Op::serialize(std::string& out) const {
    json::BufferSink sink(out);
    serialize(sink);
}

void Op::serialize(json::Sink& out) const {
    json::TokenWriter w(out);
    OpCodec{}.write(w, *this);
}

std::string Op::to_json() const {
    std::string out;
    serialize(out);
    return out;
}

json::Result<Op> Op::deserialize(std::string_view text) {
    return json::from_text<Op>(text);
}

json::Result<Op> Op::from_buffered(json::Value content) {
    return json::from_value<Op>(std::move(content), json::Road::Buffered);
}

bool operator==(const Op& a, const Op& b) {
    return OpCodec{}.equal(a, b);
}

}  // namespace vm::catalog
