// Sony ARW: synthetic files in the uncompressed, block-compressed and lossless-tile variants decode to
// the samples written, LibRaw and dcraw read the same samples, and the levels, balance and crop follow the
// tags; the black level hidden in Sony's encrypted SR2 sub-block is read as LibRaw reads it.
#include "makers/arw.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <fstream>
#include <raw/ljpeg.hpp>
#include <raw/probe.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

#include "makers/damage.hpp"
#include "makers/nps_encode.hpp"
#include "makers/seeds.hpp"
#include "peer.hpp"

namespace vm::raw {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace arw_test {
namespace {

namespace nps = test::nps;
using U16 = raster::PixelBuffer<std::uint16_t>;
using V = tiff::Value;

constexpr std::uint16_t kToneCurve = 0x7010, kBlack = 0x7310, kWb = 0x7313, kCropOrigin = 0x74C7,
                        kCropSize = 0x74C8, kNoteSettings = 0x2010, kNoteFullSize = 0xB02B;

const U16& samples(const RawImage& img) {
    return std::get<U16>(img.data);
}

// Sony's encrypted SR2 sub-block. IFD0's tag 0xC634 leads to a private IFD with the sub-block's offset,
// length and key; the clear sub-block starts with a small IFD whose black-level tag (four shorts)
// points at the levels at byte 2510. The writer puts the private IFD and then the sub-block, scrambled
// with the keystream of the key, at the end of the file.
struct Sr2 {
    std::uint32_t key = 0;
    std::array<std::uint16_t, 4> levels{512, 512, 512, 512};
    std::uint32_t length = 2520;      // bytes of the sub-block
    nps::Tags tags;                   // private IFD tags written instead of the usual ones
    std::vector<std::uint16_t> drop;  // private IFD tags left out
    std::optional<tiff::Value> link;  // IFD0's tag 0xC634 instead of the private IFD's offset
    std::size_t cut = 0;              // bytes cut from the end of the file
};

struct Arw {
    std::uint32_t width = 0, height = 0, bits = 14;
    std::uint16_t compression = 1;
    std::optional<tiff::ImageData> image;
    nps::Tags raw_tags;
    nps::Tags note;  // Sony maker note tags; values placed at absolute offsets
    std::string model = "ILCE-7M3";
    bool big = false;
    std::optional<Sr2> sr2;
};

constexpr std::uint16_t kSr2Private = 0xC634, kSr2Offset = 0x7200, kSr2Length = 0x7201, kSr2Key = 0x7221;

tiff::IfdBuilder ifd0_of(const Arw& a, const std::vector<std::uint8_t>& note) {
    namespace tg = tiff::tag;
    tiff::IfdBuilder raw;
    raw.set(tg::kImageWidth, V::make_long({a.width}));
    raw.set(tg::kImageLength, V::make_long({a.height}));
    raw.set(tg::kBitsPerSample, V::make_short({static_cast<std::uint16_t>(a.bits)}));
    raw.set(tg::kCompression, V::make_short({a.compression}));
    raw.set(tg::kPhotometricInterpretation, V::make_short({tg::kPhotometricCfa}));
    raw.set(tg::kSamplesPerPixel, V::make_short({1}));
    raw.set(tg::kCfaRepeatPatternDim, V::make_short({2, 2}));
    raw.set(tg::kCfaPattern, V::make_byte({0, 1, 1, 2}));
    for (const auto& [k, v] : a.raw_tags) raw.set(k, v);
    raw.set_image(*a.image);
    tiff::IfdBuilder ifd0;
    ifd0.set(tg::kNewSubfileType, V::make_long({1}));
    ifd0.set(tg::kImageWidth, V::make_long({4}));
    ifd0.set(tg::kImageLength, V::make_long({4}));
    ifd0.set(tg::kBitsPerSample, V::make_short({8, 8, 8}));
    ifd0.set(tg::kPhotometricInterpretation, V::make_short({2}));
    ifd0.set(tg::kSamplesPerPixel, V::make_short({3}));
    ifd0.set(tg::kMake, V::make_ascii("SONY"));
    ifd0.set(tg::kModel, V::make_ascii(a.model));
    ifd0.set_image(tiff::ImageData::strips(4, {std::vector<std::uint8_t>(48, 128)}));
    if (a.sr2) ifd0.set(kSr2Private, a.sr2->link.value_or(V::make_byte({0, 0, 0, 0})));
    ifd0.sub_ifds.push_back(std::move(raw));
    if (!note.empty()) {
        tiff::IfdBuilder exif;
        exif.set(tg::kMakerNote, V::make_undefined(note));
        ifd0.set_child(tg::kExifIfd, std::move(exif));
    }
    return ifd0;
}

std::vector<std::uint8_t> sony_note(const nps::Tags& tags, bool big, std::uint32_t at) {
    std::vector<std::uint8_t> o{'S', 'O', 'N', 'Y', ' ', 'D', 'S', 'C', ' ', 0, 0, 0};
    const auto ifd = nps::note_ifd(tags, big, at + 12);
    o.insert(o.end(), ifd.begin(), ifd.end());
    return o;
}

void append_sr2(std::vector<std::uint8_t>& file, const Sr2& s, bool big) {
    const auto order = big ? tiff::ByteOrder::Big : tiff::ByteOrder::Little;
    while (file.size() % 4 != 0) file.push_back(0);
    const auto priv = static_cast<std::uint32_t>(file.size());
    const auto private_ifd = [&](std::uint32_t at) {
        nps::Tags tags{{kSr2Offset, V::make_long({at})},
                       {kSr2Length, V::make_long({s.length})},
                       {kSr2Key, V::make_long({s.key})}};
        for (const auto& [tag, v] : s.tags) tags[tag] = v;
        for (const auto tag : s.drop) tags.erase(tag);
        return nps::note_ifd(tags, big, priv);
    };
    const auto at = static_cast<std::uint32_t>(priv + private_ifd(0).size() + 3) / 4 * 4;
    const auto ifd = private_ifd(at);
    file.insert(file.end(), ifd.begin(), ifd.end());
    file.resize(at, 0);

    std::vector<std::uint8_t> block;
    tiff::put_u16(order, block, 1);
    tiff::put_u16(order, block, kBlack);
    tiff::put_u16(order, block, static_cast<std::uint16_t>(tiff::Type::Short));
    tiff::put_u32(order, block, 4);
    tiff::put_u32(order, block, at + static_cast<std::uint32_t>(vendor::arw::kSr2BlackAt));
    tiff::put_u32(order, block, 0);
    std::vector<std::uint8_t> levels;
    for (const auto l : s.levels) tiff::put_u16(order, levels, l);
    block.resize(std::max<std::size_t>(s.length, vendor::arw::kSr2BlackAt + levels.size()), 0);
    std::copy(levels.begin(), levels.end(), block.begin() + vendor::arw::kSr2BlackAt);
    block.resize(s.length);
    std::vector<std::uint8_t> pad(block.size());
    vendor::arw::sr2_keystream(s.key, 0, pad);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] ^= pad[i];
    file.insert(file.end(), block.begin(), block.end());
    file.resize(file.size() - std::min(s.cut, file.size()));

