/*
 * Checks the one-line text form of journal records, which carries a sequence number, a checksum
 * and the operation as JSON. Expected lines are put together here with zlib's own checksum, so the
 * encoder and decoder are held to a reference they don't share. Encoded text is compared byte for
 * byte, then read back through the decoder and compared as an operation. Hand-made damaged or odd
 * lines go to the decoder alone, to fix which are records, which are unknown and which are bad.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <catalog/journal.hpp>

#include "journal_fixtures.hpp"
#include "record_lines.hpp"
#include "sample_catalog.hpp"

namespace vm::catalog {
namespace {

using Kind = journal::DecodedLine::Kind;

// The checksum computed by zlib itself, not by the code under test.
std::uint32_t zlib_crc(std::string_view s) {
    // The inner call with Z_NULL returns zlib's starting value, and the outer one runs it over the
    // bytes. The length is narrowed to uInt, so the input must stay below 4 GiB.
    return static_cast<std::uint32_t>(::crc32(
        ::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// The number is passed as text so that a test can write forms no integer prints as, such as "+7",
// an empty one or a value past 64 bits. The checksum covers op_text alone, and no newline is
// added.
std::string record(std::string_view seq, std::string_view op_text) {
    return fmt::format(R"({{"seq":{},"crc":{},"op":{}}})", seq, zlib_crc(op_text), op_text);
}

TEST(JournalRecords, TheLineFormat) {
    const std::string op = R"({"op":"setRating","id":7,"rating":3})";
    EXPECT_EQ(journal::encode_record(42, Op{Op::SetRating{PhotoId{7}, 3}}), record("42", op));
    EXPECT_EQ(journal::crc32("123456789"), 0xCBF43926u);  // the check value of CRC-32/IEEE
    EXPECT_EQ(journal::crc32(""), 0u);
}

TEST(JournalRecords, EveryKindOfOperationReadsBack) {
    DevelopSettings dev;
    dev.light.exposure = 0.5;
    const SettingsHandle settings = make_settings(dev);
    Album album;
    album.id = AlbumId{4};
    album.name = "Trips \"north\"";
    album.photos = {PhotoId{7}};
    // Between them these hold absent optional values, quotes that need escaping, UTF-8 text, a
    // nested batch and an empty one.
    const std::vector<Op> ops = {
        Op{Op::AddPhoto{testing::sample_photo(3)}},
        Op{Op::SetDevelop{PhotoId{3}, settings, "Exposure", "2024-05-18T10:00:00"}},
        Op{Op::SetLabel{PhotoId{3}, std::nullopt}},
        Op{Op::PushHistory{PhotoId{3}, HistoryStep{"Exposure", settings}}},
        Op{Op::AddAlbum{album}},
        Op{Op::SetBrowsed{"/Photos/été", std::nullopt}},
        Op{Op::SetLabelName{ColorLabel::Red, "À revoir"}},
        Op{Op::Batch{{Op{Op::SetFlag{PhotoId{7}, Flag::Pick}}, Op{Op::SetRating{PhotoId{7}, 5}}}}},
        Op{Op::Batch{{}}},
    };
    std::uint64_t seq = 1;
    for (const Op& op : ops) {
        const std::string line = journal::encode_record(seq, op);
        journal::DecodedLine d = journal::decode_line(line);
        ASSERT_EQ(d.kind, Kind::Record) << line;
        EXPECT_EQ(d.seq, seq);
        EXPECT_EQ(d.op, op) << line;
        // The numbers run 1, 1001, up to 8001: a line is decoded by itself, so gaps don't matter.
        seq += 1000;
    }
}

// Large batches are written on the pool a chunk of members at a time: the line holds the bytes and
// checksum of the whole operation written at once, on both roads of an append.
TEST(JournalRecords, LargeBatchesAreWrittenAsTheWholeOperationText) {
    DevelopSettings dev;
    dev.light.exposure = 0.25;
    const SettingsHandle shared = make_settings(dev);
    auto batch_of = [&](std::size_t n) {
        Op::Batch b;
        for (std::size_t i = 0; i < n; ++i) {
            const PhotoId id{i + 1};
            switch (i % 4) {
                case 0:
                    b.ops.emplace_back(Op::AddPhoto{testing::sample_photo(i + 1)});
                    break;
                case 1:
                    b.ops.emplace_back(Op::SetDevelop{id, shared, "Exposure", "2024-05-18T10:00:00"});
                    break;
                case 2:
                    b.ops.emplace_back(
                        Op::Batch{{Op{Op::SetFlag{id, Flag::Pick}}, Op{Op::SetRating{id, 5}}}});
                    break;
                default:
                    b.ops.emplace_back(Op::SetBrowsed{"/Photos/été/" + std::to_string(i), std::nullopt});
            }
        }
        return Op{std::move(b)};
    };
    for (std::size_t n : {std::size_t{511}, std::size_t{512}, std::size_t{3 * 256 + 37}}) {
        const Op op = batch_of(n);
        // The reference serialises the whole batch in one go and checksums that text, so a chunk
        // joined wrongly shows up in either part.
        const std::string expected = record("9", op.to_json());
        EXPECT_EQ(journal::encode_record(9, op), expected) << n;
        detail::LineBuffer first;
        // The record may start past the front of the buffer; the returned offset says where, and
        // only the bytes from there on are compared.
        const std::size_t begin = journal::write_first_record(first, 9, op);
        EXPECT_EQ(first.view().substr(begin), expected) << n;
        journal::DecodedLine d = journal::decode_line(expected);
        ASSERT_EQ(d.kind, Kind::Record) << n;
        EXPECT_EQ(d.op, op) << n;
    }
}

TEST(JournalRecords, JudgingLines) {
    const std::string op = R"({"op":"setRating","id":7,"rating":3})";
    const std::string good = record("7", op);
    std::string op_byte_changed = good;
    // In rating":3 the digit is at offset 8. The line stays well-formed JSON, so only the checksum
    // can give the change away.
    op_byte_changed[good.find("rating\":3") + 8] = '4';
    const std::string batch = R"({"op":"batch","ops":[{"op":"setFlag","id":7,"flag":"pick"}]})";
    struct Case {
        std::string line;
        Kind kind;
        std::uint64_t seq;
    };
    // Bad lines report number 0, while Unknown ones keep theirs: their frame and checksum hold,
    // but the operation can't be read. An empty operation text is Unknown because its checksum, 0,
    // matches. Adding 4294967296 (2^32) to a checksum leaves its low 32 bits right, so that case
    // fails if the value is cut down before it is compared.
    const Case cases[] = {
        {good, Kind::Record, 7},
        {"", Kind::Bad, 0},
        {"    ", Kind::Bad, 0},
        {" " + good, Kind::Bad, 0},
        {good + " ", Kind::Bad, 0},
        {record("+7", op), Kind::Record, 7},
        {record("-7", op), Kind::Bad, 0},
        {record("", op), Kind::Bad, 0},
        {record("+", op), Kind::Bad, 0},
        {record("18446744073709551615", op), Kind::Record, 18446744073709551615u},
        {record("18446744073709551616", op), Kind::Bad, 0},
        {record("100000000000000000000", op), Kind::Bad, 0},  // 21 digits
        {fmt::format(R"({{"seq":7,"crc":{},"op":{}}})", 4294967296ull + zlib_crc(op), op), Kind::Bad, 0},
        {fmt::format(R"({{"seq":7,"crc":+{},"op":{}}})", zlib_crc(op), op), Kind::Record, 7},
        {op_byte_changed, Kind::Bad, 0},
        {record("8", op), Kind::Record, 8},  // the checksum does not cover the number
        {record("9", R"({"op":"setMood","id":7,"mood":"sunny"})"), Kind::Unknown, 9},
        {record("9", R"({"op":"setRating","id":7,"rating":"three"})"), Kind::Unknown, 9},
        {record("9", ""), Kind::Unknown, 9},
        {record("10", batch), Kind::Record, 10},  // the operation text holds ,"op": itself
        {good.substr(0, good.size() - 1), Kind::Bad, 0},
        {R"({"seq":7})", Kind::Bad, 0},
    };
    for (const Case& c : cases) {
        journal::DecodedLine d = journal::decode_line(c.line);
        EXPECT_EQ(d.kind, c.kind) << c.line;
        EXPECT_EQ(d.seq, c.seq) << c.line;
    }
}

TEST(JournalRecords, ErrorTexts) {
    EXPECT_EQ(journal::io(IoError::make(IoErrorKind::Other, "disk on fire")).message(),
              "catalog storage: disk on fire");
    // The argument lands inside the parentheses. The whole message is compared, so a change to its
    // wording or to the supported format number has to be made here as well.
    EXPECT_EQ(
        journal::newer("catalog.snap is catalog format v5").message(),
        "this library was written by a newer version of Kestrane Ruzidav (catalog.snap is catalog format v5; "
        "this version reads catalog format v3 and older); update Kestrane Ruzidav to open it. The library "
        "was "
        "left unchanged.");
}

}  // namespace
}  // namespace vm::catalog
