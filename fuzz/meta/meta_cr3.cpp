// CR3 box walk, track tables, CMP1 and IAD1 descriptors, timed metadata and the merged EXIF stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <meta/cr3.hpp>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Most inputs would fail the brand check: give every input the CR3 signature.
    std::vector<std::uint8_t> file(data, data + size);
    if (file.size() >= 12) std::memcpy(file.data() + 4, "ftypcrx ", 8);
    auto cr3 = vm::meta::parse_cr3(file);
    if (!cr3) return 0;
    for (const auto& t : cr3->tracks) {
        (void)t.compression(file);
        (void)t.image_area(file);
    }
    (void)cr3->timed_exif(file);
    (void)vm::meta::merged_exif(*cr3, file);
    (void)vm::meta::Cr3Compression::parse({data, size});
    (void)vm::meta::Cr3ImageArea::parse({data, size});
    return 0;
}
