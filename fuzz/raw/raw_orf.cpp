// Decodes arbitrary bytes as an ORF file, in full and header-only, and looks for its preview.
#include <cstddef>
#include <cstdint>

#include "makers/orf.hpp"

using namespace vm::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    for (const bool header_only : {false, true})
        if (auto img = vendor::orf::decode(in, header_only); !img) (void)img.error().message();
    (void)vendor::orf::preview(in);
    return 0;
}
