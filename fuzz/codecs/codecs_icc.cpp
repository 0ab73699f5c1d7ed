// The ICC reader on arbitrary bytes, then a transform of a few samples when the profile reads.
#include <codecs/icc.hpp>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    const auto info = vm::codecs::icc::parse(in);
    if (!info) return 0;
    const std::vector<float> samples(12, 0.5f);
    for (int ch : {1, 3, 4}) (void)vm::codecs::icc::cms_to_linear_rec2020(in, samples, ch);
    (void)vm::codecs::icc::normalize(std::vector<std::uint8_t>(in.begin(), in.end()));
    return 0;
}