    if (s.link) return;
    const auto t = tiff::Tiff::parse(file);  // the link written last, in place
    std::vector<std::uint8_t> link;
    tiff::put_u32(order, link, priv);
    std::copy(link.begin(), link.end(), file.begin() + t->ifds[0].get(kSr2Private)->offset);
}

std::vector<std::uint8_t> write(const Arw& a) {
    tiff::TiffWriter w;
    w.order = a.big ? tiff::ByteOrder::Big : tiff::ByteOrder::Little;
    std::vector<std::uint8_t> note =
        a.note.empty() ? std::vector<std::uint8_t>{} : sony_note(a.note, a.big, 0);
    auto out = w.write({ifd0_of(a, note)});
    EXPECT_TRUE(out);
    if (!note.empty()) {
        // Sony notes count offsets from the file's start: place the note, then write it again in place.
        auto t = tiff::Tiff::parse(*out);
        const std::uint64_t at = t->exif()->get(tiff::tag::kMakerNote)->offset;
        out = w.write({ifd0_of(a, sony_note(a.note, a.big, static_cast<std::uint32_t>(at)))});
    }
    if (a.sr2) append_sr2(*out, *a.sr2, a.big);
    return *out;
}

// Sony's block coding of one row of 11-bit values: values are first made representable (the deltas
// of a block are multiples of its step), and the representable row is returned through `row`.
std::vector<std::uint8_t> encode_row(std::vector<std::uint16_t>& row) {
    std::vector<std::uint8_t> out(row.size(), 0);
    for (std::size_t g = 0; g + 32 <= row.size(); g += 32)
        for (std::size_t half = 0; half < 2; ++half) {
            std::array<std::uint32_t, 16> v{};
            for (std::size_t i = 0; i < 16; ++i) v[i] = row[g + half + 2 * i];
            const auto imax = static_cast<std::uint32_t>(std::max_element(v.begin(), v.end()) - v.begin());
            const auto imin = static_cast<std::uint32_t>(std::min_element(v.begin(), v.end()) - v.begin());
            const std::uint32_t max = v[imax], min = v[imin], range = max - min;
            const unsigned s = range < 128 ? 0 : range < 256 ? 1 : range < 512 ? 2 : range < 1024 ? 3 : 4;
            std::array<std::uint8_t, 16> bytes{};
            const auto put = [&](unsigned at, unsigned n, std::uint32_t x) {
                for (unsigned b = 0; b < n; ++b)
                    if ((x >> b) & 1) bytes[(at + b) / 8] |= static_cast<std::uint8_t>(1u << ((at + b) % 8));
            };
            put(0, 11, max);
            put(11, 11, min);
            put(22, 4, imax);
            put(26, 4, imin == imax ? (imax + 1) % 16 : imin);
            unsigned at = 30;
            for (std::uint32_t i = 0; i < 16; ++i) {
                if (i == imax || i == imin) continue;
                const std::uint32_t d = std::min<std::uint32_t>((v[i] - min) >> s, 127);
                put(at, 7, d);
                at += 7;
                row[g + half + 2 * i] =
                    static_cast<std::uint16_t>(std::min<std::uint32_t>(min + (d << s), 2047));
            }
            std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(g + 16 * half));
        }
    return out;
}

struct Built {
    std::vector<std::uint8_t> file;
    std::vector<std::uint16_t> expected;
};

Built compressed(std::uint32_t w, std::uint32_t h, bool big) {
    auto codes = nps::pattern(w, h, 11, 17);
    std::vector<std::uint8_t> strip;
    for (std::uint32_t r = 0; r < h; ++r) {
        std::vector<std::uint16_t> row(codes.begin() + r * w, codes.begin() + (r + 1) * w);
        auto bytes = encode_row(row);
        std::copy(row.begin(), row.end(), codes.begin() + r * w);
        strip.insert(strip.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint64_t> knots{8000, 10400, 12900, 14100};
    const auto curve = vendor::arw::code_curve(knots);
    Built b;
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c)
            b.expected.push_back(c < w / 32 * 32 ? curve[codes[r * w + c]] : 0);
    Arw a;
    a.width = w;
    a.height = h;
    a.bits = 8;
    a.compression = 32767;
    a.big = big;
    a.image = tiff::ImageData::strips(h, {strip});
    a.raw_tags.emplace(kToneCurve, V::make_short({8000, 10400, 12900, 14100}));
    b.file = write(a);
    return b;
}

Built quad(std::uint32_t w, std::uint32_t h, std::uint32_t tile) {
    Built b;
    b.expected = nps::pattern(w, h, 14, 23);
    std::vector<std::vector<std::uint8_t>> tiles;
    for (std::uint32_t ty = 0; ty < h; ty += tile)
        for (std::uint32_t tx = 0; tx < w; tx += tile) {
            const std::uint32_t fw = tile / 2, fh = tile / 2;
            std::vector<std::uint16_t> frame(std::size_t{fw} * fh * 4, 0);
            for (std::uint32_t j = 0; j < fh; ++j)
                for (std::uint32_t i = 0; i < fw; ++i)
                    for (std::uint32_t k = 0; k < 4; ++k) {
                        const std::uint32_t x = tx + 2 * i + (k & 1), y = ty + 2 * j + (k >> 1);
                        frame[(std::size_t{j} * fw + i) * 4 + k] =
                            x < w && y < h ? b.expected[std::size_t{y} * w + x] : 0;
                    }
            tiles.push_back(ljpeg::encode(frame, fw, fh, 4, 14, 1, 0));
        }
    Arw a;
    a.width = w;
    a.height = h;
    a.compression = 7;
    a.image = tiff::ImageData::tiles(tile, tile, tiles);
    b.file = write(a);
    return b;
}

Built plain(std::uint32_t w, std::uint32_t h, unsigned bits, bool words, bool big) {
    Built b;
    b.expected = nps::pattern(w, h, bits, 3);
    Arw a;
    a.width = w;
    a.height = h;
    a.bits = bits;
    a.big = big;
    a.image = tiff::ImageData::strips(
        h, {words ? nps::pack_words16(b.expected, big) : nps::pack_msb(b.expected, bits, w)});
    b.file = write(a);
    return b;
}

// A 14- or 12-bit uncompressed file (16-bit words or packed) with an SR2 sub-block; `expected` holds
// the samples written.
struct WithSr2 {
    Arw arw;
    std::vector<std::uint16_t> expected;
};
WithSr2 with_sr2(std::uint32_t w, std::uint32_t h, unsigned bits, bool words, bool big, const Sr2& sr2) {
    WithSr2 r;
    r.expected = nps::pattern(w, h, bits, 5);
    r.arw.width = w;
    r.arw.height = h;
    r.arw.bits = bits;
    r.arw.big = big;
    r.arw.image = tiff::ImageData::strips(
        h, {words ? nps::pack_words16(r.expected, big) : nps::pack_msb(r.expected, bits, w)});
    r.arw.sr2 = sr2;
    return r;
}

Sr2 sr2_of(std::uint32_t key, std::array<std::uint16_t, 4> levels) {
    Sr2 s;
    s.key = key;
    s.levels = levels;
    return s;
}

// A small file with an SR2 sub-block (levels 600 to 603).
Built sr2_seed() {
    const auto w = with_sr2(32, 8, 14, true, false, sr2_of(0x12345678, {600, 601, 602, 603}));
    return Built{write(w.arw), w.expected};
}

struct Variant {
    const char* name;
    Built built;
    bool peers_read;       // LibRaw and dcraw read the same samples
    unsigned dcraw_shift;  // dcraw keeps the compressed samples two bits lower; LibRaw as they are
};

// LibRaw and dcraw open the lossless tile files and return every sample 0: they have no decoder for
// lossless JPEG tiles in an ARW.
std::vector<Variant> variants() {
    std::vector<Variant> v;
    v.push_back({"uncompressed 14-bit words", plain(256, 64, 14, true, false), true, 0});
    v.push_back({"uncompressed 12-bit packed", plain(256, 64, 12, false, true), true, 0});
    v.push_back({"compressed", compressed(256, 64, false), true, 2});
    v.push_back({"compressed, width not a multiple of 32", compressed(272, 32, false), true, 2});
    v.push_back({"lossless quad tiles", quad(256, 128, 64), false, 0});
    v.push_back({"lossless quad tiles, partial edge tiles", quad(200, 100, 64), false, 0});
    return v;
}

TEST(Arw, VariantsDecodeToTheSamplesWritten) {
    for (const auto& v : variants()) {
        auto img = decode(v.built.file);
        ASSERT_TRUE(img) << v.name << ": " << img.error().message();
        EXPECT_EQ(img->format, RawFormat::Arw);
        ASSERT_EQ(samples(*img).size(), v.built.expected.size()) << v.name;
        EXPECT_TRUE(std::equal(v.built.expected.begin(), v.built.expected.end(), samples(*img).begin()))
            << v.name;
        auto head = decode_with(v.built.file, true);
        ASSERT_TRUE(head) << v.name;
        EXPECT_TRUE(samples(*head).empty());
        EXPECT_EQ(head->default_crop, img->default_crop);
    }
}

TEST(Arw, PeersReadTheSyntheticFiles) {
    for (const test::Peer peer : {test::Peer::libraw, test::Peer::dcraw}) {
        if (!test::have_peer(peer)) GTEST_SKIP() << test::peer_name(peer) << " is not installed";
        for (const auto& v : variants()) {
            const auto got = test::peer_samples(peer, v.built.file, "arw");
            const unsigned shift = peer == test::Peer::dcraw ? v.dcraw_shift : 0;
            bool same = got && got->samples.size() == v.built.expected.size();
            for (std::size_t i = 0; same && i < v.built.expected.size(); ++i)
                same = got->samples[i] == (v.built.expected[i] >> shift);
            EXPECT_EQ(same, v.peers_read) << test::peer_name(peer) << ", " << v.name;
            std::printf("[ note     ] %s %s ARW variant \"%s\"\n", test::peer_name(peer),
                        same ? "confirms" : "does not confirm", v.name);
        }
    }
}

TEST(Arw, ToneCurve) {
    const std::vector<std::uint64_t> knots{8000, 10400, 12900, 14100};
    const auto c = vendor::arw::code_curve(knots);
    ASSERT_EQ(c.size(), 2048u);
    EXPECT_EQ(c[1000], 2000);
    EXPECT_EQ(c[1300], 3200);
    EXPECT_EQ(c[1600], 5600);
    EXPECT_EQ(c[2047], 16383);
    const auto empty = vendor::arw::code_curve({});
    EXPECT_EQ(empty[2047], 4094);
    EXPECT_EQ(empty[5], 10);
}

TEST(Arw, CompressedBlockEdgeCases) {
    const auto identity = [] {
        std::vector<std::uint16_t> c(2048);
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint16_t>(i);
        return c;
    }();
    // min above max: shift 0; imax = imin: that pixel takes max; deltas of all ones.
    std::array<std::uint8_t, 32> row{};
    row.fill(0xFF);
    const auto set = [&](std::size_t block, std::uint32_t max, std::uint32_t min, std::uint32_t imax,
                         std::uint32_t imin) {
        std::uint64_t head =
            max | (std::uint64_t{min} << 11) | (std::uint64_t{imax} << 22) | (std::uint64_t{imin} << 26);
        for (unsigned b = 0; b < 30; ++b) {
            auto& byte = row[block * 16 + b / 8];
            byte = static_cast<std::uint8_t>((byte & ~(1u << (b % 8))) | (((head >> b) & 1) << (b % 8)));
        }
    };
    set(0, 100, 200, 3, 3);
    set(1, 2000, 100, 0, 1);
    std::vector<std::uint16_t> out(32);
    vendor::arw::decode_compressed_row(row, out, identity);
    EXPECT_EQ(out[6], 100);        // pixel 3 of the even block takes max
    EXPECT_EQ(out[30], 200);       // its fifteenth delta would start past the block: 0
    EXPECT_EQ(out[0], 200 + 127);  // shift 0 although min > max
    EXPECT_EQ(out[1], 2000);
    EXPECT_EQ(out[3], 100);
    EXPECT_EQ(out[5], 2047);  // 100 + (127 << 4) capped
}

TEST(Arw, LevelsBalanceAndCropFromTags) {
    Built b = plain(256, 64, 12, true, false);
    Arw a;
    a.width = 256;
    a.height = 64;
    a.bits = 12;
    a.image = tiff::ImageData::strips(64, {nps::pack_words16(b.expected, false)});
    a.raw_tags.emplace(kBlack, V::make_short({512, 513, 514, 515}));
    a.raw_tags.emplace(kWb, V::make_short({2000, 1000, 1000, 1500}));
    a.raw_tags.emplace(kCropOrigin, V::make_short({8, 4}));
    a.raw_tags.emplace(kCropSize, V::make_short({240, 100}));
    auto img = decode(write(a));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->black_level.values, (std::vector<float>{512, 513, 514, 515}));
    EXPECT_EQ(img->as_shot_multipliers, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
    EXPECT_EQ(img->default_crop, (Rect{8, 4, 240, 60}));
    EXPECT_EQ(img->metadata.width, 240u);

    // Three black values and G1 = G2 = 0: the fallbacks (12-bit data: 128; the maker note's balance).
    a.raw_tags[kBlack] = V::make_short({1, 2, 3});
    a.raw_tags[kWb] = V::make_short({2000, 0, 0, 1500});
    a.raw_tags.erase(kCropOrigin);
    a.raw_tags.erase(kCropSize);
    // Tag 0x2010 at layout 8's offset 594: R, G, B = 2400, 1200, 1800, stored scrambled (c³ mod 249).
    std::vector<std::uint8_t> settings(700, 0);
    const std::array<std::uint16_t, 3> rgb{2400, 1200, 1800};
    for (std::size_t i = 0; i < 3; ++i) {
        settings[594 + 2 * i] = static_cast<std::uint8_t>(rgb[i] & 0xFF);
        settings[595 + 2 * i] = static_cast<std::uint8_t>(rgb[i] >> 8);
    }
    for (auto& s : settings)
        if (s < 249) s = static_cast<std::uint8_t>(std::uint32_t{s} * s % 249 * s % 249);
    a.note.emplace(kNoteSettings, V::make_undefined(settings));
    a.note.emplace(kNoteFullSize, V::make_short({64 - 64 + 60, 256 - 40}));
    a.model = "ILCE-7M3  ";
    img = decode(write(a));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->black_level, BlackLevel::uniform(128));
    ASSERT_TRUE(img->as_shot_multipliers);
    EXPECT_FLOAT_EQ((*img->as_shot_multipliers)[0], 2.0f);
    EXPECT_FLOAT_EQ((*img->as_shot_multipliers)[2], 1.5f);
    EXPECT_EQ(img->default_crop, (Rect{0, 0, 216, 60}));
}

TEST(Arw, Tag2010Layouts) {
    using vendor::arw::tag2010_offset;
    EXPECT_EQ(tag2010_offset("DSC-HX300V"), 4532u);
    EXPECT_EQ(tag2010_offset("ILCE-7M3"), 594u);
    EXPECT_EQ(tag2010_offset("ILCE-7M3X"), std::nullopt);
    EXPECT_EQ(tag2010_offset("ILCE-1"), std::nullopt);
    for (std::uint32_t c = 0; c < 256; ++c) {
        const std::uint8_t stored =
            c < 249 ? static_cast<std::uint8_t>(c * c % 249 * c % 249) : static_cast<std::uint8_t>(c);
        EXPECT_EQ(vendor::arw::unscramble(stored), c);
    }
}

TEST(Arw, Sr2BlackLevels) {
    const std::array<std::uint8_t, 8> near{2, 0, 2, 0, 2, 0, 2, 1};  // 512, 512, 512, 513 big-endian
    EXPECT_EQ(vendor::arw::sr2_black_levels(near, tiff::ByteOrder::Big), 512.25f);
    const std::array<std::uint8_t, 8> low{60, 0, 70, 0, 80, 0, 100, 0};
    EXPECT_EQ(vendor::arw::sr2_black_levels(low, tiff::ByteOrder::Little), std::nullopt);
}

TEST(Arw, Sr2BlackLevelLimits) {
    struct Case {
        std::array<std::uint16_t, 4> levels;
        std::optional<float> black;
    };
    const Case cases[] = {
        {{64, 64, 64, 128}, 80.0f},           // smallest level and widest spread accepted
        {{63, 64, 64, 64}, std::nullopt},     // smallest level too low
        {{4096, 4100, 4120, 4160}, 4119.0f},  // largest smallest level
        {{4097, 4097, 4097, 4097}, std::nullopt},
        {{512, 577, 512, 512}, std::nullopt},  // spread of 65
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes;
        for (const auto l : c.levels) tiff::put_u16(tiff::ByteOrder::Little, bytes, l);
        EXPECT_EQ(vendor::arw::sr2_black_levels(bytes, tiff::ByteOrder::Little), c.black)
            << c.levels[0] << " " << c.levels[3];
    }
}

TEST(Arw, Sr2KeystreamMasks) {
    // The bytes LibRaw's reading of the synthetic files confirms (LibRawReadsTheSr2BlackLevel).
    EXPECT_EQ(vendor::arw::sr2_mask(0x12345678),
              (std::array<std::uint8_t, 8>{0xCE, 0x60, 0x56, 0xBF, 0xC5, 0x36, 0x4E, 0x71}));
    EXPECT_EQ(vendor::arw::sr2_mask(0xCAFEF00D),
              (std::array<std::uint8_t, 8>{0x09, 0xAC, 0xCC, 0x75, 0xAA, 0x63, 0x18, 0xE5}));
    // The stream is one sequence: any window of it is the same bytes.
    std::array<std::uint8_t, 20> wide{};
    vendor::arw::sr2_keystream(0x12345678, vendor::arw::kSr2BlackAt - 6, wide);
    const auto mask = vendor::arw::sr2_mask(0x12345678);
    EXPECT_TRUE(std::equal(mask.begin(), mask.end(), wide.begin() + 6));
}

TEST(Arw, Sr2BlackLevelFromTheEncryptedSubBlock) {
    constexpr std::uint32_t kKey = 0x12345678;
    const Sr2 base = sr2_of(kKey, {600, 600, 600, 600});
    const auto with = [&](auto change) {
        Sr2 s = base;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        Sr2 sr2;
        bool big;
        float black;
    };
    const Case cases[] = {
        {"levels 512, 512, 512, 513", sr2_of(kKey, {512, 512, 512, 513}), false, 512.25f},
        {"big-endian file, another key", sr2_of(0xCAFEF00D, {1020, 1024, 1028, 1032}), true, 1026.0f},
        {"levels 60 to 100", sr2_of(kKey, {60, 70, 80, 100}), false, 512.0f},
        {"key held as four bytes", with([](Sr2& s) {
             s.tags[kSr2Key] = V::make_byte({0x78, 0x56, 0x34, 0x12});
         }),
         false, 600.0f},
        {"key held as four big-endian bytes", with([](Sr2& s) {
             s.tags[kSr2Key] = V::make_undefined({0x12, 0x34, 0x56, 0x78});
         }),
         true, 600.0f},
        {"another key in the tag", with([](Sr2& s) { s.tags[kSr2Key] = V::make_long({kKey + 1}); }), false,
         512.0f},
        {"two-byte key", with([](Sr2& s) { s.tags[kSr2Key] = V::make_short({0x5678}); }), false, 512.0f},
        {"eight-byte key", with([](Sr2& s) {
             s.tags[kSr2Key] = V::make_long({kKey, 0});
         }),
         false, 512.0f},
        {"no key", with([](Sr2& s) { s.drop = {kSr2Key}; }), false, 512.0f},
        {"no offset", with([](Sr2& s) { s.drop = {kSr2Offset}; }), true, 512.0f},
        {"no length", with([](Sr2& s) { s.drop = {kSr2Length}; }), false, 512.0f},
        {"shortest sub-block, 2518 bytes", with([](Sr2& s) { s.length = 2518; }), false, 600.0f},
        {"sub-block of 2517 bytes", with([](Sr2& s) { s.length = 2517; }), false, 512.0f},
        {"file ends 2518 bytes into the sub-block", with([](Sr2& s) { s.cut = 2; }), false, 600.0f},
        {"file ends 2517 bytes into the sub-block", with([](Sr2& s) { s.cut = 3; }), true, 512.0f},
        {"offset near 2^32", with([](Sr2& s) { s.tags[kSr2Offset] = V::make_long({0xFFFFFFFF}); }), false,
         512.0f},
        {"link of two bytes", with([](Sr2& s) {
             s.link = V::make_byte({1, 2});
         }),
         false, 512.0f},
        {"link past the end of the file", with([](Sr2& s) { s.link = V::make_long({0x7FFFFFF0}); }), false,
         512.0f},
    };
    for (const auto& c : cases) {
        const auto built = with_sr2(64, 16, 14, true, c.big, c.sr2);
        const auto file = write(built.arw);
        auto img = decode(file);
        ASSERT_TRUE(img) << c.name << ": " << img.error().message();
        EXPECT_EQ(img->black_level, BlackLevel::uniform(c.black)) << c.name;
        EXPECT_EQ(samples(*img), U16(std::span<const std::uint16_t>(built.expected))) << c.name;
        auto head = decode_with(file, true);
        ASSERT_TRUE(head) << c.name;
        EXPECT_EQ(head->black_level, img->black_level) << c.name;
    }
}

// LibRaw's "black: N" line of `raw-identify -v`, or none.
std::optional<long> libraw_black(const std::vector<std::uint8_t>& file) {
    test::TempDir dir;
    const std::string path = dir.path() + "/synthetic.arw";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const auto out = test::run({"raw-identify", "-v", path});
    if (!out) return std::nullopt;
    const std::string text(out->begin(), out->end());
    const auto at = text.find("\nblack: ");
    if (at == std::string::npos) return std::nullopt;
    return std::strtol(text.c_str() + at + 8, nullptr, 10);
}

TEST(Arw, LibRawReadsTheSr2BlackLevel) {
    if (!test::have_tool("raw-identify"))
        GTEST_SKIP() << "LibRaw's raw-identify (libraw-bin) is not installed";
    // LibRaw reports the smallest of the four levels; each level in turn is the smallest, so each of the
    // eight scrambled bytes is checked, for two keys and both byte orders.
    for (const auto& [key, big] : {std::pair{0x12345678u, false}, std::pair{0xCAFEF00Du, true}}) {
        for (std::size_t i = 0; i < 4; ++i) {
            std::array<std::uint16_t, 4> levels{700, 700, 700, 700};
            levels[i] = 690;
            const auto file = write(with_sr2(256, 64, 14, true, big, sr2_of(key, levels)).arw);
            auto img = decode(file);
            ASSERT_TRUE(img) << img.error().message();
            EXPECT_EQ(img->black_level, BlackLevel::uniform(697.5f));
            EXPECT_EQ(libraw_black(file), 690) << std::hex << key << " level " << i;
        }
    }
}

TEST(Arw, Sr2BlackLevelAndBitDepth) {
    const Sr2 sr2 = sr2_of(0xCAFEF00D, {600, 600, 600, 600});
    // 12-bit data: 128 whatever the sub-block holds, unless 16-bit words reach 2^13 (then 14-bit).
    auto packed = decode(write(with_sr2(64, 16, 12, false, false, sr2).arw));
    ASSERT_TRUE(packed) << packed.error().message();
    EXPECT_EQ(packed->black_level, BlackLevel::uniform(128));
    auto words = with_sr2(64, 16, 12, true, false, sr2);
    auto img = decode(write(words.arw));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->black_level, BlackLevel::uniform(128));
    words.expected[7] = 8192;
    words.arw.image = tiff::ImageData::strips(16, {nps::pack_words16(words.expected, false)});
    img = decode(write(words.arw));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->bits_per_sample, 12u);
    EXPECT_EQ(img->black_level, BlackLevel::uniform(600));
    // 14-bit data without a sub-block: 512.
    auto plain14 = with_sr2(64, 16, 14, true, false, sr2);
    plain14.arw.sr2.reset();
    img = decode(write(plain14.arw));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->black_level, BlackLevel::uniform(512));
    // Four black levels in the raw IFD come first; three do not count.
    auto tagged = with_sr2(64, 16, 14, true, false, sr2);
    tagged.arw.raw_tags.emplace(kBlack, V::make_short({510, 511, 512, 513}));
    img = decode(write(tagged.arw));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->black_level.values, (std::vector<float>{510, 511, 512, 513}));
    tagged.arw.raw_tags[kBlack] = V::make_short({510, 511, 512});
    img = decode(write(tagged.arw));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->black_level, BlackLevel::uniform(600));
}

