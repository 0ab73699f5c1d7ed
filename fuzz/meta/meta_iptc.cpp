// IPTC-IIM blocks.
#include <cstddef>
#include <cstdint>
#include <meta/iptc.hpp>

// Runs the parser on the unmodified input and ignores its result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vm::meta::parse_iptc({data, size});
    return 0;
}
