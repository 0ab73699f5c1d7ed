// The change log of an open library. Every change is appended to "catalog.log" as one checksummed
// line per operation, `{"seq":N,"crc":C,"op":<op>}`, in one write and one data sync; from time to
// time the whole catalog is written to "catalog.snap" (at once, or from a copy on the thread
// "catalog-snapshot") and the log restarts with only what the snapshot lacks. Opening loads the
// snapshot, replays the log and repairs what a crash or a failing disk left: a torn final record
// is cut off, a partial record in front of a good one is skipped, real damage is kept aside as
// "catalog.log.damaged-N" with the state recovered up to record N, and a record or snapshot from a
// newer version refuses the library rather than dropping what cannot be read.
//
//   auto opened = Journal::open(std::make_unique<FsStore>(dir));   // catalog, journal, report
//   opened->journal.append(ops);                                     // durable when it returns ok
//   if (opened->journal.snapshot_due()) (void)opened->journal.snapshot_in_background(opened->catalog);
//   ... each frame: opened->journal.poll();
//
// Everything but the snapshot thread runs on the thread that owns the journal. Once a background
// snapshot is written, `poll` has the trimmed log written and synced beside the log on that thread
// too ("catalog.log.tmp", where the store offers it); a later `poll` adds the records appended
// meanwhile and renames it over the log, or, when they are more than kTrimRemainderMax bytes, has
// them added on that thread first and looks again at a later `poll`. Until then the log holds every
// record.
#pragma once

#include <catalog/catalog.hpp>
#include <catalog/io_error.hpp>
#include <catalog/op.hpp>
#include <catalog/store.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vm::catalog {

namespace detail {
class LineBuffer;
}

inline constexpr std::string_view kSnapshotFile = "catalog.snap";
inline constexpr std::string_view kLogFile = "catalog.log";
inline constexpr std::string_view kCatalogFormat = "velmora-catalog";
inline constexpr std::uint32_t kCatalogFormatVersion = 3;

// The times and size of one snapshot.
struct SnapshotTiming {
    double serialize_ms = 0;
    double write_sync_ms = 0;
    double reset_ms = 0;
    double total_ms = 0;
    double blocking_ms = 0;
    bool background = false;
    std::uint64_t bytes = 0;    // size of the snapshot file
    std::uint64_t records = 0;  // log records the snapshot absorbed
    friend bool operator==(const SnapshotTiming&, const SnapshotTiming&) = default;
};

// The persistence statistics of an open library.
struct PersistStats {
    std::uint64_t appends = 0;
    double last_append_ms = 0;
    double max_append_ms = 0;
    std::uint64_t snapshots = 0;
    std::optional<SnapshotTiming> last_snapshot;
    double max_snapshot_ms = 0;
    double max_blocking_ms = 0;
    bool snapshot_running = false;
    std::uint64_t failed_snapshots = 0;
};

// JSON forms: keys "serializeMs", "writeSyncMs", "resetMs", "totalMs", "blockingMs", "background",
// "bytes", "records"; and "appends", "lastAppendMs", "maxAppendMs", "snapshots", "lastSnapshot",
// "maxSnapshotMs", "maxBlockingMs", "snapshotRunning", "failedSnapshots".
std::string to_json(const SnapshotTiming& t);
std::string to_json(const PersistStats& s);

// What opening found and repaired.
struct OpenReport {
    std::optional<std::string> damaged = std::nullopt;  // "catalog.log.damaged-N" when a damaged log was kept
    std::optional<std::uint32_t> upgraded_from =
        std::nullopt;  // the older version read (0: a log, no snapshot)
    std::uint64_t snapshot_seq = 0;
    std::uint64_t applied = 0;
    std::uint64_t skipped = 0;  // already held by the snapshot or an earlier record
    std::uint64_t failed = 0;   // refused by the catalog
    std::uint64_t torn_bytes = 0;
    std::uint64_t partial = 0;
    bool created = false;
    friend bool operator==(const OpenReport&, const OpenReport&) = default;
};

namespace journal {

// One log line judged.
struct DecodedLine {
    enum class Kind { Record, Unknown, Bad };
    Kind kind = Kind::Bad;
    std::uint64_t seq = 0;  // Record and Unknown
    Op op;                  // Record
};

// The record text of `op` under `seq`, without the line feed.
std::string encode_record(std::uint64_t seq, const Op& op);
// Judges one line (without its line feed and trailing carriage returns). Never fails.
DecodedLine decode_line(std::string_view line);
// CRC-32 (IEEE 802.3, as zlib and PNG) of `bytes`, or of the bytes whose CRC-32 is `crc` followed by
// `bytes`.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0) noexcept;

// The catalog's storage error carrying the input/output error's message.
CatalogError io(const IoError& e);
// The newer-version error: "{detail}; this version reads catalog format v3 and older".
CatalogError newer(std::string_view detail);

// Streams the snapshot line of `catalog` at `seq` into `out`; returns the milliseconds spent.
IoResult<double> write_snapshot(OutStream& out, std::uint64_t seq, const Catalog& catalog);
// The snapshot line as one text (a new library's small first snapshot).
std::string snapshot_text(std::uint64_t seq, const Catalog& catalog);
// Writes `catalog` as the snapshot at `seq` through `store`, in place of the one it holds, as a library
// folder keeps it; returns the snapshot file's size.
IoResult<std::uint64_t> store_snapshot(Store& store, std::uint64_t seq, const Catalog& catalog);

}  // namespace journal

