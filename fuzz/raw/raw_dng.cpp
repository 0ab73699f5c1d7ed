// Recognises and decodes arbitrary bytes as a raw file, then develops small results (opcode lists,
// demosaicing, binning).
#include <cstddef>
#include <cstdint>
#include <raw/develop.hpp>
#include <raw/probe.hpp>

using namespace vm::raw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    (void)probe(in);
    if (auto info = probe_info(in); !info) (void)info.error().message();
    auto img = decode(in);
    if (!img) {
        (void)img.error().message();
        return 0;
    }
    if (img->width * img->height * img->channels <= (std::size_t{1} << 18)) {
        for (std::uint8_t method : {0, 1, 2}) (void)develop(*img, method);
        (void)develop_binned(*img, 2, 0.99f);
        (void)develop_binned(*img, 3, 0.99f);
    }
    return 0;
}
