#include <faces/value_info.hpp>
#include <limits>
#include <onnx/schema.hpp>

#include "try.hpp"

namespace vm::faces::onnx {

using vm::onnx::Message;
using vm::onnx::Wire;
namespace schema = vm::onnx::schema;

namespace {

constexpr std::size_t kMaxDims = 16;

Result<void> dimension(Message m, std::vector<Dim>& dims) {
    Dim d;
    for (;;) {
        VM_FACES_TRY(f, m.next());
        if (!*f) break;
        if ((*f)->is(schema::dimension::kDimValue, Wire::Varint)) {
            d = Dim{(*f)->value, {}};
        } else if ((*f)->is(schema::dimension::kDimParam, Wire::Len)) {
            VM_FACES_TRY(text, m.string(**f));
            d = Dim{std::nullopt, std::move(*text)};
        }
    }
    dims.push_back(std::move(d));
    return {};
}

Result<std::vector<Dim>> shape_proto(Message m) {
    std::vector<Dim> dims;
    for (;;) {
        VM_FACES_TRY(f, m.next());
        if (!*f) break;
        if ((*f)->is(schema::shape::kDim, Wire::Len)) {
            if (dims.size() == kMaxDims) return not_onnx("too many dimensions");
            VM_FACES_CHECK(dimension(m.inner(**f), dims));
        }
    }
    return dims;
}

Result<void> tensor_type(Message m, TensorInfo& info) {
    for (;;) {
        VM_FACES_TRY(f, m.next());
        if (!*f) break;
        if ((*f)->is(schema::tensor_type::kElemType, Wire::Varint)) {
            const std::uint64_t v = (*f)->value;
            info.elem_type =
                v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
        } else if ((*f)->is(schema::tensor_type::kShape, Wire::Len)) {
            VM_FACES_TRY(dims, shape_proto(m.inner(**f)));
            info.dims = std::move(*dims);
        }
    }
    return {};
}

}  // namespace

Result<TensorInfo> value_info(Message m) {
    TensorInfo info;
    for (;;) {
        VM_FACES_TRY(f, m.next());
        if (!*f) break;
        if ((*f)->is(schema::value_info::kName, Wire::Len)) {
            VM_FACES_TRY(text, m.string(**f));
            info.name = std::move(*text);
        } else if ((*f)->is(schema::value_info::kType, Wire::Len)) {
            VM_FACES_CHECK(type_proto(m.inner(**f), info));
        }
    }
    return info;
}

Result<void> type_proto(Message m, TensorInfo& info) {
    for (;;) {
        VM_FACES_TRY(f, m.next());
        if (!*f) break;
        if ((*f)->is(schema::type::kTensorType, Wire::Len)) VM_FACES_CHECK(tensor_type(m.inner(**f), info));
    }
    return {};
}

}  // namespace vm::faces::onnx
