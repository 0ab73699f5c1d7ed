/*
 * Feeds short hand-made byte strings to the format detector, the raw-file test for TIFF and the
 * Exif summary reader. Signature cases sit in one table, where near misses such as a cut signature
 * expect no format. TIFF and Exif cases are built with tiff_le, which takes directory entries as
 * tag, type, count and value, plus extra bytes placed behind the directory. Offsets into those
 * extra bytes come from tiff_le_extra_offset, which must be given the number of entries in that
 * directory.
 */
#include <gtest/gtest.h>

#include <codecs/exif_summary.hpp>
#include <codecs/sniff.hpp>

#include "test_support.hpp"

namespace vm::codecs {
namespace {

using test::IfdEntry;
using test::tiff_le;
using B = std::vector<std::uint8_t>;

// Taking int lets one list mix character literals with values above 127; each is then narrowed to
// a byte. pad adds zero bytes at the end.
B bytes(std::initializer_list<int> v, std::size_t pad = 0) {
    B b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    b.resize(b.size() + pad, 0);
    return b;
}
B text(const std::string& s, std::size_t pad = 0) {
    B b(s.begin(), s.end());
    b.resize(b.size() + pad, 0);
    return b;
}
B ftyp(const std::string& major, std::vector<std::string> compatible) {
    B b;
    // The box size covers 16 fixed bytes (size, "ftyp", major brand, minor version) and 4 for each
    // compatible brand. Brands must therefore have four characters, which is why "crx " and "jxl "
    // carry a space.
    test::put_be32(b, static_cast<std::uint32_t>(16 + 4 * compatible.size()));
    test::put_str(b, "ftyp" + major);
    test::put_be32(b, 0);
    for (const auto& c : compatible) test::put_str(b, c);
    return b;
}

TEST(Sniff, SignatureTable) {
    B bmp = text("BM", 24);
    // Byte 14 starts the size of the bitmap's second header. 40 is a known size and 20 is not, so
    // "BM" alone is not enough to be taken for a bitmap.
    bmp[14] = 40;
    B bmp20 = bmp;
    bmp20[14] = 20;
    const struct {
        const char* name;
        B in;
        std::optional<Format> want;
    } rows[] = {
        {"three bytes", bytes({0xFF, 0xD8, 0xFF}), std::nullopt},
        {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0}), Format::Jpeg},
        {"png", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), Format::Png},
        {"png cut", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}), std::nullopt},
        {"gif87", text("GIF87a"), Format::Gif},
        {"gif89", text("GIF89a"), Format::Gif},
        {"webp 12",
         [] {
             // Four size bytes follow "RIFF", so "WEBP" lands at offset 8 and the input has
             // exactly 12 bytes.
             B b = text("RIFF", 4);
             test::put_str(b, "WEBP");
             return b;
         }(),
         Format::WebP},
        {"riff 11", text("RIFF", 7), std::nullopt},
        {"jxl bare", bytes({0xFF, 0x0A, 0, 0}), Format::Jxl},
        {"jxl box", bytes({0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}), Format::Jxl},
        {"psd", bytes({'8', 'B', 'P', 'S', 0, 1}), Format::Psd},
        {"psb", bytes({'8', 'B', 'P', 'S', 0, 2}), Format::Psd},
        {"psd v3", bytes({'8', 'B', 'P', 'S', 0, 3}), std::nullopt},
        {"raf", text("FUJIFILMCCD-RAW 0201"), Format::RawOther},
        {"mrw", bytes({0, 'M', 'R', 'M', 0, 0}), Format::RawOther},
        {"x3f", text("FOVb"), Format::RawOther},
        {"crw",
         [] {
             // Two letters and four filler bytes put the "HEAPCCDR" mark at offset 6.
             B b = text("II", 4);
             test::put_str(b, "HEAPCCDR");
             return b;
         }(),
         Format::RawOther},
        {"orf", text("IIRO", 8), Format::RawTiffLike},
        {"rw2", bytes({'I', 'I', 'U', 0}, 8), Format::RawTiffLike},
        {"bigtiff", bytes({'M', 'M', 0, 0x2B}, 12), Format::Tiff},
        {"bmp 40", bmp, Format::Bmp},
        {"bmp 20", bmp20, std::nullopt},
        {"avif over mif1", ftyp("mif1", {"avif"}), Format::Avif},
        {"heic", ftyp("mif1", {"heic"}), Format::Heif},
        {"cr3", ftyp("crx ", {"isom"}), Format::RawOther},
        {"jxl ftyp", ftyp("jxl ", {}), Format::Jxl},
        {"unknown brands", ftyp("isom", {"mp41"}), std::nullopt},
    };
    // The row name is printed on a mismatch, since the inputs are hard to tell apart as bytes.
    for (const auto& r : rows) EXPECT_EQ(sniff(r.in), r.want) << r.name;
}

