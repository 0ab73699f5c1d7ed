#pragma once
// The session's open library: its folder, the journal, the store of its settings files and what
// the session must remember about them while the library stays open.

#include <catalog/forget.hpp>
#include <catalog/journal.hpp>
#include <catalog/lock.hpp>
#include <catalog/store.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {

namespace placing {
class Placer;
}

// The catalog that the snapshot on disk holds: its revision (raised by every change applied) and its
// identifier counters (raised without a change when an identifier is handed out).
struct SnapshotMark {
    std::uint64_t revision = 0;
    std::uint64_t next_photo = 0;
    std::uint64_t next_album = 0;
    std::uint64_t next_stack = 0;
    friend bool operator==(const SnapshotMark&, const SnapshotMark&) = default;
};

struct Library {
    std::filesystem::path dir;
    std::optional<catalog::Journal> journal;  // the catalog journal over its own store
    std::unique_ptr<catalog::Store> files;    // "prefs.json", "presets.json", "view.json"
    catalog::OpenReport report;
    std::optional<std::string> problem;        // the last journal or compaction failure, for display
    std::optional<std::string> unsaved_error;  // while changes wait in memory after a failed append
    std::string presets_text;                  // "presets.json" as last read or written
    std::string view_text;                     // "view.json" as last read or written
    std::vector<std::string> warnings;         // problems to show the user, in order
    std::vector<std::string> unreadable;       // settings files not to overwrite
    std::optional<catalog::LibraryLock> lock;
    std::optional<catalog::ForgetPlan> forget_plan;  // of the last forgetting of Local photos
    std::optional<std::chrono::steady_clock::time_point> append_retry_at;
    // Set when the snapshot on disk was read or written with nothing logged after it: the catalog it holds.
    std::optional<SnapshotMark> snapshot_mark;
    // While a background snapshot runs: the catalog it copied.
    std::optional<SnapshotMark> background_mark;
    std::size_t warnings_seen = 0;
    bool on_disk = false;
    bool moves_recorded = false;  // "moves.plan" holds moves whose catalog change may not be written yet
    // Plans every file made for a new photo in "placing.plan" (import/placer.hpp).
    std::shared_ptr<placing::Placer> placer;

    bool is_unreadable(std::string_view name) const;
};

}  // namespace vm::engine
