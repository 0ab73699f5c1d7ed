// XMP packets: tokenizer, tree, property maps and the field mapping.
#include <cstddef>
#include <cstdint>
#include <meta/xmp.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vm::meta::parse_xmp(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
