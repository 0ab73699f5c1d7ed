/*
 * Turns date text into seconds since 1970-01-01 and back, and builds labels and display strings
 * from date text. normalize_iso, shift_iso and weekday parse through iso_seconds, which rests on
 * days_from_civil; civil is the way back to text, through civil_from_days. display_time reads its
 * fields straight from the text and does no calendar arithmetic. Fields are found by byte
 * position, the separators between them are not examined by the parsers, and no time zone is
 * applied.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <catalog/dates.hpp>

namespace vm::catalog {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Two ASCII digits at i and i + 1.
std::optional<int> two_digits(std::string_view s, std::size_t i) {
    // The length test comes first, so a field cut off by the end of the text gives no number
    // instead of a read past it.
    if (i + 1 >= s.size() || !is_digit(s[i]) || !is_digit(s[i + 1])) return std::nullopt;
    return (s[i] - '0') * 10 + (s[i + 1] - '0');
}

// Days from 1970-01-01 to the given date; the day may run past its month's end.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Years are counted from March, which puts the leap day last: January and February belong to
    // the year before.
    y -= m <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are moved down first to land in the right
    // 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Days before the month, counted from March: April gives (153 * 1 + 2) / 5 = 31, May gives 308
    // / 5 = 61.
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146,097 days, and 1970-01-01 is day 719,468 from 0000-03-01: era 4 and day
    // 135,080 of it give 584,388 + 135,080 - 719,468 = 0.
    return era * 146'097 + doe - 719'468;
}

struct Civil {
    std::int64_t year;
    int month;
    int day;
};

// The inverse of days_from_civil, with the same March-based years and eras.
Civil civil_from_days(std::int64_t z) {
    z += 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // Leap days are taken out before dividing by 365. Day 1,460, the leap day closing the first
    // four years, gives 1,459 / 365 = 3; undivided by this correction it would fall into year 4.
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t floor_days(std::int64_t seconds) {
    std::int64_t days = seconds / kSecondsPerDay;
    // Rounds down before 1970: second -1 divides to day 0 but belongs to day -1.
    if (seconds % kSecondsPerDay < 0) --days;
    return days;
}

// A number field of a date key label: two ASCII digits, or '+' and one digit.
std::optional<int> key_number(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size()) return std::nullopt;
    // Lets a month key such as "2024-+5" be labelled as month 5; a day key must also pass weekday,
    // which takes digits only.
    if (s[i] == '+' && is_digit(s[i + 1])) return s[i + 1] - '0';
    return two_digits(s, i);
}

// A number field of a displayed date: all ASCII digits, or '+' and digits, filling its bytes exactly.
std::optional<int> field_number(std::string_view s, std::size_t i, std::size_t len) {
    if (i + len > s.size()) return std::nullopt;
    std::size_t k = i;
    if (s[k] == '+') ++k;
    // A '+' alone is no number. The callers' fields are at most four bytes wide, so the sum below
    // cannot overflow.
    if (k == i + len) return std::nullopt;
    int v = 0;
    for (; k < i + len; ++k) {
        if (!is_digit(s[k])) return std::nullopt;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

bool is_month(int m) {
    return m >= 1 && m <= 12;
}

}  // namespace

std::optional<GroupBy> group_by_from_word(std::string_view w) {
    for (const GroupBy g : kAllGroupBys) {
        if (word(g) == w) return g;
    }
    return std::nullopt;
}

std::optional<GroupBy> parse_group_by(std::string_view w) {
    // Unlike group_by_from_word, this ignores ASCII case and also takes "off" for no grouping.
    const std::string lower = base::to_ascii_lower(w);
    if (lower == "off") return GroupBy::None;
    return group_by_from_word(lower);
}

namespace stacks {

std::optional<std::int64_t> iso_seconds(std::string_view text) {
    const std::string_view s = base::trim(text);
    if (s.size() < 10) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!is_digit(s[i])) return std::nullopt;
    }
    const std::int64_t year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    const std::optional<int> month = two_digits(s, 5);
    const std::optional<int> day = two_digits(s, 8);
    // The day is checked against 31, not the month's length: "2024-02-31" passes and counts as
    // March 2. Callers needing a real date use normalize_iso.
    if (!month || !day || !is_month(*month) || *day < 1 || *day > 31) return std::nullopt;
    std::int64_t time = 0;
    // Text of 10 to 15 bytes counts as midnight. From 16 on, hours and minutes must be digits,
    // while missing seconds count as 0.
    if (s.size() >= 16) {
        const std::optional<int> hours = two_digits(s, 11);
        const std::optional<int> minutes = two_digits(s, 14);
        if (!hours || !minutes) return std::nullopt;
        const std::optional<int> seconds = two_digits(s, 17);
        time = *hours * 3'600 + *minutes * 60 + seconds.value_or(0);
    }
    return days_from_civil(year, *month, *day) * kSecondsPerDay + time;
}

}  // namespace stacks

namespace dates {

std::string civil(std::int64_t seconds) {
    const std::int64_t days = floor_days(seconds);
    // The time of day without multiplying the day count back, which overflows near the ends of the range.
    std::int64_t time = seconds % kSecondsPerDay;
    if (time < 0) time += kSecondsPerDay;
    const Civil c = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, time / 3'600,
                       time / 60 % 60, time % 60);
}

std::optional<std::string> normalize_iso(std::string_view text) {
    const std::optional<std::int64_t> secs = stacks::iso_seconds(text);
    if (!secs) return std::nullopt;
    std::string out = civil(*secs);
    // A date that does not come back the same is refused: "2024-02-31" returns as "2024-03-02".
    // This also refuses other separators and hours that run into the next day.
    if (out.compare(0, kDayKeyLength, base::trim(text).substr(0, kDayKeyLength)) != 0) return std::nullopt;
    return out;
}

std::optional<std::string> shift_iso(std::string_view text, std::int64_t offset) {
    const std::optional<std::int64_t> secs = stacks::iso_seconds(text);
    if (!secs) return std::nullopt;
    std::int64_t moved = 0;
    if (__builtin_add_overflow(*secs, offset, &moved)) return std::nullopt;
    constexpr std::size_t kTailStart = 19;
    const std::string_view trimmed = base::trim(text);
    std::string out = civil(moved);
    // What follows the seconds, such as a fraction or zone suffix, is carried over unchanged:
    // "2024-01-31T23:59:59.25Z" moved by 1 gives "2024-02-01T00:00:00.25Z".
    if (trimmed.size() > kTailStart && base::is_char_boundary(trimmed, kTailStart)) {
        out += trimmed.substr(kTailStart);
    }
    return out;
}

std::optional<std::string_view> weekday(std::string_view text) {
    if (text.size() < kDayKeyLength || !base::is_char_boundary(text, kDayKeyLength)) return std::nullopt;
    const std::optional<std::int64_t> secs = stacks::iso_seconds(text.substr(0, kDayKeyLength));
    if (!secs) return std::nullopt;
    // Day 0 was a Thursday, index 3 with Monday at 0. The second remainder keeps earlier days in
    // range: day -4 gives -1, then 6, a Sunday.
    const std::int64_t index = ((floor_days(*secs) + 3) % 7 + 7) % 7;
    return kWeekdayNames[static_cast<std::size_t>(index)];
}

std::string group_label(std::string_view key) {
    // The key's length alone tells its kind. A year, month or day key that cannot be read is its
    // own label; other lengths, the empty key included, get the unknown-date label.
    switch (key.size()) {
        case kYearKeyLength:
            return std::string(key);
        case kMonthKeyLength: {
            const std::optional<int> month = key_number(key, 5);
            if (!month || !is_month(*month)) return std::string(key);
            return fmt::format("{} {}", kMonthNames[*month - 1], key.substr(0, 4));
        }
        case kDayKeyLength: {
            const std::optional<std::string_view> wd = weekday(key);
            const std::optional<int> month = key_number(key, 5);
            const std::optional<int> day = key_number(key, 8);
            if (!wd || !month || !is_month(*month) || !day) return std::string(key);
            return fmt::format("{}, {} {} {}", *wd, *day, kMonthNames[*month - 1], key.substr(0, 4));
        }
        default:
            return std::string(kUnknownDate);
    }
}

std::string display_time(std::string_view text) {
    if (text.size() < kDayKeyLength) return std::string(text);
    const std::optional<int> year = field_number(text, 0, 4);
    const std::optional<int> month = field_number(text, 5, 2);
    const std::optional<int> day = field_number(text, 8, 2);
    // Text without a readable date is shown as it stands; a readable date without a readable time
    // is shown alone.
    if (!year || !month || !day || !is_month(*month)) return std::string(text);
    std::string date = fmt::format("{} {}, {}", kMonthNames[*month - 1], *day, *year);
    if (text.size() < 16) return date;
    const std::optional<int> hour = field_number(text, 11, 2);
    const std::optional<int> minute = field_number(text, 14, 2);
    if (!hour || !minute) return date;
    const int second = field_number(text, 17, 2).value_or(0);
    const bool pm = *hour >= 12;
    // On the 12-hour clock hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM.
    const int shown = *hour == 0 ? 12 : (*hour > 12 ? *hour - 12 : *hour);
    return fmt::format("{} at {}:{:02}:{:02} {}", date, shown, *minute, second, pm ? "PM" : "AM");
}

}  // namespace dates
}  // namespace vm::catalog
