// Nikon NEF/NRW: synthetic files in every storage variant decode to the samples written, LibRaw reads
// the same samples, and malformed files are refused with their texts.
#include "makers/nef.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <meta/exif.hpp>
#include <raw/probe.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

#include "makers/damage.hpp"
#include "makers/nps_encode.hpp"
#include "makers/seeds.hpp"
#include "peer.hpp"

namespace vm::raw {
namespace {

namespace nps = test::nps;
using U16 = raster::PixelBuffer<std::uint16_t>;
using V = tiff::Value;

// Tag numbers inside the maker note, used as keys of the note's entries, not tags of the TIFF
// IFDs. 0x96 carries the table that lin_table builds.
constexpr std::uint16_t kNoteWb = 0x0C, kNoteNrw = 0x14, kNoteBlack = 0x3D, kNoteCrop = 0x45, kNoteLin = 0x96;

// Builds the table's bytes: two version bytes, four 16-bit seeds, then, if there are points, a
// 16-bit count and the points. All 16-bit fields take the byte order given, which must match the
// file's. With 257 points that makes 2 + 8 + 2 + 514 = 526 bytes.
std::vector<std::uint8_t> lin_table(std::uint8_t va, std::uint8_t vb,
                                    const std::array<std::int32_t, 4>& seeds,
                                    const std::vector<std::uint16_t>& points, bool big,
                                    std::size_t min_len = 0) {
    std::vector<std::uint8_t> t{va, vb};
    for (auto s : seeds)
        tiff::put_u16(big ? tiff::ByteOrder::Big : tiff::ByteOrder::Little, t, static_cast<std::uint16_t>(s));
    // Without points even the count is left out, so the table ends after 10 bytes. The no-curve
    // variants rely on this.
    if (!points.empty()) {
        tiff::put_u16(big ? tiff::ByteOrder::Big : tiff::ByteOrder::Little, t,
                      static_cast<std::uint16_t>(points.size()));
        for (auto p : points) tiff::put_u16(big ? tiff::ByteOrder::Big : tiff::ByteOrder::Little, t, p);
    }
    // Only ever lengthens the table: a min_len below the present size leaves it whole.
    if (t.size() < min_len) t.resize(min_len, 0);
    return t;
}

// One compressed variant. va and vb are the table's two version bytes; points counts the points
// stored in the table, which for the lossy variants is far fewer than the entries of the curve
// they expand to.
struct Compressed {
    const char* name;
    unsigned bits;
    std::uint8_t va, vb;
    std::uint32_t points;  // 0: no curve
    bool big;
};

// A whole synthetic compressed NEF and the samples the decoder must return.
struct Built {
    std::vector<std::uint8_t> file;
    std::vector<std::uint16_t> expected;
};

// Works out the curve apart from the decoder, so that the two can be compared. Version 0x10 stores
// the curve entry by entry and comes back as it is; no points give an empty curve; otherwise the
// points are spread evenly and joined by straight lines.
std::vector<std::uint16_t> expand(const Compressed& v, const std::vector<std::uint16_t>& pts) {
    if (v.vb == 0x10 || v.points == 0) return pts;
    // The range the points span: 2^bits, but a quarter of it for 0x40. 14-bit data with 257 points
    // gives steps of 16384 / 256 = 64 for 0x20 and 4096 / 256 = 16 for 0x40.
    const std::uint32_t m = v.vb == 0x40 ? 1u << (v.bits - 2) : 1u << v.bits;
    // Needs at least two points, as one would divide by zero. The last segment ends on the range
    // only if points - 1 divides it, which 256 does.
    const std::uint32_t step = m / (v.points - 1);
    std::vector<std::uint16_t> c;
    // Each segment writes its left point and the values between, rounded down, but not its right
    // point, which the next segment writes. Between 0 and 4 with a step of 16, entry 4 is (4 * 4 +
    // 12 * 0) / 16 = 1.
    for (std::uint32_t i = 0; i + 1 < v.points; ++i)
        for (std::uint32_t j = 0; j < step; ++j)
            c.push_back(static_cast<std::uint16_t>((j * pts[i + 1] + (step - j) * pts[i]) / step));
    // No segment writes the last point, so it is added here: 256 segments of 16 entries and this
    // one make 4097.
    c.push_back(pts.back());
    return c;
}

// Builds a compressed file from a pattern. The pattern's values are what the stream codes; the
// expected samples are those values looked up in the curve, or the values themselves when there is
// none.
Built compressed(const Compressed& v, std::uint32_t w, std::uint32_t h) {
    // The same seeds go to the encoder and into the table. If they differed, the decoder would
    // start its predictions elsewhere and the samples would come out shifted.
    const std::array<std::int32_t, 4> seeds{2048, 2000, 1900, 2100};
    // Values stay below 2^12 so that every curve covers them.
    const auto values = nps::pattern(w, h, 12, w + h);
    // Points rise unevenly (0, 4, 10, 11, 14, 19, 19, 21, ...), so a sample that skips the curve
    // or uses a neighbouring entry usually shows. The largest, at index 4095, is 12285 and fits 16
    // bits.
    std::vector<std::uint16_t> pts;
    for (std::uint32_t i = 0; i < v.points; ++i)
        pts.push_back(static_cast<std::uint16_t>(i * 3 + (i * i) % 7));
    const auto curve = expand(v, pts);
    Built b;
    // at() throws if a value lies past the curve's end, so a pattern too large for its curve stops
    // the test instead of reading beyond the vector.
    for (auto x : values) b.expected.push_back(v.points ? curve.at(x) : x);
    // The Huffman tree depends on whether there is a curve as well as on the bit depth, so it has
    // to be picked from the same fields as the table's version bytes.
    auto data = nps::encode_predicted(values, w, h, nps::nikon_tree(v.points != 0, v.bits), seeds);
    // ASSERT_TRUE needs a function returning void, so a failed encoding is recorded here and the
    // file is still built, with an empty strip.
    EXPECT_TRUE(data) << v.name;
    nps::RawSpec s;
    s.width = w;
    s.height = h;
    s.bits = v.bits;
    s.compression = 34713;
    s.strip = data ? std::move(*data) : std::vector<std::uint8_t>{};
    s.make = "NIKON CORPORATION";
    s.model = "NIKON D750";
    s.big = v.big;
    s.maker_note =
        nps::nikon_note({{kNoteLin, V::make_undefined(lin_table(v.va, v.vb, seeds, pts, v.big))}}, v.big);
    b.file = nps::write_nef(s);
    return b;
}

// Order matters: FuzzSeedsDecodeToTheSamplesWritten names these entries by position, and the
// truncation test takes entry 1. Both full curves have 4096 points, even for 14-bit data.
const Compressed kCompressed[] = {
    {"12-bit, full curve", 12, 0x44, 0x10, 4096, true},
    {"14-bit, full curve", 14, 0x44, 0x10, 4096, false},
    {"12-bit, no curve", 12, 0x46, 0x30, 0, true},
    {"14-bit, no curve", 14, 0x46, 0x30, 0, false},
    {"12-bit, lossy curve 0x20", 12, 0x44, 0x20, 257, true},
    {"14-bit, lossy curve 0x20", 14, 0x44, 0x20, 257, false},
    {"14-bit, lossy curve 0x40", 14, 0x44, 0x40, 257, true},
};

// Throws if the image holds another pixel type, so 16-bit storage is required even of the 8-bit
// variant.
const U16& samples(const RawImage& img) {
    return std::get<U16>(img.data);
}

// LibRaw's unprocessed_raw on the file: its samples, or none when it cannot read the file.
std::optional<test::Pnm> libraw_samples(const std::vector<std::uint8_t>& file, const std::string& ext) {
    test::TempDir dir;
    const std::string path = dir.path() + "/synthetic." + ext;
    // The stream is a temporary that closes at the end of this statement, so the file is fully
    // written before the tool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!test::run({"unprocessed_raw", path}, dir.path())) return std::nullopt;
    // The tool appends its extension to the whole name: synthetic.nef gives synthetic.nef.pgm.
    auto pgm = test::read_file(path + ".pgm");
    if (!pgm) return std::nullopt;
    return test::parse_pnm(*pgm);
}

TEST(Nef, CompressedVariantsDecodeToTheSamplesWritten) {
    for (const auto& v : kCompressed) {
        const auto b = compressed(v, 128, 96);
        auto img = decode(b.file);
        ASSERT_TRUE(img) << v.name << ": " << img.error().message();
        EXPECT_EQ(img->format, RawFormat::Nef);
        EXPECT_EQ(img->bits_per_sample, v.bits);
        // The sizes must agree before the comparison below, as std::equal with three iterators
        // would read past a shorter image.
        ASSERT_EQ(samples(*img).size(), b.expected.size()) << v.name;
        EXPECT_TRUE(std::equal(b.expected.begin(), b.expected.end(), samples(*img).begin())) << v.name;
    }
}

TEST(Nef, LibRawReadsTheSyntheticCompressedFiles) {
    if (!test::have_tool("unprocessed_raw"))
        GTEST_SKIP() << "LibRaw's unprocessed_raw (libraw-bin) is not installed";
    for (const auto& v : kCompressed) {
        const auto b = compressed(v, 128, 96);
        auto pgm = libraw_samples(b.file, "nef");
        // A file LibRaw cannot read fails this test, whereas the uncompressed variants only get a
        // printed note.
        ASSERT_TRUE(pgm) << v.name << ": LibRaw could not read the file";
        ASSERT_EQ(pgm->width, 128u) << v.name;
        ASSERT_EQ(pgm->height, 96u) << v.name;
        EXPECT_EQ(pgm->samples, b.expected) << v.name << ": LibRaw reads other samples";
    }
}

// One uncompressed variant. nrw changes the model, adds the NRW mark to the maker note and picks
// the extension LibRaw sees; big sets the byte order of the file and of its word layouts.
struct Plain {
    const char* name;
    unsigned bits;
    int layout;  // 0 packed MSB first, 1 16-bit words, 2 32-bit words (NRW)
    bool nrw;
    bool big;
};

// Keep the order in step with plain_names in the fuzz seed test, which pairs names and entries by
// position.
const Plain kPlain[] = {
    {"12-bit packed", 12, 0, false, true},
    {"14-bit in words", 14, 1, false, false},
    {"12-bit in words", 12, 1, true, false},
    {"12-bit NRW in 32-bit words", 12, 2, true, false},
    {"12-bit NRW packed, big", 12, 2, true, true},
    {"16-bit", 16, 1, false, true},
    {"8-bit", 8, 0, false, false},
};

// Packs the samples by the variant's layout and wraps them in a file. The note is taken by value
// because the NRW variants add their own entry to it.
std::vector<std::uint8_t> plain_file(const Plain& v, std::uint32_t w, std::uint32_t h,
                                     const std::vector<std::uint16_t>& s, nps::Tags extra_note = {}) {
    nps::RawSpec spec;
    spec.width = w;
    spec.height = h;
    spec.bits = v.bits;
    // Packed rows are a plain run of bits and take no byte order; the two word layouts do, and it
    // must be the file's.
    spec.strip = v.layout == 0   ? nps::pack_msb(s, v.bits, w)
                 : v.layout == 1 ? nps::pack_words16(s, v.big)
                                 : nps::pack_words32_msb(s, v.bits, w, v.big);
    spec.make = "NIKON CORPORATION";
    spec.model = v.nrw ? "COOLPIX P7800" : "NIKON D750";
    spec.big = v.big;
    if (v.nrw) {
        // Eight characters and then zeros up to 40 bytes, so the word at offset 32 exists and is
        // 0, which NrwBlackLevelFromItsInfoBlock relies on.
        std::vector<std::uint8_t> mark{'N', 'R', 'W', ' ', '0', '1', '0', '0'};
        mark.resize(40, 0);
        // emplace does not replace: a mark the caller already put in extra_note stays.
        extra_note.emplace(kNoteNrw, V::make_undefined(mark));
    }
    if (!extra_note.empty()) spec.maker_note = nps::nikon_note(extra_note, v.big);
    return nps::write_nef(spec);
}

TEST(Nef, UncompressedLayoutsDecodeToTheSamplesWritten) {
    for (const auto& v : kPlain) {
        const auto s = nps::pattern(128, 64, v.bits, 5);
        auto img = decode(plain_file(v, 128, 64, s));
        ASSERT_TRUE(img) << v.name << ": " << img.error().message();
        EXPECT_TRUE(std::equal(s.begin(), s.end(), samples(*img).begin())) << v.name;
    }
}

TEST(Nef, LibRawReadsTheSyntheticUncompressedFiles) {
    if (!test::have_tool("unprocessed_raw"))
        GTEST_SKIP() << "LibRaw's unprocessed_raw (libraw-bin) is not installed";
    for (const auto& v : kPlain) {
        const auto s = nps::pattern(128, 64, v.bits, 5);
        auto pgm = libraw_samples(plain_file(v, 128, 64, s), v.nrw ? "nrw" : "nef");
        // LibRaw failing to read a variant, or reading other samples, is printed and the loop goes
        // on: this test reports LibRaw's view of these layouts and does not fail on it.
        if (!pgm || pgm->samples != s) {
            std::printf("[ note     ] LibRaw does not confirm NEF variant \"%s\"\n", v.name);
            continue;
        }
        std::printf("[ note     ] LibRaw confirms NEF variant \"%s\"\n", v.name);
    }
}

TEST(Nef, TenBitPackedRowsAreRefused) {
    const Plain v{"10-bit packed", 10, 0, false, false};
    const auto s = nps::pattern(128, 8, 10, 1);
    auto img = decode(plain_file(v, 128, 8, s));
    ASSERT_FALSE(img);
    // 128 samples of 10 bits are 1280 bits, hence the 160 bytes in the text.
    EXPECT_EQ(img.error(), RawError::unsupported("NEF uncompressed packing (160 bytes per 128-sample row)"));
}

TEST(Nef, LargestCfaIfdIsTheRawImageAndTheLaterWinsTies) {
    const auto ifd = [](std::uint32_t w, std::uint32_t h) {
        tiff::IfdBuilder b;
        b.set(tiff::tag::kImageWidth, V::make_long({w}));
        b.set(tiff::tag::kImageLength, V::make_long({h}));
        b.set(tiff::tag::kPhotometricInterpretation, V::make_short({tiff::tag::kPhotometricCfa}));
        return b;
    };
    for (const bool tie : {false, true}) {
        tiff::IfdBuilder ifd0 = ifd(4000, 3000);
        // Both IFDs are marked CFA, so only size and position can decide. The sub-IFD is first
        // larger (6000 x 4000 against 4000 x 3000), then equal in size, and must win both times.
        ifd0.sub_ifds.push_back(ifd(tie ? 4000 : 6000, tie ? 3000 : 4000));
        auto bytes = tiff::TiffWriter{}.write({ifd0});
        ASSERT_TRUE(bytes);
        auto t = tiff::Tiff::parse(*bytes);
        ASSERT_TRUE(t);
        // Compares addresses, not contents: raw_ifd returns a pointer into the parsed file, so t
        // must outlive it.
        EXPECT_EQ(vendor::nef::raw_ifd(*t), &t->ifds[0].sub_ifds[0]);
    }
}

TEST(Nef, TableParsing) {
    using vendor::nefc::parse_table;
    const auto le = tiff::ByteOrder::Little;
    std::vector<std::uint16_t> pts257(257), pts300(300);
    // Points on a straight line of slope 1, so each entry of the expanded curve equals its index.
    // Entry 17 is (1 * 32 + 15 * 16) / 16 = 17.
    for (std::size_t i = 0; i < 257; ++i) pts257[i] = static_cast<std::uint16_t>(i * 16);
    auto t = parse_table(lin_table(0x44, 0x20, {1, 2, 3, 4}, pts257, false), le, 12);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->curve->size(), 4097u);
    EXPECT_EQ((*t->curve)[17], 17);  // linear between 16 and 32
    // The four seeds fill the pairs in order, so the third one stored opens the second pair.
    EXPECT_EQ(t->seeds[1][0], 3);
    t = parse_table(lin_table(0x44, 0x40, {0, 0, 0, 0}, pts257, false), le, 14);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->curve->size(), 4097u);  // 2^12 for 14-bit data
    EXPECT_FALSE(parse_table(lin_table(0x46, 0x30, {0, 0, 0, 0}, {}, false), le, 14)->curve);

