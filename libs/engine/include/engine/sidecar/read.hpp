#pragma once
// Reading XMP sidecars: the packet of a photo (its sidecar, or a raw file's embedded XMP), what the
// packet says (`SidecarData`) and how that changes a photo record.

#include <catalog/model.hpp>
#include <engine/store/prefs.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vm::engine::sidecar {

// What a sidecar says; every value is absent when the packet does not carry it.
struct SidecarData {
    std::optional<std::string> label_text;  // xmp:Label, trimmed
    std::optional<std::string> title;
    std::optional<std::string> caption;
    std::optional<std::string> copyright;
    std::optional<std::string> usage_terms;
    std::optional<std::string> copyright_url;
    std::optional<std::string> creator;
    std::optional<std::string> location;  // vm:location, else Iptc4xmpCore:Location
    std::optional<std::string> city;
    std::optional<std::string> state;
    std::optional<std::string> country;
    std::optional<std::string> alt_text;
    std::optional<std::string> extended_description;
    std::optional<std::vector<std::string>> keywords;
    std::optional<std::vector<catalog::Region>> regions;
    std::optional<std::string> captured;
    // exif:GPSLatitude and exif:GPSLongitude, in decimal degrees (north and east positive).
    std::optional<std::pair<double, double>> gps;
    // Full develop settings from vm:settings; else the partial settings the camera-raw translation
    // makes of crs: properties (masks fitted to the aspect 1.5); at most one of the two is present.
    std::optional<develop::DevelopSettings> develop;
    std::optional<json::Value> develop_patch;
    std::optional<std::uint8_t> rating;
    std::optional<bool> marked;
    std::optional<catalog::Flag> flag;
    // Absent: the label stays; present: the label it names, or none.
    std::optional<std::optional<catalog::ColorLabel>> label;
};

// A sidecar that is there but cannot be read, and why: "not a regular file" (a folder, a FIFO, a device),
// "larger than {} bytes", "not UTF-8 text" or the system's message.
struct UnreadableSidecar {
    std::string path;
    std::string why;
    std::string text() const { return path + ": " + why; }
};

// The sidecar text and the path read, or the embedded packet and the photo path (only with
// `embedded_fallback`, when there is no sidecar; `parse_embedded` reads it); nothing when there is neither;
// the sidecar that is there but cannot be read as the error. With `stem_taken` the stem's sidecar belongs
// to another photo and only the full names are looked for.
base::expected<std::optional<std::pair<std::string, std::string>>, UnreadableSidecar> read_packet(
    const std::string& photo_path, bool embedded_fallback, SidecarNaming naming, bool stem_taken = false);

// What the packet says, or the XMP reader's error text.
base::expected<SidecarData, std::string> parse_sidecar(std::string_view packet, bool raw);
// What a photo file's own packet says: as a sidecar's, except that a picture's packet (not a raw
// file's) gives no develop settings, which may describe edits its pixels already carry.
base::expected<SidecarData, std::string> parse_embedded(std::string_view packet, bool raw);

// Applies the data to a photo record (the caller passes a copy); true when its develop settings changed.
// A partial patch has its radial masks refitted to the photo's aspect (when its size is known) and is
// applied over the photo's settings at full strength.
bool merge_into(catalog::Photo& photo, const SidecarData& data, std::string_view stamp);

}  // namespace vm::engine::sidecar
