// Tag rows: tag names, value labels and number texts for the entries of a file's EXIF data.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <meta/containers.hpp>
#include <meta/tag_rows.hpp>
#include <tiff/tiff.hpp>
#include <type_traits>

#include "text.hpp"

namespace vm::meta {

namespace {

// One row of the name table, pairing a tag number with the name shown for it.
struct TagName {
    std::uint16_t tag;
    std::string_view name;
};

// Searched in this order; the GPS rows come last and are the only names beginning with "GPS".
constexpr std::array<TagName, 108> kTagNames{{
    {254, "Subfile Type"},
    {256, "Image Width"},
    {257, "Image Height"},
    {258, "Bits Per Sample"},
    {259, "Compression"},
    {262, "Photometric Interpretation"},
    {270, "Image Description"},
    {271, "Make"},
    {272, "Model"},
    {274, "Orientation"},
    {277, "Samples Per Pixel"},
    {278, "Rows Per Strip"},
    {532, "Reference Black/White"},
    {37398, "TIFF/EP Standard ID"},
    {33421, "CFA Repeat Pattern Dim"},
    {33422, "CFA Pattern"},
    {41730, "CFA Pattern"},
    {37399, "Sensing Method"},
    {50341, "Print Image Matching"},
    {42240, "Gamma"},
    {282, "X Resolution"},
    {283, "Y Resolution"},
    {284, "Planar Configuration"},
    {296, "Resolution Unit"},
    {305, "Software"},
    {306, "Date/Time Modified"},
    {315, "Artist"},
    {318, "White Point"},
    {319, "Primary Chromaticities"},
    {531, "YCbCr Positioning"},
    {33432, "Copyright"},
    {50706, "DNG Version"},
    {50708, "Unique Camera Model"},
    {50735, "Camera Serial Number"},
    {33434, "Exposure Time"},
    {33437, "F-Number"},
    {34850, "Exposure Program"},
    {34852, "Spectral Sensitivity"},
    {34855, "ISO Speed"},
    {34864, "Sensitivity Type"},
    {34866, "Recommended Exposure Index"},
    {36864, "Exif Version"},
    {36867, "Date/Time Original"},
    {36868, "Date/Time Digitized"},
    {36880, "Offset Time"},
    {36881, "Offset Time Original"},
    {36882, "Offset Time Digitized"},
    {37121, "Components Configuration"},
    {37122, "Compressed Bits Per Pixel"},
    {37377, "Shutter Speed Value"},
    {37378, "Aperture Value"},
    {37379, "Brightness Value"},
    {37380, "Exposure Compensation"},
    {37381, "Max Aperture Value"},
    {37382, "Subject Distance"},
    {37383, "Metering Mode"},
    {37384, "Light Source"},
    {37385, "Flash"},
    {37386, "Focal Length"},
    {37396, "Subject Area"},
    {37500, "Maker Note"},
    {37510, "User Comment"},
    {37520, "Sub-second Time"},
    {37521, "Sub-second Time Original"},
    {37522, "Sub-second Time Digitized"},
    {40960, "FlashPix Version"},
    {40961, "Color Space"},
    {40962, "Pixel X Dimension"},
    {40963, "Pixel Y Dimension"},
    {41486, "Focal Plane X Resolution"},
    {41487, "Focal Plane Y Resolution"},
    {41488, "Focal Plane Resolution Unit"},
    {41493, "Exposure Index"},
    {41495, "Sensing Method"},
    {41728, "File Source"},
    {41729, "Scene Type"},
    {41985, "Custom Rendered"},
    {41986, "Exposure Mode"},
    {41987, "White Balance"},
    {41988, "Digital Zoom Ratio"},
    {41989, "Focal Length in 35mm Film"},
    {41990, "Scene Capture Type"},
    {41991, "Gain Control"},
    {41992, "Contrast"},
    {41993, "Saturation"},
    {41994, "Sharpness"},
    {41996, "Subject Distance Range"},
    {42016, "Image Unique ID"},
    {42032, "Camera Owner Name"},
    {42033, "Body Serial Number"},
    {42034, "Lens Info"},
    {42035, "Lens Make"},
    {42036, "Lens Model"},
    {42037, "Lens Serial Number"},
    {0, "GPS Version"},
    {1, "GPS Latitude Ref"},
    {2, "GPS Latitude"},
    {3, "GPS Longitude Ref"},
    {4, "GPS Longitude"},
    {5, "GPS Altitude Ref"},
    {6, "GPS Altitude"},
    {7, "GPS Time Stamp"},
    {12, "GPS Speed Ref"},
    {13, "GPS Speed"},
    {16, "GPS Img Direction Ref"},
    {17, "GPS Img Direction"},
    {18, "GPS Map Datum"},
    {29, "GPS Date Stamp"},
}};

// Text for one value of one tag. The value is 32 bits wide so that Short and Long entries can
// share the table.
struct ValueLabel {
    std::uint16_t tag;
    std::uint32_t value;
    std::string_view label;
};

// Values without a row are shown as plain numbers: orientation 6 reads "Rotated 90° CW", but 5
// reads "5".
constexpr ValueLabel kValueLabels[] = {
    {259, 1, "Uncompressed"},
    {259, 6, "JPEG (old-style)"},
    {259, 7, "JPEG"},
    {259, 8, "Deflate"},
    {259, 32773, "PackBits"},
    {259, 34892, "Lossy JPEG"},
    {262, 0, "WhiteIsZero"},
    {262, 1, "BlackIsZero"},
    {262, 2, "RGB"},
    {262, 6, "YCbCr"},
    {262, 32803, "Color Filter Array"},
    {262, 34892, "Linear Raw"},
    {274, 1, "Horizontal (normal)"},
    {274, 2, "Mirrored horizontally"},
    {274, 3, "Rotated 180°"},
    {274, 4, "Mirrored vertically"},
    {274, 6, "Rotated 90° CW"},
    {274, 8, "Rotated 90° CCW"},
    {284, 1, "Chunky"},
    {284, 2, "Planar"},
    {296, 2, "inches"},
    {296, 3, "centimetres"},
    {34850, 1, "Manual"},
    {34850, 2, "Program"},
    {34850, 3, "Aperture priority"},
    {34850, 4, "Shutter priority"},
    {37383, 2, "Center-weighted average"},
    {37383, 3, "Spot"},
    {37383, 5, "Pattern"},
    {37384, 0, "Unknown"},
    {37384, 1, "Daylight"},
    {37384, 2, "Fluorescent"},
    {37384, 3, "Tungsten"},
    {37384, 4, "Flash"},
    {37385, 0, "No flash"},
    {37385, 1, "Fired"},
    {37385, 5, "Fired, return not detected"},
    {37385, 7, "Fired, return detected"},
    {37385, 9, "On, fired"},
    {37385, 16, "Off, did not fire"},
    {37385, 24, "Auto, did not fire"},
    {37385, 25, "Auto, fired"},
    {37385, 32, "No flash function"},
    {40961, 1, "sRGB"},
    {40961, 65535, "Uncalibrated"},
    {41986, 0, "Auto"},
    {41986, 1, "Manual"},
    {41986, 2, "Auto bracket"},
    {41987, 0, "Auto"},
    {41987, 1, "Manual"},
    {41990, 0, "Standard"},
    {41990, 1, "Landscape"},
    {41990, 2, "Portrait"},
    {41990, 3, "Night"},
};

// Tags that hold offsets, pointers or whole embedded blocks; listed only in the GPS group, where
// these numbers mean other things.
constexpr std::uint16_t kStructuralTags[] = {273, 279,   324,   325,   330,   513,  514,
                                             700, 33723, 34665, 34675, 34853, 40965};

// These three tags get a unit or a prefix in value_text when they hold a single rational.
constexpr std::uint16_t kExposureTime = 33434;
constexpr std::uint16_t kFNumber = 33437;
constexpr std::uint16_t kFocalLength = 37386;
// Longer lists show this many values, followed by the total count.
constexpr std::size_t kListShown = 16;
// Longer byte blocks are reduced to their size, even when they are readable text.
constexpr std::size_t kBytesShown = 64;
// Bytes that are not readable text are listed as numbers up to this count, and reduced to their
// size beyond it.
constexpr std::size_t kBytesAsList = 8;
constexpr std::string_view kGps = "GPS";
// The length is given because the literal contains NULs; without it the view would end after
// "Exif".
constexpr std::string_view kExifBlockHeader{"Exif\0\0", 6};

bool is_gps_name(std::string_view name) {
    return name.starts_with("GPS");
}

// The same number can mean different things in different groups, so the group decides which rows
// may match. Tag 1 is "GPS Latitude Ref" in the GPS group, but in the Interop group it falls
// through to "Tag 0x0001".
std::string tag_name(std::string_view group, std::uint16_t tag) {
    bool gps = group == kGps;
    for (const auto& row : kTagNames) {
        if (row.tag != tag) continue;
        // In the GPS group, numbers below 32 accept only GPS names, while higher ones may still
        // use the general names. Every other group rejects the GPS names.
        if (gps ? (tag < 32 && !is_gps_name(row.name)) : is_gps_name(row.name)) continue;
        return std::string(row.name);
    }
    return fmt::format("Tag 0x{:04X}", tag);
}

// Shortest text that reads back as the same value, positional, no ".0" on whole values.
template <class F>
std::string float_text(F v) {
    // These are handled first so that their spelling is fixed here and not left to to_chars.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Positional text gets long at the extremes: 1e300 takes 301 characters, and the smallest
    // doubles need more than 320. The buffer has room for any double, so the conversion cannot run
    // out of space.
    std::array<char, 512> buf;
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    return std::string(buf.data(), r.ptr);
}

// Integers are widened to 64 bits with their signedness kept, so an int8_t of -1 prints as "-1"
// and the largest uint64_t is not changed.
template <class T>
std::string element_text(T v) {
    if constexpr (std::is_floating_point_v<T>)
        return float_text(v);
    else
        return fmt::format(
            "{}", static_cast<std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>(v));
}

std::string_view trim(std::string_view s) {
    return detail::trim(s);
}

// Chooses between text, a list of numbers and a bare size. The bytes 30 32 33 32 (hex) read
// "0232", the bytes 1, 2, 3, 0 read "1, 2, 3, 0", and 20 unreadable bytes read "(20 bytes)".
std::string bytes_text(const std::vector<std::uint8_t>& b) {
    if (b.size() > kBytesShown) return fmt::format("({} bytes)", b.size());
    // NUL is let through here so that text padded with NULs still counts as text; the padding is
    // removed below.
    bool printable =
        std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0 || (c >= 32 && c <= 126); });
    if (printable) {
        std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
        while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
        return std::string(trim(s));
    }
    // Only unreadable bytes get this far, so the lower limit does not affect text.
    if (b.size() > kBytesAsList) return fmt::format("({} bytes)", b.size());
    return tags::list(std::span<const std::uint8_t>(b));
}

