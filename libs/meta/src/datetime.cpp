#include <fmt/format.h>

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
    auto sep = s.find('T');
    std::string_view date = sep == std::string_view::npos ? s : s.substr(0, sep);
    std::string_view time = sep == std::string_view::npos ? std::string_view{} : s.substr(sep + 1);
    auto dp = split_any(date, "-");
    if (dp.size() > 3) return std::nullopt;
    DateTime dt;
    auto y = num_below(dp[0], 65536);
    if (!y) return std::nullopt;
    dt.year = static_cast<std::uint16_t>(*y);
    if (dp.size() >= 2) {
        auto mo = num_below(dp[1], 256);
        if (!mo) return std::nullopt;
        dt.month = static_cast<std::uint8_t>(*mo);
    }
    if (dp.size() == 3) {
        auto d = num_below(dp[2], 256);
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
        auto tp = split_any(time, ":");
        if (tp.size() < 2) return std::nullopt;
        auto h = num_below(tp[0], 256), mi = num_below(tp[1], 256);
        if (!h || !mi) return std::nullopt;
        dt.hour = static_cast<std::uint8_t>(*h);
        dt.minute = static_cast<std::uint8_t>(*mi);
        if (tp.size() >= 3) {
            auto dot = tp[2].find('.');
            auto sec = num_below(tp[2].substr(0, dot), 256);
            if (!sec) return std::nullopt;
            dt.second = static_cast<std::uint8_t>(*sec);
            if (dot != std::string_view::npos) dt = with_subsec(dt, tp[2].substr(dot + 1));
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
