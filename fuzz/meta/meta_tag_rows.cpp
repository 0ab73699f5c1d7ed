// Tag rows of arbitrary file bytes (TIFF-based files and files carrying an EXIF block).
#include <cstddef>
#include <cstdint>
#include <meta/tag_rows.hpp>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vm::meta::file_tag_rows(std::span<const std::uint8_t>(data, size));
    return 0;
}
