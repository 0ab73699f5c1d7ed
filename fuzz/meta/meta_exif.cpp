// EXIF blocks: the TIFF walk and every field conversion, including embedded IPTC and XMP.
#include <cstddef>
#include <cstdint>
#include <meta/exif.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vm::meta::read_exif({data, size});
    return 0;
}
