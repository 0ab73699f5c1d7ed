/*
 * Summarises an ONNX model by walking its protobuf fields: producer, opset version, inputs and
 * outputs. probe reads the top-level message and hands nested ones to opset_import and
 * graph_proto, which fill the same OnnxInfo. Names of initializers are gathered along the way and
 * removed from the inputs at the end, because a graph may list its weights as inputs too. The two
 * public functions differ only in whether the bytes come from memory or a file.
 */
#include <faces/onnx.hpp>
#include <faces/value_info.hpp>
#include <onnx/message.hpp>
#include <onnx/schema.hpp>
#include <unordered_set>

#include "try.hpp"

namespace vm::faces::onnx {

using vm::onnx::Field;
using vm::onnx::FileSource;
using vm::onnx::MemorySource;
using vm::onnx::Message;
using vm::onnx::Source;
using vm::onnx::Walker;
using vm::onnx::Wire;

namespace {

constexpr std::size_t kMaxOutputs = 64;
constexpr std::size_t kMaxInputs = 64;
// Bounds the inputs as listed, weights included; kMaxInputs applies to what remains once the
// weights are removed.
constexpr std::size_t kMaxListedInputs = 200'000;
// Past this many distinct names no more are collected, so further weights listed as inputs would
// count as real inputs.
constexpr std::size_t kMaxInitializerNames = 1'000'000;
constexpr std::string_view kDefaultDomain = "ai.onnx";

namespace model_field = vm::onnx::schema::model;
namespace opset_field = vm::onnx::schema::opset_id;
namespace graph_field = vm::onnx::schema::graph;

Result<void> opset_import(Message m, OnnxInfo& info) {
    std::string domain;
    std::optional<std::uint64_t> version;
    for (;;) {
        VM_FACES_TRY(f, m.next());
        if (!*f) break;
        if ((*f)->is(opset_field::kDomain, Wire::Len)) {
            VM_FACES_TRY(text, m.string(**f));
            domain = std::move(*text);
        } else if ((*f)->is(opset_field::kVersion, Wire::Varint)) {
            version = (*f)->value;
        }
    }
    // Decided after the loop because domain and version may come in either order. An empty domain
    // means the default one; imports of other operator sets leave info.opset alone.
    if (version && (domain.empty() || domain == kDefaultDomain)) info.opset = version;
    return {};
}

// The name of an initializer: its first name field.
Result<void> initializer_name(Message m, std::unordered_set<std::string>& names) {
    for (;;) {
        VM_FACES_TRY(f, m.next());
        if (!*f) break;
        if ((*f)->is(vm::onnx::schema::tensor::kName, Wire::Len)) {
            VM_FACES_TRY(text, m.string(**f));
            names.insert(std::move(*text));
            // Stops at the name, so the fields after it, such as weight data, are not walked here.
            break;
        }
    }
    return {};
}

Result<void> graph_proto(Message m, OnnxInfo& info, std::unordered_set<std::string>& names) {
    for (;;) {
        VM_FACES_TRY(f, m.next());
        if (!*f) break;
        const Field& field = **f;
        if (field.is(graph_field::kInitializer, Wire::Len)) {
            if (names.size() < kMaxInitializerNames) VM_FACES_CHECK(initializer_name(m.inner(field), names));
            // Needed in both cases: the name reader may stop partway through the initializer, and
            // past the cap it does not run at all.
            VM_FACES_CHECK(m.skip(field));
        } else if (field.is(graph_field::kInput, Wire::Len)) {
            if (info.inputs.size() >= kMaxListedInputs) return not_onnx("too many inputs");
            VM_FACES_TRY(v, value_info(m.inner(field)));
            info.inputs.push_back(std::move(*v));
        } else if (field.is(graph_field::kOutput, Wire::Len)) {
            if (info.outputs.size() >= kMaxOutputs) return not_onnx("too many outputs");
            VM_FACES_TRY(v, value_info(m.inner(field)));
            info.outputs.push_back(std::move(*v));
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
    Message m(w, size);
    for (;;) {
        VM_FACES_TRY(f, m.next());
        if (!*f) break;
        const Field& field = **f;
        if (field.is(model_field::kProducerName, Wire::Len)) {
            VM_FACES_TRY(text, m.string(field));
            info.producer = std::move(*text);
        } else if (field.is(model_field::kOpsetImport, Wire::Len)) {
            VM_FACES_CHECK(opset_import(m.inner(field), info));
        } else if (field.is(model_field::kGraph, Wire::Len)) {
            graph = true;
            VM_FACES_CHECK(graph_proto(m.inner(field), info, names));
        }
    }
    if (!graph) return not_onnx("no graph");
    // Waits for the whole walk, since initializers may follow the inputs. Inputs x, w1 and w2 with
    // initializers w1 and w2 leave x.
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
