// The ONNX walker over any bytes, every payload tried as a message to a depth of eight: a field or a
// refusal with a sentence, never a crash; no field reaches past its message; a message walked to its
// end leaves the read position at that end; no more fields than the limit are given.

#include <cstdlib>
#include <onnx/walker.hpp>

namespace {

constexpr int kMaxDepth = 8;

std::uint64_t fields_given = 0;

// Walks the message from the read position to `end`; false when the walker refused it.
bool walk_message(vm::onnx::Walker& walker, std::uint64_t end, int depth) {
    for (;;) {
        auto f = walker.next(end);
        if (!f) {
            if (f.error().text.empty()) std::abort();
            return false;
        }
        if (!*f) {
            if (walker.position() != end) std::abort();
            return true;
        }
        ++fields_given;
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
    vm::onnx::Walker walker(source);
    if (!walker.check_size()) return 0;
    fields_given = 0;
    walk_message(walker, size, 0);
    if (fields_given > walker.limits().max_fields) std::abort();
    return 0;
}
