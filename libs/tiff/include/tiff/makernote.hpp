// Maker notes: recognise a vendor header, then read the note's IFD with the right position, byte
// order and offset base.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tiff/tiff.hpp>

namespace vm::tiff {

enum class MakerNoteKind : std::uint8_t {
    Plain,
    Nikon3,
    Nikon1,
    Sony,
    Fujifilm,
    Olympus,
    OlympusOld,
    Panasonic,
    PentaxAoc,
    Pentax,
};

struct MakerNote {
    Ifd ifd;                 // at least one entry
    std::uint64_t base = 0;  // origin of the IFD's value offsets; add it to offsets read from its tags
    ByteOrder order = ByteOrder::Little;
    MakerNoteKind kind = MakerNoteKind::Plain;
};

namespace makernote {
// data: the whole buffer the note came from; offset and length: the maker-note entry's offset and
// count; order: the byte order of the surrounding TIFF. None when the note cannot be read.
std::optional<MakerNote> parse_makernote(Bytes data, std::uint64_t offset, std::uint64_t length,
                                         ByteOrder order);
// The same; the camera make is accepted for callers that have it and does not change the result.
std::optional<MakerNote> parse_makernote(Bytes data, std::uint64_t offset, std::uint64_t length,
                                         ByteOrder order, std::string_view make);
}  // namespace makernote

}  // namespace vm::tiff