TEST(Sniff, TiffRawTests) {
    // "CR" at bytes 8-9 decides before any directory is read.
    B cr2 = bytes({'I', 'I', 0x2A, 0, 0x10, 0, 0, 0, 'C', 'R', 2, 0});
    // The directory offset is 16 but the input ends after 12 bytes, so no directory could be read
    // here.
    EXPECT_EQ(sniff(cr2), Format::RawTiffLike);

    const B plain = tiff_le({{256, 3, 1, 8}, {257, 3, 1, 8}, {262, 3, 1, 2}});
    EXPECT_EQ(sniff(plain), Format::Tiff);
    // Tag 50706 is the DNG version. Its presence alone turns an otherwise ordinary TIFF into a raw
    // file.
    const B dng = tiff_le({{256, 3, 1, 8}, {50706, 1, 4, 0x00000401}});
    EXPECT_EQ(sniff(dng), Format::RawTiffLike);

    // IFD0 with only SubIFDs pointing at a directory with a colour filter array.
    B sub;
    // A directory written by hand: one entry, tag 262 (photometric interpretation), type SHORT,
    // count 1, value 32803 for a colour filter array, and no next directory.
    test::put_le16(sub, 1);
    test::put_le16(sub, 262);
    test::put_le16(sub, 3);
    test::put_le32(sub, 1);
    test::put_le32(sub, 32803);
    test::put_le32(sub, 0);
    // IFD0 has one entry, so the extra bytes begin at the offset for 1. The raw mark is found only
    // by following tag 330 to them.
    const B nef = tiff_le({{330, 4, 1, test::tiff_le_extra_offset(1)}}, sub);
    EXPECT_EQ(sniff(nef), Format::RawTiffLike);

    // A Sony file whose CFA directory holds compression 7, photometric 6, three samples.
    B sony_make = text("SONY", 1);
    const std::uint32_t make_at = test::tiff_le_extra_offset(5);
    const B arw = tiff_le(
        {{271, 2, 5, make_at}, {259, 3, 1, 7}, {262, 3, 1, 6}, {277, 3, 1, 3}, {33422, 1, 4, 0}}, sony_make);
    EXPECT_TRUE(tiff_is_raw(arw));
    B other_make = text("Acme", 1);
    // Identical to the file above except for the maker's name, which has the same length, so the
    // different answer depends on the maker alone.
    const B not_sony = tiff_le(
        {{271, 2, 5, make_at}, {259, 3, 1, 7}, {262, 3, 1, 6}, {277, 3, 1, 3}, {33422, 1, 4, 0}}, other_make);
    EXPECT_FALSE(tiff_is_raw(not_sony));

    // A directory that points at itself is read at most 16 times and ends the walk.
    const B loop = tiff_le({{330, 4, 1, 8}});
    EXPECT_FALSE(tiff_is_raw(loop));
}

TEST(ExifSummary, Cases) {
    using test::tiff_le;
    EXPECT_EQ(exif::summarize(tiff_le({{274, 3, 1, 6}})).orientation, 6);
    EXPECT_EQ(exif::summarize(tiff_le({{274, 4, 1, 3}})).orientation, 3);  // LONG reads as well
    // Orientations run from 1 to 8. Values on either side of that range are dropped, not clamped.
    EXPECT_EQ(exif::summarize(tiff_le({{274, 3, 1, 9}})).orientation, std::nullopt);
    EXPECT_EQ(exif::summarize(tiff_le({{274, 3, 1, 0}})).orientation, std::nullopt);
    // Seven bytes are one short of a TIFF header, and the result is an empty summary.
    EXPECT_EQ(exif::summarize(B{'I', 'I', 42, 0, 8, 0, 0}), exif::ExifSummary{});

    // Big-endian orientation 6.
    B mm{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(exif::summarize(mm).orientation, 6);

    // Exif IFD with ColorSpace and an interoperability directory with the given index.
    const auto adobe = [](std::uint32_t colour_space, const std::string& index) {
        const std::uint32_t exif_at = test::tiff_le_extra_offset(1);
        B extra;
        test::put_le16(extra, 2);
        test::put_le16(extra, 40961);
        test::put_le16(extra, 3);
        test::put_le32(extra, 1);
        test::put_le32(extra, colour_space);
        test::put_le16(extra, 40965);
        test::put_le16(extra, 4);
        test::put_le32(extra, 1);
        // The second directory follows the first: 2 bytes of entry count, two entries of 12 bytes
        // and 4 bytes for the next-directory offset, so it starts 30 bytes after exif_at.
        test::put_le32(extra, exif_at + 2 + 24 + 4);
        test::put_le32(extra, 0);
        test::put_le16(extra, 1);
        test::put_le16(extra, 1);
        test::put_le16(extra, 2);
        // Three letters and a zero byte make a count of 4, which just fits in the entry's value
        // field, so no offset is needed.
        test::put_le32(extra, 4);
        test::put_str(extra, index);
        extra.push_back(0);
        test::put_le32(extra, 0);
        return exif::summarize(tiff_le({{34665, 4, 1, exif_at}}, extra)).adobe_rgb;
    };
    // Adobe RGB needs both signs: ColorSpace 65535 (uncalibrated) and index "R03". The two cases
    // below each change one of them and fail.
    EXPECT_TRUE(adobe(65535, "R03"));
    EXPECT_FALSE(adobe(1, "R03"));
    EXPECT_FALSE(adobe(65535, "R98"));

    // A directory of 5000 entries is refused.
    B big{'I', 'I', 42, 0, 8, 0, 0, 0};
    test::put_le16(big, 5000);
    big.resize(big.size() + 5000 * 12, 0);
    // The first entry is a valid orientation of 6: tag 0x0112 at byte 10, type 3, count 1, value
    // at byte 18. The empty summary therefore comes from refusing the directory's size, not from a
    // missing tag.
    big[10] = 0x12;
    big[11] = 0x01;
    big[12] = 3;
    big[14] = 1;
    big[18] = 6;
    EXPECT_EQ(exif::summarize(big), exif::ExifSummary{});
}

}  // namespace
}  // namespace vm::codecs
