/*
 * Checks number parsing, camera naming, record merging and IPTC reading on inputs built in memory.
 * The merge tests fill two Metadata records by hand, apply refine_captured, overlay_user_fields or
 * fill_missing to the first, and look at what it kept and what it took. The IPTC tests assemble
 * byte streams with dataset() and block(), pass them to parse_iptc and compare single fields, or
 * the whole record with an empty Metadata where nothing may be read. The tests share no state and
 * read no files, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <meta/iptc.hpp>
#include <meta/metadata.hpp>
#include <vector>

namespace vm::meta {
namespace {

TEST(MetaParseNumber, Table) {
    struct Case {
        const char* in;
        std::optional<double> out;
    };
    // Accepted are decimals with a sign or exponent and a single fraction with blanks around its
    // parts. Refused are a zero denominator, a second slash, a missing numerator, hex, the words
    // inf and nan, and 1e400, which lies beyond the range of a double.
    const Case cases[] = {
        {"1/250", 0.004},
        {" 56 / 10 ", 5.6},
        {"7.1", 7.1},
        {"3", 3.0},
        {"-1/3", -1.0 / 3.0},
        {"1e3", 1000.0},
        {"+2.5", 2.5},
        {".5", 0.5},
        {"1/0", std::nullopt},
        {"1/2/3", std::nullopt},
        {"abc", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {"1e400", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
        {"/2", std::nullopt},
    };
    // EXPECT_EQ compares the doubles without tolerance. That works for 1/250 because dividing the
    // two exact integers gives the double nearest to 0.004, which is also what the literal means.
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.in), c.out) << c.in;
}

TEST(MetaCameraName, TheMakeIsNotRepeatedAndIsTheMakersCommonName) {
    struct Case {
        const char *make, *model, *out;
    };
    // A make that already begins the model is not put in front again, whatever its letter case,
    // but it must match as a whole word: a model whose first word merely begins with the make
    // still gets the prefix. Some long company names shrink to a common one, others are kept
    // whole, and an empty make or model leaves no stray blank.
    const Case cases[] = {
        {"Canon", "Canon EOS Kiss X4", "Canon EOS Kiss X4"},
        {"Canon", "EOS R5", "Canon EOS R5"},
        {"NIKON CORPORATION", "NIKON Z 6_2", "NIKON Z 6_2"},
        {"NIKON CORPORATION", "NIKON D5300", "NIKON D5300"},
        {"nikon", "NIKON D70", "NIKON D70"},
        {"FUJIFILM", "X-T4", "Fujifilm X-T4"},
        {"OLYMPUS IMAGING CORP.", "E-M5", "Olympus E-M5"},
        {"OLYMPUS IMAGING CORP.", "", "Olympus"},
        {"Panasonic", "DMC-LX3", "Panasonic DMC-LX3"},
        {"Medion AG", "MD86063", "Medion AG MD86063"},
        {"SONY", "Sony ILCE-7M3", "Sony ILCE-7M3"},
        {"Leica", "LeicaQ", "Leica LeicaQ"},
        {" Canon ", " Canon EOS R6 ", "Canon EOS R6"},
        {"Canon", "", "Canon"},
        {"", "X-T4", "X-T4"},
        {"", "", ""},
        {"Canon", "Canon", "Canon"},
    };
    for (const auto& c : cases) EXPECT_EQ(camera_name(c.make, c.model), c.out) << c.make << " / " << c.model;
}

// EXIF's date to the second takes the fraction and zone of the XMP date of the same second, as a file
// this program wrote carries them; a different moment, or a date that has its own, stays.
TEST(MetaMetadataMerge, ACaptureTimeToTheSecondTakesTheFractionAndZoneOfTheSameSecond) {
    const DateTime exif{2021, 5, 12, 12, 21, 21, 0, std::nullopt};
    const DateTime xmp{2021, 5, 12, 12, 21, 21, 920, std::int16_t{120}};
    struct Case {
        DateTime mine;
        DateTime other;
        const char* out;
    };
    // Fraction and zone are filled separately. The last row has a zone of 0 minutes, which counts
    // as present, so it takes the 920 ms but keeps +00:00. The second row is one second off and
    // takes neither.
    const Case cases[] = {
        {exif, xmp, "2021-05-12T12:21:21.920+02:00"},
        {exif, DateTime{2021, 5, 12, 12, 21, 22, 920, std::int16_t{120}}, "2021-05-12T12:21:21"},
        {DateTime{2021, 5, 12, 12, 21, 21, 500, std::int16_t{-60}}, xmp, "2021-05-12T12:21:21.500-01:00"},
        {DateTime{2021, 5, 12, 12, 21, 21, 0, std::int16_t{0}}, xmp, "2021-05-12T12:21:21.920+00:00"},
    };
    for (const auto& c : cases) {
        Metadata m, o;
        m.captured = c.mine;
        o.captured = c.other;
        m.refine_captured(o);
        EXPECT_EQ(m.captured->to_iso(), c.out);
    }
}

Metadata sample_xmp_record() {
    Metadata x;
    x.title = "XMP title";
    x.city = "XMP city";
    x.alt_text = "XMP alt";
    x.make = "XMP make";
    x.keywords = {"k1"};
    return x;
}

TEST(MetaMetadataMerge, OverlayThenFillKeepsPlaceAndCameraFields) {
    Metadata m;
    m.title = "old title";
    m.city = "Paris";
    m.alt_text = "old alt";
    m.make = "Canon";
    m.keywords = {"a", "b"};
    Metadata x = sample_xmp_record();
    // The overlay replaces title and keywords although m has its own. The fill that follows
    // supplies absent fields, and as city, alt text and make are set, they must come through both
    // steps unchanged.
    m.overlay_user_fields(x);
    m.fill_missing(x);
    EXPECT_EQ(m.title, "XMP title");
    EXPECT_EQ(m.city, "Paris");
    EXPECT_EQ(m.alt_text, "old alt");
    EXPECT_EQ(m.make, "Canon");
    EXPECT_EQ(m.keywords, std::vector<std::string>{"k1"});
}

TEST(MetaMetadataMerge, EmptyListsNeitherOverlayNorMerge) {
    Metadata m;
    m.keywords = {"a"};
    Metadata other;
    // An empty list stands for an absent field, so the overlay must leave {"a"} in place instead
    // of clearing it, while the filled hierarchical list is taken over.
    other.keywords = {};
    other.hierarchical_keywords = {"x|y"};
    m.overlay_user_fields(other);
    EXPECT_EQ(m.keywords, std::vector<std::string>{"a"});
    EXPECT_EQ(m.hierarchical_keywords, std::vector<std::string>{"x|y"});

    Metadata f;
    f.keywords = {"mine"};
    Metadata g;
    g.keywords = {"theirs", "more"};
    g.rating = 4;
    f.fill_missing(g);
    EXPECT_EQ(f.keywords, std::vector<std::string>{"mine"});  // never merged element by element
    EXPECT_EQ(f.rating, 4);
    // Filling from an empty record must change nothing, checked on the whole record and not just
    // on the fields set above.
    Metadata empty;
    Metadata before = f;
    f.fill_missing(empty);
    EXPECT_EQ(f, before);
}

// Builds one IPTC data set: the marker 0x1C, record number, data set number, a two-byte big-endian
// length, then the data. 300 bytes of data would give the length bytes 0x01 0x2C. Data must stay
// below 0x8000 bytes, because a set top bit in the first length byte announces the extended form.
std::vector<std::uint8_t> dataset(std::uint8_t rec, std::uint8_t ds, std::string_view data) {
    std::vector<std::uint8_t> out(5 + data.size());
    out[0] = 0x1C;
    out[1] = rec;
    out[2] = ds;
    out[3] = static_cast<std::uint8_t>(data.size() >> 8);
    out[4] = static_cast<std::uint8_t>(data.size() & 0xFF);
    std::copy(data.begin(), data.end(), out.begin() + 5);
    return out;
}

// Joins the parts in the given order, which matters to the reader: a later title replaces an
// earlier one, and 1:90 affects the text that follows it.
std::vector<std::uint8_t> block(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(MetaIptc, FieldsKeywordsAndStops) {
    // The later title wins, the second "sea" and the empty keyword are dropped, and blanks and
    // trailing NULs are trimmed. Data set 5 of record 1 must not be mistaken for the title. The
    // explicit length 9 keeps the two NULs, which a plain C string would lose.
    auto b = block({dataset(2, 5, "A"), dataset(2, 5, "B"), dataset(2, 25, "sea"), dataset(2, 25, "sun"),
                    dataset(2, 25, "sea"), dataset(2, 25, ""), dataset(2, 80, "Ann"),
                    dataset(2, 116, std::string_view("(c) Ann\0\0", 9)), dataset(2, 120, " Paris "),
                    dataset(1, 5, "other record")});
    Metadata m = parse_iptc(b);
    EXPECT_EQ(m.title, "B");
    EXPECT_EQ(m.keywords, (std::vector<std::string>{"sea", "sun"}));
    EXPECT_EQ(m.creator, "Ann");
    EXPECT_EQ(m.copyright, "(c) Ann");
    EXPECT_EQ(m.caption, "Paris");

    // An empty data set clears the value read before it.
    EXPECT_FALSE(parse_iptc(block({dataset(2, 5, "A"), dataset(2, 5, "")})).title);
    // Reading stops at a byte that is not the 0x1C marker, so the title behind it is not found.
    auto bad_start = block({{0x00}, dataset(2, 5, "A")});
    EXPECT_EQ(parse_iptc(bad_start), Metadata{});
    auto truncated = block({dataset(2, 5, "one"), dataset(2, 120, "two")});
    auto third = dataset(2, 80, "three");
    // Cutting two bytes leaves "thr" behind a declared length of 5. The incomplete data set is
    // dropped and the two before it are kept.
    truncated.insert(truncated.end(), third.begin(), third.end() - 2);
    Metadata t = parse_iptc(truncated);
    EXPECT_EQ(t.title, "one");
    EXPECT_EQ(t.caption, "two");
    EXPECT_FALSE(t.creator);
    EXPECT_EQ(parse_iptc(std::vector<std::uint8_t>{0x1C, 2, 5, 0}), Metadata{});
}

TEST(MetaIptc, CharacterSets) {
    // 0xE9 alone is é in ISO 8859-1 but an unfinished sequence in UTF-8, so the result shows which
    // of the two was used.
    const std::string latin1_e("caf\xE9", 4);
    EXPECT_EQ(parse_iptc(dataset(2, 120, latin1_e)).caption, "caf\xC3\xA9");
    // ESC % G in 1:90 declares UTF-8, so the stray byte becomes U+FFFD (EF BF BD) and not é.
    auto switched = block({dataset(1, 90, "\x1B%G"), dataset(2, 120, latin1_e)});
    EXPECT_EQ(parse_iptc(switched).caption, "caf\xEF\xBF\xBD");
    // A later 1:90 of other data switches the fallback back to ISO 8859-1.
    auto back = block({dataset(1, 90, "\x1B%G"), dataset(1, 90, "\x1B%@"), dataset(2, 120, latin1_e)});
    EXPECT_EQ(parse_iptc(back).caption, "caf\xC3\xA9");
    // Valid UTF-8 is read as UTF-8 whatever 1:90 says.
    EXPECT_EQ(parse_iptc(dataset(2, 120, "caf\xC3\xA9")).caption, "caf\xC3\xA9");
    // The same bytes under another data set number must not reach the caption.
    EXPECT_EQ(parse_iptc(dataset(2, 90, std::string_view("Paris\0\0", 7))).caption, std::nullopt);
    EXPECT_EQ(parse_iptc(dataset(2, 120, std::string_view("Paris\0\0", 7))).caption, "Paris");
}

TEST(MetaIptc, ExtendedLength) {
    // With the top bit set, the length field holds the count of length bytes that follow: 0x8002
    // means two, and 0x01 0x00 gives 256. The title behind the data proves that reading went on at
    // the right offset.
    std::vector<std::uint8_t> b{0x1C, 2, 120, 0x80, 0x02, 0x01, 0x00};
    b.insert(b.end(), 256, 'x');
    b.insert(b.end(), {0x1C, 2, 5, 0, 1, 'T'});
    Metadata m = parse_iptc(b);
    ASSERT_TRUE(m.caption);
    EXPECT_EQ(m.caption->size(), 256u);
    EXPECT_EQ(m.title, "T");
    // Count of length bytes outside 1..4, and length bytes past the end, stop the reading.
    EXPECT_EQ(parse_iptc(std::vector<std::uint8_t>{0x1C, 2, 120, 0x80, 0x05, 1, 2, 3, 4, 5, 6}), Metadata{});
    // Four length bytes are announced but two remain.
    EXPECT_EQ(parse_iptc(std::vector<std::uint8_t>{0x1C, 2, 120, 0x80, 0x04, 0, 0}), Metadata{});
}

TEST(MetaIptc, CaptureDateTime) {
    struct Case {
        const char* date;
        const char* time;
        const char* out;
    };
    // A malformed time such as "1030" costs only the time, and the date stays at midnight. A
    // malformed date, with dashes or month 13, drops the whole value even beside a good time. "Z"
    // yields no zone, and a null time leaves out data set 60.
    const Case cases[] = {
        {"20240105", "103000+0200", "2024-01-05T10:30:00+02:00"},
        {"20240105", nullptr, "2024-01-05T00:00:00"},
        {"20240105", "1030", "2024-01-05T00:00:00"},
        {"20240105", "103000Z", "2024-01-05T10:30:00"},
        {"20240105", "103000-0530", "2024-01-05T10:30:00-05:30"},
        {"2024-01-05", "103000", "none"},
        {"20241305", "103000", "none"},
    };
    for (const auto& c : cases) {
        auto b = dataset(2, 55, c.date);
        if (c.time) {
            auto t = dataset(2, 60, c.time);
            b.insert(b.end(), t.begin(), t.end());
        }
        auto m = parse_iptc(b);
        EXPECT_EQ(m.captured ? m.captured->to_iso() : "none", c.out)
            << c.date << " " << (c.time ? c.time : "");
    }
}

}  // namespace
}  // namespace vm::meta