class Journal {
  public:
    static constexpr std::uint64_t kMaxRecords = 2000;
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{16} << 20;
    // The most bytes of records appended during a background trim that the journal's own thread
    // adds to the trimmed log when it puts it in place.
    static constexpr std::size_t kTrimRemainderMax = std::size_t{1} << 20;

    struct Opened;
    // Loads the snapshot, replays the log and repairs it; the store moves into the journal.
    static CatalogResult<Opened> open(std::unique_ptr<Store> store);

    Journal(Journal&&) noexcept;
    Journal& operator=(Journal&&) noexcept;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    // Waits for a running background snapshot; the log is not trimmed.
    ~Journal();

    // Logs the operations in order with consecutive sequence numbers, in one write and one sync.
    // On failure nothing counts as logged: the same operations can be appended again later and get
    // the same numbers.
    CatalogResult<void> append(std::span<const Op> ops);
    // A snapshot at once, and the log restarted.
    CatalogResult<void> snapshot(const Catalog& catalog) { return snapshot_with_unlogged(catalog, 0); }
    // A snapshot at once of a catalog that holds `unlogged` operations the log does not.
    CatalogResult<void> snapshot_with_unlogged(const Catalog& catalog, std::uint64_t unlogged);
    // Empties the log when the snapshot holds every record in it: none past the snapshot, no snapshot
    // running and nothing to cut back. True when the log holds nothing after the snapshot now; false,
    // with nothing written, when it holds more.
    CatalogResult<bool> drop_folded_records();
    // Starts a snapshot of a copy of `catalog` on its own thread; nothing when one is running.
    CatalogResult<void> snapshot_in_background(const Catalog& catalog);
    // Completes a background snapshot whose thread has ended: true when one was completed.
    CatalogResult<bool> poll();
    // Waits for a running background snapshot and completes it.
    CatalogResult<void> wait();
    // Stops a running background snapshot whose file is still being written: the last snapshot stays
    // and the log keeps every record. One whose file is written is completed as wait() completes it.
    CatalogResult<void> give_up_snapshot();
    PersistStats stats() const;
    // No snapshot running, not held off after a failure, and 2000 records or 16 MiB logged.
    bool snapshot_due() const noexcept;

    std::uint64_t seq() const noexcept { return seq_; }
    std::uint64_t snap_seq() const noexcept { return snap_seq_; }
    std::uint64_t records() const noexcept { return records_; }
    std::uint64_t bytes() const noexcept { return bytes_; }
    std::uint64_t retry_at() const noexcept { return retry_at_; }
    bool cut_back_pending() const noexcept { return cut_back_pending_; }
    bool snapshot_running() const noexcept { return running_ != nullptr; }
    // The size of the snapshot file as it was read at the open or last written; 0 for none.
    std::uint64_t snapshot_bytes() const noexcept { return snapshot_bytes_; }
    Store& store() noexcept { return *store_; }

  private:
    struct Pending;
    Journal(std::unique_ptr<Store> store, std::uint64_t seq);
    // Takes the next step of a running snapshot once its thread has ended: true when the snapshot
    // is complete. With `at_once` the log is trimmed here; otherwise its trim is prepared on a
    // thread of its own first where the store offers it (in as many parts as records keep coming),
    // and completed by a later call.
    CatalogResult<bool> finish(bool at_once);
    // Hands the records kept in `p` to a thread that writes them as the trimmed log, or, `after`
    // what is prepared already, adds them to it. False when no thread took them.
    bool start_trim(Pending& p, std::optional<Store::Prepared> after = std::nullopt);
    CatalogError trim_failed(const IoError& e);
    void trimmed(const Pending& p, double trim_ms, double finish_ms);
    void record_snapshot(const SnapshotTiming& t);

    std::unique_ptr<Store> store_;
    std::uint64_t seq_ = 0;
    std::uint64_t snap_seq_ = 0;
    std::uint64_t records_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t snapshot_bytes_ = 0;
    std::uint64_t retry_at_ = 0;
    bool cut_back_pending_ = false;
    std::size_t last_buffer_ = 0;  // the size of the last append's buffer
    // The memory of the last append's lines when it was on the heap, written over by the next append;
    // none while it went to a running snapshot or was a mapping of its own.
    std::unique_ptr<detail::LineBuffer> spare_;
    std::unique_ptr<Pending> running_;
    PersistStats stats_;
};

struct Journal::Opened {
    Catalog catalog;
    Journal journal;
    OpenReport report;
};

}  // namespace vm::catalog
