// The date-time of every metadata source: a local date and time with optional
// milliseconds and zone offset.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vm::meta {

struct DateTime {
    std::uint16_t year = 1;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint16_t millis = 0;                    // 0: no fraction
    std::optional<std::int16_t> offset_minutes;  // minutes east of UTC

    // EXIF form "YYYY:MM:DD HH:MM:SS" (also tolerates '-' and 'T'); no fraction, no offset.
    static std::optional<DateTime> parse_exif(std::string_view text);
    // ISO 8601 extended form with optional fraction and zone.
    static std::optional<DateTime> parse_iso(std::string_view text);
    // "Z", "+HH:MM", "+HHMM", "+H": minutes east of UTC (at most 18 hours).
    static std::optional<std::int16_t> parse_offset(std::string_view text);
    // Milliseconds from the leading digits of a sub-second text.
    static DateTime with_subsec(DateTime dt, std::string_view text);
    static std::optional<DateTime> valid(DateTime dt);

    std::int64_t unix_seconds() const;
    std::string to_iso() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

}  // namespace vm::meta
