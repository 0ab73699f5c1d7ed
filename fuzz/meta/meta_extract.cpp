// Whole files: container recognition and walks (JPEG, PNG, WebP, RAF, CR3, TIFF) and the merge.
#include <cstddef>
#include <cstdint>
#include <meta/extract.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vm::meta::extract({data, size});
    return 0;
}
