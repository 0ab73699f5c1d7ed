// The manifest reader over any bytes: a manifest that validates, or an error with a text. What it
// accepts is written and read back to the same manifest.

#include <cstdlib>
#include <faces/manifest.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto m = vm::faces::manifest::parse(bytes);
    if (!m) {
        if (m.error().text().empty()) std::abort();
        return 0;
    }
    if (!vm::faces::manifest::validate(*m)) std::abort();
    auto back = vm::faces::manifest::parse(vm::faces::manifest::write(*m));
    if (!back || !(*back == *m)) std::abort();
    return 0;
}
