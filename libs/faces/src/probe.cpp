#include <faces/onnx.hpp>
#include <faces/walker.hpp>
#include <limits>
#include <unordered_set>

#include "try.hpp"

namespace vm::faces::onnx {

namespace {

constexpr std::size_t kMaxDims = 16;
constexpr std::size_t kMaxOutputs = 64;
constexpr std::size_t kMaxInputs = 64;
constexpr std::size_t kMaxListedInputs = 200'000;
constexpr std::size_t kMaxInitializerNames = 1'000'000;
constexpr std::string_view kDefaultDomain = "ai.onnx";

// Field numbers of the ONNX messages read here.
namespace model_field {
constexpr std::uint32_t kProducer = 2;
constexpr std::uint32_t kGraph = 7;
constexpr std::uint32_t kOpsetImport = 8;
}  // namespace model_field
namespace opset_field {
constexpr std::uint32_t kDomain = 1;
constexpr std::uint32_t kVersion = 2;
}  // namespace opset_field
namespace graph_field {
constexpr std::uint32_t kInitializer = 5;
constexpr std::uint32_t kInput = 11;
constexpr std::uint32_t kOutput = 12;
}  // namespace graph_field
constexpr std::uint32_t kTensorName = 8;

// Moves past a field that is not used (its payload, when it has one).
Result<void> pass(Walker& w, const Field& f) {
    if (f.wire == Wire::Len) return w.skip_to(f.end);
    return {};
}

bool is(const Field& f, std::uint32_t number, Wire wire) {
    return f.number == number && f.wire == wire;
}

Result<void> dimension(Walker& w, std::uint64_t end, std::vector<Dim>& dims) {
    Dim d;
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if (is(**f, 1, Wire::Varint)) {
            d = Dim{(*f)->value, {}};
        } else if (is(**f, 2, Wire::Len)) {
            VM_FACES_TRY(text, w.string((*f)->start, (*f)->end));
            d = Dim{std::nullopt, std::move(*text)};
        } else {
            VM_FACES_CHECK(pass(w, **f));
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
        if (is(**f, 1, Wire::Len)) {
            if (dims.size() == kMaxDims) return not_onnx("too many dimensions");
            VM_FACES_CHECK(dimension(w, (*f)->end, dims));
        } else {
            VM_FACES_CHECK(pass(w, **f));
        }
    }
    return dims;
}

Result<void> tensor_type(Walker& w, std::uint64_t end, TensorInfo& info) {
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if (is(**f, 1, Wire::Varint)) {
            const std::uint64_t v = (*f)->value;
            info.elem_type =
                v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
        } else if (is(**f, 2, Wire::Len)) {
            VM_FACES_TRY(dims, shape_proto(w, (*f)->end));
            info.dims = std::move(*dims);
        } else {
            VM_FACES_CHECK(pass(w, **f));
        }
    }
    return {};
}

Result<void> opset_import(Walker& w, std::uint64_t end, OnnxInfo& info) {
    std::string domain;
    std::optional<std::uint64_t> version;
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if (is(**f, opset_field::kDomain, Wire::Len)) {
            VM_FACES_TRY(text, w.string((*f)->start, (*f)->end));
            domain = std::move(*text);
        } else if (is(**f, opset_field::kVersion, Wire::Varint)) {
            version = (*f)->value;
        } else {
            VM_FACES_CHECK(pass(w, **f));
        }
    }
    if (version && (domain.empty() || domain == kDefaultDomain)) info.opset = version;
    return {};
}

Result<void> initializer_name(Walker& w, const Field& init, std::unordered_set<std::string>& names) {
    for (;;) {
        VM_FACES_TRY(f, w.next(init.end));
        if (!*f) break;
        if (is(**f, kTensorName, Wire::Len)) {
            VM_FACES_TRY(text, w.string((*f)->start, (*f)->end));
            names.insert(std::move(*text));
            break;
        }
        VM_FACES_CHECK(pass(w, **f));
    }
    return w.skip_to(init.end);
}

Result<void> graph_proto(Walker& w, std::uint64_t end, OnnxInfo& info,
                         std::unordered_set<std::string>& names) {
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        const Field& field = **f;
        if (is(field, graph_field::kInitializer, Wire::Len)) {
            if (names.size() < kMaxInitializerNames) {
                VM_FACES_CHECK(initializer_name(w, field, names));
            } else {
                VM_FACES_CHECK(w.skip_to(field.end));
            }
        } else if (is(field, graph_field::kInput, Wire::Len)) {
            if (info.inputs.size() >= kMaxListedInputs) return not_onnx("too many inputs");
            VM_FACES_TRY(v, value_info(w, field.end));
            info.inputs.push_back(std::move(*v));
        } else if (is(field, graph_field::kOutput, Wire::Len)) {
            if (info.outputs.size() >= kMaxOutputs) return not_onnx("too many outputs");
            VM_FACES_TRY(v, value_info(w, field.end));
            info.outputs.push_back(std::move(*v));
        } else {
            VM_FACES_CHECK(pass(w, field));
        }
    }
    return {};
}

Result<OnnxInfo> probe(Source& source) {
    const std::uint64_t size = source.size();
    if (size > kMaxModelBytes) return not_onnx("the model exceeds 512 MiB");
    if (size == 0) return not_onnx("the file is empty");
    Walker w(source);
    OnnxInfo info;
    std::unordered_set<std::string> names;
    bool graph = false;
    for (;;) {
        VM_FACES_TRY(f, w.next(size));
        if (!*f) break;
        const Field& field = **f;
        if (is(field, model_field::kProducer, Wire::Len)) {
            VM_FACES_TRY(text, w.string(field.start, field.end));
            info.producer = std::move(*text);
        } else if (is(field, model_field::kOpsetImport, Wire::Len)) {
            VM_FACES_CHECK(opset_import(w, field.end, info));
        } else if (is(field, model_field::kGraph, Wire::Len)) {
            graph = true;
            VM_FACES_CHECK(graph_proto(w, field.end, info, names));
        } else {
            VM_FACES_CHECK(pass(w, field));
        }
    }
    if (!graph) return not_onnx("no graph");
    std::erase_if(info.inputs, [&](const TensorInfo& t) { return names.contains(t.name); });
    if (info.inputs.size() > kMaxInputs) return not_onnx("too many inputs");
    if (info.inputs.empty() || info.outputs.empty()) return not_onnx("the graph has no inputs or no outputs");
    return info;
}

}  // namespace

Result<TensorInfo> value_info(Walker& w, std::uint64_t end) {
    TensorInfo info;
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if (is(**f, 1, Wire::Len)) {
            VM_FACES_TRY(text, w.string((*f)->start, (*f)->end));
            info.name = std::move(*text);
        } else if (is(**f, 2, Wire::Len)) {
            VM_FACES_CHECK(type_proto(w, (*f)->end, info));
        } else {
            VM_FACES_CHECK(pass(w, **f));
        }
    }
    return info;
}

Result<void> type_proto(Walker& w, std::uint64_t end, TensorInfo& info) {
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if (is(**f, 1, Wire::Len)) {
            VM_FACES_CHECK(tensor_type(w, (*f)->end, info));
        } else {
            VM_FACES_CHECK(pass(w, **f));
        }
    }
    return {};
}

Result<OnnxInfo> probe_reader(std::span<const std::uint8_t> bytes) {
    MemorySource source(bytes);
    return probe(source);
}

Result<OnnxInfo> probe_path(const std::string& path) {
    VM_FACES_TRY(source, FileSource::open(path));
    return probe(*source);
}

}  // namespace vm::faces::onnx
