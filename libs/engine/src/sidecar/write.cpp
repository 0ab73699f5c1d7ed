/*
 * Builds the XMP packet for a photo and works out the text its sidecar should hold, leaving the
 * write of the sidecar itself to the caller. sidecar_contents reads the file at the path, hands
 * the properties found there to a callback that makes the packet, and merges that packet into the
 * old text. Text that can't be merged is first copied to a backup beside the sidecar, then given
 * up for a bare packet. op_photos stands apart from this: it gathers the ids of the photos that
 * catalog operations change.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/utf8.hpp>
#include <catalog/safe_file.hpp>
#include <develop/json.hpp>
#include <engine/sidecar/write.hpp>
#include <filesystem>
#include <meta/keywords.hpp>
#include <meta/xmp_merge.hpp>
#include <meta/xmp_write.hpp>

#include "file_text.hpp"

namespace vm::engine::sidecar {

namespace {

// The text when it holds more than white space.
std::optional<std::string> text_of(const std::string& s) {
    // Only the test trims: " Oslo " comes back with its spaces, while "  " gives nothing and
    // leaves the property unset.
    if (base::trim(s).empty()) return std::nullopt;
    return s;
}

// True for empty text too, so a sidecar of zero bytes counts as blank and is replaced without a
// backup.
bool only_ascii_space(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

// Leaves only ASCII letters and digits, so the stamp adds no separators to a file name:
// "2024-05-01T10:20:30Z" becomes "20240501T102030Z".
std::string stamp_letters(std::string_view stamp) {
    std::string out;
    for (char c : stamp)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
    return out;
}

// Copies the bytes under the first free name "{name}.bak-{stamp}[-n]" beside the sidecar.
catalog::IoResult<std::string> keep_copy(const std::string& path, std::string_view bytes,
                                         std::string_view stamp) {
    const std::string base = fmt::format("{}.bak-{}", path, stamp_letters(stamp));
    unsigned n = 0;
    // Each call gives the next candidate: the base name, then "-1", "-2" and so on up to
    // kMaxBackupCounter. After that it gives nothing, which bounds the search.
    auto names = [&]() -> std::optional<std::filesystem::path> {
        if (n > kMaxBackupCounter) return std::nullopt;
        const unsigned i = n++;
        return std::filesystem::path(i == 0 ? base : fmt::format("{}-{}", base, i));
    };
    auto written = catalog::safe_file::write_new_unique(bytes, names);
    if (!written) {
        if (written.error().kind == catalog::IoErrorKind::AlreadyExists)
            return catalog::io_fail(
                catalog::IoError::make(catalog::IoErrorKind::AlreadyExists, "no free backup name"));
        return catalog::io_fail(std::move(written.error()));
    }
    return written->string();
}

}  // namespace

// A null existing means there are no old properties to respect. It affects only how keywords are
// written and which foreign keyword lists are filled; the other fields come from the photo and the
// catalog alone.
std::string sidecar_packet(const catalog::Photo& photo, const catalog::Catalog& catalog,
                           const meta::XmpProps* existing) {
    const catalog::Meta& m = photo.meta;
    meta::Metadata md;
    md.software = std::string(kCreatorTool);
    md.rating = static_cast<std::int8_t>(photo.rating);
    if (photo.label) md.label = catalog.label_name(*photo.label);
    // A capture time that doesn't parse as ISO is left out, and the packet is still made.
    if (photo.captured)
        if (auto dt = meta::DateTime::parse_iso(*photo.captured)) md.captured = *dt;
    md.location = text_of(m.location);
    md.city = text_of(m.city);
    md.state = text_of(m.state);
    md.country = text_of(m.country);
    if (m.copyright_status == catalog::CopyrightStatus::Copyrighted) md.copyright_status = true;
    if (m.copyright_status == catalog::CopyrightStatus::PublicDomain) md.copyright_status = false;
    md.copyright_url = text_of(m.copyright_url);
    if (m.gps) md.gps = meta::Gps{m.gps->first, m.gps->second, std::nullopt};
    md.title = text_of(m.title);
    md.caption = text_of(m.caption);
    md.alt_text = text_of(m.alt_text);
    md.extended_description = text_of(m.extended_description);
    md.copyright = text_of(m.copyright);
    md.usage_terms = text_of(m.usage_terms);
    md.creator = text_of(m.creator);
    meta::put_keywords(md, m.keywords, existing != nullptr && existing->contains("lr:hierarchicalSubject"));
    std::vector<meta::ForeignList> foreign;
    if (existing != nullptr)
        for (const auto& list : meta::kForeignKeywordPathLists) {
            // Keyword lists of other programs are refreshed only where the sidecar has them
            // already. Such a list is passed on even when no keyword gives a path for it, then
            // with no items.
            if (!existing->contains(fmt::format("{}:{}", list.prefix, list.local))) continue;
            meta::ForeignList out{list.prefix, list.uri, list.local, list.ordered, {}};
            for (const auto& k : m.keywords)
                if (auto path = meta::keyword_path_with(k, list.separator); !path.empty())
                    out.items.push_back(std::move(path));
            foreign.push_back(std::move(out));
        }

    meta::OwnProps own;
    // A photo without develop settings gets the default settings written out, so the property is
    // present in every packet.
    own.emplace_back("settings", photo.develop ? develop::to_compact(*photo.develop)
                                               : develop::to_compact(develop::DevelopSettings{}));
    own.emplace_back("flag", std::string(catalog::word(photo.flag)));
    if (md.location) own.emplace_back("location", *md.location);
    return meta::write_xmp_vm(md, own, foreign);
}

// A missing or blank file gives a bare packet. Any other read error is returned as it is, so a
// file that is there but can't be read is never mistaken for a missing one and replaced.
catalog::IoResult<SidecarContents> sidecar_contents(const std::string& path, const PacketFor& packet_for,
                                                    std::string_view stamp) {
    auto existing = read_whole(path, kMaxSidecarBytes);
    if (!existing) {
        if (existing.error().kind == catalog::IoErrorKind::NotFound)
            return SidecarContents{packet_for(nullptr), false, {}};
        return catalog::io_fail(std::move(existing.error()));
    }
    if (only_ascii_space(*existing)) return SidecarContents{packet_for(nullptr), false, {}};
    std::string reason;
    // Checked before parsing, so the XMP code gets valid UTF-8 only; text that fails here goes
    // straight to the backup step.
    if (auto bad = base::utf8_invalid_offset(*existing)) {
        reason = fmt::format("invalid UTF-8 at byte {}", *bad);
    } else {
        const auto parsed = meta::parse_xmp(*existing);
        // When parsing fails the packet is made without old properties, but the merge is still
        // tried, and its error supplies the reason for the log.
        const std::string packet = packet_for(parsed ? &parsed->props : nullptr);
        // A sidecar that is this very packet stays as it is: merging it into itself would move our
        // properties into a description of their own, and a second save would change the file.
        if (*existing == packet) return SidecarContents{std::move(*existing), true, {}};
        auto merged = meta::merge_xmp(*existing, packet, meta::sidecar_owned_props());
        if (merged) return SidecarContents{std::move(*merged), true, {}};
        reason = merged.error().message();
    }
    // The copy must succeed before any replacement text is returned. Otherwise the caller could
    // overwrite the only copy of bytes nobody could read.
    auto copy = keep_copy(path, *existing, stamp);
    if (!copy) return catalog::io_fail(std::move(copy.error()));
    base::log::record(base::log::Level::Warn, kLogTarget,
                      "{}: not readable as XMP ({}); kept a copy as {} before replacing it", path, reason,
                      *copy);
    return SidecarContents{packet_for(nullptr), false, std::move(*copy)};
}

// For a packet that is already made: the sidecar's properties are ignored when building it, but
// the merge and backup rules stay the same.
catalog::IoResult<SidecarContents> sidecar_contents(const std::string& path, std::string_view packet,
                                                    std::string_view stamp) {
    return sidecar_contents(path, PacketFor([&](const meta::XmpProps*) { return std::string(packet); }),
                            stamp);
}

// Adds to ids without clearing it, in order of first appearance and without repeats. A batch that
// rates photo 7, flags 3 and labels 7 adds 7, 3. Batches are walked to any depth, and other kinds
// of operation add nothing.
void op_photos(const catalog::Op& op, std::vector<catalog::PhotoId>& ids) {
    using O = catalog::Op;
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, O::SetRating> || std::is_same_v<K, O::SetFlag> ||
                          std::is_same_v<K, O::SetLabel> || std::is_same_v<K, O::SetDevelop> ||
                          std::is_same_v<K, O::SetMeta>) {
                if (std::find(ids.begin(), ids.end(), k.id) == ids.end()) ids.push_back(k.id);
            } else if constexpr (std::is_same_v<K, O::Batch>) {
                for (const auto& inner : k.ops) op_photos(inner, ids);
            }
        },
        op.kind);
}

}  // namespace vm::engine::sidecar
