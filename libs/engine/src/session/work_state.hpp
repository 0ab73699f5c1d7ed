#pragma once
// What the session keeps for work that spans commands: the last import scan's probe results, the automatic
// import's watched sizes, find-similar's signatures, the models and state of AI masks, AI denoise and face
// recognition, the latest preview build and the reader of originals. Over a const session it only reads.

#include <array>
#include <cstdint>
#include <engine/commands/library/library_import.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "session/view_of.hpp"

namespace vm::engine {

template <class S>
class WorkState {
    static_assert(kIsSession<S>);
    static constexpr bool kChanges = !std::is_const_v<S>;

  public:
    explicit WorkState(S& session) : s_(session) {}

    using ProbeCache = std::unordered_map<std::string, preview::ProbeInfo>;
    // The last scan's probe results while they wait for an import; null: none wait.
    const ProbeCache* scan_results() const { return s_.probe_cache_.get(); }
    // Keeps a scan's probe results for the import that follows it, in place of any kept before.
    void keep_scan_results(ProbeCache results) const requires kChanges {
        s_.probe_cache_ = std::make_shared<ProbeCache>(std::move(results));
    }
    // Moves the last scan's probe results out, leaving none (an import takes them over).
    ProbeCache take_probe_cache() const requires kChanges {
        ProbeCache taken;
        if (s_.probe_cache_) taken = std::move(*s_.probe_cache_);
        s_.probe_cache_.reset();
        return taken;
    }
    // Takes back the probe results an import did not use, over those kept since for the same paths.
    void give_back_probes(ProbeCache left) const requires kChanges {
        if (!s_.probe_cache_) s_.probe_cache_ = std::make_shared<ProbeCache>();
        for (auto& [path, info] : left) s_.probe_cache_->insert_or_assign(path, std::move(info));
    }

    // The automatic import's watched files: the size of each at the last scan, or kAutoImportDone once it
    // was handed to an import.
    const std::unordered_map<std::string, std::uint64_t>& auto_import_sizes() const {
        return s_.auto_import_sizes_;
    }
    // Notes the size a scan found for a watched file: whether it is ready, not yet handed to an import and
    // held at the same size (not 0) since the scan before.
    bool watched_size_held(const std::string& path, std::uint64_t size) const requires kChanges {
        auto [entry, fresh] = s_.auto_import_sizes_.try_emplace(path, size);
        if (fresh || entry->second == cmd::library::kAutoImportDone) return false;
        const bool same = entry->second == size;
        entry->second = size;
        return same && size != 0;
    }
    // The watched file was handed to an import: later scans pass it by.
    void mark_auto_imported(const std::string& path) const requires kChanges {
        s_.auto_import_sizes_[path] = cmd::library::kAutoImportDone;
    }

    // Find-similar's signatures by content key.
    using Signature = std::array<float, 64>;
    const Signature* signature(const std::string& key) const {
        const auto it = s_.signatures_.find(key);
        return it == s_.signatures_.end() ? nullptr : &it->second;
    }
    void keep_signature(const std::string& key, const Signature& signature) const requires kChanges {
        s_.signatures_.emplace(key, signature);
    }

    // The AI masks' facade: the one the program gave, else the default, made on first use.
    segment::Segmenter& segmenter() const requires kChanges {
        if (!s_.segmenter_) s_.segmenter_ = std::make_unique<segment::Segmenter>();
        return *s_.segmenter_;
    }

    ConstAs<S, std::unique_ptr<denoise::State>>& denoise_state() const { return s_.denoise_state_; }
    ConstAs<S, std::unique_ptr<faces::FacesState>>& faces_state() const { return s_.faces_state_; }
    ConstAs<S, std::shared_ptr<cmd::previews::PreviewBuild>>& preview_build() const {
        return s_.preview_build_;
    }

    // What imports and exports of the file itself read an original with; null: they read the file system.
    const std::shared_ptr<const cmd::convert::RawFileReader>& read_file() const { return s_.read_file_; }
    void use_read_file(std::shared_ptr<const cmd::convert::RawFileReader> reader) const requires kChanges {
        s_.read_file_ = std::move(reader);
    }

  private:
    S& s_;
};

}  // namespace vm::engine
