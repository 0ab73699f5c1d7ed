/*
 * Merges Metadata from different sources and holds the helpers that read numbers and build camera
 * names. fill_missing lets values already present win, overlay_user_fields lets incoming ones win,
 * and refine_captured only adds detail to a capture time that is already set. In none of them does
 * an absent value erase a present one.
 */
#include <base/utf8.hpp>
#include <cmath>
#include <meta/makers.hpp>
#include <meta/metadata.hpp>

#include "text.hpp"

namespace vm::meta {

Metadata::Metadata() = default;
Metadata::Metadata(const Metadata&) = default;
// Being noexcept lets std::vector move its elements instead of copying them when it grows.
Metadata::Metadata(Metadata&&) noexcept = default;
Metadata& Metadata::operator=(const Metadata&) = default;
Metadata& Metadata::operator=(Metadata&&) noexcept = default;
Metadata::~Metadata() = default;
bool operator==(const Metadata&, const Metadata&) = default;

namespace {

constexpr double kMaxLatitude = 90.0;
constexpr double kMaxLongitude = 180.0;

template <class T>
void fill(std::optional<T>& self, const std::optional<T>& other) {
    if (!self) self = other;
}
template <class T>
void fill(std::vector<T>& self, const std::vector<T>& other) {
    // An empty list counts as missing, and a list is taken whole: entries of two sources are never
    // mixed.
    if (self.empty()) self = other;
}
template <class T>
void overlay(std::optional<T>& self, const std::optional<T>& other) {
    if (other) self = other;
}
template <class T>
void overlay(std::vector<T>& self, const std::vector<T>& other) {
    if (!other.empty()) self = other;
}

}  // namespace

// The first source to supply a field keeps it, so call this from the preferred source to the least
// preferred. Fields are decided one by one, and a new field is not filled until it has a line
// here.
void Metadata::fill_missing(const Metadata& o) {
    fill(make, o.make);
    fill(model, o.model);
    fill(serial_number, o.serial_number);
    fill(software, o.software);
    fill(lens_make, o.lens_make);
    fill(lens, o.lens);
    fill(lens_serial, o.lens_serial);
    fill(lens_spec, o.lens_spec);
    fill(captured, o.captured);
    fill(shutter, o.shutter);
    fill(aperture, o.aperture);
    fill(iso, o.iso);
    fill(focal_mm, o.focal_mm);
    fill(focal_35mm, o.focal_35mm);
    fill(flash, o.flash);
    fill(exposure_bias, o.exposure_bias);
    fill(exposure_program, o.exposure_program);
    fill(metering_mode, o.metering_mode);
    fill(white_balance, o.white_balance);
    fill(orientation, o.orientation);
    fill(gps, o.gps);
    fill(width, o.width);
    fill(height, o.height);
    fill(creator, o.creator);
    fill(copyright, o.copyright);
    fill(copyright_status, o.copyright_status);
    fill(usage_terms, o.usage_terms);
    fill(copyright_url, o.copyright_url);
    fill(title, o.title);
    fill(caption, o.caption);
    fill(alt_text, o.alt_text);
    fill(extended_description, o.extended_description);
    fill(location, o.location);
    fill(city, o.city);
    fill(state, o.state);
    fill(country, o.country);
    fill(rating, o.rating);
    fill(label, o.label);
    fill(keywords, o.keywords);
    fill(hierarchical_keywords, o.hierarchical_keywords);
    fill(regions, o.regions);
}

// Only the fields listed here are replaced; camera and exposure values stay as they are. An empty
// keyword list in `o` leaves the old keywords in place, so this cannot be used to clear them.
void Metadata::overlay_user_fields(const Metadata& o) {
    overlay(rating, o.rating);
    overlay(label, o.label);
    overlay(title, o.title);
    overlay(caption, o.caption);
    overlay(creator, o.creator);
    overlay(copyright, o.copyright);
    overlay(copyright_status, o.copyright_status);
    overlay(usage_terms, o.usage_terms);
    overlay(copyright_url, o.copyright_url);
    overlay(gps, o.gps);
    overlay(keywords, o.keywords);
    overlay(hierarchical_keywords, o.hierarchical_keywords);
    overlay(regions, o.regions);
}

// Both times must agree to the second, or they may describe different moments. If this one is
// 10:15:30 with no offset and the other is 10:15:30.250 with offset 60, it gains the 250 ms and
// the offset. Zero milliseconds count as unknown.
void Metadata::refine_captured(const Metadata& o) {
    if (!captured || !o.captured) return;
    DateTime& a = *captured;
    const DateTime& b = *o.captured;
    const bool same_second = a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
                             a.minute == b.minute && a.second == b.second;
    if (!same_second) return;
    if (a.millis == 0) a.millis = b.millis;
    if (!a.offset_minutes) a.offset_minutes = b.offset_minutes;
}

// Takes a plain decimal or a fraction: "1/250" gives 0.004. A zero divisor or an unreadable half
// gives no value.
std::optional<double> parse_number(std::string_view text) {
    std::string_view s = detail::trim(text);
    std::optional<double> r;
    if (auto slash = s.find('/'); slash != std::string_view::npos) {
        auto n = detail::parse_decimal(detail::trim(s.substr(0, slash)));
        auto d = detail::parse_decimal(detail::trim(s.substr(slash + 1)));
        if (!n || !d || *d == 0.0) return std::nullopt;
        r = *n / *d;
    } else {
        r = detail::parse_decimal(s);
    }
    // A quotient of two finite numbers can still overflow to infinity, so the result is checked
    // too.
    if (!r || !std::isfinite(*r)) return std::nullopt;
    return r;
}

bool Gps::on_earth(double lat, double lon) {
    // The limits themselves are allowed. NaN fails, since comparing it with <= is false.
    return std::fabs(lat) <= kMaxLatitude && std::fabs(lon) <= kMaxLongitude;
}

// Avoids naming the maker twice: "ACME Corp" with "Acme 5" gives "Acme 5", while "ACME Corp" with
// "X5" puts the maker's common name in front, or the whole make if it has none.
std::string camera_name(std::string_view make, std::string_view model) {
    const std::string_view m = detail::trim(make), n = detail::trim(model);
    const std::string_view word = makers::first_word(m);
    const bool named = !word.empty() && n.size() >= word.size() &&
                       base::to_ascii_lower(n.substr(0, word.size())) == base::to_ascii_lower(word) &&
                       (n.size() == word.size() || n[word.size()] == ' ');
    if (named || m.empty()) return std::string(n);
    const std::string_view maker = makers::common_name(m).value_or(m);
    if (n.empty()) return std::string(maker);
    return std::string(maker) + " " + std::string(n);
}

namespace makers {

std::string_view first_word(std::string_view make) {
    const std::string_view m = detail::trim(make);
    // With no space, find returns npos and substr keeps the whole text. The result is a view into
    // the argument.
    return m.substr(0, m.find(' '));
}

// Only the first word is compared, ignoring ASCII case, so further words in the make do not
// matter.
std::optional<std::string_view> common_name(std::string_view make) {
    const std::string word = base::to_ascii_lower(first_word(make));
    for (const Maker& maker : kMakers)
        if (word == base::to_ascii_lower(maker.word)) return maker.name;
    return std::nullopt;
}

}  // namespace makers

}  // namespace vm::meta
