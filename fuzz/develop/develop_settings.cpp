// Settings text from outside: reading never crashes, and whatever reads back is stable: its compact
// text reads again to equal settings, on the text road and through the value tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <develop/json.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = vm::develop::from_text(text);
    if (!read) return 0;
    const std::string compact = vm::develop::to_compact(*read);
    auto again = vm::develop::from_text(compact);
    if (!again) std::abort();
    if (vm::develop::to_compact(*again) != compact) std::abort();
    auto tree = vm::develop::from_json(vm::develop::to_json(*again));
    if (!tree || vm::develop::to_compact(*tree) != compact) std::abort();
    return 0;
}
