#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tiff/makernote.hpp>

#include "bytes.hpp"

namespace vm::tiff {
namespace {

using testing::Buf;

constexpr std::uint64_t kNote = 16;  // where the note starts in the test buffer

struct Case {
    std::string name;
    std::vector<std::uint8_t> header;   // the note's first bytes
    std::uint64_t ifd_at;               // IFD position relative to the note
    ByteOrder ifd_order;                // order the IFD is stored in
    std::optional<std::uint64_t> base;  // value offsets count from note + base; none: from 0
    ByteOrder file_order;               // byte order of the surrounding TIFF
    MakerNoteKind kind;
};

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// A buffer with 16 filler bytes, the note header, and at note + ifd_at an IFD of two entries:
// tag 1 = Short 0xAA inline and tag 2 = Long pair {11, 22} stored out of line.
std::vector<std::uint8_t> build(const Case& c) {
    Buf b(c.ifd_order);
    b.zeros(kNote);
    b.b.insert(b.b.end(), c.header.begin(), c.header.end());
    b.b.resize(kNote + c.ifd_at, 0);
    const std::uint64_t values_at = kNote + c.ifd_at + 2 + 24 + 4;
    const std::uint64_t origin = c.base ? kNote + *c.base : 0;
    b.u16(2);
    b.u16(1).u16(3).u32(1).u16(0xAA).u16(0);
    b.entry(2, 4, 2, static_cast<std::uint32_t>(values_at - origin));
    b.u32(0);
    b.u32(11).u32(22);
    return b.b;
}

TEST(TiffMakerNote, HeadersGivePositionOrderAndBase) {
    const auto nikon3 = bytes_of(std::string_view("Nikon\0\x02\x10\0\0MM\0\x2A\0\0\0\x08", 18));
    const auto big_nikon3 = bytes_of(std::string_view("Nikon\0\x02\x10\0\0II\x2A\0\x10\0\0\0", 18));
    const std::vector<Case> cases = {
        {"Nikon3 big-endian in a little-endian file", nikon3, 18, ByteOrder::Big, 10, ByteOrder::Little,
         MakerNoteKind::Nikon3},
        {"Nikon3 little-endian at +26", big_nikon3, 26, ByteOrder::Little, 10, ByteOrder::Big,
         MakerNoteKind::Nikon3},
        {"Nikon1", bytes_of(std::string_view("Nikon\0\x01\0", 8)), 8, ByteOrder::Big, std::nullopt,
         ByteOrder::Big, MakerNoteKind::Nikon1},
        {"Fujifilm in a big-endian file", bytes_of(std::string_view("FUJIFILM\x0C\0\0\0", 12)), 12,
         ByteOrder::Little, 0, ByteOrder::Big, MakerNoteKind::Fujifilm},
        {"Generale", bytes_of(std::string_view("GENERALE\x10\0\0\0", 12)), 16, ByteOrder::Little, 0,
         ByteOrder::Big, MakerNoteKind::Fujifilm},
        {"Olympus II", bytes_of(std::string_view("OLYMPUS\0II\x03\0", 12)), 12, ByteOrder::Little, 0,
         ByteOrder::Big, MakerNoteKind::Olympus},
        {"OM System MM", bytes_of(std::string_view("OM SYSTEM\0\0\0MM", 14)), 16, ByteOrder::Big, 0,
         ByteOrder::Little, MakerNoteKind::Olympus},
        {"Olympus without a mark", bytes_of(std::string_view("OLYMPUS\0\0\0\x03\0", 12)), 12, ByteOrder::Big,
         0, ByteOrder::Big, MakerNoteKind::Olympus},
        {"old Olympus", bytes_of(std::string_view("OLYMP\0\x01\0", 8)), 8, ByteOrder::Little, std::nullopt,
         ByteOrder::Little, MakerNoteKind::OlympusOld},
        {"Sanyo", bytes_of(std::string_view("SANYO\0\x01\0", 8)), 8, ByteOrder::Big, std::nullopt,
         ByteOrder::Big, MakerNoteKind::OlympusOld},
        {"Panasonic", bytes_of(std::string_view("Panasonic\0\0\0", 12)), 12, ByteOrder::Little, std::nullopt,
         ByteOrder::Little, MakerNoteKind::Panasonic},
        {"Pentax AOC MM", bytes_of(std::string_view("AOC\0MM", 6)), 6, ByteOrder::Big, std::nullopt,
         ByteOrder::Little, MakerNoteKind::PentaxAoc},
        {"Pentax", bytes_of(std::string_view("PENTAX \0II", 10)), 10, ByteOrder::Little, 0, ByteOrder::Big,
         MakerNoteKind::Pentax},
        {"Sony", bytes_of("SONY DSC \0\0\0"), 12, ByteOrder::Little, std::nullopt, ByteOrder::Little,
         MakerNoteKind::Sony},
        {"Sony VHAB", bytes_of(std::string_view("VHAB     \0\0\0", 12)), 12, ByteOrder::Big, std::nullopt,
         ByteOrder::Big, MakerNoteKind::Sony},
        {"Canon plain", {}, 0, ByteOrder::Little, std::nullopt, ByteOrder::Little, MakerNoteKind::Plain},
    };
    for (const Case& c : cases) {
        const auto data = build(c);
        auto m = makernote::parse_makernote(data, kNote, data.size() - kNote, c.file_order);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->kind, c.kind) << c.name;
        EXPECT_EQ(m->order, c.ifd_order) << c.name;
        EXPECT_EQ(m->base, c.base ? kNote + *c.base : 0) << c.name;
        EXPECT_EQ(m->ifd.offset, kNote + c.ifd_at) << c.name;
        EXPECT_EQ(m->ifd.u16(1), 0xAA) << c.name;
        EXPECT_EQ(m->ifd.u64s(2), (std::vector<std::uint64_t>{11, 22})) << c.name;
    }
}

TEST(TiffMakerNote, FailuresGiveNone) {
    // Nikon with a bad byte-order mark: none, and no plain attempt.
    Case bad_nikon{"",
                   bytes_of(std::string_view("Nikon\0\x02\x10\0\0XX\0\x2A\0\0\0\x08", 18)),
                   18,
                   ByteOrder::Big,
                   10,
                   ByteOrder::Little,
                   MakerNoteKind::Nikon3};
    auto data = build(bad_nikon);
    EXPECT_FALSE(makernote::parse_makernote(data, kNote, data.size() - kNote, ByteOrder::Little));
    // "Nikon" and a zero byte alone.
    EXPECT_FALSE(makernote::parse_makernote(data, kNote, 6, ByteOrder::Little));
    // Olympus header whose IFD cannot be read: no fallback.
    std::vector<std::uint8_t> oly(kNote);
    for (char ch : std::string_view("OLYMPUS\0II\x03\0\0\0\0\0", 16))
        oly.push_back(static_cast<std::uint8_t>(ch));
    EXPECT_FALSE(makernote::parse_makernote(oly, kNote, 16, ByteOrder::Little));
    // A note at the very end of the buffer, or past it, or with a length that overflows.
    EXPECT_FALSE(makernote::parse_makernote(data, data.size(), 10, ByteOrder::Little));
    EXPECT_FALSE(makernote::parse_makernote(data, data.size() + 1, 0, ByteOrder::Little));
    EXPECT_FALSE(makernote::parse_makernote(data, 1, ~0ULL, ByteOrder::Little));
    // A Fujifilm header cut by the end of the data: the declared length does not count.
    std::vector<std::uint8_t> fuji(kNote);
    for (char ch : std::string_view("FUJIFILM\x0C\0", 10)) fuji.push_back(static_cast<std::uint8_t>(ch));
    EXPECT_FALSE(makernote::parse_makernote(fuji, kNote, 100, ByteOrder::Little));
}

TEST(TiffMakerNote, SonyFallsBackToPlain) {
    // "SONY" whose IFD at +12 is empty; read as a plain IFD at the note start, "SO" is the count and
    // the first entry follows.
    Buf b;
    b.b.reserve(64);
    b.str("SONY").u16(3).u32(1).u16(5).u16(0);
    b.u16(0).zeros(40);
    auto m = makernote::parse_makernote(b.bytes(), 0, b.size(), ByteOrder::Little);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, MakerNoteKind::Plain);
    EXPECT_EQ(m->base, 0u);
    EXPECT_EQ(m->ifd.u16(0x594E), 5);  // tag "NY"
    // The make text does not change the result.
    auto same = makernote::parse_makernote(b.bytes(), 0, b.size(), ByteOrder::Little, "SONY");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->ifd.entries, m->ifd.entries);
}

}  // namespace
}  // namespace vm::tiff
