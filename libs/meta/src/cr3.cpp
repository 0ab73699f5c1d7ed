#include <cstring>
#include <meta/cr3.hpp>
#include <tiff/tiff.hpp>
#include <tiff/writer.hpp>

namespace vm::meta {

namespace {

std::uint16_t be16(ByteView b, std::uint64_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
std::uint32_t be32(ByteView b, std::uint64_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
std::uint64_t be64(ByteView b, std::uint64_t at) {
    return (std::uint64_t{be32(b, at)} << 32) | be32(b, at + 4);
}
std::uint16_t le16(ByteView b, std::uint64_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(ByteView b, std::uint64_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

constexpr std::uint8_t kXmpUuid[16] = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                                       0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
constexpr std::uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                         0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

bool uuid_is(const Cr3Box& b, const std::uint8_t (&u)[16]) {
    return b.is("uuid") && b.uuid && std::memcmp(b.uuid->data(), u, 16) == 0;
}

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
    for (const Cr3Box& c : boxes(file, stbl.start, stbl.end, budget)) {
        std::uint64_t n = payload_size(c);
        if (c.is("co64")) {
            if (n < 8) return std::nullopt;
            offset_known = be32(file, c.start + 4) != 0 && n >= 16;
            if (offset_known) offset = be64(file, c.start + 8);
        } else if (c.is("stco")) {
            if (n < 8) return std::nullopt;
            offset_known = be32(file, c.start + 4) != 0 && n >= 12;
            if (offset_known) offset = be32(file, c.start + 8);
        } else if (c.is("stsz")) {
            if (n < 12) return std::nullopt;
            std::uint32_t fixed = be32(file, c.start + 4), count = be32(file, c.start + 8);
            size_known = false;
            if (fixed != 0) {
                size_known = count != 0;
                size = fixed;
            } else if (count != 0 && n >= 16) {
                size_known = true;
                size = be32(file, c.start + 12);
            }
        } else if (c.is("stsd")) {
            if (n < 8) return std::nullopt;
            described.reset();
            if (be32(file, c.start + 4) == 0) continue;
            std::uint32_t one = budget > 0 ? 1 : 0;
            auto first = boxes(file, c.start + 8, c.end, one);
            if (budget > 0) --budget;
            if (first.empty()) continue;
            const Cr3Box& d = first.front();
            Cr3Track t;
            if (!d.is("CRAW")) {
                t.codec.kind = Cr3Codec::Kind::Other;
                std::memcpy(t.codec.other.data(), d.kind.data(), 4);
            } else if (payload_size(d) < 28) {
                t.codec.kind = Cr3Codec::Kind::Other;
                std::memcpy(t.codec.other.data(), "CRAW", 4);
            } else {
                t.width = be16(file, d.start + 24);
                t.height = be16(file, d.start + 26);
                std::optional<ByteRange> cmp1;
                std::optional<bool> jpeg_last;  // true: JPEG, false: HEVC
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
    if (offset_known && size_known && offset <= file.size() && size <= file.size() - offset) {
        t.in_file = true;
        t.offset = offset;
        t.size = size;
    }
    return t;
}

}  // namespace

std::vector<Cr3Box> boxes(ByteView file, std::uint64_t start, std::uint64_t end, std::uint32_t& budget) {
    std::vector<Cr3Box> out;
    if (end > file.size()) end = file.size();
    std::uint64_t p = start;
    while (p <= end && end - p >= 8 && budget > 0) {
        --budget;
        std::uint64_t s = be32(file, p);
        std::uint64_t header = 8;
        std::uint64_t size;
        if (s == 0) {
            size = end - p;
        } else if (s == 1) {
            if (end - p < 16) break;
            size = be64(file, p + 8);
            header = 16;
        } else {
            size = s;
        }
        if (size < header || size > end - p) break;
        Cr3Box b;
        std::memcpy(b.kind.data(), file.data() + p + 4, 4);
        b.start = p + header;
        b.end = p + size;
        if (b.is("uuid")) {
            if (size - header < 16) break;
            std::array<std::uint8_t, 16> u;
            std::memcpy(u.data(), file.data() + b.start, 16);
            b.uuid = u;
            b.start += 16;
        }
        out.push_back(b);
        p = b.end;
    }
    return out;
}

std::optional<Cr3> parse_cr3(ByteView file) {
    if (file.size() < 12 || std::memcmp(file.data() + 4, "ftypcrx ", 8) != 0) return std::nullopt;
    Cr3 cr3;
    std::uint32_t budget = kCr3BoxBudget;
    for (const Cr3Box& top : boxes(file, 0, file.size(), budget)) {
        if (uuid_is(top, kXmpUuid)) {
            cr3.xmp = payload(top);
        } else if (top.is("moov")) {
            for (const Cr3Box& c : boxes(file, top.start, top.end, budget)) {
                if (uuid_is(c, kCanonUuid)) {
                    for (const Cr3Box& k : boxes(file, c.start, c.end, budget)) {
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
                    if (!stbl) continue;
                    if (auto t = read_stbl(file, *stbl, budget)) cr3.tracks.push_back(*t);
                }
            }
        }
    }
    return cr3;
}

std::optional<Cr3Compression> Cr3Compression::parse(ByteView b) {
    const std::size_t n = b.size();
    if (n < 4) return std::nullopt;
    std::size_t h = be16(b, 2);
    if (h < 48 || h + 4 > n) return std::nullopt;
    Cr3Compression c;
    c.version = be16(b, 4);
    c.width = be32(b, 8);
    c.height = be32(b, 12);
    c.tile_width = be32(b, 16);
    c.tile_height = be32(b, 20);
    if (!c.width || !c.height || !c.tile_width || !c.tile_height || c.tile_width > c.width ||
        c.tile_height > c.height)
        return std::nullopt;
    c.bits = b[24];
    if (c.bits < 1 || c.bits > 16) return std::nullopt;
    if (b[25] >= 0x50 || (b[25] >> 4) == 0) return std::nullopt;
    c.planes = b[25] >> 4;
    c.cfa_layout = b[25] & 0x0F;
    if (c.planes >= 2 && c.cfa_layout >= 4) return std::nullopt;
    c.encoding = b[26] >> 4;
    c.levels = b[26] & 0x0F;
    c.tile_flags = b[27];
    c.header_size = be32(b, 28);
    if (c.header_size == 0) return std::nullopt;
    if (b[32] & 0x80) {
        if (n < 56) return std::nullopt;
        std::uint64_t e = be32(b, 52);
        if (e < 32 || 52 + e > n) return std::nullopt;
        // e >= 32 guarantees byte 84 lies inside the descriptor.
        if (b[56] & 0x40) {
            if (e < 33) return std::nullopt;
            std::uint8_t m = b[84];
            if (m < 1 || m > 16) return std::nullopt;
            c.median_bits = m;
        }
    }
    return c;
}

std::optional<Cr3ImageArea> Cr3ImageArea::parse(ByteView b) {
    const std::size_t n = b.size();
    if (n < 8) return std::nullopt;
    Cr3ImageArea a;
    a.width = be16(b, 4);
    a.height = be16(b, 6);
    if (!a.width || !a.height || n < 32) return std::nullopt;
    auto rect = [&](std::size_t at) {
        return Cr3Rect{be16(b, at), be16(b, at + 2), be16(b, at + 4), be16(b, at + 6)};
    };
    a.rect_a = rect(16);
    a.rect_b = rect(24);
    if (be16(b, 10) == 2) {
        if (n < 48) return std::nullopt;
        a.rect_c = rect(32);
        a.rect_d = rect(40);
    }
    return a;
}

std::optional<Cr3Compression> Cr3Track::compression(ByteView file) const {
    if (codec.kind != Cr3Codec::Kind::Crx) return std::nullopt;
    const ByteRange& r = codec.cmp1;
    if (r.offset > file.size() || r.size > file.size() - r.offset) return std::nullopt;
    return Cr3Compression::parse(r.in(file));
}

std::optional<Cr3ImageArea> Cr3Track::image_area(ByteView file) const {
    if ((codec.kind != Cr3Codec::Kind::Raw && codec.kind != Cr3Codec::Kind::Crx) || !iad1)
        return std::nullopt;
    if (iad1->offset > file.size() || iad1->size > file.size() - iad1->offset) return std::nullopt;
    return Cr3ImageArea::parse(iad1->in(file));
}

std::vector<TimedExif> Cr3::timed_exif(ByteView file) const {
    std::vector<TimedExif> out;
    std::uint32_t budget = kCr3BoxBudget;
    for (const Cr3Track& t : tracks) {
        if (t.codec.kind != Cr3Codec::Kind::Other || std::memcmp(t.codec.other.data(), "CTMD", 4) != 0 ||
            !t.in_file)
            continue;
        std::uint64_t p = t.offset;
        const std::uint64_t end = t.offset + t.size;
        while (budget > 0 && end - p >= 6) {
            --budget;
            std::uint64_t r = le32(file, p);
            std::uint16_t type = le16(file, p + 4);
            if (r < 12 || r > end - p) break;
            if (type == 7 || type == 8 || type == 9) {
                std::uint64_t q = p + 12;
                const std::uint64_t rend = p + r;
                while (budget > 0 && rend - q >= 8) {
                    --budget;
                    std::uint64_t e = le32(file, q);
                    std::uint32_t tag = le32(file, q + 4);
                    if (e < 8 || e > rend - q) break;
                    if (tag == 34665 || tag == 37500) out.push_back({ByteRange{q + 8, e - 8}, tag, type});
                    q += e;
                }
            }
            p += r;
        }
    }
    return out;
}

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
                case 273:
                case 279:
                case 330:
                case 513:
                case 514:
                case 34665:
                case 34853:
                case 37500:
                case 40965:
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
    if (auto cmt2 = parse_block(cr3.cmt[1])) ifd0.set_child(34665, filtered(cmt2->ifds.front()));
    if (auto cmt4 = parse_block(cr3.cmt[3])) ifd0.set_child(34853, filtered(cmt4->ifds.front()));
    tiff::TiffWriter w;
    w.order = cmt1->order;
    w.big = false;
    auto out = w.write({ifd0});
    if (!out) return std::nullopt;
    return std::move(*out);
}

}  // namespace vm::meta
