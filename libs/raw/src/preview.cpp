// Embedded previews.
#include <algorithm>
#include <base/byte_reader.hpp>
#include <cctype>
#include <meta/cr3.hpp>
#include <raw/preview.hpp>
#include <raw/probe.hpp>
#include <tiff/image.hpp>
#include <tiff/makernote.hpp>
#include <tiff/tags.hpp>

#include "makers/orf.hpp"

namespace vm::raw::preview {

namespace {

using base::ByteReader;
namespace tag = tiff::tag;

constexpr std::uint16_t kMakerNotePreviewIfd = 17;  // a maker-note tag pointing to a preview IFD
constexpr std::uint16_t kNikonColorSpace = 30;

// Either the two-byte start or the full twelve-byte container signature is enough. Nothing after
// it is looked at, so a truncated stream passes too.
bool is_jxl(Bytes b) {
    static constexpr std::uint8_t kContainer[12] = {0,    0,    0,    0x0C, 0x4A, 0x58,
                                                    0x4C, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    const ByteReader r(b);
    return r.matches_at(0, "\xFF\x0A", 2) || r.matches_at(0, kContainer, 12);
}

// Cut after the last FF D9 at an offset of at least 2; the whole range without one.
std::vector<std::uint8_t> trimmed(Bytes b) {
    // The condition tests i before the decrement, so the body sees size - 1 down to 2 and b[i - 1]
    // stays in range; two bytes or fewer skip the loop. With D9 at index 7 of 10 bytes the result
    // is 8 bytes long and the two bytes of padding are dropped.
    for (std::size_t i = b.size(); i-- > 2;)
        if (b[i - 1] == 0xFF && b[i] == 0xD9)
            return {b.begin(), b.begin() + static_cast<std::ptrdiff_t>(i + 1)};
    return {b.begin(), b.end()};
}

// A range the reader rejects becomes an empty view, which is_dct_jpeg and is_jxl refuse, so the
// caller needs no check of its own. The view points into file and must not outlive it.
Bytes slice(Bytes file, std::uint64_t start, std::uint64_t length) {
    return ByteReader(file).sub_clamped(start, length).value_or(ByteReader()).data();
}

// The parser gets the whole file plus the entry's offset and count, not just the note's bytes. A
// missing or non-text make is passed on as an empty string instead of ending the search.
std::optional<tiff::MakerNote> maker_note(Bytes file, const tiff::Tiff& t) {
    const tiff::Ifd* exif = t.exif();
    if (!exif) return std::nullopt;
    const tiff::Entry* e = exif->get(tag::kMakerNote);
    if (!e) return std::nullopt;
    std::string make;
    if (const tiff::Entry* m = t.find(tag::kMake))
        if (auto s = m->value.as_str()) make = *s;
    return tiff::makernote::parse_makernote(file, e->offset, e->count(), t.order, make);
}

// The first qualifying CR3 box of that name holding a DCT JPEG.
std::optional<Bytes> cr3_box_jpeg(Bytes file, const char* name) {
    const ByteReader r(file, base::Endian::Big);
    // p is the position of the box name, so it starts at 4 to leave room for the size field before
    // it. The scan goes byte by byte and ignores box nesting, so the name can also turn up inside
    // image data; the checks below have to weed that out.
    for (std::uint64_t p = 4; r.fits(p, 4); ++p) {
        if (!r.matches_at(p, name, 4)) continue;
        // 24 bytes reach from the size field to the end of the length field at p + 16. A smaller
        // size is raised to 24, which leaves no room for a JPEG, so such a box fails the next
        // test.
        const std::uint64_t box = std::max<std::uint64_t>(r.u32_at(p - 4).value_or(0), 24);
        const auto len = r.u32_at(p + 16);
        // The JPEG must end inside both the file and its box. For a box of 1024 bytes a length of
        // 1000 just fits, as both end at p + 1020, and 1001 is refused. The step of 3 and the
        // loop's own ++p together pass the four name bytes.
        if (!len || *len < 4 || !r.fits(p + 20, *len) || p - 4 + box < p + 20 + *len) {
            p += 3;
            continue;
        }
        const Bytes jpeg = *r.span_at(p + 20, *len);
        if (is_dct_jpeg(jpeg)) return jpeg;
        p += 3;
    }
    return std::nullopt;
}

}  // namespace

// Walks the marker segments until a frame header decides. Lossless JPEG, which raw files use for
// sensor data, is refused here so that it is not mistaken for a preview. Scan data and the end
// marker are not examined, so a cut-off JPEG can still pass.
bool is_dct_jpeg(Bytes b) {
    const ByteReader r(b, base::Endian::Big);
    if (b.size() < 6 || r.u16_at(0) != 0xFFD8u) return false;
    std::uint64_t p = 2;
    while (r.fits(p, 4)) {
        if (r.u8_at(p) != 0xFFu) return false;
        const std::uint8_t m = *r.u8_at(p + 1);
        // Any number of FF fill bytes may stand before a marker code, so move on by one and look
        // again.
        if (m == 0xFF) {
            ++p;
            continue;
        }
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) return true;
        if (m == 0xC3 || m == 0xC5 || m == 0xC6 || m == 0xC7 || m == 0xCB || m == 0xCD || m == 0xCE ||
            m == 0xCF || m == 0xD9 || m == 0xDA)
            return false;
        // The length counts its own two bytes but not the marker, hence the extra 2: a segment at
        // 2 with length 16 leads to 20. Even a length of 0 moves p forward, so the loop ends.
        p += 2 + *r.u16_at(p + 2);
    }
    return false;
}

// Gathers possible previews from large binary entries, the JPEG offset and length pair, and an
// image stored in one chunk. Only the pair is shifted by base; the other offsets are used as file
// positions. The list may hold duplicates and non-previews, so embedded_preview tests each
// candidate again.
void candidates(Bytes file, const tiff::Ifd& ifd, std::uint64_t base, std::vector<Candidate>& out) {
    const ByteReader r(file);
    for (const tiff::Entry& e : ifd.entries) {
        // Dropping offsets at or past the end of the file keeps the subtraction below from
        // wrapping.
        if (e.type() != tiff::Type::Undefined || e.value.size() <= 1024 || e.offset >= file.size()) continue;
        const std::uint64_t len = std::min<std::uint64_t>(e.value.size(), file.size() - e.offset);
        if (len >= 2 && r.matches_at(e.offset, "\xFF\xD8", 2)) out.push_back({e.offset, len});
    }
    const auto off = ifd.u64(tag::kJpegInterchangeFormat), len = ifd.u64(tag::kJpegInterchangeFormatLength);
    // The overflow test must come before the sum, and the sum must lie below the file size before
    // it is subtracted. With base 100, offset 900 and length 5000 in a 2000-byte file, the
    // candidate starts at 1000 and is cut to 1000 bytes.
    if (off && len && base <= UINT64_MAX - *off && base + *off < file.size())
        out.push_back({base + *off, std::min<std::uint64_t>(*len, file.size() - (base + *off))});
    const auto comp = ifd.u16(tag::kCompression);
    if (!comp) return;
    auto info = ifd.image();
    if (!info) return;
    const auto chunks = info->chunks(file.size());
    // An image split into several strips or tiles is not one continuous stream that could be
    // copied out as a file.
    if (chunks.size() != 1) return;
    const auto bytes = tiff::image::chunk_bytes(file, chunks.front());
    if (!bytes) return;
    const Candidate c{chunks.front().offset, bytes->size()};
    if (*comp == 6 || *comp == 7 || *comp == 34892) out.push_back(c);
    // JPEG XL can also carry sensor data, so the photometric value has to name a plain grey or RGB
    // image. An absent tag fails the test as well.
    const auto ph = ifd.u16(tag::kPhotometricInterpretation);
    if (*comp == tag::kCompressionJpegXl && (ph == 1 || ph == 2) && is_jxl(*bytes)) out.push_back(c);
}

// Looks through the bytes without using any directory and returns a copy of the longest complete
// three-component JPEG. A candidate counts only if its segments can be walked from the start to an
// end marker.
std::optional<std::vector<std::uint8_t>> scan_for_jpeg(Bytes file) {
    if (file.empty()) return std::nullopt;
    const ByteReader r(file, base::Endian::Big);
    // False starts can make the walk cover the same bytes many times, so the total is limited to
    // eight times the file size, with a floor of 1 MiB. A 100,000-byte file gets the floor, a
    // 10,000,000-byte file gets 80,000,000.
    std::int64_t budget = static_cast<std::int64_t>(std::max<std::uint64_t>(8 * file.size(), 1048576));
    std::optional<Candidate> best;
    std::uint64_t i = 1;
    while (r.fits(i, 3)) {
        const std::uint8_t m = *r.u8_at(i + 2);
        // The match begins at the D8, and the byte before it is not tested, so a preview whose
        // first byte was changed is still found. That is why i starts at 1 and why out[0] is set
        // to FF at the end.
        const bool start = r.u16_at(i) == 0xD8FFu &&
                           ((m >= 0xC0 && m <= 0xC4) || m == 0xDB || (m >= 0xE0 && m <= 0xEF) || m == 0xFE);
        if (!start) {
            ++i;
            continue;
        }
        // Walk the candidate's segments from the FF after the D8.
        std::uint64_t p = i + 1;
        bool ok = false, frame = false;
        unsigned components = 0, markers = 0;
        for (;;) {
            if (r.u8_at(p) != 0xFFu) break;
            while (r.u8_at(p + 1) == 0xFFu) ++p;
            const auto code = r.u8_at(p + 1);
            if (!code) break;
            p += 2;
            // p is already past the end marker, so the measured length includes it. An end marker
            // without an earlier frame header does not count.
            if (*code == 0xD9) {
                ok = frame;
                break;
            }
            if (++markers >= 4096) break;
            // These markers stand alone and have no length field to read.
            if (*code == 0x01 || (*code >= 0xD0 && *code <= 0xD8)) continue;
            const auto len = r.u16_at(p);
            // Here p is on the length field itself, unlike in is_dct_jpeg, so the length is added
            // without the extra 2.
            if (!len || *len < 2 || !r.fits(p, *len)) break;
            if (*code >= 0xC0 && *code <= 0xC2) {
                const auto h = r.u16_at(p + 3), w = r.u16_at(p + 5);
                const auto nc = r.u8_at(p + 7);
                // A second frame header or a zero dimension ends the walk with ok still false.
                if (frame || !h || !w || !nc || *h == 0 || *w == 0) break;
                frame = true;
                components = *nc;
            } else if (*code == 0xC3 || (*code >= 0xC5 && *code <= 0xC7) ||
                       (*code >= 0xC9 && *code <= 0xCB) || (*code >= 0xCD && *code <= 0xCF)) {
                break;
            }
            p += *len;
            if (*code == 0xDA) {
                // Skip the entropy-coded data up to the next marker.
                for (;;) {
                    const auto b = r.u8_at(p);
                    if (!b) break;
                    if (*b != 0xFF) {
                        ++p;
                        continue;
                    }
                    const auto n = r.u8_at(p + 1);
                    if (!n) break;
                    // FF 00 is a data byte and D0 to D7 are restart markers; both belong to the
                    // scan. Any other code leaves p on its FF, where the outer loop expects the
                    // next marker.
                    if (*n == 0x00 || (*n >= 0xD0 && *n <= 0xD7)) {
                        p += 2;
                        continue;
                    }
                    if (*n == 0xFF) {
                        ++p;
                        continue;
                    }
                    break;
                }
                if (!r.u8_at(p)) break;
            }
        }
        const std::uint64_t start_at = i - 1, walked = p - start_at;
        // Failed walks are charged too. Once the budget is gone the current candidate is dropped,
        // but an earlier best is still returned.
        budget -= static_cast<std::int64_t>(walked);
        if (budget <= 0) break;
        if (ok && components == 3) {
            const std::uint64_t len = p - start_at;
            if (!best || len > best->length) best = Candidate{start_at, len};
            // Going on behind an accepted JPEG skips thumbnails nested inside it. After a failed
            // walk i moves by one byte, so a good JPEG inside a broken one is still reached.
            i = p;
        } else {
            ++i;
        }
    }
    if (!best) return std::nullopt;
    std::vector<std::uint8_t> out(file.begin() + static_cast<std::ptrdiff_t>(best->start),
                                  file.begin() + static_cast<std::ptrdiff_t>(best->start + best->length));
    out[0] = 0xFF;
    return out;
}

std::optional<std::vector<std::uint8_t>> embedded_preview(Bytes file) {
    const ByteReader r(file, base::Endian::Big);
    if (r.matches_at(0, "FUJIFILMCCD-RAW", 15)) {
        // The RAF header's preview: big-endian offset and length at bytes 84 and 88.
        const auto off = r.u32_at(84), len = r.u32_at(88);
        if (!off || !len) return std::nullopt;
        const auto jpeg = r.span_at(*off, *len);
        if (!jpeg || !is_dct_jpeg(*jpeg)) return std::nullopt;
        return trimmed(*jpeg);
    }
    const std::uint8_t format = probe(file);
    // The cast is made before the value is known to be a format, so each use of f must first test
    // format against kNotRaw.
    const auto f = static_cast<RawFormat>(format);
    if (format != kNotRaw && (f == RawFormat::Crw || f == RawFormat::Mrw || f == RawFormat::X3f))
        return scan_for_jpeg(file);
    if (format != kNotRaw && f == RawFormat::Cr3) {
        if (auto cr3 = meta::parse_cr3(file)) {
            for (const auto& t : cr3->tracks) {
                if (t.codec.kind != meta::Cr3Codec::Kind::Jpeg) continue;
                if (t.in_file) {
                    const auto jpeg = r.span_at(t.offset, t.size);
                    if (jpeg && is_dct_jpeg(*jpeg)) return trimmed(*jpeg);
                }
                // The first JPEG track is the one tried; if it is unusable, the search goes on
                // with the named boxes and not with later tracks.
                break;
            }
        }
        const auto prvw = cr3_box_jpeg(file, "PRVW"), thmb = cr3_box_jpeg(file, "THMB");
        // The larger of the two wins and a tie goes to PRVW.
        if (thmb) return trimmed(prvw && prvw->size() >= thmb->size() ? *prvw : *thmb);
        if (prvw) return trimmed(*prvw);
        return std::nullopt;
    }
    auto t = tiff::Tiff::parse(file);
    if (!t) return std::nullopt;
    std::vector<Candidate> list;
    for (const tiff::Ifd* ifd : t->all_ifds()) candidates(file, *ifd, 0, list);
    if (auto note = maker_note(file, *t)) {
        candidates(file, note->ifd, note->base, list);
        // The sub-IFD offset counts from the note's base, so the sum is tested for overflow first.
        // Child directories are not followed, as candidates reads this one IFD alone.
        if (auto sub = note->ifd.u64(kMakerNotePreviewIfd); sub && note->base <= UINT64_MAX - *sub) {
            tiff::ParseOptions o;
            o.follow_children = false;
            if (auto ifd =
                    tiff::reader::parse_ifd_at(file, note->base + *sub, note->order, note->base, false, o))
                candidates(file, *ifd, note->base, list);
        }
    }
    // Olympus keeps its preview behind the maker note's camera-settings sub-IFD.
    if (const auto jpeg = vendor::orf::preview(file); jpeg && !jpeg->empty())
        list.push_back(Candidate{static_cast<std::uint64_t>(jpeg->data() - file.data()), jpeg->size()});
    std::optional<Candidate> best;
    for (const Candidate& c : list) {
        const Bytes b = slice(file, c.start, c.length);
        if (!is_dct_jpeg(b) && !is_jxl(b)) continue;
        // With equal lengths the later entry replaces the earlier one, so the order in which the
        // list was filled decides ties.
        if (!best || c.length >= best->length) best = c;
    }
    if (best) {
        const Bytes b = slice(file, best->start, best->length);
        // The FF D9 cut is a JPEG rule; in a JPEG XL stream those two bytes may be ordinary data,
        // so it is copied whole.
        if (is_jxl(b)) return std::vector<std::uint8_t>(b.begin(), b.end());
        return trimmed(b);
    }
    if (format != kNotRaw && (f == RawFormat::Orf || f == RawFormat::Srw || f == RawFormat::OtherTiff))
        return scan_for_jpeg(file);
    return std::nullopt;
}

// Answers for Nikon files alone, from the maker note. The make is upper-cased first so that its
// spelling does not matter, and a missing tag or any value but 1 and 2 gives Unknown.
ColorSpace embedded_preview_color_space(Bytes file) {
    auto t = tiff::Tiff::parse(file);
    if (!t) return ColorSpace::Unknown;
    std::string make = t->ifds.front().string(tag::kMake).value_or("");
    for (char& c : make) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!make.starts_with("NIKON")) return ColorSpace::Unknown;
    const auto note = maker_note(file, *t);
    if (!note) return ColorSpace::Unknown;
    const auto cs = note->ifd.u16(kNikonColorSpace);
    if (cs == 1) return ColorSpace::Srgb;
    if (cs == 2) return ColorSpace::AdobeRgb;
    return ColorSpace::Unknown;
}

}  // namespace vm::raw::preview
