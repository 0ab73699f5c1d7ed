/*
 * Imports presets from single files, photos and archives into a list of Imported entries or an
 * error text. read_presets chooses a reader by extension; XMP, Lua templates and photos are
 * reduced to properties and values and meet in build, which makes the settings patch and assigns
 * group, name and id. Archive members go back through read_presets one by one. The name and group
 * handed down are defaults, which the file's own content can override in several formats.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <develop/builtin_looks.hpp>
#include <formats/crs_report.hpp>
#include <formats/foreign/file_name.hpp>
#include <formats/group_from_dir.hpp>
#include <formats/lua_settings.hpp>
#include <formats/preset_file.hpp>
#include <formats/preset_import.hpp>
#include <formats/preset_luminar.hpp>
#include <formats/zip_reader.hpp>
#include <utility>

namespace vm::formats::preset_import {

namespace {

constexpr std::string_view kXmpIdPrefix = "user.xmp.";
constexpr std::string_view kPacketOpen = "<x:xmpmeta";
constexpr std::string_view kPacketClose = "</x:xmpmeta>";
constexpr std::string_view kDefaultName = "Preset";
constexpr std::string_view kEntryErrorSeparator = "; ";

base::unexpected<std::string> fail(std::string_view text) {
    return base::unexpected(std::string(text));
}

// Only the first value of a property counts. A missing property, an empty list and a blank text
// all give nullopt, so callers need a single fallback.
std::optional<std::string> first_trimmed(const meta::XmpProps& props, std::string_view name) {
    const auto it = props.find(std::string(name));
    if (it == props.end() || it->second.empty()) return std::nullopt;
    const auto t = base::trim(it->second.front());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Bridges build, which returns nullopt when no setting is left, to a result: a list of one, or the
// error the caller words for its format.
ImportResult one(std::optional<Imported> imported, std::string_view error) {
    if (!imported) return fail(error);
    std::vector<Imported> out;
    out.push_back(std::move(*imported));
    return out;
}

ImportResult xmp_preset(std::span<const std::uint8_t> bytes, std::string name,
                        std::optional<std::string> group) {
    const auto text = foreign::text_without_boms(bytes);
    auto packet = meta::parse_xmp(text);
    if (!packet) return fail(packet.error().message());
    // A name inside the packet outranks the one taken from the file name. photo leaves this step
    // out and keeps the file name.
    if (auto n = first_trimmed(packet->props, "crs:Name")) name = std::move(*n);
    return one(build(packet->props, packet->values, std::move(name), std::move(group), false),
               "no develop settings in this XMP file");
}

ImportResult lua_template(std::span<const std::uint8_t> bytes, std::string name,
                          std::optional<std::string> group) {
    const auto text = foreign::text_without_boms(bytes);
    auto t = lrtemplate_props(text);
    if (!t) return fail(t.error());
    // lrtemplate_props leaves a blank title unset, so this cannot replace the file name with an
    // empty one.
    if (t->title) name = std::move(*t->title);
    return one(build(t->settings.props, t->settings.values, std::move(name), std::move(group), false),
               "no develop settings we can use in this template");
}

ImportResult photo(std::span<const std::uint8_t> bytes, std::string name, std::optional<std::string> group) {
    const auto packet_text = embedded_xmp(bytes);
    if (!packet_text) return fail("this photo carries no edits (no XMP)");
    auto packet = meta::parse_xmp(*packet_text);
    if (!packet) return fail(packet.error().message());
    return one(build(packet->props, packet->values, std::move(name), std::move(group), true),
               "this photo carries no edits we can use");
}

ImportResult own_file(std::string_view path, std::span<const std::uint8_t> bytes,
                      const std::optional<std::string>& group) {
    auto presets = presets::parse_preset_file(path, bytes);
    if (!presets) return fail(presets.error());
    std::vector<Imported> out;
    out.reserve(presets->size());
    for (auto& p : *presets) {
        // parse_preset_file puts kImportedGroup where the group is blank, so that value counts as
        // "none given". With "Film" passed in, such a preset moves to "Film", while one in
        // "Portrait" stays there. A file that names the default group itself is treated like a
        // blank one.
        if (group && p.group == kImportedGroup) p.group = *group;
        out.push_back({std::move(p), {}});
    }
    return out;
}

bool archive_member(std::string_view ext) {
    return std::find(std::begin(kArchiveMembers), std::end(kArchiveMembers), ext) !=
           std::end(kArchiveMembers);
}

ImportResult archive(std::span<const std::uint8_t> bytes, const std::optional<std::string>& stem,
                     const std::optional<std::string>& group) {
    // Members are chosen by extension, and each gets the size limit of its own name from the
    // function that also serves single files.
    auto entries = read_zip(bytes, {.entry_cap = &preset_file_limit}, [](std::string_view name) {
        return archive_member(foreign::extension_lower(name));
    });
    if (!entries) return fail(entries.error());
    std::vector<Imported> out;
    std::vector<std::string> errors;
    for (const auto& entry : *entries) {
        std::optional<std::string> entry_group;
        // The group comes from the member's folder first, then the archive's file name, then the
        // caller. "Film/a.xmp" offers "Film"; a top-level "a.xmp" in "Pack.zip" offers "Pack".
        // group_from_dir may decline either, which moves on to the next choice.
        if (const auto slash = entry.name.rfind('/'); slash != std::string::npos) {
            entry_group = group_from_dir(std::string_view(entry.name).substr(0, slash));
        }
        if (!entry_group && stem) entry_group = group_from_dir(*stem);
        if (!entry_group) entry_group = group;
        auto read = read_presets(entry.name, entry.bytes, std::move(entry_group));
        if (read) {
            for (auto& p : *read) out.push_back(std::move(p));
        } else {
            // A bad member does not stop the others; its error is kept with its name.
            errors.push_back(fmt::format("{}: {}", entry.name, read.error()));
        }
    }
    // One imported preset is enough for success, and the collected errors are then dropped. They
    // are reported only when nothing could be imported.
    if (!out.empty()) return out;
    if (!errors.empty()) return fail(fmt::format("{}", fmt::join(errors, kEntryErrorSeparator)));
    return fail("no presets in this archive");
}

}  // namespace

// Only names the limit for an extension; comparing sizes is left to the callers.
std::uint64_t preset_file_limit(std::string_view name) {
    const auto ext = foreign::extension_lower(name);
    // These extensions match the photo branch in read_presets. One added there but not here would
    // get the limit for plain preset files.
    if (ext == "dng" || ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff")
        return kPresetPhotoMaxBytes;
    if (ext == "zip" || ext == "mplumpack") return kPresetArchiveMaxBytes;
    return kPresetFileMaxBytes;
}

ImportResult read_presets(std::string_view path, std::span<const std::uint8_t> bytes,
                          std::optional<std::string> group) {
    // The stem is kept apart from the name because archive must know whether the path had one; the
    // name already has the default filled in.
    const auto stem = foreign::file_stem(path);
    std::string name = stem.value_or(std::string(kDefaultName));
    const auto ext = foreign::extension_lower(path);
    if (ext == "zip") return archive(bytes, stem, group);
    if (ext == "xmp") return xmp_preset(bytes, std::move(name), std::move(group));
    if (ext == "lrtemplate") return lua_template(bytes, std::move(name), std::move(group));
    if (ext == "dng" || ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff") {
        return photo(bytes, std::move(name), std::move(group));
    }
    if (ext == "lmp") {
        auto look = preset_luminar::read_lmp(path, bytes, std::move(group));
        if (!look) return fail(look.error());
        std::vector<Imported> out;
        out.push_back(std::move(*look));
        return out;
    }
    // Unlike the other readers, this one is not given the caller's group.
    if (ext == "mplumpack") return preset_luminar::read_mplumpack(path, bytes);
    // Any other extension, or none, is tried as the program's own format, where parse_preset_file
    // still recognises XMP by its first character.
    return own_file(path, bytes, group);
}

std::optional<Imported> build(const meta::XmpProps& props, const meta::XmpValues& values, std::string name,
                              std::optional<std::string> group, bool from_photo) {
    auto report = crs::to_partial_report(props, &values, crs::PhotoKind::Undecided, crs::kAssumedAspect);
    json::Value& patch = report.patch;
    // Crop and geometry fit the one picture they were made for, so they are not carried into a
    // preset taken from a photo.
    if (from_photo && patch.is_object()) {
        auto& o = patch.as_object();
        o.erase("crop");
        o.erase("geometry");
        const auto* wb = o.find("wb");
        const auto* mode = wb != nullptr ? wb->find("mode") : nullptr;
        // White balance survives only with a named mode. "custom", "asShot" and a missing mode
        // depend on the photo, so the whole "wb" entry goes.
        const bool named = mode != nullptr && mode->is_string() && mode->as_string() != "custom" &&
                           mode->as_string() != "asShot";
        if (!named) o.erase("wb");
    }
    // Tested after the removals above: a photo whose only edit is a crop yields nullopt, which
    // photo reports as an error.
    if (!patch.is_object() || patch.as_object().empty()) return std::nullopt;

    Imported out;
    auto& p = out.preset;
    // The file's own group comes first, then the caller's, then the default.
    p.group =
        first_trimmed(props, "crs:Group").value_or(group ? std::move(*group) : std::string(kImportedGroup));
    p.name = std::move(name);
    const auto uuid = props.find("crs:UUID");
    // Lower-casing makes files that differ only in the case of the UUID share an id: "AB12" gives
    // "user.xmp.ab12".
    if (uuid != props.end() && !uuid->second.empty()) {
        p.id = std::string(kXmpIdPrefix) + base::to_ascii_lower(uuid->second.front());
    } else {
        // Reads p.group and p.name, so both must be set by now. The same group and name give the
        // same id again; a change to either can give another.
        p.id = std::string(kXmpIdPrefix) + develop::presets::slug(fmt::format("{}-{}", p.group, p.name));
    }
    p.settings = std::move(patch);
    out.unmapped = std::move(report.unmapped);
    return out;
}

// Searches the raw bytes for the first packet without interpreting the container, so the photo
// formats all take the same path. A packet without its closing tag counts as none.
std::optional<std::string> embedded_xmp(std::span<const std::uint8_t> bytes) {
    const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto start = s.find(kPacketOpen);
    if (start == std::string_view::npos) return std::nullopt;
    // Searching from start ignores a closing tag that lies before the opening one.
    const auto end = s.find(kPacketClose, start);
    if (end == std::string_view::npos) return std::nullopt;
    // The length includes the closing tag of 12 bytes: with start 100 and end 400 it is 400 + 12 -
    // 100 = 312.
    const auto packet = s.substr(start, end + kPacketClose.size() - start);
    return base::is_utf8(packet) ? std::string(packet) : base::utf8_lossy(packet);
}

}  // namespace vm::formats::preset_import
