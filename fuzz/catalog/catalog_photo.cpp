// A photo record from outside, on the text road and on the buffered road: reading never crashes, and
// a record that reads and may be stored writes a text that reads back to the same text on both roads.
// (A record the storability check refuses, such as one holding a 32-bit number that became an
// infinity in buffered content, is never stored, so it need not read back.)
#include <catalog/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_stable(const vm::catalog::Photo& photo) {
    if (vm::catalog::find_unstorable(photo)) return;
    const std::string text = vm::catalog::to_compact(photo);
    vm::json::Lexer lx(text);
    auto again = vm::catalog::read_photo(lx);
    if (!again || vm::catalog::to_compact(*again) != text) std::abort();
    auto tree = vm::json::parse(text, vm::json::ParseMode::Buffered);
    if (!tree) std::abort();
    auto buffered = vm::catalog::read_photo(*tree);
    if (!buffered || vm::catalog::to_compact(*buffered) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vm::json::Lexer lx(text);
    if (auto photo = vm::catalog::read_photo(lx)) check_stable(*photo);
    if (auto tree = vm::json::parse(text, vm::json::ParseMode::Buffered)) {
        if (auto photo = vm::catalog::read_photo(*tree)) check_stable(*photo);
    }
    return 0;
}