// For entries with a single value; longer arrays go to tags::list. The labels are skipped for the
// GPS group because their tag numbers belong to the other groups.
std::string integer_text(std::string_view group, std::uint16_t tag, std::uint32_t v) {
    if (group != kGps) {
        for (const auto& l : kValueLabels)
            if (l.tag == tag && l.value == v) return std::string(l.label);
    }
    return fmt::format("{}", v);
}

// The caller must rule out a zero denominator. Times under a second become one over a whole
// number: 10/2500 gives q = 0.004 and "1/250 s", and 3/10 gives "1/3 s" after rounding 3.33.
// Longer times stay decimal, so 10/4 gives "2.5 s".
std::string exposure_time_text(const tiff::Rational& r) {
    // Converting to double first keeps the division from being cut to a whole number.
    double n = r.num, d = r.den;
    double q = n / d;
    // A zero time has to leave here, as 1.0 / q below would be infinite.
    if (r.num == 0 || q >= 1) return tags::rational(n, d) + " s";
    return fmt::format("1/{} s", float_text(std::round(1.0 / q)));
}

// Serves both signed and unsigned rationals. Unlike tags::list it shows all the values: 48/1,
// 51/1, 2999/100 gives "48, 51, 29.99".
template <class R>
std::string rationals_text(const std::vector<R>& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += tags::rational(static_cast<double>(v[i].num), static_cast<double>(v[i].den));
    }
    return out;
}

