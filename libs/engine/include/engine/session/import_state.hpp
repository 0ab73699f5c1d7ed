#pragma once
// What the session keeps for its imports between commands: the probe results of the last import scan,
// which wait for the import that follows it; the automatic import's watched files; and the file counters
// of the import running in one call, which other threads read while it runs. Memory only.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

namespace vm::preview {
struct ProbeInfo;
}  // namespace vm::preview

namespace vm::engine {

// The file counters of the import running in one call ("library.import" and the other callers of the
// one-call import): files found and files dealt with, counted from 0 by each run.
struct ImportProgress {
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> done{0};
};

class ImportState {
  public:
    using ProbeCache = std::unordered_map<std::string, preview::ProbeInfo>;

    // --- The last scan's probe results.
    // The results while they wait for an import; null: none wait.
    const ProbeCache* scan_results() const { return probes_.get(); }
    // What the last scan found about the file at `path`, while its results wait; none otherwise.
    const preview::ProbeInfo* scanned_probe(const std::string& path) const;
    // Keeps a scan's results for the import that follows it, in place of any kept before.
    void keep_scan_results(ProbeCache results);
    // Moves the results out, leaving none (an import takes them over).
    ProbeCache take_scan_results();
    // Takes back the results an import did not use, over those kept since for the same paths.
    void give_back(ProbeCache left);

    // --- The automatic import's watched files: the size of each at the last scan, or the done mark once
    // it was handed to an import.
    const std::unordered_map<std::string, std::uint64_t>& watched_sizes() const { return watched_sizes_; }
    // Records the size a scan found for a watched file and gives whether the file is ready: no import has
    // taken it, and its size is the one the scan before found (and not 0).
    bool watched_size_held(const std::string& path, std::uint64_t size);
    // The watched file was handed to an import: later scans pass it by.
    void mark_imported(const std::string& path);

    // --- The one-call import's counters.
    // The counters as they are now, for a reader that keeps the pointer and reads them from its own
    // thread; the same record for every run.
    std::shared_ptr<const ImportProgress> progress() const { return progress_; }
    // A run's own hold on each counter, both set back to 0 first.
    struct Counters {
        std::shared_ptr<std::atomic<std::uint64_t>> total;
        std::shared_ptr<std::atomic<std::uint64_t>> done;
    };
    Counters count_from_zero();

  private:
    // The size kept for a watched file once it was handed to an import.
    static constexpr std::uint64_t kImported = std::numeric_limits<std::uint64_t>::max();

    std::shared_ptr<ProbeCache> probes_;
    std::unordered_map<std::string, std::uint64_t> watched_sizes_;
    std::shared_ptr<ImportProgress> progress_ = std::make_shared<ImportProgress>();
};

}  // namespace vm::engine
