#pragma once
// What the session keeps for work that spans commands: the last import scan's probe results, the automatic
// import's watched sizes, find-similar's signatures, the models and state of AI masks, AI denoise and face
// recognition, the latest preview build and the reader of originals. Over a const session it only reads.

#include <array>
#include <cstdint>
#include <engine/session/session.hpp>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "session/held_by.hpp"

namespace vm::engine {

template <class S>
class WorkState {
    static_assert(kIsSession<S>);

  public:
    explicit WorkState(S& session) : s_(session) {}

    using ProbeCache = std::unordered_map<std::string, preview::ProbeInfo>;
    // Null: no scan results wait for an import.
    HeldBy<S, std::shared_ptr<ProbeCache>>& probe_cache() const { return s_.probe_cache_; }
    // Moves the last scan's probe results out, leaving none (an import takes them over).
    ProbeCache take_probe_cache() const requires(!std::is_const_v<S>) {
        ProbeCache taken;
        if (s_.probe_cache_) taken = std::move(*s_.probe_cache_);
        s_.probe_cache_.reset();
        return taken;
    }
    HeldBy<S, std::unordered_map<std::string, std::uint64_t>>& auto_import_sizes() const {
        return s_.auto_import_sizes_;
    }
    // Find-similar's signatures by content key.
    using Signatures = std::unordered_map<std::string, std::array<float, 64>>;
    HeldBy<S, Signatures>& signatures() const { return s_.signatures_; }
    HeldBy<S, std::unique_ptr<segment::Segmenter>>& segmenter() const { return s_.segmenter_; }
    HeldBy<S, std::unique_ptr<denoise::State>>& denoise_state() const { return s_.denoise_state_; }
    HeldBy<S, std::unique_ptr<faces::FacesState>>& faces_state() const { return s_.faces_state_; }
    HeldBy<S, std::shared_ptr<cmd::previews::PreviewBuild>>& preview_build() const {
        return s_.preview_build_;
    }
    // None: imports and exports of the file itself read the file system.
    HeldBy<S, std::shared_ptr<const cmd::convert::RawFileReader>>& read_file() const { return s_.read_file_; }

  private:
    S& s_;
};

}  // namespace vm::engine
