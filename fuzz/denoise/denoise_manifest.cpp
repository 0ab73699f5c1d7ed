// Manifest reading and checks, and the picture-header reader, over any bytes. A manifest that passes
// is written and read back to an equal one.

#include <cstdlib>
#include <denoise_core/manifest.hpp>
#include <denoise_core/records_json.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm::denoise_core;
    (void)product::read_header({reinterpret_cast<const char*>(data), size});
    auto m = manifest::parse({data, size});
    if (!m) return 0;
    auto back = read_manifest(manifest_text(*m));
    if (!back || !(*back == *m)) std::abort();
    return 0;
}