TEST(Arw, RefusalsAndDamagedTiles) {
    // A compressed strip that is not one byte per pixel.
    Arw a;
    a.width = 64;
    a.height = 8;
    a.compression = 32767;
    a.image = tiff::ImageData::strips(8, {std::vector<std::uint8_t>(64 * 8 + 1, 0)});
    auto img = decode(write(a));
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(),
              RawError::unsupported(
                  "Sony ARW version 1 / packed compressed variant (raw strip is not one byte per pixel)"));

    // A quad-tile file with one tile's data destroyed keeps the other tiles.
    Built q = quad(128, 64, 64);
    auto t = tiff::Tiff::parse(q.file);
    const auto info = t->ifds[0].sub_ifds[0].image();
    const auto chunks = info->chunks(q.file.size());
    for (std::size_t i = chunks[1].offset + 2; i < chunks[1].offset + chunks[1].byte_count; ++i)
        q.file[i] = 0xFF;
    img = decode(q.file);
    ASSERT_TRUE(img) << img.error().message();
    for (std::size_t y = 0; y < 64; ++y) {
        EXPECT_EQ(samples(*img)[y * 128 + 10], q.expected[y * 128 + 10]);
        EXPECT_EQ(samples(*img)[y * 128 + 70], 0);
    }

    // Truncations never crash.
    const Built c = compressed(64, 8, false);
    for (std::size_t len = 0; len < c.file.size(); len += 9) (void)decode(std::span(c.file.data(), len));
}

}  // namespace
}  // namespace arw_test
}  // namespace vm::raw

