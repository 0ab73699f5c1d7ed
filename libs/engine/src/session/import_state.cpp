/*
 * Keeps what an import needs between steps: the probe results of a scan, the last size seen of
 * each watched file, and the progress counters. Scan results are kept, taken out whole, and given
 * back for the part left unused.
 */
#include <engine/session/import_state.hpp>
#include <preview/probe.hpp>
#include <utility>

namespace vm::engine {

const preview::ProbeInfo* ImportState::scanned_probe(const std::string& path) const {
    if (!probes_) return nullptr;
    const auto found = probes_->find(path);
    return found == probes_->end() ? nullptr : &found->second;
}

void ImportState::keep_scan_results(ProbeCache results) {
    probes_ = std::make_shared<ProbeCache>(std::move(results));
}

ImportState::ProbeCache ImportState::take_scan_results() {
    ProbeCache taken;
    if (probes_) taken = std::move(*probes_);
    probes_.reset();
    return taken;
}

void ImportState::give_back(ProbeCache left) {
    if (!probes_) probes_ = std::make_shared<ProbeCache>();
    // For a path already held, the result given back replaces it.
    for (auto& [path, info] : left) probes_->insert_or_assign(path, std::move(info));
}

bool ImportState::watched_size_held(const std::string& path, std::uint64_t size) {
    auto [entry, fresh] = watched_sizes_.try_emplace(path, size);
    if (fresh || entry->second == kImported) return false;
    // Sizes 0, 100, 100 seen in turn answer false, false, true: a file counts as settled once a
    // size other than 0 repeats. One marked imported stays false.
    const bool same = entry->second == size;
    entry->second = size;
    return same && size != 0;
}

void ImportState::mark_imported(const std::string& path) {
    watched_sizes_[path] = kImported;
}

ImportState::Counters ImportState::count_from_zero() {
    progress_->total.store(0);
    progress_->done.store(0);
    // Both pointers share ownership of the whole progress object, so a counter stays valid as long
    // as its holder keeps it.
    return {std::shared_ptr<std::atomic<std::uint64_t>>(progress_, &progress_->total),
            std::shared_ptr<std::atomic<std::uint64_t>>(progress_, &progress_->done)};
}

}  // namespace vm::engine
