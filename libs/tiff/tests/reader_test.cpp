/*
 * Feeds hand-built buffers to the TIFF parser and checks the error texts, the tree of directories
 * and the limits that keep hostile sizes and loops in check. Most tests write a header and entries
 * with Buf, parse, and look up tags in the result; the value and tree tests fill Ifd objects
 * directly. Offsets are worked out by hand: a classic header takes 8 bytes and an IFD of n entries
 * takes 2 + 12n + 4. Adding or removing an entry therefore moves everything behind it, and the
 * literal offsets must follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tiff/tiff.hpp>

#include "bytes.hpp"

namespace vm::tiff {
namespace {

using testing::Buf;

// A one-IFD classic file: IFD0 at 8 holding one Short entry 256 = 7.
Buf one_ifd(ByteOrder o = ByteOrder::Little, std::uint16_t magic = 42) {
    Buf b(o);
    // A Short occupies the first two bytes of the four-byte field. Written as a big-endian 32-bit
    // number, 7 must be shifted up by 16 to give the bytes 00 07 00 00.
    b.header(8, magic).u16(1).entry(256, 3, 1, o == ByteOrder::Little ? 7u : 7u << 16).u32(0);
    return b;
}

// Gives "ok" or the error text, so a test can compare both outcomes as strings.
std::string err_of(Bytes data, const ParseOptions& opt = {}) {
    auto r = Tiff::parse_with(data, opt);
    return r ? std::string("ok") : r.error().message();
}

TEST(TiffHeader, RefusesBadHeadersWithTheirTexts) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string want;
    };
    // The expected offset names the field that could not be read. In the BigTIFF rows (magic 43)
    // that is the offset size at 4, the reserved word at 6 or the first IFD offset at 8; an offset
    // size other than 8 or a nonzero reserved word counts as a bad header. A buffer too short for
    // the magic is a bad header too, not a truncation.
    const Case cases[] = {
        {{'I', 'I', 42, 0, 0, 0, 0, 0}, "invalid TIFF structure: no IFDs"},
        {{'I', 'I', 42, 0, 8, 0, 0}, "data truncated at offset 4"},
        {{'I', 'I', 42}, "not a TIFF stream (bad header)"},
        {{'I'}, "not a TIFF stream (bad header)"},
        {{'I', 'M', 42, 0, 8, 0, 0, 0}, "not a TIFF stream (bad header)"},
        {{'I', 'I', 41, 0, 8, 0, 0, 0}, "not a TIFF stream (bad header)"},
        {{'M', 'M', 0, 43, 0}, "data truncated at offset 4"},
        {{'M', 'M', 0, 43, 0, 8, 0}, "data truncated at offset 6"},
        {{'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0}, "data truncated at offset 8"},
        {{'M', 'M', 0, 43, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}, "not a TIFF stream (bad header)"},
        {{'M', 'M', 0, 43, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 16}, "not a TIFF stream (bad header)"},
        // First IFD offset past the end of the buffer.
        {{'I', 'I', 42, 0, 0xFF, 0, 0, 0}, "data truncated at offset 255"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(err_of(Bytes(c.bytes)), c.want) << ::testing::PrintToString(c.bytes);
}

TEST(TiffHeader, RawMagicsNeedTheSwitch) {
    struct Case {
        ByteOrder order;
        std::uint16_t magic;
    };
    // RW2 "IIU\0", ORF "IIRO" / "IIRS" / "MMOR".
    for (const Case c : {Case{ByteOrder::Little, 85}, Case{ByteOrder::Little, 0x4F52},
                         Case{ByteOrder::Little, 0x5352}, Case{ByteOrder::Big, 0x4F52}}) {
        // The body is an ordinary classic file; only the magic differs, so the same entry must
        // come back.
        Buf b = one_ifd(c.order, c.magic);
        auto t = Tiff::parse(b.bytes());
        ASSERT_TRUE(t) << c.magic;
        EXPECT_EQ(t->ifds[0].u16(256), 7);
        // The default options accept these magics, and clearing raw_magics turns the same bytes
        // into a header error.
        ParseOptions strict;
        strict.raw_magics = false;
        EXPECT_EQ(err_of(b.bytes(), strict), "not a TIFF stream (bad header)");
        auto s = Tiff::sniff(b.bytes());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->first, c.order);
        EXPECT_FALSE(s->second);
    }
    EXPECT_FALSE(Tiff::sniff(Bytes()));
}

TEST(TiffReader, BigTiffUsesWideEntries) {
    Buf b(ByteOrder::Big);
    // The BigTIFF header is 16 bytes: mark, magic, offset size 8, a zero word and a 64-bit offset,
    // which puts the first IFD at 16.
    b.str("MM").u16(43).u16(8).u16(0).u64(16);
    // IFD at 16: two entries of 20 bytes; a Short triple (6 bytes) is inline in BigTIFF.
    b.u64(2);
    // The last zero pads the 6 bytes of values to the 8-byte field; without it the second entry
    // would start 2 bytes early.
    b.u16(258).u16(3).u64(3).u16(8).u16(10).u16(12).u16(0);
    // The value needs more than 32 bits, so any narrowing on the way would show.
    b.u16(273).u16(16).u64(1).u64(0x123456789AULL);
    b.u64(0);
    auto t = Tiff::parse(b.bytes());
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_TRUE(t->big);
    EXPECT_EQ(t->order, ByteOrder::Big);
    ASSERT_EQ(t->ifds.size(), 1u);
    EXPECT_EQ(t->ifds[0].u64s(258), (std::vector<std::uint64_t>{8, 10, 12}));
    // For an inline value the offset is that of the value field itself: IFD start, 8 bytes of
    // entry count, then 12 bytes of tag, type and count, which makes 36.
    EXPECT_EQ(t->ifds[0].get(258)->offset, 16u + 8 + 12);
    EXPECT_EQ(t->ifds[0].u64(273), 0x123456789AULL);
    EXPECT_EQ(t->ifds[0].get(273)->type(), Type::Long8);
}

TEST(TiffReader, ChainEndsAtLoopWithoutError) {
    Buf b;
    b.header(8);
    // One entry makes the IFD 18 bytes long, so the next one starts at 8 + 18 = 26.
    b.u16(1).entry(256, 3, 1, 1).u32(26);  // IFD0 at 8, next 26
    b.u16(1).entry(256, 3, 1, 2).u32(8);   // IFD1 at 26, next back to IFD0
    auto t = Tiff::parse(b.bytes());
    ASSERT_TRUE(t);
    // Both directories read before the loop closes are kept.
    ASSERT_EQ(t->ifds.size(), 2u);
    EXPECT_EQ(t->ifds[1].offset, 26u);
    EXPECT_EQ(t->ifds[1].u16(256), 2);
}

TEST(TiffReader, EmptyFirstIfdFails) {
    Buf b;
    b.header(8).u16(0).u32(0);
    // With nothing read yet an empty directory is an error, as there is no result to give.
    EXPECT_EQ(err_of(b.bytes()), "invalid TIFF structure: empty IFD at 8");
    // A later empty IFD only ends the chain.
    Buf c;
    c.header(8).u16(1).entry(256, 3, 1, 1).u32(26).u16(0).u32(0);
    auto t = Tiff::parse(c.bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ifds.size(), 1u);
}

TEST(TiffReader, EntryCountIsCappedAndEndsTheChain) {
    Buf b;
    // More entries are declared and written than the parser keeps, so the cut comes from the cap
    // and not from the end of the data.
    b.header(8).u16(10000);
    // Tags fall from 10000 to 1, so the sorted result can't come from the file order.
    for (int k = 0; k < 10000; ++k) b.entry(static_cast<std::uint16_t>(10000 - k), 3, 1, 5);
    // The next-IFD field takes 4 bytes, so a valid second IFD follows at once. It must still be
    // absent below, because a capped IFD ends the chain.
    const std::uint32_t next_ifd = static_cast<std::uint32_t>(b.size() + 4);
    b.u32(next_ifd).u16(1).entry(256, 3, 1, 1).u32(0);
    auto t = Tiff::parse(b.bytes());
    ASSERT_TRUE(t);
    ASSERT_EQ(t->ifds.size(), 1u);
    const auto& e = t->ifds[0].entries;
    ASSERT_EQ(e.size(), 8192u);
    // The first 8,192 in file order are tags 10000 down to 1809, kept sorted.
    EXPECT_EQ(e.front().tag, 1809);
    EXPECT_EQ(e.back().tag, 10000);
    EXPECT_TRUE(
        std::is_sorted(e.begin(), e.end(), [](const Entry& a, const Entry& c) { return a.tag < c.tag; }));
}

TEST(TiffReader, EntriesRunningPastTheEndAreCut) {
    Buf b;
    b.header(8).u16(5).entry(256, 3, 1, 1).entry(257, 3, 1, 2).entry(258, 3, 1, 3);
    b.raw({1, 1, 3, 0});  // a fourth entry cut after 4 bytes; the fifth is missing
    auto t = Tiff::parse(b.bytes());
    ASSERT_TRUE(t);
    // The three whole entries survive and the parse succeeds, although five were declared.
    EXPECT_EQ(t->ifds[0].entries.size(), 3u);
    EXPECT_EQ(t->ifds[0].u16(258), 3);
}

TEST(TiffReader, BadEntriesAreDroppedAndTheFirstOfATagWins) {
    Buf b;
    b.header(8).u16(6);
    b.entry(256, 3, 1, 1);
    b.entry(257, 14, 1, 1);          // type 14: unknown
    b.entry(258, 19, 1, 1);          // type 19: unknown
    // Two Longs need 8 bytes and do not fit the 4-byte field, so the number is taken as an offset.
    b.entry(259, 4, 2, 0x7FFFFFF0);  // value offset past the end
    // In little-endian order 'A' is stored as the letter and three zeros; the count of 2 covers
    // the letter and its terminator.
    b.entry(271, 2, 2, 'A');         // first Make wins
    b.entry(271, 2, 2, 'B');
    b.u32(0);
    auto t = Tiff::parse(b.bytes());
    ASSERT_TRUE(t);
    const Ifd& i = t->ifds[0];
    // Only 256 and the first 271 remain; a dropped entry does not fail the file.
    ASSERT_EQ(i.entries.size(), 2u);
    EXPECT_EQ(i.u16(256), 1);
    EXPECT_EQ(i.string(271), "A");
    EXPECT_FALSE(i.contains(257));
    EXPECT_FALSE(i.contains(259));
}

TEST(TiffReader, ChildLoopsAndDepthLimitLeaveChildrenOut) {
    // EXIF pointer to IFD0 itself.
    Buf b;
    // Tag 34665 points back to offset 8, the directory being read. The pointer is left unfollowed
    // and the parse still succeeds.
    b.header(8).u16(2).entry(256, 3, 1, 1).entry(34665, 4, 1, 8).u32(0);
    auto t = Tiff::parse(b.bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ifds[0].exif, nullptr);
    EXPECT_EQ(t->exif(), nullptr);

    // A chain of EXIF children, each IFD 18 bytes: IFD k at 8 + 18k points to IFD k+1.
    Buf c;
    c.header(8);
    const int levels = 13;
    for (int k = 0; k < levels; ++k) {
        // The first pointer is 8 + 18 = 26; the last IFD points to 0, which ends the chain.
        const std::uint32_t next = k + 1 < levels ? 8 + 18 * (k + 1) : 0;
        c.u16(1).entry(34665, 4, 1, next).u32(0);
    }
    auto d = Tiff::parse(c.bytes());
    ASSERT_TRUE(d);
    int depth = 0;
    for (const Ifd* i = &d->ifds[0]; i->exif; i = i->exif.get()) ++depth;
    EXPECT_EQ(depth, 10);  // children at depth 1..10 are read; depth 11 is not
    // The root and its ten nested children.
    EXPECT_EQ(d->all_ifds().size(), 11u);
    EXPECT_EQ(d->exif(), d->ifds[0].exif.get());
}

TEST(TiffReader, IfdCountLimitCoversTheWholeTree) {
    Buf b;
    b.header(8).u16(2).entry(256, 3, 1, 1).entry(330, 4, 3, 38).u32(0);  // IFD0 at 8..25
    // IFD0 takes 2 + 24 + 4 = 30 bytes, so this array starts at 38. Its three offsets fill 12
    // bytes, and the 18-byte SubIFDs follow at 50, 68 and 86.
    b.u32(50).u32(68).u32(86);                                           // SubIFD offsets
    for (int k = 0; k < 3; ++k) b.u16(1).entry(256, 3, 1, 10 + k).u32(0);
    auto t = Tiff::parse(b.bytes());
    ASSERT_TRUE(t);
    ASSERT_EQ(t->ifds[0].sub_ifds.size(), 3u);
    EXPECT_EQ(t->ifds[0].sub_ifds[2].u16(256), 12);
    ParseOptions two;
    // IFD0 counts towards the limit, which leaves room for one child.
    two.max_ifds = 2;
    auto u = Tiff::parse_with(b.bytes(), two);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->ifds[0].sub_ifds.size(), 1u);
    ParseOptions flat;
    flat.follow_children = false;
    auto f = Tiff::parse_with(b.bytes(), flat);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->ifds[0].sub_ifds.empty());
}

TEST(TiffReader, ValueBudgetDropsWhatDoesNotFit) {
    Buf b;
    b.header(8).u16(3);
    b.entry(300, 4, 1, 1);   // 4 bytes
    b.entry(301, 4, 2, 50);  // 8 bytes, out of line
    b.entry(302, 3, 1, 1);   // 2 bytes
    b.u32(0).zeros(8);
    ParseOptions o;
    // Entry 300 uses 4 of the 10 bytes and 301 would bring the total to 12, so it is dropped
    // without being charged. Entry 302 then still fits, at 6.
    o.max_value_bytes = 10;
    auto t = Tiff::parse_with(b.bytes(), o);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->ifds[0].contains(300));
    EXPECT_FALSE(t->ifds[0].contains(301));
    EXPECT_TRUE(t->ifds[0].contains(302));
}

// IFDs that overlap one another can make a small file name millions of entries; the entries the
// parse keeps stay within its allowance of one per 12 bytes of budget.
TEST(TiffReader, OverlappingIfdsStayWithinTheEntryAllowance) {
    Buf b;
    // IFD0 declares 8192 entries, but 1100 more are written behind them, so the last SubIFD,
    // starting at entry 1001, still finds 8192 whole entries.
    const int n = 8192 + 1100;
    b.header(8).u16(8192);
    // Entry 0: SubIFDs, 1000 offsets at the end of the file. Every other entry: a distinct tag, type
    // Byte with count 0, and a value field whose high half reads 8192 as the count of an IFD at
    // the next entry's position minus 2.
    const std::size_t subs_entry = b.size();
    // The offset is 0 for now, since the position of the list is known only after the other
    // entries are written.
    b.entry(330, 4, 1000, 0);
    for (int k = 1; k < n; ++k) b.entry(static_cast<std::uint16_t>(1000 + k), 1, 0, 0x20000000u);
    b.u32(0);
    // The value field lies 8 bytes into the entry, after tag, type and count.
    b.patch32(subs_entry + 8, static_cast<std::uint32_t>(b.size()));
    // Entry k starts at 10 + 12k, so each offset lands on the last two bytes of entry k - 1, which
    // read 00 20, or 8192.
    for (int k = 2; k < 1002; ++k) b.u32(static_cast<std::uint32_t>(8 + 12 * k));
    auto t = Tiff::parse(b.bytes());
    ASSERT_TRUE(t);
    std::uint64_t total = 0;
    for (const Ifd* i : t->all_ifds()) total += i->entries.size();
    EXPECT_EQ(t->ifds[0].entries.size(), 8192u);
    EXPECT_GT(t->ifds[0].sub_ifds.size(), 100u);
    // The file has 115,518 bytes, which allows 164,393 entries; the thousand SubIFDs together name
    // about 8.2 million.
    EXPECT_LE(total, (8 * b.size() + 1048576) / 12);
}

TEST(TiffValue, AsciiTextTrimAndCount) {
    Buf b;
    b.header(8).u16(2).entry(271, 2, 6, 38).entry(272, 7, 4, 0).u32(0);
    b.str("abc  ").u8(0);
    // Position 30 is the value field of the second entry, written as zero above; it now holds "x",
    // a tab and two zeros.
    b.b[8 + 2 + 12 + 8] = 'x';
    b.b[8 + 2 + 12 + 9] = '\t';
    auto t = Tiff::parse(b.bytes());
    ASSERT_TRUE(t);
    const Entry* e = t->ifds[0].get(271);
    ASSERT_NE(e, nullptr);
    // text() keeps the trailing spaces that as_str() trims, and count() includes the terminating
    // zero.
    EXPECT_EQ(*e->value.text(), "abc  ");
    EXPECT_EQ(e->value.as_str(), "abc");
    EXPECT_EQ(e->count(), 6u);
    EXPECT_EQ(e->offset, 38u);
    // Undefined bytes lose trailing white space of any kind, Ascii keeps a tab.
    EXPECT_EQ(t->ifds[0].string(272), "x");
    EXPECT_EQ(Value::make_ascii("a\t").as_str(), "a\t");
    // Text ends at the first zero, so 'z' is lost, and the no-break space C2 A0 is trimmed as
    // white space.
    EXPECT_EQ(Value::make_undefined({'a', 0xC2, 0xA0, 0, 'z'}).as_str(), "a");
    EXPECT_EQ(Value::make_undefined({'a', 0xFF}).as_str(), "a\xEF\xBF\xBD");
    EXPECT_EQ(Value::make_short({1}).as_str(), std::nullopt);
}

TEST(TiffValue, InvalidUtf8IsReplaced) {
    // The complete pair C3 A9 stays, the cut sequence E2 82 becomes one replacement character, and
    // the surrogate ED A0 80 becomes three, one per byte. The expected literal is split before "b"
    // because b is a hex digit and would join the escape in front of it.
    EXPECT_EQ(
        utf8_lossy(Bytes(std::vector<std::uint8_t>{'a', 0xC3, 0xA9, 0xE2, 0x82, 'b', 0xED, 0xA0, 0x80})),
        "a\xC3\xA9\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TiffValue, ConversionsByVariant) {
    Ifd i;
    // Tags are added in rising order, the order the parser itself keeps.
    auto add = [&](std::uint16_t tag, Value v) { i.entries.push_back(Entry{tag, std::move(v), 0}); };
    add(1, Value::make_rational({{1, 0}}));
    add(2, Value::make_sshort({-5}));
    add(3, Value::make_long({70000}));
    add(4, Value::make_srational({{-1, 4}, {1, 0}}));
    add(5, Value::make_long8({~0ULL}));
    add(6, Value::make_float({1.5f}));
    add(7, Value::make_sshort({3, -1, 4}));
    add(8, Value::make_ascii("12"));
    add(9, Value::make_slong8({-7}));
    add(10, Value::make_short({}));

    // A zero denominator gives no single number, but in a list it becomes 0.0, so the other values
    // keep their positions.
    EXPECT_EQ(i.f64(1), std::nullopt);
    EXPECT_EQ(i.f64s(1), std::vector<double>{0.0});
    EXPECT_EQ(i.u64(1), std::nullopt);
    EXPECT_EQ(i.u16(2), std::nullopt);
    EXPECT_EQ(i.i64(2), -5);
    EXPECT_EQ(i.f64(2), -5.0);
    // Too large a value is capped for the narrower unsigned types, whereas a negative one, as in
    // tag 2, gives none.
    EXPECT_EQ(i.u16(3), 65535);
    EXPECT_EQ(i.u32(3), 70000u);
    EXPECT_EQ(i.f64s(4), (std::vector<double>{-0.25, 0.0}));
    // The largest 64-bit unsigned number does not fit a signed one and gives none, while u32 caps
    // it.
    EXPECT_EQ(i.i64(5), std::nullopt);
    EXPECT_EQ(i.u32(5), 4294967295u);
    EXPECT_EQ(i.f64(5), std::ldexp(1.0, 64));
    EXPECT_EQ(i.u64(6), std::nullopt);
    EXPECT_EQ(i.f64(6), 1.5);
    // The list ends at the first negative value, so the 4 behind it is lost as well.
    EXPECT_EQ(i.u64s(7), std::vector<std::uint64_t>{3});
    // Text is not parsed for digits: "12" gives no numbers, only its two raw bytes.
    EXPECT_EQ(i.u64s(8), std::vector<std::uint64_t>{});
    EXPECT_EQ(i.f64s(8), std::vector<double>{});
    EXPECT_EQ(i.f64(8), std::nullopt);
    EXPECT_EQ(i.bytes(8)->size(), 2u);
    EXPECT_EQ(i.bytes(3), std::nullopt);
    EXPECT_EQ(i.i64(9), -7);
    EXPECT_EQ(i.u64(9), std::nullopt);
    // An empty value reads like the absent tag 11.
    EXPECT_EQ(i.u16(10), std::nullopt);
    EXPECT_EQ(i.i64(10), std::nullopt);
    EXPECT_EQ(i.u16(11), std::nullopt);
}

TEST(TiffReader, ParseIfdAtUsesTheGivenBase) {
    // A note-like block at 100: an IFD whose out-of-line value offsets count from 100.
    Buf b;
    b.zeros(100);
    // The IFD is 18 bytes long, so 18 counted from the base of 100 points just behind it.
    b.u16(1).entry(1, 3, 4, 18).u32(0);
    b.u16(11).u16(22).u16(33).u16(44);
    auto r = reader::parse_ifd_at(b.bytes(), 100, ByteOrder::Little, 100, false, ParseOptions{});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->u64s(1), (std::vector<std::uint64_t>{11, 22, 33, 44}));
    // The stored offset is absolute in the buffer, with the base already added.
    EXPECT_EQ(r->get(1)->offset, 118u);
    auto bad = reader::parse_ifd_at(b.bytes(), 1000, ByteOrder::Little, 0, false, ParseOptions{});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "data truncated at offset 1000");
}

TEST(TiffTree, WalkOrderAndFind) {
    Ifd root;
    root.entries.push_back(Entry{271, Value::make_ascii("root"), 0});
    Ifd sub;
    sub.entries.push_back(Entry{50, Value::make_short({1}), 0});
    Ifd exif;
    exif.entries.push_back(Entry{33434, Value::make_short({2}), 0});
    Ifd inner_exif;
    inner_exif.entries.push_back(Entry{33434, Value::make_short({3}), 0});
    sub.exif = std::make_unique<Ifd>(inner_exif);
    // push_back copies sub, so its EXIF child must be in place first; the same holds for root
    // before it goes into the Tiff.
    root.sub_ifds.push_back(sub);
    root.exif = std::make_unique<Ifd>(exif);
    root.gps = std::make_unique<Ifd>();
    Tiff t;
    t.ifds.push_back(root);
    const auto all = t.all_ifds();
    ASSERT_EQ(all.size(), 5u);  // root, sub, sub's exif, root's exif, gps
    EXPECT_EQ(all[1]->u16(50), 1);
    EXPECT_EQ(all[2]->u16(33434), 3);
    // Pre-order visits the root first, so its own EXIF child is the one found.
    EXPECT_EQ(t.exif()->u16(33434), 2);
    EXPECT_EQ(t.find(271)->value.as_str(), "root");
    // all_ifds() lists the inner EXIF with value 3 earlier, yet find() gives 2 from the root's
    // EXIF, so find() is not a plain scan in that order.
    EXPECT_EQ(t.find(33434)->value.get_u64(0), 2u);
    EXPECT_EQ(t.find(50)->value.get_u64(0), 1u);
    EXPECT_EQ(t.find(9), nullptr);
    // Copies are deep.
    Tiff copy = t;
    // The pointers differ and the contents match, so changing one tree can't reach the other.
    EXPECT_NE(copy.ifds[0].exif.get(), t.ifds[0].exif.get());
    EXPECT_EQ(copy.ifds[0].exif->entries, t.ifds[0].exif->entries);
}

}  // namespace
}  // namespace vm::tiff
