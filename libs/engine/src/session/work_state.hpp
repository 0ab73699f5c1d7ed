#pragma once
// What the session keeps for work that spans commands: the last import scan's probe results, the automatic
// import's watched sizes, find-similar's signatures, the models and state of AI masks, AI denoise and face
// recognition, the latest preview build and the reader of originals.

#include <array>
#include <cstdint>
#include <engine/session.hpp>
#include <memory>
#include <string>
#include <unordered_map>

namespace vm::engine {

class WorkState {
  public:
    explicit WorkState(Session& session) : s_(session) {}

    using ProbeCache = std::unordered_map<std::string, preview::ProbeInfo>;
    // Null: no scan results wait for an import.
    std::shared_ptr<ProbeCache>& probe_cache() { return s_.probe_cache_; }
    std::unordered_map<std::string, std::uint64_t>& auto_import_sizes() { return s_.auto_import_sizes_; }
    // Find-similar's signatures by content key.
    using Signatures = std::unordered_map<std::string, std::array<float, 64>>;
    Signatures& signatures() { return s_.signatures_; }
    std::unique_ptr<segment::Segmenter>& segmenter() { return s_.segmenter_; }
    std::unique_ptr<denoise::State>& denoise_state() { return s_.denoise_state_; }
    std::unique_ptr<faces::FacesState>& faces_state() { return s_.faces_state_; }
    std::shared_ptr<cmd::previews::PreviewBuild>& preview_build() { return s_.preview_build_; }
    // None: imports and exports of the file itself read the file system.
    const std::shared_ptr<const cmd::convert::RawFileReader>& read_file() const { return s_.read_file_; }
    std::shared_ptr<const cmd::convert::RawFileReader>& read_file() { return s_.read_file_; }

  private:
    Session& s_;
};

}  // namespace vm::engine
