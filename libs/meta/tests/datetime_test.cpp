/*
 * Runs tables of date, offset and sub-second strings through DateTime and compares the outcome
 * with a text or number. Parsed dates are judged through to_iso, so a change in its output format
 * breaks the parse tables too. The tests share no data.
 */
#include <gtest/gtest.h>

#include <meta/datetime.hpp>

namespace vm::meta {
namespace {

// Folding a failed parse into "none" lets one string column cover both accepted and rejected
// input.
std::string iso_or_none(const std::optional<DateTime>& dt) {
    return dt ? dt->to_iso() : "none";
}

TEST(MetaDateTime, ParseExifTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Absent time parts become zero, so "2024:01:05 10" gives 10:00:00, but an empty part as in
    // "10::00" rejects the whole value. A fourth colon part is dropped, while a fraction or zone
    // suffix is an error.
    const Case cases[] = {
        {"2024:01:05 10:30:00", "2024-01-05T10:30:00"},
        {"  2024:01:05 10:30:00  ", "2024-01-05T10:30:00"},
        {"2024-01-05T10:30:00", "2024-01-05T10:30:00"},
        {"2024:01:05", "2024-01-05T00:00:00"},
        {"2024:01:05 10", "2024-01-05T10:00:00"},
        {"2024:01:05 10:30", "2024-01-05T10:30:00"},
        {"2024:01:05 10:30:00:99", "2024-01-05T10:30:00"},
        {"0000:00:00 00:00:00", "none"},
        {"    :  :     :  :  ", "none"},
        {"2024:01:05 10:30:00.5", "none"},
        {"2024:01:05 10:30:00+02:00", "none"},
        {"2024:1 :05 10:30:00", "none"},
        {"2024:01 10:30:00", "none"},
        {"2024:13:05 10:30:00", "none"},
        {"2024:01:05 10::00", "none"},
        {"", "none"},
    };
    // A const char* row ends at its first NUL, so padding cannot be tested here; the separate
    // check passes 19 characters plus two NULs.
    for (const auto& c : cases) EXPECT_EQ(iso_or_none(DateTime::parse_exif(c.in)), c.out) << c.in;
    // The NUL-padded case needs its explicit length.
    EXPECT_EQ(iso_or_none(DateTime::parse_exif(std::string_view("2024:01:05 10:30:00\0\0", 21))),
              "2024-01-05T10:30:00");
}

TEST(MetaDateTime, ParseIsoTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The day is not checked against the month: February 31 is kept as written. Second 60 passes
    // and 61 fails. A time without a zone stays without one, whereas Z prints +00:00. Offsets may
    // reach 18:00 but not 18:30.
    const Case cases[] = {
        {"2024", "2024-01-01T00:00:00"},
        {"2024-03", "2024-03-01T00:00:00"},
        {"2024-01-05", "2024-01-05T00:00:00"},
        {"2024-1-5", "2024-01-05T00:00:00"},
        {"2024-001-005", "2024-01-05T00:00:00"},
        {"2024-01-05T", "2024-01-05T00:00:00"},
        {"2024-01-05T10:30", "2024-01-05T10:30:00"},
        {"2024-01-05T10:30:15", "2024-01-05T10:30:15"},
        {"2024-01-05T10:30:15.25Z", "2024-01-05T10:30:15.250+00:00"},
        {"2024-01-05T10:30:15-05:00", "2024-01-05T10:30:15-05:00"},
        {"2024-01-05T10:30:15+0530", "2024-01-05T10:30:15+05:30"},
        {"2024-02-31T00:00:00", "2024-02-31T00:00:00"},
        {"2024-01-05T23:59:60", "2024-01-05T23:59:60"},
        {"2024-01-05T10:30:15.", "2024-01-05T10:30:15"},
        {"2024-01-05T10:30:15.1234567Z", "2024-01-05T10:30:15.123+00:00"},
        {"2024-01-05T10:30:15.05", "2024-01-05T10:30:15.050"},
        {"2024-01-05T10:30:15.5x", "2024-01-05T10:30:15.500"},
        {"2024-01-05T10:30:15-00:00", "2024-01-05T10:30:15+00:00"},
        {"2024-01-05T10:30:15+18:00", "2024-01-05T10:30:15+18:00"},
        {"2024-01-05T10:30:15+1:00", "2024-01-05T10:30:15+01:00"},
        {"2024-01-05T10:30:15+18:60", "none"},
        {"2024-01-05T10:30:15+02:00:00", "none"},
        {"2024-01-05T10:30:15ZZ", "none"},
        {"2024-01-05T10:30:15z", "none"},
        {"2024-13-05T10:30:15Z", "none"},
        {"2024-01-05T10:30:61Z", "none"},
        {"2024-01-05T10:3a:15Z", "none"},
        {"2024-01-05T24:00", "none"},
        {"2024-01-05T10", "none"},
        {"2024-01-05 10:30:00", "none"},
        {"2024-01-05T10:30:00 +02:00", "none"},
        {"2024-01-05T10:30+19:00", "none"},
        {"2024-01-05T10:30+18:30", "none"},
        {"2024-01-05-01", "none"},
        {"0000-01-05", "none"},
        {"65536-01-01", "none"},
        {"", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_or_none(DateTime::parse_iso(c.in)), c.out) << c.in;
}

TEST(MetaDateTime, ParseOffsetTable) {
    struct Case {
        const char* in;
        std::optional<int> out;
    };
    // Results are signed minutes: "-05:30" gives -(5 * 60 + 30) = -330. "+18:30" is accepted here
    // as 1110, although parse_iso refuses that offset.
    const Case cases[] = {
        {"Z", 0},
        {"+02:00", 120},
        {"+0530", 330},
        {"-8", -480},
        {"+02", 120},
        {"+002", 120},
        {"-05:30", -330},
        {"+18:30", 1110},
        {" +01:00 ", 60},
        {"+123", std::nullopt},
        {"z", std::nullopt},
        {"+", std::nullopt},
        {"+05:", std::nullopt},
        {"+19:00", std::nullopt},
        {"+05:60", std::nullopt},
        {"05:00", std::nullopt},
        {"", std::nullopt},
        {"+1:2:3", std::nullopt},
        {"+ab12", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = DateTime::parse_offset(c.in);
        EXPECT_EQ(r ? std::optional<int>(*r) : std::nullopt, c.out) << c.in;
    }
    EXPECT_EQ(DateTime::parse_offset(std::string_view("+01:00\0", 7)), 60);
}

TEST(MetaDateTime, WithSubsec) {
    DateTime base = *DateTime::parse_iso("2024-01-05T10:30:00");
    struct Case {
        const char* in;
        int millis;
    };
    // The digits are a decimal fraction, not a count of milliseconds: "5" is 500 and " 05 " is 50.
    // Reading stops at the first non-digit, so "7x" is 700.
    const Case cases[] = {{"5", 500},  {"42", 420},  {"123", 123}, {"123456", 123},
                          {"7x", 700}, {" 05 ", 50}, {"x", 0},     {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(DateTime::with_subsec(base, c.in).millis, c.millis) << c.in;
}

TEST(MetaDateTime, UnixSeconds) {
    // The result is dereferenced unchecked, so pass only strings that parse_iso accepts.
    auto secs = [](const char* s) { return DateTime::parse_iso(s)->unix_seconds(); };
    EXPECT_EQ(secs("1970-01-01T00:00:00"), 0);
    EXPECT_EQ(secs("1970-01-01T02:00:00+02:00"), 0);
    EXPECT_EQ(secs("1969-12-31T23:59:59"), -1);
    // February 2024 has 29 days, so day 31 runs two days over, to March 2.
    EXPECT_EQ(secs("2024-02-31T00:00:00"), secs("2024-03-02T00:00:00"));
    EXPECT_EQ(secs("2000-03-01T00:00:00Z"), 951868800);
    // This value does not fit in 32 bits, so the count needs a wider type.
    EXPECT_EQ(secs("0001-01-01T00:00:00"), -62135596800);
}

TEST(MetaDateTime, ToIsoPaddingAndRoundTrip) {
    DateTime dt;
    dt.year = 12;
    dt.month = 3;
    dt.day = 4;
    dt.millis = 5;
    EXPECT_EQ(dt.to_iso(), "0012-03-04T00:00:00.005");
    dt.offset_minutes = -330;
    EXPECT_EQ(dt.to_iso(), "0012-03-04T00:00:00.005-05:30");
    EXPECT_EQ(DateTime::parse_iso(dt.to_iso()), dt);
    // Offset zero must print +00:00 while an absent offset prints nothing, or the round trip would
    // lose the difference.
    dt.offset_minutes = 0;
    EXPECT_EQ(dt.to_iso(), "0012-03-04T00:00:00.005+00:00");
    EXPECT_EQ(DateTime::parse_iso(dt.to_iso()), dt);
    // 1110 minutes is 18:30, above the 18:00 limit.
    dt.offset_minutes = 1110;
    EXPECT_FALSE(DateTime::valid(dt));
}

}  // namespace
}  // namespace vm::meta