    struct Case {
        std::vector<std::uint8_t> table;
        unsigned bits;
        RawError error;
    };
    // The padding to 600 bytes makes room for a split row at offset 562, past the 526 bytes in
    // use. It is stored low byte first, 1200 being 0x04B0, and turns an otherwise valid table into
    // a refused one.
    auto split = lin_table(0x44, 0x20, {0, 0, 0, 0}, pts257, false, 600);
    split[562] = 1200 & 0xFF;
    split[563] = 1200 >> 8;
    // Each table departs from a good one in one respect, and the whole error is compared. The
    // 14-byte table claims 5 points, which would need 22 bytes, but holds one.
    const Case cases[] = {
        {lin_table(0x44, 0x20, {0, 0, 0, 0}, pts300, false), 12,
         RawError::unsupported("NEF: 300-point lossy curve for 12-bit data")},
        {split, 12,
         RawError::unsupported(
             "Nikon \"lossy after split\" compressed NEF (split at row 1200) is not decoded yet")},
        {lin_table(0x44, 0x30, {0, 0, 0, 0}, {1, 2}, false), 12,
         RawError::unsupported("Nikon compressed NEF version 0x44 0x30")},
        {{0x46, 0x30, 0, 0}, 12, RawError::corrupt("NEF: linearization table too short (4 bytes)")},
        {lin_table(0x44, 0x10, {0, 0, 0, 0}, {7}, false), 12,
         RawError::corrupt("NEF: linearization curve of 1 points")},
        {{0x44, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 1, 0},
         12,
         RawError::corrupt("NEF: linearization table too short (14 bytes)")},
        {lin_table(0x46, 0x30, {0, 0, 0, 0}, {}, false), 10,
         RawError::unsupported("Nikon compressed NEF with 10-bit samples")},
    };
    for (const auto& c : cases) {
        auto r = parse_table(c.table, le, c.bits);
        ASSERT_FALSE(r) << c.error.message();
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Nef, CodecRefusesBadStreams) {
    using vendor::nefc::decode;
    vendor::nefc::Table curve;
    // What the curve holds does not matter here; its presence selects the curve tree that the
    // bytes below are made for.
    curve.curve = std::vector<std::uint16_t>(4096, 0);
    // The length-8 code of symbol 255 in the 12-bit curve tree: counts 0,1,5,1,1,1,1,1 put it at 0xFE.
    std::vector<std::uint8_t> bad(64, 0xFE);
    auto r = decode(bad, 16, 4, 12, curve);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), RawError::corrupt("NEF: invalid Huffman code at row 0"));
    // The shortest code in that tree has 2 bits, so 16 samples need at least 32 bits, and 3 bytes
    // hold 24.
    EXPECT_EQ(decode(std::vector<std::uint8_t>(3, 0), 16, 1, 12, curve).error(),
              RawError::corrupt("NEF: 3 bytes of compressed data for 16x1 pixels"));
    // Zero and huge sizes give the same error. 70000 x 70000 is 4.9 thousand million, which would
    // wrap to 605032704 in 32 bits and pass for a plausible size.
    EXPECT_EQ(decode(bad, 0, 4, 12, curve).error(), RawError::limit("NEF image size"));
    EXPECT_EQ(decode(bad, 70000, 70000, 12, curve).error(), RawError::limit("NEF image size"));
    // Long codes and long differences run far past a short stream.
    const std::vector<std::uint8_t> ones(256, 0xFF);
    // A table without a curve selects the other tree. 256 bytes leave 2 bits for each of 1024
    // samples; only the kind of error is checked, not where the stream gave out.
    r = decode(ones, 1024, 1, 14, vendor::nefc::Table{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RawError::Kind::Corrupt);
}

