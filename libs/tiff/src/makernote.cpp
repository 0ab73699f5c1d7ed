// Maker notes: vendor header recognition and the reading of the note's IFD.
#include <tiff/makernote.hpp>

namespace vm::tiff::makernote {

namespace {

ParseOptions note_options() {
    ParseOptions o;
    // With no explicit limit, the value budget follows from the length of the whole buffer handed
    // to the reader, not from the length of the note.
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
    // The whole buffer is passed because stored offsets may lead outside the note. The IFD is read
    // in the classic layout even if the enclosing file is BigTIFF. Each call starts with a fresh
    // budget and visited set, so a second attempt at the same note is not hindered by the first.
    auto r = reader::parse_ifd_at(data, pos, order, base, false, note_options());
    // A parse can succeed and still have no entries, when each one was skipped as unreadable. That
    // counts as a failed guess here.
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
    const auto whole = base::ByteReader(data).sub_clamped(offset, length);
    if (!whole) return std::nullopt;
    const base::ByteReader& note = *whole;
    const std::uint64_t n = note.size();

    auto starts = [&](const char* prefix, std::size_t size) { return note.matches_at(0, prefix, size); };
    // A byte-order mark of two equal letters 'I' or 'M' at note + at, when it lies within n bytes.
    auto mark = [&](std::uint64_t at) -> std::optional<ByteOrder> {
        // Both letters are equal, so the 16-bit number is the same in either byte order and the
        // reader's current order does not matter.
        const auto m = note.u16_at(at);
        if (m == 0x4949) return ByteOrder::Little;
        if (m == 0x4D4D) return ByteOrder::Big;
        return std::nullopt;
    };
    auto plain = [&] { return read_kind(data, MakerNoteKind::Plain, offset, 0, order); };
    auto sony = [&]() -> std::optional<MakerNote> {
        // If no usable IFD follows the 12-byte header, the note is retried as a bare IFD at its
        // start and then reported as Plain.
        if (auto m = read_kind(data, MakerNoteKind::Sony, offset + 12, 0, order)) return m;
        return plain();
    };

    // Short notes are tested only against the four-byte prefixes, before the longer headers below.
    if (n < 6) {
        if (starts("AOC\0", 4)) return read_kind(data, MakerNoteKind::PentaxAoc, offset + 6, 0, order);
        if (starts("SONY", 4)) return sony();
        return plain();
    }

    // Once this prefix matches, a note that fails the later checks gives none; there is no
    // fallback to a plain IFD.
    if (starts("Nikon\0", 6)) {
        if (n == 6) return std::nullopt;
        if (note.u8_at(6) == 1) return read_kind(data, MakerNoteKind::Nikon1, offset + 8, 0, order);
        if (n < 12) return std::nullopt;
        const auto inner = mark(10);
        if (!inner || n < 18) return std::nullopt;
        // The length check above makes this dereference valid. The embedded header has its own
        // byte order, which may differ from that of the enclosing file.
        base::ByteReader header = *note.sub(10, 8);
        header.set_order(*inner);
        const std::uint32_t ifd_off = header.u32_at(4).value_or(0);
        // Offsets count from the embedded header, 10 bytes into the note. For a note at 1000 with
        // a stored 8, the IFD is at 1018 and a value offset of 100 means 1110.
        return read_kind(data, MakerNoteKind::Nikon3, offset + 10 + ifd_off, offset + 10, *inner);
    }
    if (starts("FUJIFILM", 8) || starts("GENERALE", 8)) {
        if (n < 12) return std::nullopt;
        base::ByteReader le = note;
        // The offset and the IFD are read as little-endian whatever the enclosing file uses, and
        // value offsets count from the start of the note.
        le.set_order(ByteOrder::Little);
        const std::uint32_t ifd_off = le.u32_at(8).value_or(0);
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
