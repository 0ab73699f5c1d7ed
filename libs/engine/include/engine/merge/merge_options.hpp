#pragma once
// The options of a merge command or of the merge dialog: the kind (by command name), the HDR and
// panorama option groups, the bracket size and the three job flags, read from a JSON parameter object.

#include <cstdint>
#include <engine/session/error.hpp>
#include <merge/deghost.hpp>
#include <merge/projection.hpp>
#include <string_view>

namespace vm::json {
class Value;
}

namespace vm::engine::merge {

enum class MergeKind : std::uint8_t { Hdr, Panorama, HdrPanorama };

struct HdrOptions {
    bool align = true;
    ::vm::merge::hdr::Deghost deghost = ::vm::merge::hdr::Deghost::None;
};

struct PanoOptions {
    double boundary_warp = 0.0;  // 0 … 100
    double max_megapixels = 40.0;
    ::vm::merge::pano::Projection projection = ::vm::merge::pano::Projection::Auto;
    bool auto_crop = false;
    bool fill_edges = false;
};

struct MergeOptions {
    MergeKind kind = MergeKind::Hdr;
    HdrOptions hdr;
    PanoOptions pano;
    std::uint64_t bracket = 0;  // HDR panoramas; 0 and 1 ask for detection
};

struct JobFlags {
    bool auto_settings = true;
    bool stack = false;
    bool show_overlay = false;
};

struct ParsedMerge {
    MergeOptions options;
    JobFlags flags;
};

// "merge.hdr" is Hdr, "merge.panorama" Panorama, any other name HdrPanorama. Only "deghost" and
// "projection" can fail (an invalid-parameters error of the command, "deghost: …" or "projection: …");
// every other key of the wrong type takes its default.
Expected<ParsedMerge> parse(std::string_view command, const json::Value& params);

// The minimum number of photos of a kind: 4 for HDR panoramas, else 2.
std::size_t min_photos(MergeKind kind);

// "HDR", "Pano" or "HDR-Pano".
std::string_view name_word(MergeKind kind);

// The option word of a projection: "auto", "spherical", "cylindrical" or "perspective".
std::string_view projection_word(::vm::merge::pano::Projection p);

}  // namespace vm::engine::merge
