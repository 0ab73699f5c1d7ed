#include <faces/onnx.hpp>
#include <faces/value_info.hpp>
#include <onnx/walker.hpp>
#include <unordered_set>

#include "try.hpp"

namespace vm::faces::onnx {

using vm::onnx::Field;
using vm::onnx::FileSource;
using vm::onnx::MemorySource;
using vm::onnx::Source;
using vm::onnx::Walker;
using vm::onnx::Wire;

namespace {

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

Result<void> opset_import(Walker& w, std::uint64_t end, OnnxInfo& info) {
    std::string domain;
    std::optional<std::uint64_t> version;
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        if ((*f)->is(opset_field::kDomain, Wire::Len)) {
            VM_FACES_TRY(text, w.string((*f)->start, (*f)->end));
            domain = std::move(*text);
        } else if ((*f)->is(opset_field::kVersion, Wire::Varint)) {
            version = (*f)->value;
        } else {
            VM_FACES_CHECK(w.pass(**f));
        }
    }
    if (version && (domain.empty() || domain == kDefaultDomain)) info.opset = version;
    return {};
}

Result<void> initializer_name(Walker& w, const Field& init, std::unordered_set<std::string>& names) {
    for (;;) {
        VM_FACES_TRY(f, w.next(init.end));
        if (!*f) break;
        if ((*f)->is(kTensorName, Wire::Len)) {
            VM_FACES_TRY(text, w.string((*f)->start, (*f)->end));
            names.insert(std::move(*text));
            break;
        }
        VM_FACES_CHECK(w.pass(**f));
    }
    return w.skip_to(init.end);
}

Result<void> graph_proto(Walker& w, std::uint64_t end, OnnxInfo& info,
                         std::unordered_set<std::string>& names) {
    for (;;) {
        VM_FACES_TRY(f, w.next(end));
        if (!*f) break;
        const Field& field = **f;
        if (field.is(graph_field::kInitializer, Wire::Len)) {
            if (names.size() < kMaxInitializerNames) {
                VM_FACES_CHECK(initializer_name(w, field, names));
            } else {
                VM_FACES_CHECK(w.skip_to(field.end));
            }
        } else if (field.is(graph_field::kInput, Wire::Len)) {
            if (info.inputs.size() >= kMaxListedInputs) return not_onnx("too many inputs");
            VM_FACES_TRY(v, value_info(w, field.end));
            info.inputs.push_back(std::move(*v));
        } else if (field.is(graph_field::kOutput, Wire::Len)) {
            if (info.outputs.size() >= kMaxOutputs) return not_onnx("too many outputs");
            VM_FACES_TRY(v, value_info(w, field.end));
            info.outputs.push_back(std::move(*v));
        } else {
            VM_FACES_CHECK(w.pass(field));
        }
    }
    return {};
}

Result<OnnxInfo> probe(Source& source) {
    const std::uint64_t size = source.size();
    Walker w(source, kLimits);
    VM_FACES_CHECK(w.check_size());
    if (size == 0) return not_onnx("the file is empty");
    OnnxInfo info;
    std::unordered_set<std::string> names;
    bool graph = false;
    for (;;) {
        VM_FACES_TRY(f, w.next(size));
        if (!*f) break;
        const Field& field = **f;
        if (field.is(model_field::kProducer, Wire::Len)) {
            VM_FACES_TRY(text, w.string(field.start, field.end));
            info.producer = std::move(*text);
        } else if (field.is(model_field::kOpsetImport, Wire::Len)) {
            VM_FACES_CHECK(opset_import(w, field.end, info));
        } else if (field.is(model_field::kGraph, Wire::Len)) {
            graph = true;
            VM_FACES_CHECK(graph_proto(w, field.end, info, names));
        } else {
            VM_FACES_CHECK(w.pass(field));
        }
    }
    if (!graph) return not_onnx("no graph");
    std::erase_if(info.inputs, [&](const TensorInfo& t) { return names.contains(t.name); });
    if (info.inputs.size() > kMaxInputs) return not_onnx("too many inputs");
    if (info.inputs.empty() || info.outputs.empty()) return not_onnx("the graph has no inputs or no outputs");
    return info;
}

}  // namespace

Result<OnnxInfo> probe_reader(std::span<const std::uint8_t> bytes) {
    MemorySource source(bytes);
    return probe(source);
}

Result<OnnxInfo> probe_path(const std::string& path) {
    VM_FACES_TRY(source, FileSource::open(path));
    return probe(*source);
}

}  // namespace vm::faces::onnx
