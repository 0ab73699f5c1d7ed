// Maker-note parsing at an arbitrary offset and length: the first byte picks the surrounding byte
// order and the note's offset, the next one its length.
#include <cstddef>
#include <cstdint>
#include <tiff/makernote.hpp>

using namespace vm::tiff;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const ByteOrder order = (data[0] & 1) ? ByteOrder::Big : ByteOrder::Little;
    const std::uint64_t offset = data[0] >> 1;
    const std::uint64_t length = data[1] == 255 ? ~0ULL : data[1] * 4ULL;
    const Bytes in(data + 2, size - 2);
    auto m = makernote::parse_makernote(in, offset, length, order);
    if (m && m->ifd.entries.empty()) __builtin_trap();  // a note always has at least one entry
    return 0;
}
