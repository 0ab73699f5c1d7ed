// Date texts: every date of a photo is text, written "YYYY-MM-DDTHH:MM:SS" without a zone. Reading,
// writing, checking, shifting and displaying them, and the date grouping of the sort order and date runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm::catalog {

// The date grouping; declaration order is the order of its JSON words.
enum class GroupBy : std::uint8_t { Auto, None, Day, Month, Year };

inline constexpr std::array<GroupBy, 5> kAllGroupBys{GroupBy::Auto, GroupBy::None, GroupBy::Day,
                                                     GroupBy::Month, GroupBy::Year};
inline constexpr std::array<std::string_view, 5> kGroupByWords{"auto", "none", "day", "month", "year"};

constexpr std::string_view word(GroupBy v) {
    return kGroupByWords[static_cast<std::size_t>(v)];
}
// Exact JSON word lookup.
std::optional<GroupBy> group_by_from_word(std::string_view w);
// The grouping word of a command: ASCII lower-cased, not trimmed; "off" is a second word for none.
std::optional<GroupBy> parse_group_by(std::string_view w);

namespace stacks {
// Seconds since 1970-01-01T00:00:00 (proleptic Gregorian, the clock time read as UTC) of a lenient date
// text: blanks trimmed, any one-byte separators, the time optional, seconds optional, anything after the
// seconds ignored; the day may run past its month's end. None when the text is not a date.
std::optional<std::int64_t> iso_seconds(std::string_view text);
}  // namespace stacks

namespace dates {

inline constexpr std::array<std::string_view, 12> kMonthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
inline constexpr std::array<std::string_view, 7> kWeekdayNames{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                               "Friday", "Saturday", "Sunday"};
inline constexpr std::string_view kUnknownDate = "Unknown Date";

// Lengths of the date keys of a day, a month and a year.
inline constexpr std::size_t kDayKeyLength = 10;
inline constexpr std::size_t kMonthKeyLength = 7;
inline constexpr std::size_t kYearKeyLength = 4;

// The date text "YYYY-MM-DDTHH:MM:SS" of a count of seconds since 1970-01-01T00:00:00.
std::string civil(std::int64_t seconds);

// The canonical date text of a date given as year-month-day with '-' separators that exists in the
// calendar, with an optional time that stays within its day; none otherwise.
std::optional<std::string> normalize_iso(std::string_view text);

// The date text moved by the offset, with whatever followed the seconds (a fraction, a zone) kept; none
// when the text is not a date or the result lies outside the range of the seconds count.
std::optional<std::string> shift_iso(std::string_view text, std::int64_t offset);

// The English weekday name of the date a text starts with, or none.
std::optional<std::string_view> weekday(std::string_view text);

// The label of a date key: "2024", "May 2024", "Friday, 17 May 2024", or "Unknown Date".
std::string group_label(std::string_view key);

// "May 17, 2024 at 9:05:03 AM", "May 17, 2024", or the text unchanged when it holds no date.
std::string display_time(std::string_view text);

}  // namespace dates
}  // namespace vm::catalog
