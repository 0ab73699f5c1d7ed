#pragma once
// One merge from start to end: the photos loaded as frames, merged, written as the bytes of a linear
// DNG, described in a JSON object and, for a preview merge, rendered small. Nothing is written to disk.

#include <array>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/merge/merge_options.hpp>
#include <engine/merge/merge_outputs.hpp>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <merge/progress.hpp>
#include <optional>
#include <raster/image.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vm::engine::merge {

class MergeCache;

// A stored path → the whole file's bytes, or an error text. Called from several pool threads at once.
using FileReader = std::function<base::expected<std::vector<std::uint8_t>, std::string>(const std::string&)>;

// A whole-file read whose error text is "{path}: {system message}".
base::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path);
// What a stitch may hold: its canvas is the job's own, so it may use the memory the machine has free
// now, less a reserve for the rest of the program, and never less than the process budget. A canvas past
// that is refused before it is built.
std::uint64_t stitch_budget();

struct MergeOutput {
    std::optional<CropBox> crop;
    std::vector<std::uint8_t> dng;
    std::optional<raster::Image<raster::Rgba8>> preview;
    json::Value info;
};

struct MergeJob {
    std::optional<std::uint64_t> preview_size;  // present for a preview merge
    std::vector<std::pair<catalog::PhotoId, std::string>> photos;
    MergeOptions options;
    FileReader read;
    bool auto_settings = true;
    bool stack = false;
    bool show_overlay = false;
    // Stages kept from earlier previews of the same photos (engine/merge/merge_cache.hpp); none when null.
    std::shared_ptr<MergeCache> cache;

    // Runs the merge on this thread (its work spread over the shared pool). Every failure is a text.
    base::expected<MergeOutput, std::string> run(const ::vm::merge::Progress& progress) &&;
};

}  // namespace vm::engine::merge