template <class T>
std::string list_of(const tiff::Value& v) {
    const auto* e = v.elements<T>();
    // A null pointer from elements gives empty text.
    return e ? tags::list(std::span<const T>(*e)) : std::string();
}

// The stored type picks the formatter. The cases that dereference elements directly rely on type()
// naming the element type the value really holds, so a case and its template argument must be
// changed together.
std::string value_text(std::string_view group, const tiff::Entry& entry) {
    using tiff::Type;
    const tiff::Value& v = entry.value;
    bool gps = group == kGps;
    switch (v.type()) {
        case Type::Ascii:
            // The temporary string lives until the end of this statement, so the view returned by
            // trim is still valid when it is copied.
            return std::string(trim(v.text() ? *v.text() : std::string()));
        case Type::Byte:
        case Type::Undefined:
            return bytes_text(*v.elements<std::uint8_t>());
        case Type::Short: {
            const auto& e = *v.elements<std::uint16_t>();
            // Only a single value can stand for a labelled choice, so arrays such as bits per
            // sample skip the label lookup.
            if (e.size() == 1) return integer_text(group, entry.tag, e[0]);
            return tags::list(std::span<const std::uint16_t>(e));
        }
        case Type::Long: {
            const auto& e = *v.elements<std::uint32_t>();
            if (e.size() == 1) return integer_text(group, entry.tag, e[0]);
            return tags::list(std::span<const std::uint32_t>(e));
        }
        case Type::Rational: {
            const auto& e = *v.elements<tiff::Rational>();
            // A lone rational outside the GPS group may carry a unit: 28/10 as the F-number gives
            // "f/2.8", and 50/1 as the focal length gives "50 mm". The rest falls through to the
            // plain form.
            if (e.size() == 1 && !gps) {
                const tiff::Rational& r = e[0];
                // With a zero denominator the entry falls through to rationals_text, which shows a
                // dash.
                if (entry.tag == kExposureTime && r.den != 0) return exposure_time_text(r);
                if (entry.tag == kFNumber) return "f/" + tags::rational(r.num, r.den);
                if (entry.tag == kFocalLength) return tags::rational(r.num, r.den) + " mm";
            }
            return rationals_text(e);
        }
        case Type::SRational:
            return rationals_text(*v.elements<tiff::SRational>());
        case Type::SByte:
            return list_of<std::int8_t>(v);
        case Type::SShort:
            return list_of<std::int16_t>(v);
        case Type::SLong:
            return list_of<std::int32_t>(v);
        case Type::Float:
            return list_of<float>(v);
        case Type::Double:
            return list_of<double>(v);
        case Type::Long8:
            return list_of<std::uint64_t>(v);
        case Type::SLong8:
            return list_of<std::int64_t>(v);
        case Type::Ifd:
            // The value of such an entry is a file position, so the text says so instead of
            // showing a bare number.
            return fmt::format("(IFD at {})", list_of<std::uint32_t>(v));
        case Type::Ifd8:
            return fmt::format("(IFD at {})", list_of<std::uint64_t>(v));
    }
    // Reached only when the type is none of those listed above.
    return {};
}

}  // namespace