TEST(Nef, OutOfRangeValuesAreToleratedUpToTheLimit) {
    // One row of 1000 samples, 12 bits, no curve: the odd columns start at 4200 (clamped to 4095 and
    // counted) for the first `clamped` of them, then fall to 4000. The limit is 1000 ÷ 1000 + 16 = 17.
    const auto codes = nps::nikon_tree(false, 12);
    // 17 sits exactly on the limit and must decode; 18 is the first count over it.
    for (const std::uint32_t clamped : {17u, 18u}) {
        const std::uint32_t w = 1000;
        nps::BitSink sink;
        // One predictor for even and one for odd columns. They start at the seeds given to the
        // table below, so the first differences are 0.
        std::int32_t pred[2] = {100, 4200};
        std::uint32_t left = clamped;
        for (std::uint32_t c = 0; c < w; ++c) {
            std::int32_t target = 100;
            if (c & 1) {
                target = left > 0 ? 4200 : 4000;
                if (left > 0) --left;
            }
            // The difference is taken from the unclamped value. When the odd columns fall it is
            // 4000 - 4200 = -200.
            const std::int32_t diff = target - pred[c & 1];
            pred[c & 1] = target;
            unsigned s = 0;
            // Counts the bits of the difference's size, which is the symbol to code: 200 needs 8,
            // and 0 needs none.
            for (std::uint32_t a = static_cast<std::uint32_t>(diff < 0 ? -diff : diff); a; a >>= 1) ++s;
            // A length of 0 means the tree has no code for this many bits.
            ASSERT_NE(codes[s].length, 0u);
            sink.put(codes[s].code, codes[s].length);
            // A negative difference is stored with 2^s - 1 added: -200 becomes 55 in 8 bits. Its
            // top bit is then clear, while a positive one has it set, which is how the decoder
            // tells them apart. A zero difference writes no bits after its code.
            if (s) sink.put(static_cast<std::uint32_t>(diff < 0 ? diff + (1 << s) - 1 : diff), s);
        }
        vendor::nefc::Table t;
        t.seeds = {{{100, 4200}, {100, 100}}};
        auto bytes = sink.finish();
        // Streams too short for their pixel count are refused as well, so zeros fill this one up
        // to 300 bytes; a longer one keeps its length.
        bytes.resize(std::max<std::size_t>(bytes.size(), 300), 0);
        auto r = vendor::nefc::decode(bytes, w, 1, 12, t);
        if (clamped == 17) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ((*r)[1], 4095);
            // Column 35 is the first odd one after the fall. Reading 4000 shows that clamping
            // touches only the output: predicting from the clamped 4095 would give 3895.
            EXPECT_EQ((*r)[2 * 17 + 1], 4000);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), RawError::corrupt("NEF: 18 decoded values out of range"));
        }
    }
}

