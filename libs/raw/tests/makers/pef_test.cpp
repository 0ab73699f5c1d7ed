// Pentax PEF: synthetic compressed and uncompressed files decode to the samples written, LibRaw reads
// the same samples, and the crop, levels and refusals follow the maker note.
#include "makers/pef.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <raw/probe.hpp>
#include <tiff/tags.hpp>

#include "makers/damage.hpp"
#include "makers/nps_encode.hpp"
#include "makers/seeds.hpp"
#include "peer.hpp"

namespace vm::raw {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace pef_test {
namespace {

namespace nps = test::nps;
using U16 = raster::PixelBuffer<std::uint16_t>;
using V = tiff::Value;

constexpr std::uint16_t kNoteCropOrigin = 0x38, kNoteCropSize = 0x39, kNoteBlack = 0x200, kNoteWb = 0x201,
                        kNoteHuffman = 0x220;
// 13 symbols for 12-bit data and 15 for 14-bit data, as the cameras write them.
const std::vector<unsigned> kLengths{3, 3, 3, 3, 3, 3, 4, 4, 5, 6, 7, 8, 8};
const std::vector<unsigned> kLengths14{3, 3, 3, 3, 3, 3, 4, 4, 5, 6, 7, 8, 9, 10, 10};

const U16& samples(const RawImage& img) {
    return std::get<U16>(img.data);
}

struct Built {
    std::vector<std::uint8_t> file;
    std::vector<std::uint16_t> expected;
};

Built compressed(std::uint32_t w, std::uint32_t h, unsigned bits, bool big, nps::Tags note = {}) {
    Built b;
    b.expected = nps::pattern(w, h, bits, w * 3 + h);
    std::vector<nps::Code> codes;
    note.emplace(kNoteHuffman,
                 V::make_undefined(nps::pentax_table(bits == 14 ? kLengths14 : kLengths, big, codes)));
    auto data = nps::encode_predicted(b.expected, w, h, codes, {0, 0, 0, 0});
    EXPECT_TRUE(data);
    nps::RawSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    s.compression = 65535;
    s.strip = data ? std::move(*data) : std::vector<std::uint8_t>{};
    s.make = "PENTAX";
    s.model = "PENTAX K-5";
    s.big = big;
    s.maker_note = nps::pentax_note(note, big);
    b.file = nps::write_pef(s);
    return b;
}

std::vector<std::uint8_t> plain(std::uint32_t w, std::uint32_t h, unsigned bits,
                                const std::vector<std::uint16_t>& px, bool words,
                                std::uint16_t compression = 1, nps::Tags note = {}) {
    nps::RawSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    s.compression = compression;
    s.strip = words ? nps::pack_words16(px, true) : nps::pack_msb(px, bits, w);
    s.make = "PENTAX";
    s.model = "PENTAX K-5";
    s.big = true;
    if (!note.empty()) s.maker_note = nps::pentax_note(note, true);
    return nps::write_pef(s);
}

std::optional<test::Pnm> libraw_samples(const std::vector<std::uint8_t>& file) {
    test::TempDir dir;
    const std::string path = dir.path() + "/synthetic.pef";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!test::run({"unprocessed_raw", path}, dir.path())) return std::nullopt;
    auto pgm = test::read_file(path + ".pgm");
    if (!pgm) return std::nullopt;
    return test::parse_pnm(*pgm);
}

struct Variant {
    const char* name;
    std::function<Built()> make;
};

std::vector<Variant> variants() {
    return {
        {"compressed 12-bit, big-endian", [] { return compressed(256, 64, 12, true); }},
        {"compressed 14-bit, little-endian", [] { return compressed(256, 64, 14, false); }},
        {"uncompressed 12-bit packed",
         [] {
             auto px = nps::pattern(256, 64, 12, 4);
             return Built{plain(256, 64, 12, px, false), px};
         }},
        {"uncompressed 14-bit in words",
         [] {
             auto px = nps::pattern(256, 64, 14, 4);
             return Built{plain(256, 64, 14, px, true), px};
         }},
        {"packbits-tagged but plain 12-bit",
         [] {
             auto px = nps::pattern(256, 64, 12, 6);
             return Built{plain(256, 64, 12, px, false, 32773), px};
         }},
    };
}

TEST(Pef, VariantsDecodeToTheSamplesWritten) {
    for (const auto& v : variants()) {
        const Built b = v.make();
        auto img = decode(b.file);
        ASSERT_TRUE(img) << v.name << ": " << img.error().message();
        EXPECT_EQ(img->format, RawFormat::Pef);
        EXPECT_EQ(img->cfa->name(), "RGGB") << v.name;  // from the IFD's CFA tags
        ASSERT_EQ(samples(*img).size(), b.expected.size());
        EXPECT_TRUE(std::equal(b.expected.begin(), b.expected.end(), samples(*img).begin())) << v.name;
    }
}

TEST(Pef, LibRawReadsTheSyntheticFiles) {
    if (!test::have_tool("unprocessed_raw"))
        GTEST_SKIP() << "LibRaw's unprocessed_raw (libraw-bin) is not installed";
    for (const auto& v : variants()) {
        const Built b = v.make();
        auto pgm = libraw_samples(b.file);
        const bool same = pgm && pgm->samples == b.expected;
        std::printf("[ note     ] LibRaw %s PEF variant \"%s\"\n", same ? "confirms" : "does not confirm",
                    v.name);
        if (std::string(v.name).starts_with("compressed")) {
            EXPECT_TRUE(same) << v.name;
        }
    }
}

TEST(Pef, HuffmanTableConstruction) {
    using vendor::pef::Huffman;
    std::vector<Huffman::Code> codes(3);
    codes[0] = {0x400, 2};  // 01 left-aligned
    codes[1] = {0x600, 3};  // overlaps: keeps symbol 0's entries
    codes[2] = {0, 0};
    auto h = Huffman::make(codes);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->at(1024).symbol, 0);
    EXPECT_EQ(h->at(2047).length, 2);
    EXPECT_EQ(h->at(1536).symbol, 0);
    EXPECT_EQ(h->at(2048).length, 0);
    codes[2] = {0, 13};
    EXPECT_EQ(Huffman::make(codes).error(), RawError::unsupported("PEF Huffman code of length 13"));

