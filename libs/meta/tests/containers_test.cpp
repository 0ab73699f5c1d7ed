/*
 * Builds small image files byte by byte in memory and checks which EXIF, XMP and IPTC blocks the
 * readers find in them. The lowest helpers turn text and numbers into bytes, the next ones wrap
 * those in the segment, chunk or box framing of each format, and the tests join the results into
 * whole or deliberately damaged files. JPEG, PNG, WebP, RAF and TIFF go through embedded(), while
 * the CR3 tests also call the box, track and record parsers directly. The last test runs extract()
 * on a JPEG that holds conflicting blocks, to fix which source wins for each field.
 */
#include <gtest/gtest.h>

#include <meta/containers.hpp>
#include <meta/cr3.hpp>
#include <meta/extract.hpp>
#include <string>
#include <tiff/writer.hpp>
#include <vector>

namespace vm::meta {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes its length from the view, so text with NUL bytes must come as a string_view with an
// explicit length; a bare literal would end at the first NUL.
Bytes str(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Keeps the low 16 bits only: 0x12345 gives 0x23, 0x45.
Bytes be16(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes be32(std::uint32_t v) {
    return cat({be16(v >> 16), be16(v & 0xFFFF)});
}
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// A JPEG segment length counts its own two bytes but not the marker, so a payload of 3 bytes is
// announced as 5. Payloads above 65533 bytes would not fit the field.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
    return cat({{0xFF, marker}, be16(static_cast<std::uint32_t>(payload.size() + 2)), payload});
}
const Bytes kSoi{0xFF, 0xD8};
const Bytes kEoi{0xFF, 0xD9};
// The explicit 6 keeps the two NUL bytes that end the Exif header.
Bytes exif_app1(std::string_view tiff_bytes) {
    return segment(0xE1, cat({str(std::string_view("Exif\0\0", 6)), str(tiff_bytes)}));
}
// The 29 bytes are the 28 characters of the identifier and its closing NUL.
Bytes xmp_app1(std::string_view packet) {
    return segment(0xE1, cat({str(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)), str(packet)}));
}
// Builds one Photoshop resource: signature, id, an empty name padded to two bytes, length and
// data. Odd data gets a pad byte that the length leaves out, so 3 bytes are announced as 3 but
// take up 4.
Bytes resource(std::uint16_t id, const Bytes& data) {
    Bytes r = cat({str("8BIM"), be16(id), {0, 0}, be32(static_cast<std::uint32_t>(data.size())), data});
    if (data.size() & 1) r.push_back(0);
    return r;
}
// The 14 bytes are the 13 visible characters and the closing NUL.
Bytes app13(std::initializer_list<Bytes> resources) {
    Bytes body = str(std::string_view("Photoshop 3.0\0", 14));
    for (const auto& r : resources) body.insert(body.end(), r.begin(), r.end());
    return segment(0xED, body);
}

TEST(MetaJpeg, SegmentsTable) {
    // One IPTC dataset: the 0x1C tag marker, record 2, dataset 5, a big-endian length of 1 and the
    // single byte 'T'.
    const Bytes iptc{0x1C, 2, 5, 0, 1, 'T'};
    struct Case {
        const char* what;
        Bytes file;
        std::optional<std::string> exif, xmp;
        bool iptc;
    };
    // An expected empty string and nullopt differ: the first is a block that exists but holds
    // nothing, the second no block at all. A segment length below 2 cannot even cover the length
    // field, so 0 and 1 both end the walk. In the last case the segment announces 4096 bytes and
    // the file stops early, and what is there still counts.
    const Case cases[] = {
        {"first EXIF wins", cat({kSoi, exif_app1("one"), exif_app1("two"), kEoi}), "one", std::nullopt,
         false},
        {"six-byte Exif payload is an empty block",
         cat({kSoi, segment(0xE1, str(std::string_view("Exif\0\0", 6))), kEoi}), "", std::nullopt, false},
        {"length 0 ends the walk, earlier blocks kept",
         cat({kSoi, xmp_app1("<x/>"), {0xFF, 0xE1, 0x00, 0x00}, exif_app1("late"), kEoi}), std::nullopt,
         "<x/>", false},
        {"length 1 ends the walk", cat({kSoi, {0xFF, 0xE1, 0x00, 0x01}, exif_app1("late"), kEoi}),
         std::nullopt, std::nullopt, false},
        {"nothing after start of scan", cat({kSoi, segment(0xDA, {1, 2}), exif_app1("late")}), std::nullopt,
         std::nullopt, false},
        {"fill bytes before a marker", cat({kSoi, {0xFF, 0xFF}, exif_app1("x"), kEoi}), "x", std::nullopt,
         false},
        {"restart and TEM markers carry no length", cat({kSoi, {0xFF, 0xD0, 0xFF, 0x01}, exif_app1("x")}),
         "x", std::nullopt, false},
        {"IPTC after an odd-sized resource",
         cat({kSoi, app13({resource(0x0425, {1, 2, 3}), resource(0x0404, iptc)}), kEoi}), std::nullopt,
         std::nullopt, true},
        {"a segment cut at the end of the data",
         cat({kSoi, {0xFF, 0xE1, 0x10, 0x00}, str(std::string_view("Exif\0\0abc", 9))}), "abc", std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Embedded e = embedded(c.file);
        EXPECT_EQ(
            e.exif ? std::optional<std::string>(std::string(e.exif->begin(), e.exif->end())) : std::nullopt,
            c.exif);
        EXPECT_EQ(e.xmp, c.xmp);
        EXPECT_EQ(e.iptc.has_value(), c.iptc);
        if (c.iptc) {
            EXPECT_EQ(*e.iptc, iptc);
        }
    }
}

// The length counts the data alone, not the type or the checksum. The checksum is four zero bytes,
// so these tests hold only while the reader does not verify it.
Bytes png_chunk(std::string_view type, const Bytes& data) {
    return cat({be32(static_cast<std::uint32_t>(data.size())), str(type), data, {0, 0, 0, 0}});
}
const Bytes kPngSig{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Lays out the iTXt fields in order: keyword with NUL (18 bytes), compression flag, compression
// method, language with NUL, translated keyword with NUL, then the text. The reader has to step
// over both variable-length strings to reach the packet.
Bytes itxt(std::uint8_t compressed, std::string_view text) {
    return png_chunk("iTXt", cat({str(std::string_view("XML:com.adobe.xmp\0", 18)),
                                  {compressed, 0},
                                  str("en"),
                                  {0},
                                  str("kw"),
                                  {0},
                                  str(text)}));
}

TEST(MetaPng, ChunksTable) {
    struct Case {
        const char* what;
        Bytes file;
        std::optional<std::string> exif, xmp;
    };
    // Here the last eXIf chunk wins, whereas in JPEG the first segment does. The chunk that
    // announces 1000 bytes but has one is dropped whole, and the "ok" block before it stays.
    const Case cases[] = {
        {"last eXIf wins, Exif header dropped",
         cat({kPngSig, png_chunk("eXIf", str("first")),
              png_chunk("eXIf", str(std::string_view("Exif\0\0II*", 9))), png_chunk("IEND", {})}),
         "II*", std::nullopt},
        {"XMP in iTXt", cat({kPngSig, itxt(0, "<x/>"), png_chunk("IEND", {})}), std::nullopt, "<x/>"},
        {"compressed iTXt ignored", cat({kPngSig, itxt(1, "<x/>"), png_chunk("IEND", {})}), std::nullopt,
         std::nullopt},
        {"nothing after IEND", cat({kPngSig, png_chunk("IEND", {}), png_chunk("eXIf", str("late"))}),
         std::nullopt, std::nullopt},
        {"chunk running past the end",
         cat({kPngSig, png_chunk("eXIf", str("ok")), be32(1000), str("eXIf"), str("x")}), "ok", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Embedded e = embedded(c.file);
        EXPECT_EQ(
            e.exif ? std::optional<std::string>(std::string(e.exif->begin(), e.exif->end())) : std::nullopt,
            c.exif);
        EXPECT_EQ(e.xmp, c.xmp);
    }
}

// RIFF sizes are little-endian and leave out the pad byte that follows odd data.
Bytes riff_chunk(std::string_view code, const Bytes& data) {
    Bytes c = cat({str(code), le32(static_cast<std::uint32_t>(data.size())), data});
    if (data.size() & 1) c.push_back(0);
    return c;
}

TEST(MetaWebP, ChunksTable) {
    // The RIFF size is left at 0, so the walk must go by the length of the data and not by this
    // field.
    Bytes head = cat({str("RIFF"), le32(0), str("WEBP")});
    // The three-byte "odd" chunk forces a pad byte, so the XMP chunk is found only if the pad is
    // skipped. The second EXIF chunk replaces the first and loses its Exif header.
    Embedded e = embedded(
        cat({head, riff_chunk("VP8X", Bytes(10, 0)), riff_chunk("EXIF", str("odd")),
             riff_chunk("XMP ", str("<a/>")), riff_chunk("EXIF", str(std::string_view("Exif\0\0II", 8)))}));
    ASSERT_TRUE(e.exif);
    EXPECT_EQ(std::string(e.exif->begin(), e.exif->end()), "II");
    EXPECT_EQ(e.xmp, "<a/>");
    EXPECT_FALSE(e.iptc);
    // The EXIF chunk claims 100 bytes and has 5. It is dropped, unlike a cut JPEG segment, and the
    // XMP before it is kept.
    Embedded cut =
        embedded(cat({head, riff_chunk("XMP ", str("<a/>")), str("EXIF"), le32(100), str("short")}));
    EXPECT_EQ(cut.xmp, "<a/>");
    EXPECT_FALSE(cut.exif);
}

// The offset and length of the embedded JPEG sit at bytes 84 and 88, big-endian. The header is
// filled up to 100 bytes, so a tail appended here starts at offset 100.
Bytes raf(std::uint32_t offset, std::uint32_t length, const Bytes& tail) {
    Bytes f = str("FUJIFILMCCD-RAW 0201FF383501");
    f.resize(84, 0);
    f = cat({f, be32(offset), be32(length)});
    f.resize(100, 0);
    return cat({f, tail});
}

TEST(MetaContainers, RafUnknownAndTinyFiles) {
    Bytes jpeg = cat({kSoi, exif_app1("raf"), kEoi});
    Embedded ok =
        embedded(raf(100, static_cast<std::uint32_t>(jpeg.size()) + 500, jpeg));  // length cut at the end
    ASSERT_TRUE(ok.exif);
    EXPECT_EQ(std::string(ok.exif->begin(), ok.exif->end()), "raf");
    // Offset 0 and an offset beyond the end both count as no JPEG, although a valid one is present
    // at 100.
    EXPECT_EQ(embedded(raf(0, 10, jpeg)), Embedded{});
    EXPECT_EQ(embedded(raf(5000, 10, jpeg)), Embedded{});
    EXPECT_EQ(embedded(Bytes{0xFF}), Embedded{});
    EXPECT_EQ(embedded(Bytes{}), Embedded{});
    EXPECT_EQ(embedded(str("just some text, not an image")), Embedded{});
    EXPECT_EQ(extract(Bytes{}), Metadata{});
}

// Some files store the IPTC block as 32-bit numbers instead of raw bytes. Both forms must give the
// same bytes in either byte order.
TEST(MetaContainers, TiffIptcTypedLongMatchesUndefined) {
    // Eight bytes, so that they fill exactly two LONG values with no padding to compare.
    const Bytes iptc{0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};
    for (auto order : {tiff::ByteOrder::Little, tiff::ByteOrder::Big}) {
        tiff::IfdBuilder a, b;
        a.set(256, tiff::Value::make_long({1}));
        // Copied before the IPTC tag is set, so the two directories differ in that tag alone.
        b = a;
        a.set(33723, tiff::Value::make_undefined(iptc));
        // Packs four bytes so that writing the number in the file's own order puts them back in
        // sequence. The first word is 0x1C020500 for big-endian and 0x0005021C for little-endian.
        auto word = [&](std::size_t i) {
            return order == tiff::ByteOrder::Big
                       ? (std::uint32_t{iptc[i]} << 24) | (std::uint32_t{iptc[i + 1]} << 16) |
                             (std::uint32_t{iptc[i + 2]} << 8) | iptc[i + 3]
                       : std::uint32_t{iptc[i]} | (std::uint32_t{iptc[i + 1]} << 8) |
                             (std::uint32_t{iptc[i + 2]} << 16) | (std::uint32_t{iptc[i + 3]} << 24);
        };
        b.set(33723, tiff::Value::make_long({word(0), word(4)}));
        tiff::TiffWriter w;
        w.order = order;
        auto fa = w.write({a}), fb = w.write({b});
        ASSERT_TRUE(fa && fb);
        Embedded ea = embedded(*fa), eb = embedded(*fb);
        EXPECT_EQ(ea.iptc, iptc);
        EXPECT_EQ(eb.iptc, iptc);
        EXPECT_EQ(ea.exif, *fa);  // the whole file is the EXIF block
    }
}

// ---- CR3 ----

Bytes box(std::string_view type, const Bytes& payload) {
    return cat({be32(static_cast<std::uint32_t>(payload.size() + 8)), str(type), payload});
}
// The header is 24 bytes here: size and type take 8, the identifier 16.
Bytes uuid_box(const Bytes& uuid, const Bytes& payload) {
    return cat({be32(static_cast<std::uint32_t>(payload.size() + 24)), str("uuid"), uuid, payload});
}
// Identifies the box that holds the CMT and THMB boxes.
const Bytes kCanonUuid{0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                       0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
// Identifies the box whose payload is the XMP packet.
const Bytes kXmpUuid{0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                     0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
const Bytes kFtyp = box("ftyp", cat({str("crx "), be32(1), str("crx isom")}));

// Writes a big-endian TIFF with one directory. The result is dereferenced unchecked, so the tags
// passed in must be ones the writer accepts.
Bytes tiff_block(std::initializer_list<std::pair<std::uint16_t, tiff::Value>> tags) {
    tiff::IfdBuilder b;
    for (const auto& [t, v] : tags) b.set(t, v);
    tiff::TiffWriter w;
    w.order = tiff::ByteOrder::Big;
    return *w.write({b});
}

// A sample entry with 82 bytes of fixed fields, zero apart from the size, followed by child boxes.
// The children decide which codec the parser reports.
Bytes craw(std::initializer_list<Bytes> children) {
    Bytes p(82, 0);
    p[24] = 0x17, p[25] = 0x70;  // width 6000
    p[26] = 0x0F, p[27] = 0xA0;  // height 4000
    for (const auto& c : children) p.insert(p.end(), c.begin(), c.end());
    return box("CRAW", p);
}

// The smallest track the parser accepts: one sample entry, one sample of the given size and one
// chunk. The chunk offset counts from the start of the file, not from the box, so it depends on
// everything placed before the data.
Bytes trak(const Bytes& description, std::uint32_t chunk_offset, std::uint32_t sample_size) {
    Bytes stsd = box("stsd", cat({be32(0), be32(1), description}));
    Bytes stsz = box("stsz", cat({be32(0), be32(0), be32(1), be32(sample_size)}));
    Bytes stco = box("stco", cat({be32(0), be32(1), be32(chunk_offset)}));
    return box("trak", box("mdia", box("minf", box("stbl", cat({stsd, stsz, stco})))));
}

// Byte 25 packs two values: in 0x41 the high half gives 4 planes and the low half CFA layout 1.
// The image size is fixed at 6000 by 4000, so a caller can make the tile too wide through tile_w
// alone.
Bytes cmp1_payload(std::uint8_t planes_cfa, std::uint8_t bits, std::uint32_t tile_w) {
    Bytes p(60, 0);
    p[3] = 56;  // header length 56
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // Big-endian: the first byte takes the top 8 bits, with a shift of 24, and the last a
        // shift of 0.
        for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put32(8, 6000);
    put32(12, 4000);
    put32(16, tile_w);
    put32(20, 4000);
    p[24] = bits;
    p[25] = planes_cfa;
    p[26] = 0x33;
    put32(28, 64);
    return p;
}

TEST(MetaCr3, RecognitionBudgetAndBoxSizes) {
    EXPECT_FALSE(parse_cr3(Bytes(11, 0)));
    Bytes heif = box("ftyp", cat({str("heic"), be32(0), str("mif1")}));
    // The box structure is sound, but the brand is not the CR3 one.
    EXPECT_FALSE(parse_cr3(heif));
    ASSERT_TRUE(parse_cr3(kFtyp));

    // A size field of 0 runs to the end of the range; size 1 with a 64-bit size below 16 ends the walk.
    Bytes data = cat({box("free", {}), be32(0), str("mdat"), Bytes(5, 7)});
    std::uint32_t budget = 100;
    auto b = boxes(data, 0, data.size(), budget);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].end, data.size());
    // The 64-bit size says 8, less than the 16 bytes that such a header needs. Only the free box
    // before it is reported.
    Bytes bad64 = cat({box("free", {}), be32(1), str("mdat"), Bytes{0, 0, 0, 0, 0, 0, 0, 8}, Bytes(8, 0)});
    // boxes() counts the budget down through a reference, so it is set again before each call.
    budget = 100;
    EXPECT_EQ(boxes(bad64, 0, bad64.size(), budget).size(), 1u);

    // More than 4096 boxes: only what the first ones gave.
    Bytes many = kFtyp;
    for (int i = 0; i < 5000; ++i) {
        Bytes f = box("free", {});
        many.insert(many.end(), f.begin(), f.end());
    }
    // Placed behind 5000 filler boxes, out of reach of the budget. Parsing still succeeds, just
    // without the XMP.
    Bytes late = uuid_box(kXmpUuid, str("<x/>"));
    many.insert(many.end(), late.begin(), late.end());
    auto cr3 = parse_cr3(many);
    ASSERT_TRUE(cr3);
    EXPECT_FALSE(cr3->xmp);
    budget = kCr3BoxBudget;
    EXPECT_EQ(boxes(many, 0, many.size(), budget).size(), kCr3BoxBudget);
}

TEST(MetaCr3, TracksCodecsAndMergedExif) {
    // Tags 273 and 34665 hold offsets that mean nothing once the blocks are merged. The checks
    // below expect 273 to be gone and the EXIF directory to hold the tags of CMT2.
    Bytes cmt1 = tiff_block({{271, tiff::Value::make_ascii("Canon")},
                             {273, tiff::Value::make_long({8})},
                             {34665, tiff::Value::make_long({8})}});
    Bytes cmt2 = tiff_block({{33434, tiff::Value::make_rational({{1, 125}})}});
    Bytes canon = uuid_box(kCanonUuid, cat({box("CMT1", cmt1), box("CMT2", cmt2), box("THMB", {1, 2, 3})}));
    // Holds both a CMP1 and a JPEG box; CMP1 must win, so the codec is Crx. A JPEG box alone means
    // Jpeg, no child at all means Raw, and an entry that is not CRAW is reported as Other with its
    // type.
    Bytes crx = trak(craw({box("CMP1", cmp1_payload(0x41, 14, 3000)), box("JPEG", {}),
                           box("CDI1", cat({be32(0), box("IAD1", Bytes(32, 1))}))}),
                     0, 4);
    Bytes jpeg_only = trak(craw({box("JPEG", {})}), 0, 4);
    Bytes raw = trak(craw({}), 0, 100000);  // sample past the end of the file
    Bytes ctmd = trak(box("CTMD", Bytes(8, 0)), 0, 4);
    // The stsz box ends before its sample count, so the sample size cannot be read.
    Bytes short_stsz = box(
        "trak", box("stbl", cat({box("stsd", cat({be32(0), be32(1), craw({})})), box("stsz", Bytes(8, 0))})));
    Bytes file = cat({kFtyp, box("moov", cat({canon, crx, jpeg_only, raw, ctmd, short_stsz})),
                      uuid_box(kXmpUuid, str("<x:xmpmeta/>"))});
    auto cr3 = parse_cr3(file);
    ASSERT_TRUE(cr3);
    ASSERT_EQ(cr3->tracks.size(), 4u);  // the track with a short stsz is dropped
    EXPECT_EQ(cr3->tracks[0].codec.kind, Cr3Codec::Kind::Crx);
    EXPECT_EQ(cr3->tracks[1].codec.kind, Cr3Codec::Kind::Jpeg);
    EXPECT_EQ(cr3->tracks[2].codec.kind, Cr3Codec::Kind::Raw);
    EXPECT_EQ(cr3->tracks[3].codec.kind, Cr3Codec::Kind::Other);
    EXPECT_EQ(std::string(cr3->tracks[3].codec.other.data(), 4), "CTMD");
    EXPECT_TRUE(cr3->tracks[0].in_file);
    EXPECT_FALSE(cr3->tracks[2].in_file);
    EXPECT_EQ(cr3->tracks[0].width, 6000);
    EXPECT_EQ(cr3->tracks[0].height, 4000);
    // The compression header is read from the file bytes on request, so it has to be given the
    // same data that was parsed. The second track has no CMP1 box and yields nothing.
    auto comp = cr3->tracks[0].compression(file);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->planes, 4);
    EXPECT_EQ(comp->cfa_layout, 1);
    EXPECT_EQ(comp->bits, 14);
    EXPECT_EQ(comp->levels, 3);
    EXPECT_FALSE(comp->median_bits);
    EXPECT_TRUE(cr3->tracks[0].iad1);
    EXPECT_FALSE(cr3->tracks[1].compression(file));
    EXPECT_EQ(cr3->thumbnail->size, 3u);
    ASSERT_TRUE(cr3->xmp);

    // Joins the separate CMT blocks into one TIFF that can be parsed like any other EXIF block,
    // keeping the big-endian order of the sources.
    auto merged = merged_exif(*cr3, file);
    ASSERT_TRUE(merged);
    auto t = tiff::Tiff::parse(*merged);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->order, tiff::ByteOrder::Big);
    EXPECT_TRUE(t->ifds[0].contains(271));
    EXPECT_FALSE(t->ifds[0].contains(273));
    ASSERT_TRUE(t->exif());
    EXPECT_EQ(t->exif()->f64(33434), 1.0 / 125.0);

    Metadata m = extract(file);
    EXPECT_EQ(m.make, "Canon");
    EXPECT_EQ(m.shutter, 1.0 / 125.0);
    EXPECT_EQ(embedded(file).xmp, "<x:xmpmeta/>");
}

TEST(MetaCr3, CompressionAndImageAreaChecks) {
    EXPECT_TRUE(Cr3Compression::parse(cmp1_payload(0x41, 14, 3000)));
    EXPECT_FALSE(Cr3Compression::parse(cmp1_payload(0x51, 14, 3000)));  // 5 planes
    EXPECT_FALSE(Cr3Compression::parse(cmp1_payload(0x41, 17, 3000)));  // 17 bits
    EXPECT_FALSE(Cr3Compression::parse(cmp1_payload(0x41, 14, 7000)));  // tile wider than the image
    EXPECT_FALSE(Cr3Compression::parse(cmp1_payload(0x44, 14, 3000)));  // CFA layout 4 with 4 planes
    EXPECT_TRUE(Cr3Compression::parse(cmp1_payload(0x14, 14, 3000)));   // one plane: any layout
    // The extended header starts at byte 52 and is 33 bytes long, so it covers 52 to 84 and byte
    // 84 is its last. That byte gives the median bits: 12 is accepted, while 0 makes the whole
    // header invalid.
    Bytes ext = cmp1_payload(0x41, 14, 3000);
    ext.resize(90, 0);
    ext[3] = 80;
    ext[32] = 0x80;
    ext[55] = 33;  // extended header of 33 bytes from byte 52
    ext[56] = 0x40;
    ext[84] = 12;
    auto c = Cr3Compression::parse(ext);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->median_bits, 12);
    ext[84] = 0;
    EXPECT_FALSE(Cr3Compression::parse(ext));

    // Byte 11 selects the layout. With 2, the fourth rectangle ends at byte 47, so all 48 bytes
    // are needed and a cut to 40 fails. With 0, the same 40 bytes are enough.
    Bytes iad(48, 0);
    iad[5] = 100, iad[7] = 50, iad[11] = 2, iad[47] = 9;
    auto a = Cr3ImageArea::parse(iad);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width, 100);
    ASSERT_TRUE(a->rect_d);
    EXPECT_EQ(a->rect_d->bottom, 9);
    iad.resize(40);
    EXPECT_FALSE(Cr3ImageArea::parse(iad));
    iad[11] = 0;
    EXPECT_TRUE(Cr3ImageArea::parse(iad));
}