TEST(Nef, MakerNoteLevelsBalanceAndCrop) {
    const Plain v{"12-bit packed", 12, 0, false, false};
    const std::uint32_t w = 256, h = 64;
    auto s = nps::pattern(w, h, 12, 9);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = w - 20; c < w; ++c) s[r * w + c] = 2;  // masked columns at the right
    // The crop reads as left, top, width, height, and ends at column 204, inside the 236 columns
    // left once the masked ones are cut off.
    nps::Tags note{{kNoteBlack, V::make_short({600, 600, 600, 600})},
                   {kNoteWb, V::make_rational({{21, 10}, {14, 10}})},
                   {kNoteCrop, V::make_short({4, 4, 200, 50})}};
    auto img = decode(plain_file(v, w, h, s, note));
    ASSERT_TRUE(img) << img.error().message();
    // The note's 600 comes back as 150 for this 12-bit file, a quarter of the stored number.
    EXPECT_EQ(img->black_level.values, (std::vector<float>{150, 150, 150, 150}));
    EXPECT_EQ(img->black_level.repeat_rows, 2u);
    ASSERT_TRUE(img->as_shot_multipliers);
    // The first ratio, 21/10, goes to red and the second, 14/10, to blue, at index 2.
    EXPECT_FLOAT_EQ((*img->as_shot_multipliers)[0], 2.1f);
    EXPECT_FLOAT_EQ((*img->as_shot_multipliers)[2], 1.4f);
    EXPECT_EQ(img->active_area, (Rect{0, 0, w - 20, h}));
    EXPECT_EQ(img->default_crop, (Rect{4, 4, 200, 50}));
    // The reported width is that of the crop, not the 256 columns stored.
    EXPECT_EQ(img->metadata.width, 200u);
    EXPECT_EQ(img->cfa->name(), "RGGB");

    // A crop past the kept width and an implausible balance fall back.
    note[kNoteCrop] = V::make_short({4, 4, 236, 50});
    // 5/100 is a factor of 0.05. The new crop ends at 4 + 236 = 240, past column 236, so the whole
    // active area takes its place.
    note[kNoteWb] = V::make_rational({{5, 100}, {14, 10}});
    img = decode(plain_file(v, w, h, s, note));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->default_crop, (Rect{0, 0, w - 20, h}));
    EXPECT_FALSE(img->as_shot_multipliers);

    // Narrow images keep every column, even an odd count.
    const auto narrow = nps::pattern(101, 8, 12, 2);
    img = decode(plain_file(Plain{"narrow", 12, 1, false, false}, 101, 8, narrow));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->active_area.width, 101u);
}

