/*
 * Walks the box tree of a CR3 file and records where its metadata, thumbnail and tracks lie,
 * mostly as byte ranges rather than copies. boxes lists the children of one range, and parse_cr3
 * and read_stbl call it level by level, sharing one budget that bounds the total work on a hostile
 * or damaged tree. The ranges are offsets into the whole file, so compression, image_area,
 * timed_exif and merged_exif must be given the same bytes that parse_cr3 saw. Those functions
 * decode the recorded ranges on demand.
 */
#include <base/byte_reader.hpp>
#include <cstring>
#include <meta/cr3.hpp>
#include <tiff/tags.hpp>
#include <tiff/tiff.hpp>
#include <tiff/writer.hpp>

namespace vm::meta {

namespace {

using base::ByteReader;

// Big-endian reader over a whole box payload (ISO base media numbers are big-endian).
ByteReader be(ByteView b) {
    return ByteReader(b, base::Endian::Big);
}
// Little-endian reader (the CTMD records).
ByteReader le(ByteView b) {
    return ByteReader(b, base::Endian::Little);
}

constexpr std::uint8_t kXmpUuid[16] = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                                       0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
constexpr std::uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                         0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// The id is compared only when boxes stored one, which it does for "uuid" boxes alone.
bool uuid_is(const Cr3Box& b, const std::uint8_t (&u)[16]) {
    return b.is("uuid") && b.uuid && std::memcmp(b.uuid->data(), u, 16) == 0;
}

// The range excludes the box header and, for a "uuid" box, the 16-byte id, because boxes has
// already moved start past both.
ByteRange payload(const Cr3Box& b) {
    return {b.start, b.end - b.start};
}

std::uint64_t payload_size(const Cr3Box& b) {
    return b.end - b.start;
}

// Reads the sample table of one track; nothing when the track is dropped.
std::optional<Cr3Track> read_stbl(ByteView file, const Cr3Box& stbl, std::uint32_t& budget) {
    std::uint64_t offset = 0, size = 0;
    bool offset_known = false, size_known = false;
    std::optional<Cr3Track> described;
    const ByteReader in = be(file);
    for (const Cr3Box& c : boxes(file, stbl.start, stbl.end, budget)) {
        const ByteReader box = *in.sub(c.start, payload_size(c));
        const std::uint64_t n = box.size();
        if (c.is("co64")) {
            if (n < 8) return std::nullopt;
            const auto first = box.u64_at(8);
            // Only the first chunk offset is used. A zero entry count, or a table too short for
            // its first entry, leaves the offset unknown, and a later table overrides an earlier
            // one.
            offset_known = box.u32_at(4) != 0u && first;
            if (offset_known) offset = *first;
        } else if (c.is("stco")) {
            if (n < 8) return std::nullopt;
            const auto first = box.u32_at(8);
            offset_known = box.u32_at(4) != 0u && first;
            if (offset_known) offset = *first;
        } else if (c.is("stsz")) {
            if (n < 12) return std::nullopt;
            const std::uint32_t fixed = *box.u32_at(4), count = *box.u32_at(8);
            size_known = false;
            // A nonzero fixed size applies to all samples; otherwise the first table entry counts.
            // With fixed = 0, count = 3 and a first entry of 5000, size becomes 5000.
            if (fixed != 0) {
                size_known = count != 0;
                size = fixed;
            } else if (const auto first = box.u32_at(12); count != 0 && first) {
                size_known = true;
                size = *first;
            }
        } else if (c.is("stsd")) {
            if (n < 8) return std::nullopt;
            // A later stsd replaces an earlier one, even when it has no usable entry; the track is
            // then dropped unless another follows.
            described.reset();
            if (box.u32_at(4) == 0u) continue;
            // A private budget of one makes boxes stop after the first sample entry; the shared
            // budget is then charged by hand for it.
            std::uint32_t one = budget > 0 ? 1 : 0;
            auto first = boxes(file, c.start + 8, c.end, one);
            if (budget > 0) --budget;
            if (first.empty()) continue;
            const Cr3Box& d = first.front();
            Cr3Track t;
            if (!d.is("CRAW")) {
                // The four-character kind is kept because timed_exif finds its tracks by comparing
                // it with "CTMD".
                t.codec.kind = Cr3Codec::Kind::Other;
                std::memcpy(t.codec.other.data(), d.kind.data(), 4);
            } else if (payload_size(d) < 28) {
                // Width and height sit at bytes 24 to 27, so a shorter CRAW entry is kept under
                // its own name without dimensions.
                t.codec.kind = Cr3Codec::Kind::Other;
                std::memcpy(t.codec.other.data(), "CRAW", 4);
            } else {
                const ByteReader craw = *in.sub(d.start, payload_size(d));
                t.width = *craw.u16_at(24);
                t.height = *craw.u16_at(26);
                std::optional<ByteRange> cmp1;
                std::optional<bool> jpeg_last;  // true: JPEG, false: HEVC
                // The nested boxes start 82 bytes into the payload. With a payload of 28 to 81
                // bytes the start lies past the end, boxes returns nothing and the track becomes
                // Raw.
                for (const Cr3Box& k : boxes(file, d.start + 82, d.end, budget)) {
                    if (k.is("CMP1")) {
                        cmp1 = payload(k);
                    } else if (k.is("CDI1")) {
                        for (const Cr3Box& g : boxes(file, k.start + 4, k.end, budget))
                            if (g.is("IAD1")) t.iad1 = payload(g);
                    } else if (k.is("JPEG")) {
                        jpeg_last = true;
                    } else if (k.is("HEVC")) {
                        jpeg_last = false;
                    }
                }
                // CMP1 takes precedence over JPEG and HEVC wherever it stands; between those two
                // the last one seen decides, and with none of the three the codec is Raw.
                if (cmp1) {
                    t.codec.kind = Cr3Codec::Kind::Crx;
                    t.codec.cmp1 = *cmp1;
                } else if (!jpeg_last) {
                    t.codec.kind = Cr3Codec::Kind::Raw;
                } else if (*jpeg_last) {
                    t.codec.kind = Cr3Codec::Kind::Jpeg;
                } else {
                    t.codec.kind = Cr3Codec::Kind::Other;
                    std::memcpy(t.codec.other.data(), "HEVC", 4);
                }
            }
            described = t;
        }
    }
    if (!described) return std::nullopt;
    Cr3Track t = *described;
    // offset is tested first so that the subtraction cannot wrap; adding offset and size instead
    // could overflow with a 64-bit offset from co64.
    if (offset_known && size_known && offset <= file.size() && size <= file.size() - offset) {
        t.in_file = true;
        t.offset = offset;
        t.size = size;
    }
    return t;
}

}  // namespace

// Lists sibling boxes in file order without descending into them. The first malformed header ends
// the list but keeps the boxes before it, so callers cannot tell a damaged range from a short one.
// Each header tried costs one unit of budget, and an exhausted budget also just ends the list.
std::vector<Cr3Box> boxes(ByteView file, std::uint64_t start, std::uint64_t end, std::uint32_t& budget) {
    std::vector<Cr3Box> out;
    if (end > file.size()) end = file.size();
    if (start > end) return out;
    // The reader starts at 0 but stops at end, so offsets stay absolute while a box reaching past
    // its parent is refused.
    const ByteReader in = *be(file).sub(0, end);
    std::uint64_t p = start;
    while (in.fits(p, 8) && budget > 0) {
        --budget;
        const std::uint64_t s = *in.u32_at(p);
        std::uint64_t header = 8;
        std::uint64_t size;
        // Size 0 means the box runs to the end of the range; size 1 means a 64-bit size follows
        // the kind, which makes the header 16 bytes.
        if (s == 0) {
            size = end - p;
        } else if (s == 1) {
            const auto large = in.u64_at(p + 8);
            if (!large) break;
            size = *large;
            header = 16;
        } else {
            size = s;
        }
        // A size below the header would put the end before the payload, and a 64-bit size of 0
        // would keep p in place.
        if (size < header || !in.fits(p, size)) break;
        Cr3Box b;
        std::memcpy(b.kind.data(), in.span_at(p + 4, 4)->data(), 4);
        b.start = p + header;
        b.end = p + size;
        if (b.is("uuid")) {
            const auto id = in.span_at(b.start, 16);
            // The id must lie inside this box, not merely inside the range. The subtraction cannot
            // wrap, as size is at least header here. For a 40-byte "uuid" box at 100, the payload
            // becomes 124 to 140.
            if (size - header < 16 || !id) break;
            std::array<std::uint8_t, 16> u;
            std::memcpy(u.data(), id->data(), 16);
            b.uuid = u;
            b.start += 16;
        }
        out.push_back(b);
        p = b.end;
    }
    return out;
}

// Only the signature decides between nothing and a result: a file with the right brand but no
// usable boxes gives a Cr3 with empty members.
std::optional<Cr3> parse_cr3(ByteView file) {
    if (!be(file).matches_at(4, "ftypcrx ", 8)) return std::nullopt;
    Cr3 cr3;
    // One budget covers the nested walks too, so when it runs out the boxes found so far are still
    // returned.
    std::uint32_t budget = kCr3BoxBudget;
    for (const Cr3Box& top : boxes(file, 0, file.size(), budget)) {
        if (uuid_is(top, kXmpUuid)) {
            cr3.xmp = payload(top);
        } else if (top.is("moov")) {
            for (const Cr3Box& c : boxes(file, top.start, top.end, budget)) {
                if (uuid_is(c, kCanonUuid)) {
                    for (const Cr3Box& k : boxes(file, c.start, c.end, budget)) {
                        // CMT1 to CMT4 go to indexes 0 to 3, which merged_exif relies on. A
                        // repeated box replaces the earlier range.
                        if (k.is("CMT1"))
                            cr3.cmt[0] = payload(k);
                        else if (k.is("CMT2"))
                            cr3.cmt[1] = payload(k);
                        else if (k.is("CMT3"))
                            cr3.cmt[2] = payload(k);
                        else if (k.is("CMT4"))
                            cr3.cmt[3] = payload(k);
                        else if (k.is("THMB"))
                            cr3.thumbnail = payload(k);
                    }
                } else if (c.is("trak")) {
                    // An explicit stack replaces recursion for the path from trak through mdia and
                    // minf to stbl. The depth limit stops chains of boxes nested in each other,
                    // and the last stbl visited is used.
                    struct Pending {
                        std::uint64_t start, end;
                        unsigned depth;
                    };
                    std::vector<Pending> stack{{c.start, c.end, 0}};
                    std::optional<Cr3Box> stbl;
                    while (!stack.empty()) {
                        Pending r = stack.back();
                        stack.pop_back();
                        if (r.depth > 12) continue;
                        for (const Cr3Box& k : boxes(file, r.start, r.end, budget)) {
                            if (k.is("mdia") || k.is("minf"))
                                stack.push_back({k.start, k.end, r.depth + 1});
                            else if (k.is("stbl"))
                                stbl = k;
                        }
                    }
                    // Skipped and dropped tracks leave no gap, so an index into cr3.tracks need
                    // not match the position of the trak box.
                    if (!stbl) continue;
                    if (auto t = read_stbl(file, *stbl, budget)) cr3.tracks.push_back(*t);
                }
            }
        }
    }
    return cr3;
}

// Decodes the CMP1 payload and returns nothing as soon as a field is out of range, so a returned
// value has nonzero dimensions, tiles no larger than the image, 1 to 16 bits and 1 to 4 planes.
std::optional<Cr3Compression> Cr3Compression::parse(ByteView bytes) {
    const ByteReader b = be(bytes);
    const std::size_t n = b.size();
    if (n < 4) return std::nullopt;
    // The length at byte 2 leaves out the first four bytes, hence h + 4 against n.
    std::size_t h = *b.u16_at(2);
    if (h < 48 || h + 4 > n) return std::nullopt;
    // n >= 52 from here on: every field up to byte 51 lies inside.
    ByteReader r = b;
    r.seek(4);
    Cr3Compression c;
    c.version = r.u16();
    r.skip(2);
    c.width = r.u32();
    c.height = r.u32();
    c.tile_width = r.u32();
    c.tile_height = r.u32();
    if (!c.width || !c.height || !c.tile_width || !c.tile_height || c.tile_width > c.width ||
        c.tile_height > c.height)
        return std::nullopt;
    c.bits = r.u8();
    if (c.bits < 1 || c.bits > 16) return std::nullopt;
    const std::uint8_t layout = r.u8();
    // The high half is the plane count and the low half the layout: 0x41 gives 4 planes and layout
    // 1, while 0x50 and up or a zero high half is refused. Layouts of 4 or more pass only with a
    // single plane.
    if (layout >= 0x50 || (layout >> 4) == 0) return std::nullopt;
    c.planes = layout >> 4;
    c.cfa_layout = layout & 0x0F;
    if (c.planes >= 2 && c.cfa_layout >= 4) return std::nullopt;
    const std::uint8_t coding = r.u8();
    c.encoding = coding >> 4;
    c.levels = coding & 0x0F;
    c.tile_flags = r.u8();
    c.header_size = r.u32();
    if (!r.ok() || c.header_size == 0) return std::nullopt;
    // The top bit of byte 32 announces an extension whose length stands at byte 52. The length is
    // held in 64 bits so that 52 + e cannot wrap.
    if (r.u8() & 0x80) {
        if (n < 56) return std::nullopt;
        std::uint64_t e = *b.u32_at(52);
        if (e < 32 || 52 + e > n) return std::nullopt;
        // e >= 32 guarantees byte 84 lies inside the descriptor.
        if (*b.u8_at(56) & 0x40) {
            // Reading byte 84 takes a descriptor of at least 85 bytes, that is e >= 33; e = 32 is
            // accepted only when the flag in byte 56 is clear.
            if (e < 33) return std::nullopt;
            std::uint8_t m = *b.u8_at(84);
            if (m < 1 || m > 16) return std::nullopt;
            c.median_bits = m;
        }
    }
    return c;
}

std::optional<Cr3ImageArea> Cr3ImageArea::parse(ByteView bytes) {
    const ByteReader b = be(bytes);
    const std::size_t n = b.size();
    if (n < 8) return std::nullopt;
    Cr3ImageArea a;
    a.width = *b.u16_at(4);
    a.height = *b.u16_at(6);
    // The two fixed rectangles occupy bytes 16 to 31, so 32 bytes must be present before rect
    // dereferences its sub-reader.
    if (!a.width || !a.height || n < 32) return std::nullopt;
    auto rect = [&](std::size_t at) {
        ByteReader r = *b.sub(at, 8);
        Cr3Rect out;
        out.left = r.u16();
        out.top = r.u16();
        out.right = r.u16();
        out.bottom = r.u16();
        return out;
    };
    a.rect_a = rect(16);
    a.rect_b = rect(24);
    // A value of 2 here adds two more rectangles up to byte 47; otherwise rect_c and rect_d keep
    // their defaults.
    if (b.u16_at(10) == 2u) {
        if (n < 48) return std::nullopt;
        a.rect_c = rect(32);
        a.rect_d = rect(40);
    }
    return a;
}

std::optional<Cr3Compression> Cr3Track::compression(ByteView file) const {
    if (codec.kind != Cr3Codec::Kind::Crx) return std::nullopt;
    const ByteRange& r = codec.cmp1;
    // The range is tested again because file is supplied by the caller and may be shorter than the
    // one parsed.
    if (r.offset > file.size() || r.size > file.size() - r.offset) return std::nullopt;
    return Cr3Compression::parse(r.in(file));
}

std::optional<Cr3ImageArea> Cr3Track::image_area(ByteView file) const {
    if ((codec.kind != Cr3Codec::Kind::Raw && codec.kind != Cr3Codec::Kind::Crx) || !iad1)
        return std::nullopt;
    if (iad1->offset > file.size() || iad1->size > file.size() - iad1->offset) return std::nullopt;
    return Cr3ImageArea::parse(iad1->in(file));
}

// Collects embedded blocks from the timed-metadata tracks as absolute file ranges, without parsing
// them. One fresh budget is shared by the records and their entries across the tracks.
std::vector<TimedExif> Cr3::timed_exif(ByteView file) const {
    std::vector<TimedExif> out;
    std::uint32_t budget = kCr3BoxBudget;
    for (const Cr3Track& t : tracks) {
        if (t.codec.kind != Cr3Codec::Kind::Other || std::memcmp(t.codec.other.data(), "CTMD", 4) != 0 ||
            !t.in_file)
            continue;
        const auto track = le(file).sub(t.offset, t.size);
        if (!track) continue;
        std::uint64_t p = 0;
        while (budget > 0 && track->fits(p, 6)) {
            --budget;
            const std::uint64_t r = *track->u32_at(p);
            const std::uint16_t type = *track->u16_at(p + 4);
            // The record size includes its 12-byte header. A smaller one, such as 0, could stall
            // the loop, and either failure ends this track but not the others.
            if (r < 12 || !track->fits(p, r)) break;
            if (type == 7 || type == 8 || type == 9) {
                const ByteReader record = *track->sub(p, r);
                std::uint64_t q = 12;
                while (budget > 0 && record.fits(q, 8)) {
                    --budget;
                    const std::uint64_t e = *record.u32_at(q);
                    const std::uint32_t tag = *record.u32_at(q + 4);
                    // A bad entry ends only this record; p still advances by r to the next one.
                    if (e < 8 || !record.fits(q, e)) break;
                    // The entry's 8-byte header is left out of the range. With t.offset = 1000, p
                    // = 0, q = 12 and e = 108, it starts at 1020 and spans 100 bytes.
                    if (tag == 34665 || tag == 37500)
                        out.push_back({ByteRange{t.offset + p + q + 8, e - 8}, tag, type});
                    q += e;
                }
            }
            p += r;
        }
    }
    return out;
}

// Builds one classic TIFF block from CMT1 with CMT2 as its EXIF and CMT4 as its GPS directory;
// cmt[2] is not used. CMT1 is required, while an absent or unreadable CMT2 or CMT4 just leaves its
// directory out.
std::optional<std::vector<std::uint8_t>> merged_exif(const Cr3& cr3, ByteView file) {
    auto parse_block = [&](const std::optional<ByteRange>& r) -> std::optional<tiff::Tiff> {
        if (!r || r->offset > file.size() || r->size > file.size() - r->offset) return std::nullopt;
        auto t = tiff::Tiff::parse(r->in(file));
        if (!t) return std::nullopt;
        return std::move(*t);
    };
    auto filtered = [](const tiff::Ifd& ifd) {
        tiff::IfdBuilder b;
        for (const auto& e : ifd.entries) {
            switch (e.tag) {
                // Offsets and directory pointers refer to positions in the source block and would
                // be wrong in the new one. The EXIF and GPS pointers are created afresh through
                // set_child, and the maker note is left out as well.
                case tiff::tag::kStripOffsets:
                case tiff::tag::kStripByteCounts:
                case tiff::tag::kSubIfds:
                case tiff::tag::kJpegInterchangeFormat:
                case tiff::tag::kJpegInterchangeFormatLength:
                case tiff::tag::kExifIfd:
                case tiff::tag::kGpsIfd:
                case tiff::tag::kMakerNote:
                case tiff::tag::kInteropIfd:
                    continue;
                default:
                    b.set(e.tag, e.value);
            }
        }
        return b;
    };
    auto cmt1 = parse_block(cr3.cmt[0]);
    if (!cmt1) return std::nullopt;
    tiff::IfdBuilder ifd0 = filtered(cmt1->ifds.front());
    if (auto cmt2 = parse_block(cr3.cmt[1]))
        ifd0.set_child(tiff::tag::kExifIfd, filtered(cmt2->ifds.front()));
    if (auto cmt4 = parse_block(cr3.cmt[3])) ifd0.set_child(tiff::tag::kGpsIfd, filtered(cmt4->ifds.front()));
    tiff::TiffWriter w;
    // The output takes CMT1's byte order, also for the entries that came from CMT2 and CMT4.
    w.order = cmt1->order;
    w.big = false;
    auto out = w.write({ifd0});
    if (!out) return std::nullopt;
    return std::move(*out);
}

}  // namespace vm::meta