TEST(MetaCr3, TimedExifRecords) {
    // An entry is little-endian: a length that includes its own 8 bytes of header, a tag, then the
    // data. Four bytes of data therefore give a length of 12.
    Bytes entry = cat({le32(8 + 4), le32(37500), str("MAKR")});
    Bytes other = cat({le32(8 + 2), le32(1), str("xx")});
    // The record size counts the 12-byte header and both entries: 12 + 12 + 10 = 34. The entry
    // with tag 1 comes first, so the reader must step over it to find the wanted one.
    Bytes rec8 = cat({le32(12 + static_cast<std::uint32_t>(entry.size() + other.size())), Bytes{8, 0},
                      Bytes(6, 0), other, entry});
    // A record of type 1, which has to be passed over by its size to reach the next one.
    Bytes rec1 = cat({le32(16), Bytes{1, 0}, Bytes(10, 0)});
    Bytes sample = cat({rec1, rec8});
    std::uint32_t offset = 0;  // patched below once the layout is known
    Bytes moov;
    // The track must state where the sample lies, but that depends on the size of moov itself. The
    // offset field has a fixed width, so the first pass, with offset 0, already gives the final
    // size and the second writes the right offset.
    for (int pass = 0; pass < 2; ++pass) {
        moov = box("moov", trak(box("CTMD", Bytes(8, 0)), offset, static_cast<std::uint32_t>(sample.size())));
        offset = static_cast<std::uint32_t>(kFtyp.size() + moov.size());
    }
    Bytes file = cat({kFtyp, moov, sample});
    auto cr3 = parse_cr3(file);
    ASSERT_TRUE(cr3);
    auto te = cr3->timed_exif(file);
    ASSERT_EQ(te.size(), 1u);
    // Just one entry comes back: neither the type 1 record nor the entry with tag 1 is reported.
    EXPECT_EQ(te[0].tag, 37500u);
    EXPECT_EQ(te[0].record_type, 8);
    auto d = te[0].data.in(file);
    EXPECT_EQ(std::string(d.begin(), d.end()), "MAKR");
}

