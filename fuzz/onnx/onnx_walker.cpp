// The ONNX walker over any bytes, every payload tried as a message to a depth of eight: a field or a
// refusal with a sentence, never a crash; no field reaches past its message; a message walked to its
// end leaves the read position at that end; no more fields than either limit (per file, per message)
// are given.

#include <cstdlib>
#include <onnx/walker.hpp>

namespace {

constexpr int kMaxDepth = 8;
constexpr vm::onnx::Limits kLimits{
    .max_model_bytes = 536'870'912, .max_model_fields = 5'000'000, .max_message_fields = 1'000'000};

std::uint64_t fields_given = 0;

// Walks the message from the read position to `end`; false when the walker refused it.
bool walk_message(vm::onnx::Walker& walker, std::uint64_t end, int depth) {
    vm::onnx::MessageCount count;
    for (;;) {
        auto f = walker.next(end, count);
        if (!f) {
            if (f.error().text.empty()) std::abort();
            return false;
        }
        if (!*f) {
            if (walker.position() != end) std::abort();
            return true;
        }
        ++fields_given;
        if (count.fields > *kLimits.max_message_fields) std::abort();
        const vm::onnx::Field& field = **f;
        if (walker.position() > end) std::abort();
        if (field.wire != vm::onnx::Wire::Len) continue;
        if (field.start != walker.position() || field.end < field.start || field.end > end) std::abort();
        if (depth < kMaxDepth) {
            const std::uint64_t mark = walker.position();
            if (auto text = walker.string(field.start, field.end); !text && text.error().text.empty())
                std::abort();
            if (!walker.skip_to(mark)) std::abort();
            walk_message(walker, field.end, depth + 1);
        }
        if (!walker.skip_to(field.end)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vm::onnx::MemorySource source({data, size});
    vm::onnx::Walker walker(source, kLimits);
    if (!walker.check_size()) return 0;
    fields_given = 0;
    walk_message(walker, size, 0);
    if (fields_given > *kLimits.max_model_fields) std::abort();
    return 0;
}
