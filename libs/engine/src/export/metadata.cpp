/*
 * Builds the metadata to embed in an export from the catalog's record of the photo. The policy
 * adds groups in steps: rights first, then description, then camera data, and None gives no
 * metadata at all. Blank texts and unset values are left out rather than written empty.
 */
#include <base/utf8.hpp>
#include <charconv>
#include <cmath>
#include <engine/export/metadata.hpp>
#include <engine/sidecar/write.hpp>
#include <meta/keywords.hpp>

namespace vm::engine::exports {

using formats::exports::ExportOptions;
using formats::exports::MetadataPolicy;

namespace {

// Blank means nothing but what base::trim removes; other text is returned untrimmed, with its
// outer spaces kept.
std::optional<std::string> text_of(const std::string& s) {
    if (base::trim(s).empty()) return std::nullopt;
    return s;
}

std::optional<double> decimal(std::string_view text) {
    text = base::trim(text);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: "2.5" parses, while "2.5x" stops before the end and gives
    // nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

void rights(const catalog::Meta& m, meta::Metadata& md) {
    md.software = std::string(sidecar::kCreatorTool);
    md.creator = text_of(m.creator);
    md.copyright = text_of(m.copyright);
    md.usage_terms = text_of(m.usage_terms);
    md.copyright_url = text_of(m.copyright_url);
    // Any other status leaves the field unset, so an unknown status is not written as public
    // domain.
    if (m.copyright_status == catalog::CopyrightStatus::Copyrighted) md.copyright_status = true;
    if (m.copyright_status == catalog::CopyrightStatus::PublicDomain) md.copyright_status = false;
}

void description(const catalog::Photo& photo, bool remove_location, meta::Metadata& md) {
    const catalog::Meta& m = photo.meta;
    md.title = text_of(m.title);
    md.caption = text_of(m.caption);
    md.alt_text = text_of(m.alt_text);
    md.extended_description = text_of(m.extended_description);
    meta::put_keywords(md, m.keywords);
    // A capture time that doesn't parse is dropped without failing the export.
    if (photo.captured)
        if (auto when = meta::DateTime::parse_iso(*photo.captured)) md.captured = *when;
    // Zero counts as no rating and is not written.
    if (photo.rating != 0) md.rating = static_cast<std::int8_t>(photo.rating);
    md.orientation = geom::Orientation::Normal;
    // Everything that tells the place must be set below this return, or it would stay in exports
    // that ask for the location to be removed.
    if (remove_location) return;
    md.location = text_of(m.location);
    md.city = text_of(m.city);
    md.state = text_of(m.state);
    md.country = text_of(m.country);
    if (m.gps) md.gps = meta::Gps{m.gps->first, m.gps->second, std::nullopt};
}

void camera(const catalog::Meta& m, meta::Metadata& md) {
    // The file's make and model as it wrote them; a record that has only the joined text gives it as
    // the model.
    if (text_of(m.make) || text_of(m.model)) {
        md.make = text_of(m.make);
        md.model = text_of(m.model);
    } else {
        md.model = text_of(m.camera);
    }
    md.lens = text_of(m.lens);
    if (m.focal_mm) md.focal_mm = *m.focal_mm;
    if (m.aperture) md.aperture = *m.aperture;
    md.iso = m.iso;
    md.shutter = shutter_seconds(m.shutter);
}

}  // namespace

// Accepts a fraction or a plain number, with trailing seconds marks: "1/250 s" loses the "s" and
// then the space, and gives 1 / 250 = 0.004, while 2" gives 2.
std::optional<double> shutter_seconds(std::string_view text) {
    text = base::trim(text);
    while (!text.empty() && (text.back() == 's' || text.back() == '"')) text.remove_suffix(1);
    text = base::trim(text);
    std::optional<double> value;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        const auto num = decimal(text.substr(0, slash));
        const auto den = decimal(text.substr(slash + 1));
        if (num && den) value = *num / *den;
    } else {
        value = decimal(text);
    }
    // A zero denominator ends here, since 1/0 gives infinity and 0/0 gives NaN; zero and negative
    // times are refused as well.
    if (!value || !std::isfinite(*value) || *value <= 0.0) return std::nullopt;
    return value;
}

std::optional<meta::Metadata> export_metadata(const catalog::Photo& photo, const ExportOptions& options) {
    if (options.metadata == MetadataPolicy::None) return std::nullopt;
    meta::Metadata md;
    rights(photo.meta, md);
    if (options.metadata == MetadataPolicy::Copyright) return md;
    description(photo, options.remove_location, md);
    if (options.metadata == MetadataPolicy::All) camera(photo.meta, md);
    return md;
}

}  // namespace vm::engine::exports