TEST(Nef, NrwBlackLevelFromItsInfoBlock) {
    const Plain v{"nrw", 12, 2, true, false};
    const auto s = nps::pattern(128, 8, 12, 3);
    auto img = decode(plain_file(v, 128, 8, s));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->black_level, BlackLevel::uniform(0));  // the info block's word at 32 is 0
}

TEST(Nef, CompressedWithoutTableIsRefused) {
    nps::RawSpec s;
    s.width = 64;
    s.height = 32;
    s.bits = 12;
    s.compression = 34713;
    // One byte per pixel (64 x 32 = 2048), so the missing table is what gets refused and not a
    // short strip.
    s.strip = std::vector<std::uint8_t>(2048, 0);
    s.make = "NIKON CORPORATION";
    s.model = "NIKON D750";
    auto img = decode(nps::write_nef(s));
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(),
              RawError::unsupported("Nikon compressed NEF without a linearization table (maker note 0x96)"));
}

TEST(Nef, EveryTruncationOfACompressedFileFailsCleanly) {
    const auto b = compressed(kCompressed[1], 64, 32);
    // Starts with an empty file; the step of 7 puts the cuts at both odd and even offsets.
    for (std::size_t len = 0; len < b.file.size(); len += 7) {
        auto img = decode(std::span(b.file.data(), len));
        // A cut may still leave enough to decode, which is accepted as long as the image has its
        // full size.
        if (img) {
            EXPECT_EQ(samples(*img).size(), 64u * 32u);
        }
    }
}

