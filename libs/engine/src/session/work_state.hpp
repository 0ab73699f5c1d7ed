#pragma once
// What the session keeps for work that spans commands: the last import scan's probe results, the automatic
// import's watched sizes and the one-call import's counters (ImportState), find-similar's signatures, the
// latest preview build and the reader of originals. Over a const session it only reads.

#include <array>
#include <base/expected.hpp>
#include <cstdint>
#include <engine/commands/previews/previews.hpp>
#include <engine/session/import_state.hpp>
#include <engine/session/session.hpp>
#include <memory>
#include <optional>
#include <preview/probe.hpp>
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

    using ProbeCache = ImportState::ProbeCache;
    // The last scan's probe results while they wait for an import; null: none wait.
    const ProbeCache* scan_results() const { return s_.imports_.scan_results(); }
    // Keeps a scan's probe results for the import that follows it, in place of any kept before.
    void keep_scan_results(ProbeCache results) const requires kChanges {
        s_.imports_.keep_scan_results(std::move(results));
    }
    // Moves the last scan's probe results out, leaving none (an import takes them over).
    ProbeCache take_probe_cache() const requires kChanges { return s_.imports_.take_scan_results(); }
    // Takes back the probe results an import did not use, over those kept since for the same paths.
    void give_back_probes(ProbeCache left) const requires kChanges { s_.imports_.give_back(std::move(left)); }

    // The automatic import's watched files: the size of each at the last scan, or the done mark once it
    // was handed to an import.
    const std::unordered_map<std::string, std::uint64_t>& auto_import_sizes() const {
        return s_.imports_.watched_sizes();
    }
    // Records the size a scan found for a watched file and gives whether the file is ready: no import has
    // taken it, and its size is the one the scan before found (and not 0).
    bool watched_size_held(const std::string& path, std::uint64_t size) const requires kChanges {
        return s_.imports_.watched_size_held(path, size);
    }
    // The watched file was handed to an import: later scans pass it by.
    void mark_auto_imported(const std::string& path) const requires kChanges {
        s_.imports_.mark_imported(path);
    }
    // The one-call import's counters, both set back to 0, for the run starting now.
    ImportState::Counters count_import() const requires kChanges { return s_.imports_.count_from_zero(); }

    // Find-similar's signatures by content key.
    using Signature = std::array<float, 64>;
    const Signature* signature(const std::string& key) const {
        const auto it = s_.signatures_.find(key);
        return it == s_.signatures_.end() ? nullptr : &it->second;
    }
    void keep_signature(const std::string& key, const Signature& signature) const requires kChanges {
        s_.signatures_.emplace(key, signature);
    }

    // Makes `run` the session's latest build, in place of the one before, and starts its worker. A run
    // whose worker cannot start stays the latest build, finished with the error, which is the text.
    base::expected<void, std::string> start_preview_build(
        std::unique_ptr<cmd::previews::BuildRun> run) const requires kChanges {
        s_.preview_build_ = std::move(run);
        return s_.preview_build_->start(s_, {});
    }
    // Makes `run`, which runs on the caller's thread, the session's latest build.
    void keep_preview_build(std::unique_ptr<cmd::previews::BuildRun> run) const requires kChanges {
        s_.preview_build_ = std::move(run);
    }
    // Asks the latest build to stop; false when there has been none.
    bool cancel_preview_build() const requires kChanges {
        if (!s_.preview_build_) return false;
        s_.preview_build_->cancel();
        return true;
    }
    // Steps the latest build: its ending, handed over once, in the first step after it has ended.
    std::optional<cmd::previews::BuildEnding> step_preview_build() const requires kChanges {
        if (!s_.preview_build_) return std::nullopt;
        return s_.preview_build_->step(s_);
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