    std::vector<std::uint8_t> t(52, 0);
    t[1] = 6;
    EXPECT_EQ(vendor::pef::table(t, tiff::ByteOrder::Big).error(),
              RawError::corrupt("PEF Huffman table: 18 symbols in 52 bytes"));
    t[1] = 1;
    EXPECT_EQ(vendor::pef::table(t, tiff::ByteOrder::Big).error(),
              RawError::corrupt("PEF Huffman table: 13 symbols in 52 bytes"));
    t.push_back(0);
    EXPECT_TRUE(vendor::pef::table(t, tiff::ByteOrder::Big));
    EXPECT_EQ(vendor::pef::table(std::vector<std::uint8_t>{1}, tiff::ByteOrder::Big).error(),
              RawError::corrupt("PEF Huffman table too short"));
}

TEST(Pef, PredictorsClampToTheDepth) {
    // One symbol-3 code per sample: 3-bit differences of -7 (000) then +7 (111).
    std::vector<nps::Code> codes;
    auto tb = nps::pentax_table(kLengths, true, codes);
    auto h = vendor::pef::table(tb, tiff::ByteOrder::Big);
    ASSERT_TRUE(h);
    nps::BitSink sink;
    sink.put(codes[3].code, codes[3].length);
    sink.put(0, 3);  // -7 → stored 0
    auto r = vendor::pef::decode_huffman(sink.finish(), *h, 1, 1, 12);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], 0);
    // 4095, then +100 on the same colour two columns on: stored 4095.
    auto big = nps::encode_predicted({4095, 7, 4195}, 3, 1, codes, {0, 0, 0, 0});
    ASSERT_TRUE(big);
    r = vendor::pef::decode_huffman(*big, *h, 3, 1, 12);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], 4095);
    EXPECT_EQ((*r)[1], 7);
    EXPECT_EQ((*r)[2], 4095);
    // A stream of nothing but long codes runs out.
    std::vector<std::uint8_t> ones(16, 0xFF);
    r = vendor::pef::decode_huffman(ones, *h, 64, 64, 12);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RawError::Kind::Corrupt);
}

TEST(Pef, CropFromMakerNoteOrMeasured) {
    const std::uint32_t w = 320, h = 64;
    auto px = nps::pattern(w, h, 12, 8);
    for (std::uint32_t r = 0; r < h; ++r) {
        for (std::uint32_t c = 0; c < 7; ++c) px[r * w + c] = 3;
        for (std::uint32_t c = w - 20; c < w; ++c) px[r * w + c] = 3;
    }
    auto img = decode(plain(w, h, 12, px, false));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->active_area, (Rect{8, 0, (w - 20 - 8) & ~1u, h}));
    EXPECT_EQ(img->black_level.repeat_rows, 2u);  // measured from columns 0..5

    // A valid maker-note crop, black and white balance.
    nps::Tags note{{kNoteCropOrigin, V::make_short({3, 2})},
                   {kNoteCropSize, V::make_short({300, 60})},
                   {kNoteBlack, V::make_short({520, 510, 514, 508})},
                   {kNoteWb, V::make_short({8000, 4100, 4100, 6000})}};
    img = decode(plain(w, h, 12, px, false, 1, note));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->active_area, (Rect{3, 2, 300, 60}));
    EXPECT_EQ(img->default_crop, (Rect{0, 0, 300, 60}));
    EXPECT_EQ(img->metadata.width, 300u);
    // RGGB seen from an odd column: GRBG.
    EXPECT_EQ(img->black_level.values, (std::vector<float>{512, 520, 508, 512}));
    ASSERT_TRUE(img->as_shot_multipliers);
    EXPECT_NEAR((*img->as_shot_multipliers)[0], 8000.0 / 4100.0, 1e-6);
    EXPECT_NEAR((*img->as_shot_multipliers)[2], 6000.0 / 4100.0, 1e-6);

    // Header-only with a usable crop skips the samples; without one it decodes them.
    auto info = probe_info(plain(w, h, 12, px, false, 1, note));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->active_area, (Rect{3, 2, 300, 60}));
    auto head = decode_with(plain(w, h, 12, px, false), true);
    ASSERT_TRUE(head);
    EXPECT_EQ(samples(*head).size(), std::size_t{w} * h);

    // A crop past the edge is ignored and the borders measured.
    note[kNoteCropOrigin] = V::make_short({80, 2});
    img = decode(plain(w, h, 12, px, false, 1, note));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->active_area.x, 8u);
    note[kNoteWb] = V::make_short({8000, 0, 4100, 6000});
    img = decode(plain(w, h, 12, px, false, 1, note));
    EXPECT_FALSE(img->as_shot_multipliers);

    // Narrow images are never trimmed.
    const auto narrow = nps::pattern(200, 8, 12, 1);
    img = decode(plain(200, 8, 12, narrow, false));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->active_area, (Rect{0, 0, 200, 8}));
}

