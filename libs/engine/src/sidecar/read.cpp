/*
 * Carries XMP from disk into a photo in three steps: read_packet finds the text and says where it
 * came from, a parser turns it into SidecarData, and merge_into applies that to the photo. A field
 * the packet lacks stays unset in between, and merging leaves the photo's value alone. The path
 * returned with the packet matters: when it is the photo's own path, the session parses it as
 * embedded, which treats develop settings differently.
 */
#include <algorithm>
#include <base/read_capped.hpp>
#include <base/utf8.hpp>
#include <cmath>
#include <develop/json.hpp>
#include <develop/presets.hpp>
#include <engine/sidecar/naming.hpp>
#include <engine/sidecar/read.hpp>
#include <formats/crs_masks.hpp>
#include <formats/crs_report.hpp>
#include <meta/containers.hpp>
#include <meta/keywords.hpp>
#include <meta/xmp.hpp>
#include <span>

#include "file_text.hpp"

namespace vm::engine::sidecar {

namespace {

constexpr double kMaxRating = 5.0;

// The first value of a property, as written; nothing when the packet does not have it.
std::optional<std::string> first(const meta::XmpProps& props, const std::string& name) {
    auto it = props.find(name);
    if (it == props.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

}  // namespace

base::expected<std::optional<std::pair<std::string, std::string>>, UnreadableSidecar> read_packet(
    const std::string& photo_path, bool embedded_fallback, SidecarNaming naming, bool stem_taken) {
    using Packet = std::optional<std::pair<std::string, std::string>>;
    auto path = find_sidecar(photo_path, naming, stem_taken);
    // A sidecar name held by something other than a regular file is still taken, so that reading
    // it fails with an error instead of quietly falling back to the embedded packet.
    if (!path) path = unreadable_sidecar(photo_path, naming, stem_taken);
    if (path) {
        auto text = base::read_capped(*path, kMaxSidecarBytes);
        if (!text) return base::unexpected(UnreadableSidecar{*path, text.error().text()});
        if (!base::is_utf8(*text)) return base::unexpected(UnreadableSidecar{*path, "not UTF-8 text"});
        return Packet(std::pair{std::move(*text), std::move(*path)});
    }
    if (!embedded_fallback) return Packet();
    auto bytes = read_whole(photo_path, kMaxPhotoBytes);
    // An unreadable photo looks the same as one without XMP here; read_sidecar_op opens the
    // original afterwards to tell them apart.
    if (!bytes) return Packet();
    auto blocks = meta::embedded(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!blocks.xmp) return Packet();
    return Packet(std::pair{std::move(*blocks.xmp), photo_path});
}

base::expected<SidecarData, std::string> parse_sidecar(std::string_view packet, bool raw) {
    auto parsed = meta::parse_xmp(packet);
    if (!parsed) return base::unexpected(parsed.error().message());
    const meta::Metadata& m = parsed->metadata;
    const meta::XmpProps& props = parsed->props;
    SidecarData d;
    if (auto label = first(props, "xmp:Label")) {
        std::string text(base::trim(*label));
        d.label = catalog::parse_color_label(text);
        // The text is kept beside the parsed colour because read_sidecar_op looks it up among the
        // catalog's label names. It is moved last, as the parse above needs it.
        d.label_text = std::move(text);
    }
    d.title = m.title;
    d.caption = m.caption;
    d.copyright = m.copyright;
    d.usage_terms = m.usage_terms;
    d.copyright_url = m.copyright_url;
    d.creator = m.creator;
    // The program's own property wins over the standard location field.
    d.location = first(props, "vm:location");
    if (!d.location) d.location = m.location;
    d.city = m.city;
    d.state = m.state;
    d.country = m.country;
    d.alt_text = m.alt_text;
    d.extended_description = m.extended_description;
    if (auto keywords = meta::keyword_paths(m); !keywords.empty()) d.keywords = std::move(keywords);
    // Presence decides, not content: a region property that yields no regions still sets an empty
    // list, which clears the photo's regions on merging, whereas empty keywords are left unset.
    if (props.contains("mwg-rs:Regions") || parsed->values.contains("mwg-rs:Regions")) d.regions = m.regions;
    if (m.captured) d.captured = m.captured->to_iso();
    if (m.gps) d.gps = std::pair{m.gps->lat, m.gps->lon};
    if (parsed->settings)
        if (auto s = develop::from_text(*parsed->settings)) d.develop = std::move(*s);
    // The crs adjustments are a fallback, used when the program's own settings are absent or do
    // not parse. They give a patch, not full settings, computed for an assumed aspect because the
    // photo's size is not known here.
    if (!d.develop && formats::crs::has_adjustments(props))
        d.develop_patch =
            formats::crs::to_partial_report(
                props, &parsed->values, raw ? formats::crs::PhotoKind::Raw : formats::crs::PhotoKind::NotRaw,
                formats::crs::kAssumedAspect)
                .patch;
    if (auto rating = first(props, "xmp:Rating"))
        if (auto v = meta::parse_number(base::trim(*rating))) {
            // A rating of -1 becomes a reject with 0 stars, 3.7 becomes 3, and 7 is held at 5.
            if (*v < 0) {
                d.flag = catalog::Flag::Reject;
                d.rating = 0;
            } else {
                d.rating = static_cast<std::uint8_t>(std::min(std::floor(*v), kMaxRating));
            }
        }
    // Read after the rating, so a valid flag replaces the reject that a negative rating set; the 0
    // stars remain.
    if (auto flag = first(props, "vm:flag"))
        if (auto f = catalog::parse_flag(*flag)) d.flag = *f;
    d.marked = m.copyright_status;
    return d;
}

// Develop settings in a non-raw file's own packet are dropped, so merging leaves that photo's
// develop as it was. The same packet in a sidecar keeps them.
base::expected<SidecarData, std::string> parse_embedded(std::string_view packet, bool raw) {
    auto d = parse_sidecar(packet, raw);
    if (d && !raw) {
        d->develop.reset();
        d->develop_patch.reset();
    }
    return d;
}

// Returns whether the develop settings changed; changes to the rating, flag, label or metadata are
// not reflected in the result. The capture time only fills a gap, while the other values present
// replace the photo's.
bool merge_into(catalog::Photo& photo, const SidecarData& d, std::string_view stamp) {
    if (!photo.captured && d.captured) photo.captured = d.captured;
    if (d.rating) photo.rating = *d.rating;
    if (d.flag) photo.flag = *d.flag;
    if (d.label) photo.label = *d.label;
    catalog::Meta& m = photo.meta;
    auto put = [](catalog::SparseText& field, const std::optional<std::string>& value) {
        if (value) field = *value;
    };
    put(m.title, d.title);
    put(m.caption, d.caption);
    put(m.copyright, d.copyright);
    put(m.usage_terms, d.usage_terms);
    put(m.copyright_url, d.copyright_url);
    put(m.creator, d.creator);
    put(m.location, d.location);
    put(m.city, d.city);
    put(m.state, d.state);
    put(m.country, d.country);
    put(m.alt_text, d.alt_text);
    put(m.extended_description, d.extended_description);
    if (d.marked)
        m.copyright_status =
            *d.marked ? catalog::CopyrightStatus::Copyrighted : catalog::CopyrightStatus::PublicDomain;
    if (d.keywords) m.keywords = *d.keywords;
    if (d.gps) m.gps = *d.gps;
    if (d.regions) m.regions = *d.regions;
    develop::DevelopSettings candidate;
    if (d.develop) {
        candidate = *d.develop;
    } else if (d.develop_patch) {
        // Copied because the refit edits the patch in place and the sidecar data is const.
        json::Value patch = *d.develop_patch;
        // Radial masks were computed for the assumed aspect and are refitted to the real one, 1.5
        // for 6000 by 4000. Without both dimensions there is no ratio, so they stay as they are.
        if (photo.width > 0 && photo.height > 0)
            formats::crs_masks::refit_radials(
                patch, formats::crs::kAssumedAspect,
                static_cast<double>(photo.width) / static_cast<double>(photo.height));
        // The patch is laid over the photo's current settings, or over defaults when it has none.
        candidate = develop::presets::apply_partial(
            photo.develop ? *photo.develop : develop::DevelopSettings{}, patch, 1.0);
    } else {
        return false;
    }
    // Equal settings keep the old edit stamp, so reading the same sidecar twice does not mark the
    // photo as edited again. A photo without settings takes the candidate even if it equals the
    // defaults.
    if (photo.develop && *photo.develop == candidate) return false;
    photo.develop = catalog::make_settings(candidate);
    photo.edited = std::string(stamp);
    return true;
}

}  // namespace vm::engine::sidecar