TEST(Nef, StrippedRealFileIsRecognisedAndRefused) {
    auto bytes = test::sample("raw/nef/exiftool_Nikon_D70_stripped.nef");
    if (!bytes) GTEST_SKIP() << "sample raw/nef/exiftool_Nikon_D70_stripped.nef is missing";
    EXPECT_EQ(probe(*bytes), static_cast<std::uint8_t>(RawFormat::Nef));
    auto img = decode(*bytes);
    // The first two bytes of the table are read as its version, so the characters "<D" become 0x3c
    // 0x44 in the message.
    ASSERT_FALSE(img);
    // Its linearisation table was replaced by the text "<Dummy NEF curve>".
    EXPECT_EQ(img.error(), RawError::unsupported("Nikon compressed NEF version 0x3c 0x44"));
    // The refusal concerns only the samples: the model and the raw IFD can still be read from the
    // same bytes.
    auto t = tiff::Tiff::parse(*bytes);
    ASSERT_TRUE(t);
    const auto m = meta::from_tiff(*t);
    EXPECT_EQ(m.model.value_or(""), "NIKON D70");
    const tiff::Ifd* raw = vendor::nef::raw_ifd(*t);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->u64(tiff::tag::kImageWidth), 3040u);
}

}  // namespace
}  // namespace vm::raw