TEST(Pef, RefusalsNameTheirCause) {
    const auto px = nps::pattern(64, 8, 12, 1);
    auto longer = plain(64, 8, 12, px, false, 32773);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        RawError error;
    };
    nps::RawSpec no_table;
    no_table.width = 64;
    no_table.height = 8;
    no_table.compression = 65535;
    no_table.strip = std::vector<std::uint8_t>(100, 0);
    no_table.make = "PENTAX";
    no_table.model = "PENTAX K-5";
    auto without_note = nps::write_pef(no_table);
    no_table.maker_note = nps::pentax_note({{kNoteBlack, V::make_short({1, 2, 3, 4})}}, false);
    auto note_without_table = nps::write_pef(no_table);
    nps::RawSpec packed = no_table;
    packed.compression = 32773;
    packed.strip = std::vector<std::uint8_t>(8 * 96 + 1, 0);
    nps::RawSpec other = no_table;
    other.compression = 7;
    const Case cases[] = {
        {"packbits with real compression", nps::write_pef(packed),
         RawError::unsupported("PEF compression 32773")},
        {"other compression", nps::write_pef(other), RawError::unsupported("PEF compression 7")},
        {"compressed without note", without_note, RawError::corrupt("compressed PEF without maker note")},
        {"compressed without table", note_without_table,
         RawError::unsupported("compressed PEF without a Huffman table")},
    };
    for (const auto& c : cases) {
        auto img = decode(c.file);
        ASSERT_FALSE(img) << c.name;
        EXPECT_EQ(img.error(), c.error) << c.name;
    }
    const auto b = compressed(64, 16, 12, false);
    for (std::size_t len = 0; len < b.file.size(); len += 5) {
        auto img = decode(std::span(b.file.data(), len));
        if (img) {
            EXPECT_EQ(samples(*img).size(), 64u * 16u);
        }
    }
}

}  // namespace
}  // namespace pef_test
}  // namespace vm::raw

namespace vm::raw {
namespace pef_test {
namespace {

TEST(Pef, ShortStreamForAHugeImageFailsWithoutAllocatingIt) {
    std::vector<test::nps::Code> codes;
    auto h = vendor::pef::table(test::nps::pentax_table(kLengths, true, codes), tiff::ByteOrder::Big);
    ASSERT_TRUE(h);
    const std::vector<std::uint8_t> tiny(64, 0);
    // 30000 × 30000 declared samples (about 1.7 GiB) from 64 bytes: refused after the first row.
    auto r = vendor::pef::decode_huffman(tiny, *h, 30000, 30000, 12);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), RawError::corrupt("PEF: data ends at row 0 of 30000"));
}

}  // namespace
}  // namespace pef_test
}  // namespace vm::raw

namespace vm::raw {
namespace pef_test {
namespace {

TEST(Pef, DamagedFilesAreDecodedOrRefusedWithoutCrashing) {
    namespace nps = test::nps;
    std::vector<std::vector<std::uint8_t>> files;
    for (const auto& v : variants()) files.push_back(v.make().file);
    test::expect_damage_handled(files);
}

}  // namespace
}  // namespace pef_test
}  // namespace vm::raw

namespace vm::raw {
namespace pef_test {
namespace {

TEST(Pef, FuzzSeedsDecodeToTheSamplesWritten) {
    auto seed = [](const char* name, Built b) {
        return test::Seed{name, std::move(b.file), std::move(b.expected)};
    };
    const auto p12 = nps::pattern(32, 8, 12, 4), p14 = nps::pattern(32, 8, 14, 4);
    test::check_and_keep_seeds("raw_pef",
                               {
                                   seed("c12_big.pef", compressed(32, 8, 12, true)),
                                   seed("c14_little.pef", compressed(32, 8, 14, false)),
                                   {"p12_packed.pef", plain(32, 8, 12, p12, false), p12},
                                   {"p14_words.pef", plain(32, 8, 14, p14, true), p14},
                                   {"p12_packbits_tag.pef", plain(32, 8, 12, p12, false, 32773), p12},
                               });
}

}  // namespace
}  // namespace pef_test
}  // namespace vm::raw