namespace vm::raw {
namespace arw_test {
namespace {

// A subsampled three-component lossless JPEG frame (15-bit, chroma halved horizontally, and vertically
// when `v` is 2) whose every difference is 0: every sample is the predictor's start, 2^14 = 16384.
std::vector<std::uint8_t> flat_ycbcr_tile(unsigned w, unsigned h, unsigned v) {
    std::vector<std::uint8_t> s{0xFF, 0xD8};
    const auto segment = [&](std::uint8_t marker, std::vector<std::uint8_t> body) {
        s.insert(s.end(), {0xFF, marker, static_cast<std::uint8_t>((body.size() + 2) >> 8),
                           static_cast<std::uint8_t>(body.size() + 2)});
        s.insert(s.end(), body.begin(), body.end());
    };
    segment(0xC3, {15, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
                   static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), 3, 1,
                   static_cast<std::uint8_t>(0x20 | v), 0, 2, 0x11, 0, 3, 0x11, 0});
    segment(0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    segment(0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 1, 0, 0});
    s.insert(s.end(), std::size_t{w} * h, 0x00);
    s.insert(s.end(), {0xFF, 0xD9});
    return s;
}

std::vector<std::uint8_t> ycbcr_file(unsigned v, const nps::Tags& extra) {
    namespace tg = tiff::tag;
    tiff::IfdBuilder raw;
    raw.set(tg::kImageWidth, V::make_long({40}));
    raw.set(tg::kImageLength, V::make_long({16}));
    raw.set(tg::kBitsPerSample, V::make_short({16, 16, 16}));
    raw.set(tg::kCompression, V::make_short({7}));
    raw.set(tg::kPhotometricInterpretation, V::make_short({6}));
    raw.set(tg::kSamplesPerPixel, V::make_short({3}));
    raw.set(kToneCurve, V::make_short({8000}));  // marks the raw IFD
    raw.set(kBlack, V::make_short({510, 512, 514}));
    for (const auto& [k, val] : extra) raw.set(k, val);
    raw.set_image(tiff::ImageData::tiles(32, 16, {flat_ycbcr_tile(32, 16, v), flat_ycbcr_tile(32, 16, v)}));
    tiff::IfdBuilder ifd0;
    ifd0.set(tg::kMake, V::make_ascii("SONY"));
    ifd0.set(tg::kModel, V::make_ascii("ILCE-7RM4"));
    ifd0.sub_ifds.push_back(std::move(raw));
    return tiff::TiffWriter{}.write({ifd0}).value();
}

TEST(Arw, LinearYCbCrTilesBecomeRgb) {
    constexpr std::uint16_t kRefBlackWhite = 0x0214, kCoefficients = 0x0211;
    for (const unsigned v : {1u, 2u}) {
        auto img = decode(ycbcr_file(v, {}));
        ASSERT_TRUE(img) << img.error().message();
        EXPECT_EQ(img->channels, 3u);
        EXPECT_FALSE(img->cfa);
        EXPECT_EQ(img->bits_per_sample, 14u);
        EXPECT_EQ(img->black_level, BlackLevel::uniform(512));
        EXPECT_EQ(img->as_shot_multipliers, (std::array<float, 3>{1, 1, 1}));
        EXPECT_EQ(img->white_levels, std::vector<float>{16383});
        // Y = Cb = Cr = 16384 under the default levels: grey 16384 (the second tile cut at column 40).
        ASSERT_EQ(samples(*img).size(), 40u * 16u * 3u);
        EXPECT_TRUE(
            std::all_of(samples(*img).begin(), samples(*img).end(), [](auto s) { return s == 16384; }));
        auto head = decode_with(ycbcr_file(v, {}), true);
        ASSERT_TRUE(head);
        EXPECT_TRUE(samples(*head).empty());
    }
    // Chroma references of 8192 turn the same samples into a colour.
    auto img = decode(ycbcr_file(1, {{kRefBlackWhite, V::make_long({0, 16383, 8192, 8192, 8192, 8192})}}));
    ASSERT_TRUE(img) << img.error().message();
    const double r = 16384 + (2 - 2 * 0.299) * 8192, b = 16384 + (2 - 2 * 0.114) * 8192;
    const double g = (16384 - 0.299 * r - 0.114 * b) / 0.587;
    EXPECT_EQ(samples(*img)[0], static_cast<std::uint16_t>(std::lround(r)));
    EXPECT_EQ(samples(*img)[1], static_cast<std::uint16_t>(std::lround(g)));
    EXPECT_EQ(samples(*img)[2], static_cast<std::uint16_t>(std::lround(b)));

    const std::pair<nps::Tags, RawError> refusals[] = {
        {{{kRefBlackWhite, V::make_long({0, 16383, 8192, 8192, 8192})}},
         RawError::corrupt("YCbCr reference levels")},
        {{{kRefBlackWhite, V::make_long({0, 16000, 8192, 8192, 8192, 8192})}},
         RawError::unsupported("Sony YCbCr reference levels")},
        {{{kCoefficients, V::make_rational({{299, 1000}, {587, 1000}, {200, 1000}})}},
         RawError::corrupt("invalid YCbCr coefficients")},
        {{{kCoefficients, V::make_rational({{299, 1000}, {587, 1000}})}},
         RawError::corrupt("YCbCr coefficients")},
    };
    for (const auto& [tags, error] : refusals) {
        auto bad = decode(ycbcr_file(1, tags));
        ASSERT_FALSE(bad) << error.message();
        EXPECT_EQ(bad.error(), error);
    }
}

}  // namespace
TEST(Arw, ParallelDecodesMatchSingleThreadedOnes) {
    const std::vector<std::vector<std::uint8_t>> files{compressed(1024, 256, false).file,
                                                       quad(512, 256, 64).file, ycbcr_file(2, {})};
    for (const auto& file : files) {
        auto parallel = decode(file);
        ASSERT_TRUE(parallel) << parallel.error().message();
        oneapi::tbb::global_control one(oneapi::tbb::global_control::max_allowed_parallelism, 1);
        auto serial = decode(file);
        ASSERT_TRUE(serial);
        EXPECT_EQ(samples(*parallel), samples(*serial));
    }
}

}  // namespace arw_test
}  // namespace vm::raw