namespace vm::raw {
namespace {

TEST(Nef, NikonFileWithoutACfaImageIsRefused) {
    // One IFD and no CFA image: recognised as NRW and handed to the same decoder, which finds no raw IFD.
    namespace nps = test::nps;
    nps::RawSpec spec;
    spec.width = 128;
    spec.height = 16;
    spec.bits = 12;
    spec.strip = nps::pack_msb(nps::pattern(128, 16, 12, 7), 12, 128);
    spec.make = "NIKON";
    spec.model = "COOLPIX P7000";
    // Sets the photometric value to 1 instead of CFA, which leaves the file's only IFD out of the
    // search for a raw image.
    spec.raw_tags.emplace(tiff::tag::kPhotometricInterpretation, tiff::Value::make_short({1}));
    const auto file = nps::write_pef(spec);
    EXPECT_EQ(probe(file), static_cast<std::uint8_t>(RawFormat::Nrw));
    auto img = decode(file);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), RawError::unsupported("NEF without a CFA image IFD"));
}

}  // namespace
}  // namespace vm::raw

namespace vm::raw {
namespace {

TEST(Nef, DamagedFilesAreDecodedOrRefusedWithoutCrashing) {
    namespace nps = test::nps;
    // A file's position in this list seeds its mutations, so adding a variant anywhere but at the
    // end changes the damage done to those after it.
    std::vector<std::vector<std::uint8_t>> files;
    for (const auto& v : kCompressed) files.push_back(compressed(v, 128, 96).file);
    for (const auto& v : kPlain) files.push_back(plain_file(v, 64, 8, nps::pattern(64, 8, v.bits, 1)));
    test::expect_damage_handled(files);
}

}  // namespace
}  // namespace vm::raw

