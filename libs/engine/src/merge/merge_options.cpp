/*
 * Turns the JSON parameters of a merge command into typed options and supplies the small per-kind
 * facts that the merge code shares. parse reads the parameters through three helpers of differing
 * strictness: enumeration words can fail the parse, while flags and numbers of the wrong type fall
 * back to defaults. The command name alone decides the merge kind, which min_photos and name_word
 * then map to a photo count and a file name word.
 */
#include <fmt/format.h>

#include <algorithm>
#include <engine/commands/command.hpp>
#include <engine/merge/merge_options.hpp>
#include <json/enum.hpp>
#include <json/schema.hpp>
#include <json/value.hpp>

namespace vm::merge::hdr {
constexpr auto json_enum(std::type_identity<Deghost>) {
    return vm::json::enum_names<Deghost>({"none", "low", "medium", "high"});
}
}  // namespace vm::merge::hdr

namespace vm::merge::pano {
// The names stand in enumerator order: projection_word indexes this list with the enumerator's
// value, so a reordering on one side alone would report the wrong word.
constexpr auto json_enum(std::type_identity<Projection>) {
    return vm::json::enum_names<Projection>({"auto", "spherical", "cylindrical", "perspective"});
}
}  // namespace vm::merge::pano

namespace vm::engine::merge {

namespace {

constexpr double kMaxBoundaryWarp = 100.0;
constexpr double kDefaultMegapixels = 40.0;
// Two positions of two exposures each is the smallest bracketed panorama.
constexpr std::size_t kMinHdrPanoPhotos = 4;
constexpr std::size_t kMinPhotos = 2;

bool bool_or(const json::Value& params, std::string_view key, bool fallback) {
    const json::Value* v = params.find(key);
    return v != nullptr && v->is_bool() ? v->as_bool() : fallback;
}

// The three JSON number kinds all become double, so 40 and 40.0 read alike; a string or other kind
// counts as absent.
std::optional<double> number(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr) return std::nullopt;
    switch (v->kind()) {
        case json::Kind::U64:
            return static_cast<double>(v->as_u64());
        case json::Kind::I64:
            return static_cast<double>(v->as_i64());
        case json::Kind::F64:
            return v->as_f64();
        default:
            return std::nullopt;
    }
}

// The enumeration under `key` (the word `fallback` when absent), read as the value-tree reader reads it.
template <class E>
Expected<E> word(std::string_view command, const json::Value& params, std::string_view key,
                 std::string_view fallback) {
    // Only an absent key gets the fallback word. A value that is present but unreadable as E is an
    // error, prefixed with its key.
    const json::Value* v = params.find(key);
    auto read = json::from_value<E>(v != nullptr ? *v : json::Value(std::string(fallback)), json::Road::Tree);
    if (!read) return base::unexpected(cmd::bad(command, fmt::format("{}: {}", key, read.error().message)));
    return *read;
}

}  // namespace

Expected<ParsedMerge> parse(std::string_view command, const json::Value& params) {
    ParsedMerge out;
    MergeOptions& o = out.options;
    auto deghost = word<::vm::merge::hdr::Deghost>(command, params, "deghost", "none");
    if (!deghost) return base::unexpected(deghost.error());
    o.hdr.deghost = *deghost;
    o.hdr.align = bool_or(params, "align", true);
    // The projection is read for HDR merges too, so a bad word here fails the parse whatever the
    // command.
    auto projection = word<::vm::merge::pano::Projection>(command, params, "projection", "auto");
    if (!projection) return base::unexpected(projection.error());
    o.pano.projection = *projection;
    // Out-of-range values are pulled in, not refused: 150 becomes 100 and -5 becomes 0.
    o.pano.boundary_warp = std::clamp(number(params, "boundaryWarp").value_or(0.0), 0.0, kMaxBoundaryWarp);
    o.pano.auto_crop = bool_or(params, "autoCrop", false);
    o.pano.fill_edges = bool_or(params, "fillEdges", false);
    o.pano.max_megapixels = number(params, "maxMegapixels").value_or(kDefaultMegapixels);
    if (command == "merge.panorama") {
        o.kind = MergeKind::Panorama;
    } else if (command == "merge.hdr") {
        o.kind = MergeKind::Hdr;
    } else {
        o.kind = MergeKind::HdrPanorama;
        const json::Value* b = params.find("bracket");
        // Zero stands for a bracket size that was not given; MergeJob::run detects the size from
        // the exposures when it is below 2.
        o.bracket = b != nullptr && b->kind() == json::Kind::U64 ? b->as_u64() : 0;
    }
    out.flags.auto_settings = bool_or(params, "autoSettings", true);
    out.flags.stack = bool_or(params, "stack", false);
    out.flags.show_overlay = bool_or(params, "showOverlay", false);
    return out;
}

std::size_t min_photos(MergeKind kind) {
    return kind == MergeKind::HdrPanorama ? kMinHdrPanoPhotos : kMinPhotos;
}

std::string_view name_word(MergeKind kind) {
    switch (kind) {
        case MergeKind::Hdr:
            return "HDR";
        case MergeKind::Panorama:
            return "Pano";
        case MergeKind::HdrPanorama:
            return "HDR-Pano";
    }
    return "HDR";
}

std::string_view projection_word(::vm::merge::pano::Projection p) {
    return json::enum_names_of<::vm::merge::pano::Projection>.names[static_cast<std::size_t>(p)];
}

}  // namespace vm::engine::merge
