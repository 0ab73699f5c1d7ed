// The photo map of a snapshot from outside: reading never crashes, and a map that reads writes a
// text that reads back to the same text.
#include <catalog/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vm::json::Lexer lx(text);
    auto photos = vm::catalog::read_photo_map(lx);
    if (!photos) return 0;
    const std::string written = vm::catalog::to_compact(*photos);
    vm::json::Lexer again_lx(written);
    auto again = vm::catalog::read_photo_map(again_lx);
    if (!again || vm::catalog::to_compact(*again) != written) std::abort();
    return 0;
}