namespace vm::raw {
namespace arw_test {
namespace {

TEST(Arw, TinyFileDeclaringAHugeCompressedImageIsRefused) {
    // 30000 × 30000 declared one-byte photosites, 64 bytes present: refused before any allocation.
    Arw a;
    a.width = 30000;
    a.height = 30000;
    a.compression = 32767;
    a.image = tiff::ImageData::strips(30000, {std::vector<std::uint8_t>(64, 0)});
    auto file = write(a);
    // Declare the full strip length; the file holds 64 bytes of it.
    auto t = tiff::Tiff::parse(file);
    const auto* counts = t->ifds[0].sub_ifds[0].get(tiff::tag::kStripByteCounts);
    ASSERT_NE(counts, nullptr);
    const std::uint32_t declared = 30000u * 30000u;
    for (int i = 0; i < 4; ++i) file[counts->offset + i] = static_cast<std::uint8_t>(declared >> (8 * i));
    auto img = decode(file);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().kind(), RawError::Kind::Corrupt);
    EXPECT_NE(img.error().detail().find("cannot hold 900000000 samples"), std::string::npos)
        << img.error().message();
}

}  // namespace
}  // namespace arw_test
}  // namespace vm::raw

namespace vm::raw {
namespace arw_test {
namespace {

TEST(Arw, DamagedFilesAreDecodedOrRefusedWithoutCrashing) {
    namespace nps = test::nps;
    std::vector<std::vector<std::uint8_t>> files;
    for (const auto& v : variants()) files.push_back(v.built.file);
    files.push_back(ycbcr_file(2, {}));
    files.push_back(sr2_seed().file);
    test::expect_damage_handled(files);
}

}  // namespace
}  // namespace arw_test
}  // namespace vm::raw

namespace vm::raw {
namespace arw_test {
namespace {

TEST(Arw, FuzzSeedsDecodeToTheSamplesWritten) {
    auto seed = [](const char* name, Built b) {
        return test::Seed{name, std::move(b.file), std::move(b.expected)};
    };
    test::check_and_keep_seeds("raw_arw", {
                                              seed("words14.arw", plain(32, 8, 14, true, false)),
                                              seed("packed12_big.arw", plain(32, 8, 12, false, true)),
                                              seed("compressed.arw", compressed(64, 8, false)),
                                              seed("compressed_tail.arw", compressed(48, 4, true)),
                                              seed("quad_tiles.arw", quad(48, 32, 32)),
                                              seed("sr2_black.arw", sr2_seed()),
                                          });
}

}  // namespace
}  // namespace arw_test
}  // namespace vm::raw
