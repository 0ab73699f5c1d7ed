// Curve-preset files from outside: reading never crashes, and a file that reads is written as a text
// that reads back to presets writing the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <formats/curve_presets.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace curves = vm::formats::curves;
    const auto presets = curves::parse_file(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!presets) return 0;
    const std::string written = curves::to_file(*presets);
    const auto again = curves::parse_file(written);
    if (!again || curves::to_file(*again) != written) std::abort();
    return 0;
}