namespace vm::raw {
namespace {

TEST(Nef, FuzzSeedsDecodeToTheSamplesWritten) {
    std::vector<test::Seed> seeds;
    const char* names[] = {"c12_curve.nef",   "c14_curve.nef",   "c12_nocurve.nef", "c14_nocurve.nef",
                           "c12_lossy20.nef", "c14_lossy20.nef", "c14_lossy40.nef"};
    // Checks only that the counts match. Reordering either list compiles and puts seeds under the
    // wrong names.
    static_assert(std::size(names) == std::size(kCompressed));
    for (std::size_t i = 0; i < std::size(kCompressed); ++i) {
        auto b = compressed(kCompressed[i], 32, 8);
        seeds.push_back({names[i], std::move(b.file), std::move(b.expected)});
    }
    const char* plain_names[] = {"p12_packed_big.nef",  "p14_words.nef", "p12_words.nrw", "p12_words32.nrw",
                                 "p12_words32_big.nrw", "p16.nef",       "p8.nef"};
    static_assert(std::size(plain_names) == std::size(kPlain));
    for (std::size_t i = 0; i < std::size(kPlain); ++i) {
        const auto s = nps::pattern(32, 8, kPlain[i].bits, 5);
        // Uncompressed samples pass through no curve, so the pattern itself is the expected
        // result.
        seeds.push_back({plain_names[i], plain_file(kPlain[i], 32, 8, s), s});
    }
    // The full curves carry a table of 4096 points.
    test::check_and_keep_seeds("raw_nef", seeds, 10000);
}

}  // namespace
}  // namespace vm::raw
