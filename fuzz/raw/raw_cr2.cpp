// Decodes arbitrary bytes as a Canon CR2 file, header only and in full.
#include <cstddef>
#include <cstdint>
#include <span>

#include "makers/cr2.hpp"

using namespace vm::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    if (auto head = vendor::cr2::decode(in, true); !head) (void)head.error().message();
    auto img = vendor::cr2::decode(in, false);
    if (!img) {
        (void)img.error().message();
        return 0;
    }
    // A decoded image holds exactly the samples its size declares.
    if (sample_count(img->data) != img->width * img->height * img->channels) __builtin_trap();
    return 0;
}
