// Text helpers on arbitrary bytes: none may crash, and each keeps its own promise.
#include <base/utf8.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const bool valid = vm::base::is_utf8(in);
    const std::string repaired = vm::base::utf8_lossy(in);
    if (!vm::base::is_utf8(repaired)) std::abort();
    // Repair must return text that was already valid byte for byte.
    if (valid && repaired != in) std::abort();
    // Tries every seventh offset: 20 bytes are cut at 0, 7 and 14.
    for (std::size_t i = 0; i <= size; i += 7) {
        const std::size_t b = vm::base::floor_char_boundary(in, i);
        // The result may never pass the requested offset, but it must be a true boundary only when
        // the input is valid.
        if (b > i || (valid && !vm::base::is_char_boundary(in, b))) std::abort();
    }
    // These two must keep valid text valid; the calls after them are run only for crashes.
    if (valid) {
        const std::string_view t = vm::base::trim(in);
        if (!vm::base::is_utf8(t)) std::abort();
        if (!vm::base::is_utf8(vm::base::to_lower(in))) std::abort();
    }
    (void)vm::base::to_ascii_lower(in);
    (void)vm::base::debug_quoted(in);
    return 0;
}
