#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <meta/datetime.hpp>
#include <vector>

#include "text.hpp"

namespace vm::meta {

namespace {

std::optional<std::uint32_t> num(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> num_below(std::string_view s, std::uint32_t limit) {
    auto v = num(s);
    if (!v || *v >= limit) return std::nullopt;
    return v;
}

std::vector<std::string_view> split_any(std::string_view s, std::string_view seps) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || seps.find(s[i]) != std::string_view::npos) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// The first three pieces of s split at sep, and how many pieces there are in all.
struct Pieces {
    std::array<std::string_view, 3> first;
    std::size_t count = 0;
};

Pieces split_first3(std::string_view s, char sep) {
    Pieces p;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        if (p.count < p.first.size())
            p.first[p.count] =
                s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        ++p.count;
        if (at == std::string_view::npos) return p;
        start = at + 1;
    }
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number written by the count digits at s[at] (digits already checked).
std::uint32_t digits_at(std::string_view s, std::size_t at, std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t k = at; k < at + count; ++k) v = v * 10 + static_cast<std::uint32_t>(s[k] - '0');
    return v;
}

// Whether s starts with the shape, where 'd' stands for any digit and every other byte for itself.
bool has_shape(std::string_view s, std::string_view shape) {
    if (s.size() < shape.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k)
        if (shape[k] == 'd' ? !is_digit(s[k]) : s[k] != shape[k]) return false;
    return true;
}

// The result of reading "YYYY-MM-DDTHH:MM:SS" with an optional fraction and an optional zone "Z"
// or "+HH:MM" (the form GPS logs and the catalog write); matched is false for any other shape,
// which the general reader takes.
struct FixedIso {
    bool matched = false;
    std::optional<DateTime> value;
};

constexpr std::string_view kFixedIsoShape = "dddd-dd-ddTdd:dd:dd";
constexpr std::string_view kFixedZoneShape = "dd:dd";  // after the sign

FixedIso parse_fixed_iso(std::string_view s) {
    if (!has_shape(s, kFixedIsoShape)) return {};
    std::size_t i = kFixedIsoShape.size();
    std::string_view fraction;
    bool has_fraction = false;
    if (i < s.size() && s[i] == '.') {
        const std::size_t from = ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
        fraction = s.substr(from, i - from);
        has_fraction = true;
    }
    std::optional<std::int16_t> offset;
    const std::string_view zone = s.substr(i);
    if (zone == "Z") {
        offset = 0;
    } else if (!zone.empty()) {
        const std::string_view hm = zone.substr(1);
        if ((zone[0] != '+' && zone[0] != '-') || hm.size() != kFixedZoneShape.size() ||
            !has_shape(hm, kFixedZoneShape))
            return {};
        const std::uint32_t zh = digits_at(hm, 0, 2), zm = digits_at(hm, 3, 2);
        if (zh > 18 || zm > 59) return {true, std::nullopt};
        offset = static_cast<std::int16_t>((zone[0] == '-' ? -1 : 1) * static_cast<int>(zh * 60 + zm));
    }
    DateTime dt;
    dt.year = static_cast<std::uint16_t>(digits_at(s, 0, 4));
    dt.month = static_cast<std::uint8_t>(digits_at(s, 5, 2));
    dt.day = static_cast<std::uint8_t>(digits_at(s, 8, 2));
    dt.hour = static_cast<std::uint8_t>(digits_at(s, 11, 2));
    dt.minute = static_cast<std::uint8_t>(digits_at(s, 14, 2));
    dt.second = static_cast<std::uint8_t>(digits_at(s, 17, 2));
    if (has_fraction) dt = DateTime::with_subsec(dt, fraction);
    dt.offset_minutes = offset;
    return {true, DateTime::valid(dt)};
}

std::string_view strip_trailing_nuls(std::string_view s) {
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<DateTime> DateTime::parse_exif(std::string_view text) {
    std::string_view s = strip_trailing_nuls(detail::trim(text));
    auto sep = s.find_first_of("T ");
    std::string_view date = sep == std::string_view::npos ? s : s.substr(0, sep);
    std::string_view time = sep == std::string_view::npos ? std::string_view{} : s.substr(sep + 1);
    auto dp = split_any(date, ":-");
    if (dp.size() != 3) return std::nullopt;
    auto y = num_below(dp[0], 65536), mo = num_below(dp[1], 256), d = num_below(dp[2], 256);
    if (!y || !mo || !d) return std::nullopt;
    DateTime dt;
    dt.year = static_cast<std::uint16_t>(*y);
    dt.month = static_cast<std::uint8_t>(*mo);
    dt.day = static_cast<std::uint8_t>(*d);
    if (!time.empty()) {
        auto tp = split_any(time, ":");
        std::uint8_t* fields[3] = {&dt.hour, &dt.minute, &dt.second};
        for (std::size_t i = 0; i < 3 && i < tp.size(); ++i) {
            auto v = num_below(detail::trim(tp[i]), 256);
            if (!v) return std::nullopt;
            *fields[i] = static_cast<std::uint8_t>(*v);
        }
    }
    return valid(dt);
}

std::optional<DateTime> DateTime::parse_iso(std::string_view text) {
    std::string_view s = detail::trim(text);
    if (FixedIso fixed = parse_fixed_iso(s); fixed.matched) return fixed.value;
    auto sep = s.find('T');
    std::string_view date = sep == std::string_view::npos ? s : s.substr(0, sep);
    std::string_view time = sep == std::string_view::npos ? std::string_view{} : s.substr(sep + 1);
    const Pieces dp = split_first3(date, '-');
    if (dp.count > 3) return std::nullopt;
    DateTime dt;
    auto y = num_below(dp.first[0], 65536);
    if (!y) return std::nullopt;
    dt.year = static_cast<std::uint16_t>(*y);
    if (dp.count >= 2) {
        auto mo = num_below(dp.first[1], 256);
        if (!mo) return std::nullopt;
        dt.month = static_cast<std::uint8_t>(*mo);
    }
    if (dp.count == 3) {
        auto d = num_below(dp.first[2], 256);
        if (!d) return std::nullopt;
        dt.day = static_cast<std::uint8_t>(*d);
    }
    if (!time.empty()) {
        auto zpos = time.find_first_of("Z+-");
        std::string_view zone;
        if (zpos != std::string_view::npos) {
            zone = time.substr(zpos);
            time = time.substr(0, zpos);
        }
        const Pieces tp = split_first3(time, ':');
        if (tp.count < 2) return std::nullopt;
        auto h = num_below(tp.first[0], 256), mi = num_below(tp.first[1], 256);
        if (!h || !mi) return std::nullopt;
        dt.hour = static_cast<std::uint8_t>(*h);
        dt.minute = static_cast<std::uint8_t>(*mi);
        if (tp.count >= 3) {
            const std::string_view seconds = tp.first[2];
            auto dot = seconds.find('.');
            auto sec = num_below(seconds.substr(0, dot), 256);
            if (!sec) return std::nullopt;
            dt.second = static_cast<std::uint8_t>(*sec);
            if (dot != std::string_view::npos) dt = with_subsec(dt, seconds.substr(dot + 1));
        }
        if (zpos != std::string_view::npos) {
            auto off = parse_offset(zone);
            if (!off) return std::nullopt;
            dt.offset_minutes = *off;
        }
    }
    return valid(dt);
}

std::optional<std::int16_t> DateTime::parse_offset(std::string_view text) {
    std::string_view s = strip_trailing_nuls(detail::trim(text));
    if (s.empty()) return std::nullopt;
    if (s == "Z") return 0;
    int sign;
    if (s[0] == '+')
        sign = 1;
    else if (s[0] == '-')
        sign = -1;
    else
        return std::nullopt;
    std::string_view r = s.substr(1);
    if (r.empty()) return std::nullopt;
    std::optional<std::uint32_t> hours, minutes;
    if (auto colon = r.find(':'); colon != std::string_view::npos) {
        hours = num(r.substr(0, colon));
        minutes = num(r.substr(colon + 1));
    } else if (r.size() == 4) {
        hours = num(r.substr(0, 2));
        minutes = num(r.substr(2));
    } else {
        hours = num(r);
        minutes = 0;
    }
    if (!hours || !minutes || *hours > 18 || *minutes > 59) return std::nullopt;
    return static_cast<std::int16_t>(sign * static_cast<int>(*hours * 60 + *minutes));
}

DateTime DateTime::with_subsec(DateTime dt, std::string_view text) {
    std::string_view s = detail::trim(text);
    unsigned value = 0, count = 0;
    while (count < s.size() && count < 3 && s[count] >= '0' && s[count] <= '9') {
        value = value * 10 + static_cast<unsigned>(s[count] - '0');
        ++count;
    }
    if (count == 0) return dt;
    for (unsigned k = count; k < 3; ++k) value *= 10;
    dt.millis = static_cast<std::uint16_t>(value);
    return dt;
}

std::optional<DateTime> DateTime::valid(DateTime dt) {
    if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31 || dt.hour > 23 || dt.minute > 59 ||
        dt.second > 60 || dt.year == 0)
        return std::nullopt;
    if (dt.offset_minutes && std::abs(static_cast<int>(*dt.offset_minutes)) > 1080) return std::nullopt;
    return dt;
}

std::int64_t DateTime::unix_seconds() const {
    auto floor_div = [](std::int64_t a, std::int64_t b) {
        std::int64_t q = a / b;
        return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
    };
    std::int64_t y = year - ((month <= 2) ? 1 : 0);
    std::int64_t mp = month >= 3 ? month - 3 : month + 9;
    std::int64_t era = floor_div(y, 400);
    std::int64_t yoe = y - era * 400;
    std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + day;
    std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
    if (offset_minutes) secs -= static_cast<std::int64_t>(*offset_minutes) * 60;
    return secs - 62162121600;
}

std::string DateTime::to_iso() const {
    std::string s =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour, minute, second);
    if (millis != 0) s += fmt::format(".{:03}", millis);
    if (offset_minutes) {
        int off = *offset_minutes;
        s += fmt::format("{}{:02}:{:02}", off >= 0 ? '+' : '-', std::abs(off) / 60, std::abs(off) % 60);
    }
    return s;
}

}  // namespace vm::meta
