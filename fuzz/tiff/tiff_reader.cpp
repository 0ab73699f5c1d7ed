// Parses arbitrary bytes as a TIFF stream and uses everything a caller can reach in the result.
#include <cstddef>
#include <cstdint>
#include <tiff/image.hpp>
#include <tiff/makernote.hpp>
#include <tiff/tiff.hpp>

using namespace vm::tiff;

// Parses the input and, on success, reads the entries, chunks and maker notes of the directories
// it lists. Counts and chunk bytes are summed into sink as the walk goes on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes in(data, size);
    (void)Tiff::sniff(in);
    auto t = Tiff::parse(in);
    if (!t) {
        (void)t.error().message();
        return 0;
    }
    std::uint64_t sink = 0;
    for (const Ifd* i : t->all_ifds()) {
        for (const Entry& e : i->entries) {
            sink += e.count();
            (void)e.value.as_str();
            (void)e.value.to_u64_vec();
            (void)i->f64s(e.tag);
            (void)i->i64(e.tag);
            (void)i->bytes(e.tag);
        }
        auto info = i->image();
        // This leaves the whole iteration, so a directory without a readable image has its tag
        // 37500 passed over as well as its chunks.
        if (!info) continue;
        for (const Chunk& c : info->chunks(size))
            if (auto b = image::chunk_bytes(in, c); b && !b->empty()) sink += (*b)[b->size() - 1];
        if (const Entry* mn = i->get(37500))
            (void)makernote::parse_makernote(in, mn->offset, mn->count(), t->order);
    }
    if (const Ifd* x = t->exif())
        if (const Entry* mn = x->get(37500))
            (void)makernote::parse_makernote(in, mn->offset, mn->count(), t->order);
    (void)t->find(271);
    // Making the result depend on sink keeps the compiler from dropping the reads that feed it.
    return sink == 0x5A5A5A5A5A5A5A5AULL;
}
