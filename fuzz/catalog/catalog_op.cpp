// A change operation from outside, as a journal line holds it (text) and as a batch element holds it
// (buffered content): reading never crashes, and an operation that reads and may be stored writes a
// text that reads back, on both roads, to an operation writing the same text.
#include <catalog/op.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_stable(const vm::catalog::Op& op) {
    if (vm::catalog::find_unstorable(op)) return;
    const std::string text = op.to_json();
    auto again = vm::catalog::Op::deserialize(text);
    if (!again || again->to_json() != text) std::abort();
    auto tree = vm::json::parse(text, vm::json::ParseMode::Buffered);
    if (!tree) std::abort();
    auto buffered = vm::catalog::Op::from_buffered(std::move(*tree));
    if (!buffered || buffered->to_json() != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto op = vm::catalog::Op::deserialize(text)) check_stable(*op);
    if (auto tree = vm::json::parse(text, vm::json::ParseMode::Buffered)) {
        if (auto op = vm::catalog::Op::from_buffered(std::move(*tree))) check_stable(*op);
    }
    return 0;
}
