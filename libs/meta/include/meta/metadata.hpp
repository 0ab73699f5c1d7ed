// The photo metadata record that EXIF, IPTC-IIM and XMP readers fill, and its merge rules.
#pragma once

#include <array>
#include <cstdint>
#include <geom/orientation.hpp>
#include <geom/types.hpp>
#include <meta/datetime.hpp>
#include <meta/region.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::meta {

using geom::Orientation;
using geom::Rect;

struct Flash {
    std::uint16_t value = 0;  // EXIF Flash bit field
    bool fired = false;       // bit 0 of value
    friend bool operator==(const Flash&, const Flash&) = default;
};

struct Gps {
    double lat = 0.0;           // decimal degrees, north positive
    double lon = 0.0;           // decimal degrees, east positive
    std::optional<double> alt;  // metres above sea level
    friend bool operator==(const Gps&, const Gps&) = default;

    // A latitude of at most 90 degrees and a longitude of at most 180 either way: a place on Earth. Every
    // reader of positions (EXIF, XMP, track logs) keeps only these.
    static bool on_earth(double lat, double lon);
};

struct Metadata {
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> serial_number;
    std::optional<std::string> software;
    std::optional<std::string> lens_make;
    std::optional<std::string> lens;
    std::optional<std::string> lens_serial;
    std::optional<std::array<double, 4>> lens_spec;
    std::optional<DateTime> captured;
    std::optional<double> shutter;
    std::optional<double> aperture;
    std::optional<std::uint32_t> iso;
    std::optional<double> focal_mm;
    std::optional<double> focal_35mm;
    std::optional<Flash> flash;
    std::optional<double> exposure_bias;
    std::optional<std::uint16_t> exposure_program;
    std::optional<std::uint16_t> metering_mode;
    std::optional<std::uint16_t> white_balance;
    std::optional<Orientation> orientation;
    std::optional<Gps> gps;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> creator;
    std::optional<std::string> copyright;
    std::optional<bool> copyright_status;
    std::optional<std::string> usage_terms;
    std::optional<std::string> copyright_url;
    std::optional<std::string> title;
    std::optional<std::string> caption;
    std::optional<std::string> alt_text;
    std::optional<std::string> extended_description;
    std::optional<std::string> location;
    std::optional<std::string> city;
    std::optional<std::string> state;
    std::optional<std::string> country;
    std::optional<std::int8_t> rating;  // 0..5, -1 rejected
    std::optional<std::string> label;
    std::vector<std::string> keywords;
    std::vector<std::string> hierarchical_keywords;  // levels separated by '|'
    std::vector<Region> regions;

    // Defined in the library: the record is large, and every includer would compile its own copies.
    Metadata();
    Metadata(const Metadata&);
    Metadata(Metadata&&) noexcept;
    Metadata& operator=(const Metadata&);
    Metadata& operator=(Metadata&&) noexcept;
    ~Metadata();

    // Every absent field (empty list) takes a copy of the other record's field.
    void fill_missing(const Metadata& other);
    // The user-edited fields present in the other record (non-empty lists) replace this record's.
    void overlay_user_fields(const Metadata& other);
    // A capture time given to the second (EXIF's form) takes the fraction and the zone that the other
    // record's capture time of the same wall-clock second carries.
    void refine_captured(const Metadata& other);

    friend bool operator==(const Metadata&, const Metadata&);
};

// A decimal number or a fraction "a/b"; nothing for text that is not a finite number.
std::optional<double> parse_number(std::string_view text);

// The camera's name from its make and model, trimmed, as its maker names it: the model alone when it
// starts with the make's first word (ASCII case ignored: "NIKON CORPORATION" and "NIKON D5300" give
// "NIKON D5300"), else the maker's common name (meta/makers.hpp; the make itself for a maker not listed),
// a blank and the model ("FUJIFILM" and "X-T4" give "Fujifilm X-T4").
std::string camera_name(std::string_view make, std::string_view model);

}  // namespace vm::meta
