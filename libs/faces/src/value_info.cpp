#include <faces/value_info.hpp>
#include <limits>

#include "try.hpp"

namespace vm::faces::onnx {

using vm::onnx::Walker;
using vm::onnx::Wire;

namespace {

constexpr std::size_t kMaxDims = 16;

Result<void> dimension(Walker& w, std::uint64_t end, std::vector<Dim>& dims) {
    Dim d;
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if ((*f)->is(1, Wire::Varint)) {
            d = Dim{(*f)->value, {}};
        } else if ((*f)->is(2, Wire::Len)) {
            VM_FACES_TRY(text, w.string((*f)->start, (*f)->end));
            d = Dim{std::nullopt, std::move(*text)};
        } else {
            VM_FACES_CHECK(w.pass(**f));
        }
    }
    dims.push_back(std::move(d));
    return {};
}

Result<std::vector<Dim>> shape_proto(Walker& w, std::uint64_t end) {
    std::vector<Dim> dims;
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if ((*f)->is(1, Wire::Len)) {
            if (dims.size() == kMaxDims) return not_onnx("too many dimensions");
            VM_FACES_CHECK(dimension(w, (*f)->end, dims));
        } else {
            VM_FACES_CHECK(w.pass(**f));
        }
    }
    return dims;
}

Result<void> tensor_type(Walker& w, std::uint64_t end, TensorInfo& info) {
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if ((*f)->is(1, Wire::Varint)) {
            const std::uint64_t v = (*f)->value;
            info.elem_type =
                v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
        } else if ((*f)->is(2, Wire::Len)) {
            VM_FACES_TRY(dims, shape_proto(w, (*f)->end));
            info.dims = std::move(*dims);
        } else {
            VM_FACES_CHECK(w.pass(**f));
        }
    }
    return {};
}

}  // namespace

Result<TensorInfo> value_info(Walker& w, std::uint64_t end) {
    TensorInfo info;
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if ((*f)->is(1, Wire::Len)) {
            VM_FACES_TRY(text, w.string((*f)->start, (*f)->end));
            info.name = std::move(*text);
        } else if ((*f)->is(2, Wire::Len)) {
            VM_FACES_CHECK(type_proto(w, (*f)->end, info));
        } else {
            VM_FACES_CHECK(w.pass(**f));
        }
    }
    return info;
}

Result<void> type_proto(Walker& w, std::uint64_t end, TensorInfo& info) {
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if ((*f)->is(1, Wire::Len)) {
            VM_FACES_CHECK(tensor_type(w, (*f)->end, info));
        } else {
            VM_FACES_CHECK(w.pass(**f));
        }
    }
    return {};
}

}  // namespace vm::faces::onnx
