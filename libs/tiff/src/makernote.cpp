// Maker notes: vendor header recognition and the reading of the note's IFD.
#include <cstring>
#include <tiff/makernote.hpp>

namespace vm::tiff::makernote {

namespace {

ParseOptions note_options() {
    ParseOptions o;
    o.max_value_bytes = std::nullopt;
    o.max_ifds = 64;
    o.max_depth = 3;
    o.max_entries = 8192;
    o.follow_children = true;
    o.raw_magics = true;
    return o;
}

std::optional<MakerNote> read_kind(Bytes data, MakerNoteKind kind, std::uint64_t pos, std::uint64_t base,
                                   ByteOrder order) {
    auto r = reader::parse_ifd_at(data, pos, order, base, false, note_options());
    if (!r || r->entries.empty()) return std::nullopt;
    MakerNote m;
    m.ifd = std::move(*r);
    m.base = base;
    m.order = order;
    m.kind = kind;
    return m;
}

}  // namespace

std::optional<MakerNote> parse_makernote(Bytes data, std::uint64_t offset, std::uint64_t length,
                                         ByteOrder order) {
    const std::uint64_t len = data.size();
    if (offset > len || length > UINT64_MAX - offset) return std::nullopt;
    const std::uint64_t n = std::min(offset + length, len) - offset;
    const std::uint8_t* note = data.data() + offset;

    auto starts = [&](const char* prefix, std::size_t size) {
        return n >= size && std::memcmp(note, prefix, size) == 0;
    };
    // A byte-order mark of two equal letters 'I' or 'M' at note + at, when it lies within n bytes.
    auto mark = [&](std::uint64_t at) -> std::optional<ByteOrder> {
        if (n < at + 2) return std::nullopt;
        if (note[at] != note[at + 1]) return std::nullopt;
        if (note[at] == 'I') return ByteOrder::Little;
        if (note[at] == 'M') return ByteOrder::Big;
        return std::nullopt;
    };
    auto plain = [&] { return read_kind(data, MakerNoteKind::Plain, offset, 0, order); };
    auto sony = [&]() -> std::optional<MakerNote> {
        if (auto m = read_kind(data, MakerNoteKind::Sony, offset + 12, 0, order)) return m;
        return plain();
    };

    if (n < 6) {
        if (starts("AOC\0", 4)) return read_kind(data, MakerNoteKind::PentaxAoc, offset + 6, 0, order);
        if (starts("SONY", 4)) return sony();
        return plain();
    }

    if (starts("Nikon\0", 6)) {
        if (n == 6) return std::nullopt;
        if (note[6] == 1) return read_kind(data, MakerNoteKind::Nikon1, offset + 8, 0, order);
        if (n < 12) return std::nullopt;
        const auto inner = mark(10);
        if (!inner || n < 18) return std::nullopt;
        const std::uint8_t* p = note + 14;
        const std::uint32_t ifd_off =
            *inner == ByteOrder::Little
                ? static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                             (static_cast<std::uint32_t>(p[3]) << 24))
                : static_cast<std::uint32_t>((static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) |
                                             (p[2] << 8) | p[3]);
        return read_kind(data, MakerNoteKind::Nikon3, offset + 10 + ifd_off, offset + 10, *inner);
    }
    if (starts("FUJIFILM", 8) || starts("GENERALE", 8)) {
        if (n < 12) return std::nullopt;
        const std::uint8_t* p = note + 8;
        const std::uint32_t ifd_off = static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                                                 (static_cast<std::uint32_t>(p[3]) << 24));
        return read_kind(data, MakerNoteKind::Fujifilm, offset + ifd_off, offset, ByteOrder::Little);
    }
    if (starts("OLYMPUS\0", 8))
        return read_kind(data, MakerNoteKind::Olympus, offset + 12, offset, mark(8).value_or(order));
    if (starts("OM SYSTEM\0", 10))
        return read_kind(data, MakerNoteKind::Olympus, offset + 16, offset, mark(12).value_or(order));
    for (const char* h : {"OLYMP", "EPSON", "MINOL", "CAMER", "SANYO"})
        if (starts(h, 6))  // the five letters and their NUL
            return read_kind(data, MakerNoteKind::OlympusOld, offset + 8, 0, order);
    if (starts("Panasonic\0", 10)) return read_kind(data, MakerNoteKind::Panasonic, offset + 12, 0, order);
    if (starts("AOC\0", 4))
        return read_kind(data, MakerNoteKind::PentaxAoc, offset + 6, 0, mark(4).value_or(order));
    if (starts("PENTAX \0", 8))
        return read_kind(data, MakerNoteKind::Pentax, offset + 10, offset, mark(8).value_or(order));
    if (starts("SONY", 4) || starts("VHAB     \0", 10)) return sony();
    return plain();
}

std::optional<MakerNote> parse_makernote(Bytes data, std::uint64_t offset, std::uint64_t length,
                                         ByteOrder order, std::string_view /*make*/) {
    return parse_makernote(data, offset, length, order);
}

}  // namespace vm::tiff::makernote
