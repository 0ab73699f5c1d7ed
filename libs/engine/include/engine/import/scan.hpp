#pragma once
// The import scan: source paths expanded into photo files, each probed (reusing earlier results while
// the file keeps its size) and marked when the library already holds it by path or by content; one
// candidate per file, nothing imported. `ScanInput::make` reads the session on the UI thread; the
// scan itself runs on any thread and touches only the shared progress.

#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/import/probe.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::import {

struct ImportCandidate {
    std::string path;
    std::string name;
    std::string format;
    catalog::MediaKind kind = catalog::MediaKind::Image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t file_size = 0;
    std::optional<std::string> captured;
    std::optional<std::string> duplicate;  // "path" or "content"
    std::optional<catalog::PhotoId> existing;
    std::optional<std::string> error;
    std::optional<std::string> preview_only;
    std::optional<std::string> damaged;  // the probe found the picture's data cut short: why

    friend bool operator==(const ImportCandidate&, const ImportCandidate&) = default;
};

json::Value to_json(const ImportCandidate& candidate);
json::Value to_json(const std::vector<ImportCandidate>& candidates);

using ProbeCache = std::unordered_map<std::string, preview::ProbeInfo>;

struct KnownCandidate {
    catalog::PhotoId id;
    ImportCandidate candidate;
};

struct ScanInput {
    std::optional<std::filesystem::path> library;
    std::map<std::filesystem::path, KnownCandidate> known_paths;  // keyed by the normal form of the path
    std::unordered_map<std::string, catalog::PhotoId> known_hashes;
    ProbeCache probe_cache;
    std::optional<Prober> probe;
    std::vector<std::filesystem::path> paths;
    std::optional<unsigned> cores;  // the probe workers' core count; none: the thread's processors

    // What a scan needs of the session, taken on its thread; `cache` becomes the input's probe cache.
    static ScanInput make(const Session& session, std::vector<std::filesystem::path> paths,
                          ProbeCache cache = {});
};

struct ScanOutput {
    std::vector<ImportCandidate> candidates;
    ProbeCache probe_cache;  // exactly this scan's successful probes

    // The scan's probe results become the session's, for the import that follows; this keeps none.
    void keep_probes(Session& session);
};

ScanOutput scan_with(ScanInput input, const std::vector<std::filesystem::path>& paths,
                     ScanProgress& progress);

}  // namespace vm::engine::import