// ---- Precedence of a whole file's blocks ----

Bytes iptc_dataset(std::uint8_t ds, std::string_view text) {
    return cat({{0x1C, 2, ds}, be16(static_cast<std::uint32_t>(text.size())), str(text)});
}

// The attributes land on rdf:Description itself, so a simple property can be passed there as well
// as in the body.
std::string xmp_packet(std::string_view attrs, std::string_view body) {
    return std::string(
               "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
               "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
               "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" ") +
           std::string(attrs) + ">" + std::string(body) + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// EXIF and IPTC disagree on creator ("A", "I") and caption ("x", "y"), only IPTC has keywords, and
// only EXIF has a rating and a make. Each expected value therefore shows which block it came from.
TEST(MetaExtract, PrecedenceTable) {
    Bytes exif = tiff_block({{315, tiff::Value::make_ascii("A")},
                             {270, tiff::Value::make_ascii("x")},
                             {271, tiff::Value::make_ascii("Canon")},
                             {18246, tiff::Value::make_short({3})}});
    Bytes iptc =
        cat({iptc_dataset(120, "y"), iptc_dataset(25, "i1"), iptc_dataset(25, "i2"), iptc_dataset(80, "I")});
    // Always writes EXIF and IPTC; nullopt leaves out the XMP segment altogether, which is not the
    // same as an empty packet.
    auto file = [&](std::optional<std::string> xmp) {
        Bytes f = cat({kSoi, segment(0xE1, cat({str(std::string_view("Exif\0\0", 6)), exif})),
                       app13({resource(0x0404, iptc)})});
        if (xmp) f = cat({f, xmp_app1(*xmp)});
        return cat({f, kEoi});
    };
    struct Case {
        const char* what;
        std::optional<std::string> xmp;
        const char* creator;
        const char* caption;
        std::vector<std::string> keywords;
        int rating;
    };
    // The packet with no keywords must not wipe out those from IPTC. In the last case the bare
    // ampersand makes the XML ill-formed, so the result equals the one without XMP.
    const Case cases[] = {
        {"no XMP: EXIF first, IPTC fills", std::nullopt, "A", "x", {"i1", "i2"}, 3},
        {"XMP user fields win",
         xmp_packet(
             "xmp:Rating=\"5\"",
             "<dc:creator><rdf:Seq><rdf:li>B</rdf:li></rdf:Seq></dc:creator>"
             "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">z</rdf:li></rdf:Alt></dc:description>"
             "<dc:subject><rdf:Bag><rdf:li>x1</rdf:li></rdf:Bag></dc:subject>"),
         "B",
         "z",
         {"x1"},
         5},
        {"an empty XMP keyword list keeps the IPTC keywords",
         xmp_packet("", "<dc:subject><rdf:Bag/></dc:subject>"),
         "A",
         "x",
         {"i1", "i2"},
         3},
        {"an unreadable packet changes nothing", std::string("<a>AT&T</a>"), "A", "x", {"i1", "i2"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Metadata m = extract(file(c.xmp));
        EXPECT_EQ(m.creator, c.creator);
        EXPECT_EQ(m.caption, c.caption);
        EXPECT_EQ(m.keywords, c.keywords);
        EXPECT_EQ(m.rating, c.rating);
        // No packet in the table names a make, so the EXIF value has to survive in every case.
        EXPECT_EQ(m.make, "Canon");
    }
}

}  // namespace
}  // namespace vm::meta