namespace tags {

// Whole quotients print without decimals, others with at most four: 6/2 gives "3", 5/2 gives "2.5"
// and 1/3 gives "0.3333". A zero denominator gives a dash instead of a division.
std::string rational(double n, double d) {
    if (d == 0) return "—";
    double q = n / d;
    double r = std::round(q);
    // The small tolerance absorbs rounding error from the division, so a value a hair away from a
    // whole number still prints as one.
    if (std::fabs(q - r) < 1e-9) return float_text(r);
    std::string s = fmt::format("{:.4f}", q);
    while (!s.empty() && s.back() == '0') s.pop_back();
    // A quotient such as 10.00001 formats as "10.0000" and is cut to "10." by the loop. The point
    // stops the loop there, which keeps the zero of the 10, and is then removed itself.
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

template <class T>
std::string list(std::span<const T> values) {
    std::string out;
    // For 20 values this is 16, and the text ends in " … (20 values)".
    std::size_t shown = std::min(values.size(), kListShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        out += element_text(values[i]);
    }
    if (values.size() > kListShown) out += fmt::format(" … ({} values)", values.size());
    return out;
}

// The template's body is in this source file, so code elsewhere can link only to the element types
// instantiated here. A new element type needs its own line.
template std::string list(std::span<const std::uint8_t>);
template std::string list(std::span<const std::int8_t>);
template std::string list(std::span<const std::uint16_t>);
template std::string list(std::span<const std::int16_t>);
template std::string list(std::span<const std::uint32_t>);
template std::string list(std::span<const std::int32_t>);
template std::string list(std::span<const std::uint64_t>);
template std::string list(std::span<const std::int64_t>);
template std::string list(std::span<const float>);
template std::string list(std::span<const double>);

}  // namespace tags

// Appends to `out` without clearing it, so successive calls build one table in call order.
void rows_of(std::string_view group, const std::vector<tiff::Entry>& entries, std::vector<TagRow>& out) {
    bool gps = group == kGps;
    for (const tiff::Entry& e : entries) {
        // The GPS group skips this filter, so its entries are all listed.
        if (!gps && std::find(std::begin(kStructuralTags), std::end(kStructuralTags), e.tag) !=
                        std::end(kStructuralTags))
            continue;
        out.push_back(TagRow{std::string(group), e.tag, tag_name(group, e.tag), value_text(group, e)});
    }
}

// Lists the first IFD and the directories hanging from it, in the order TIFF, EXIF, Interop, GPS.
// Any later IFDs in the file are not listed.
std::vector<TagRow> tag_rows(const tiff::Tiff& tiff) {
    std::vector<TagRow> rows;
    // Calling front() on an empty vector is undefined, so this check must come first.
    if (tiff.ifds.empty()) return rows;
    const tiff::Ifd& first = tiff.ifds.front();
    rows_of("TIFF", first.entries, rows);
    if (first.exif) {
        rows_of("EXIF", first.exif->entries, rows);
        if (first.exif->interop) rows_of("Interop", first.exif->interop->entries, rows);
    }
    if (first.gps) rows_of("GPS", first.gps->entries, rows);
    return rows;
}

// Tries the file as a TIFF first, then looks for an EXIF block embedded in it. A file that passes
// sniff but fails to parse still gets the second try. When neither way works the result is empty,
// not an error.
std::vector<TagRow> file_tag_rows(std::span<const std::uint8_t> file) {
    if (tiff::Tiff::sniff(file)) {
        if (auto t = tiff::Tiff::parse(file)) return tag_rows(*t);
    }
    Embedded blocks = embedded(file);
    if (!blocks.exif) return {};
    // This view points into `blocks`, which has to stay alive until parsing and row building are
    // done.
    std::span<const std::uint8_t> block(*blocks.exif);
    // Offsets in a TIFF structure count from its own first byte, so the six-byte prefix must be
    // gone before parsing.
    if (detail::as_view(block).starts_with(kExifBlockHeader)) block = block.subspan(kExifBlockHeader.size());
    auto t = tiff::Tiff::parse(block);
    if (!t) return {};
    return tag_rows(*t);
}

}  // namespace vm::meta
