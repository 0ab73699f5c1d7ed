// Appends, snapshots at once and in the background, and the trimming of the log.
#include <fmt/format.h>

#include <atomic>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <catalog/journal.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <type_traits>

#include "line_buffer.hpp"
#include "record_lines.hpp"
#include "settings_memo.hpp"
#include "snapshot.hpp"
#include "sys_calls.hpp"

namespace vm::catalog {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kLogTarget = "velmora_catalog::journal";
constexpr std::string_view kThreadName = "catalog-snapshot";

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Timing lines on standard error when VELMORA_PROFILE is set (to anything, also empty).
bool profiling() {
    static const bool on = std::getenv("VELMORA_PROFILE") != nullptr;
    return on;
}

void print_snapshot_line(const SnapshotTiming& t) {
    if (!profiling()) return;
    fmt::print(stderr,
               "catalog: {}snapshot of {} records, {} B: serialize {:.1f} ms, write+sync {:.1f} ms, log "
               "reset {:.1f} ms, "
               "total {:.1f} ms, blocking {:.1f} ms\n",
               t.background ? "background " : "", t.records, t.bytes, t.serialize_ms, t.write_sync_ms,
               t.reset_ms, t.total_ms, t.blocking_ms);
}

// The stream of a background snapshot, refusing every write once the journal has given the snapshot
// up: the store then removes the unfinished file.
class StoppableOut final : public OutStream {
  public:
    StoppableOut(OutStream& inner, const std::atomic<bool>* stop) : inner_(inner), stop_(stop) {}
    IoStatus write(std::string_view bytes) override {
        if (stop_ != nullptr && stop_->load(std::memory_order_acquire))
            return io_fail(IoError::from_errno(ECANCELED));
        return inner_.write(bytes);
    }
    std::uint64_t count() const noexcept override { return inner_.count(); }

  private:
    OutStream& inner_;
    const std::atomic<bool>* stop_;
};

// Writes "catalog.snap" through `store`; the timing holds the serialising and write times and the size.
// A copy of the catalog is used up by the writing. Once `stop` is set, the writing fails.
template <class Source>
IoResult<SnapshotTiming> write_snapshot_file(Store& store, std::uint64_t seq, Source& catalog,
                                             const std::atomic<bool>* stop = nullptr) {
    const auto start = Clock::now();
    double serialize_ms = 0;
    auto written = store.write_atomic_with(kSnapshotFile, [&](OutStream& plain) -> IoStatus {
        StoppableOut out(plain, stop);
        IoResult<double> ms;
        if constexpr (std::is_same_v<std::remove_const_t<Source>, Catalog>)
            ms = journal::write_snapshot(out, seq, catalog);
        else
            ms = snapshot::write_snapshot(out, seq, std::move(catalog));
        if (!ms) return io_fail(std::move(ms).error());
        serialize_ms = *ms;
        return {};
    });
    if (!written) return io_fail(std::move(written).error());
    SnapshotTiming t;
    t.serialize_ms = serialize_ms;
    t.write_sync_ms = std::max(0.0, ms_since(start) - serialize_ms);
    t.bytes = *written;
    return t;
}

}  // namespace

IoResult<std::uint64_t> journal::store_snapshot(Store& store, std::uint64_t seq, const Catalog& catalog) {
    auto timing = write_snapshot_file(store, seq, catalog);
    if (!timing) return io_fail(std::move(timing).error());
    return timing->bytes;
}

// What the snapshot thread hands back.
struct SnapshotOutcome {
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};  // the journal gave the snapshot up
    bool faulted = false;
    std::optional<IoResult<SnapshotTiming>> result;
};

// The trimmed log prepared on its own thread: the bytes it writes (untouched by the journal's thread
// until `done`) and what it hands back.
struct TrimOutcome {
    detail::LineBuffer log;
    std::size_t log_begin = 0;
    std::atomic<bool> done{false};
    bool faulted = false;
    std::optional<IoResult<Store::Prepared>> result;
    double ms = 0;
};

struct Journal::Pending {
    // Every record appended since the snapshot began: the log that follows it, from byte
    // `log_begin` on. Once the trim is being prepared, the records appended since its latest part
    // was handed to its thread.
    detail::LineBuffer log;
    std::size_t log_begin = 0;
    Clock::time_point started;
    std::thread thread;
    std::shared_ptr<SnapshotOutcome> outcome;
    std::uint64_t seq = 0;
    std::uint64_t records = 0;
    std::uint64_t records_before = 0;
    double blocking_ms = 0;
    // Set while the trimmed log is prepared on `thread`, after the snapshot was written.
    std::shared_ptr<TrimOutcome> trim;
    std::uint64_t prepared_bytes = 0;  // the part of the log the trim thread writes
    double trim_ms = 0;                // the time of the trim's parts written before `trim`
    std::optional<SnapshotTiming> timing;

    std::string_view log_text() const { return log.view().substr(log_begin); }
    // Adds an appended buffer, whose lines begin at byte `begin`; the first is taken as it is (the
    // buffer is left without memory), the others are copied.
    void keep(detail::LineBuffer& buffer, std::size_t begin) {
        if (log_text().empty()) {
            log = std::move(buffer);
            log_begin = begin;
        } else {
            log.append(buffer.view().substr(begin));
        }
    }
    bool thread_ended() const {
        return trim ? trim->done.load(std::memory_order_acquire)
                    : outcome->done.load(std::memory_order_acquire);
    }
};

Journal::Journal(std::unique_ptr<Store> store, std::uint64_t seq)
    : store_(std::move(store)), seq_(seq), snap_seq_(seq) {}

Journal::Journal(Journal&&) noexcept = default;

Journal& Journal::operator=(Journal&& o) noexcept {
    if (this != &o) {
        this->~Journal();
        new (this) Journal(std::move(o));
    }
    return *this;
}

Journal::~Journal() {
    if (!running_) return;
    running_->thread.join();
    const SnapshotOutcome& out = *running_->outcome;
    if (!out.faulted && out.result && !*out.result)
        base::log::record(base::log::Level::Error, kLogTarget, "catalog: background snapshot failed: {}",
                          out.result->error().message);
    running_.reset();
}

CatalogResult<void> Journal::append(std::span<const Op> ops) {
    if (ops.empty()) return {};
    const auto start = Clock::now();
    // The lines go into the memory of the last append when it was on the heap, made at least as large as
    // its lines: a large record is not copied as it grows.
    detail::LineBuffer buf = spare_ ? std::move(*spare_) : detail::LineBuffer();
    std::string scratch;
    buf.reserve(last_buffer_);
    std::size_t begin = 0;
    std::uint64_t n = seq_;
    {
        detail::SettingsMemo memo;  // settings shared by several records are written once
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (i == 0)
                begin = journal::write_first_record(buf, ++n, ops[i]);
            else
                journal::append_record(buf, ++n, ops[i], scratch);
            buf.push_back('\n');
        }
    }
    last_buffer_ = buf.size();
    const std::string_view lines = buf.view().substr(begin);
    if (cut_back_pending_) {
        if (auto st = store_->truncate(kLogFile, bytes_); !st)
            return base::unexpected(journal::io(st.error()));
        cut_back_pending_ = false;
    }
    if (auto st = store_->append(kLogFile, lines); !st) {
        // A log whose folder is gone took the bytes where the library no longer is: nothing to cut.
        if (st.error().kind == IoErrorKind::FolderGone) return base::unexpected(journal::io(st.error()));
        if (auto cut = store_->truncate(kLogFile, bytes_); !cut) {
            base::log::record(base::log::Level::Error, kLogTarget,
                              "catalog: can't cut the log back after a failed append: {}",
                              cut.error().message);
            cut_back_pending_ = true;
        }
        return base::unexpected(journal::io(st.error()));
    }
    const std::size_t size = lines.size();
    if (running_) {
        running_->keep(buf, begin);
        running_->records += ops.size();
    }
    // A buffer on the heap is kept for the next append; a mapping of its own (the lines of a large
    // import) goes back to the system here, where it would stay resident until the next large append.
    if (buf.capacity() > 0 && buf.capacity() <= detail::LineBuffer::kMappedFrom) {
        buf.clear();
        if (!spare_) spare_ = std::make_unique<detail::LineBuffer>();
        *spare_ = std::move(buf);
    }
    seq_ = n;
    records_ += ops.size();
    bytes_ += size;
    const double ms = ms_since(start);
    ++stats_.appends;
    stats_.last_append_ms = ms;
    stats_.max_append_ms = std::max(stats_.max_append_ms, ms);
    if (profiling()) fmt::print(stderr, "catalog: append {} op(s), {} B: {:.2f} ms\n", ops.size(), size, ms);
    return {};
}

void Journal::record_snapshot(const SnapshotTiming& t) {
    snapshot_bytes_ = t.bytes;
    ++stats_.snapshots;
    stats_.last_snapshot = t;
    stats_.max_snapshot_ms = std::max(stats_.max_snapshot_ms, t.total_ms);
    stats_.max_blocking_ms = std::max(stats_.max_blocking_ms, t.blocking_ms);
    print_snapshot_line(t);
}

CatalogResult<void> Journal::snapshot_with_unlogged(const Catalog& catalog, std::uint64_t unlogged) {
    if (running_) {
        if (auto st = wait(); !st)
            base::log::record(base::log::Level::Warn, kLogTarget,
                              "catalog: background snapshot failed ({}); writing one now",
                              st.error().message());
    }
    const auto start = Clock::now();
    const std::uint64_t new_seq = seq_ + unlogged;
    auto timing = write_snapshot_file(*store_, new_seq, catalog);
    if (!timing) {
        ++stats_.failed_snapshots;
        retry_at_ = records_ + kMaxRecords;
        return base::unexpected(journal::io(timing.error()));
    }
    seq_ = new_seq;
    snap_seq_ = new_seq;
    sys::point("log-reset", kLogFile);
    const auto reset_start = Clock::now();
    if (auto st = store_->write_atomic(kLogFile, ""); !st) return base::unexpected(journal::io(st.error()));
    SnapshotTiming t = *timing;
    t.reset_ms = ms_since(reset_start);
    t.total_ms = ms_since(start);
    t.blocking_ms = t.total_ms;
    t.background = false;
    t.records = records_;
    record_snapshot(t);
    records_ = 0;
    bytes_ = 0;
    retry_at_ = 0;
    cut_back_pending_ = false;
    return {};
}

CatalogResult<bool> Journal::drop_folded_records() {
    if (running_ || cut_back_pending_ || seq_ != snap_seq_) return false;
    if (records_ == 0 && bytes_ == 0) return true;
    sys::point("log-reset", kLogFile);
    if (auto st = store_->write_atomic(kLogFile, ""); !st) return base::unexpected(journal::io(st.error()));
    records_ = 0;
    bytes_ = 0;
    retry_at_ = 0;
    return true;
}

CatalogResult<void> Journal::snapshot_in_background(const Catalog& catalog) {
    if (running_) return {};
    const auto start = Clock::now();
    std::unique_ptr<Store> writer = store_->background_writer();
    if (!writer) return snapshot_with_unlogged(catalog, 0);
    auto copy = std::make_unique<snapshot::CatalogCopy>(snapshot::CatalogCopy::of(catalog));
    auto outcome = std::make_shared<SnapshotOutcome>();
    const std::uint64_t seq = seq_;
    std::thread thread;
    try {
        thread = base::spawn_guarded(
            kThreadName, [writer = std::move(writer), copy = std::move(copy), outcome, seq]() mutable {
                try {
                    outcome->result = write_snapshot_file(*writer, seq, *copy, &outcome->stop);
                } catch (...) {
                    outcome->faulted = true;
                }
                copy.reset();
                writer.reset();
                outcome->done.store(true, std::memory_order_release);
            });
    } catch (const std::system_error& e) {
        base::log::record(base::log::Level::Warn, kLogTarget,
                          "catalog: can't start a snapshot thread ({}); writing it now", e.what());
        return snapshot_with_unlogged(catalog, 0);
    }
    running_ = std::make_unique<Pending>();
    running_->started = start;
    running_->thread = std::move(thread);
    running_->outcome = std::move(outcome);
    running_->seq = seq;
    running_->records_before = records_;
    running_->blocking_ms = ms_since(start);
    return {};
}

CatalogError Journal::trim_failed(const IoError& e) {
    retry_at_ = records_ + kMaxRecords;
    base::log::record(base::log::Level::Error, kLogTarget, "catalog: can't trim the log after a snapshot: {}",
                      e.message);
    return journal::io(e);
}

void Journal::trimmed(const Pending& p, double trim_ms, double finish_ms) {
    SnapshotTiming t = *p.timing;
    t.reset_ms = trim_ms;
    t.total_ms = ms_since(p.started);
    t.blocking_ms = p.blocking_ms + finish_ms;
    t.background = true;
    t.records = p.records_before;
    record_snapshot(t);
    records_ = p.records;
    bytes_ = p.prepared_bytes + p.log_text().size();
    retry_at_ = 0;
    cut_back_pending_ = false;
}

bool Journal::start_trim(Pending& p, std::optional<Store::Prepared> after) {
    if (!store_->prepares_replacements()) return false;
    std::unique_ptr<Store> writer = store_->background_writer();
    if (!writer) return false;
    auto outcome = std::make_shared<TrimOutcome>();
    outcome->log = std::move(p.log);
    outcome->log_begin = std::exchange(p.log_begin, 0);
    p.log.clear();
    try {
        p.thread = base::spawn_guarded(kThreadName, [writer = std::move(writer), outcome, after]() mutable {
            const auto start = Clock::now();
            try {
                const std::string_view bytes = outcome->log.view().substr(outcome->log_begin);
                outcome->result = after ? writer->extend_prepared(kLogFile, *after, bytes)
                                        : writer->prepare_replace(kLogFile, bytes);
            } catch (...) {
                outcome->faulted = true;
            }
            outcome->ms = ms_since(start);
            writer.reset();
            outcome->done.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread: the trim is written at once. Records appended meanwhile follow these bytes.
        p.log = std::move(outcome->log);
        p.log_begin = outcome->log_begin;
        return false;
    }
    p.prepared_bytes += outcome->log.size() - outcome->log_begin;
    p.trim = std::move(outcome);
    return true;
}

CatalogResult<bool> Journal::finish(bool at_once) {
    if (!running_) return true;
    const auto start = Clock::now();
    std::unique_ptr<Pending> p = std::move(running_);
    if (p->thread.joinable()) p->thread.join();
    if (p->trim) {
        // The prepared part of the trimmed log is on disk; the records appended since are added to it.
        const TrimOutcome& out = *p->trim;
        if (out.faulted || !out.result)
            return base::unexpected(
                trim_failed(IoError::make(IoErrorKind::Other, "snapshot thread panicked")));
        if (!*out.result) return base::unexpected(trim_failed(out.result->error()));
        const Store::Prepared prepared = **out.result;
        p->trim_ms += out.ms;
        // Many records appended meanwhile are added to the prepared log on the thread as well, so that
        // the journal's thread only ever writes and syncs a small remainder.
        if (!at_once && p->log_text().size() > kTrimRemainderMax) {
            std::shared_ptr<TrimOutcome> done = std::move(p->trim);
            sys::point("log-trim-more", kLogFile);
            if (start_trim(*p, prepared)) {
                p->blocking_ms += ms_since(start);
                running_ = std::move(p);
                return false;
            }
            p->trim = std::move(done);
        }
        const auto complete_start = Clock::now();
        if (auto st = store_->complete_replace(kLogFile, prepared, p->log_text()); !st)
            return base::unexpected(trim_failed(st.error()));
        trimmed(*p, p->trim_ms + ms_since(complete_start), ms_since(start));
        return true;
    }
    std::optional<IoError> failure;
    if (p->outcome->faulted || !p->outcome->result)
        failure = IoError::make(IoErrorKind::Other, "snapshot thread panicked");
    else if (!*p->outcome->result)
        failure = p->outcome->result->error();
    if (failure) {
        ++stats_.failed_snapshots;
        retry_at_ = records_ + kMaxRecords;
        base::log::record(base::log::Level::Error, kLogTarget, "catalog: background snapshot failed: {}",
                          failure->message);
        return base::unexpected(journal::io(*failure));
    }
    snap_seq_ = p->seq;
    p->timing = **p->outcome->result;
    sys::point("log-trim", kLogFile);
    // Unless the caller waits, the trimmed log is written and synced on a thread of its own, and
    // the records appended meanwhile are added to it once that thread has ended.
    if (!at_once && start_trim(*p)) {
        p->blocking_ms += ms_since(start);
        running_ = std::move(p);
        return false;
    }
    const auto trim_start = Clock::now();
    if (auto st = store_->write_atomic(kLogFile, p->log_text()); !st)
        return base::unexpected(trim_failed(st.error()));
    trimmed(*p, ms_since(trim_start), ms_since(start));
    return true;
}

CatalogResult<bool> Journal::poll() {
    if (!running_ || !running_->thread_ended()) return false;
    return finish(false);
}

CatalogResult<void> Journal::wait() {
    while (running_)
        if (auto st = finish(true); !st) return base::unexpected(std::move(st).error());
    return {};
}

CatalogResult<void> Journal::give_up_snapshot() {
    if (!running_) return {};
    if (running_->trim) return wait();  // the snapshot is written: only the log's trim is left
    running_->outcome->stop.store(true, std::memory_order_release);
    running_->thread.join();
    const SnapshotOutcome& out = *running_->outcome;
    if (!out.faulted && out.result && *out.result) return wait();  // it was written before the stop
    running_.reset();
    return {};
}

PersistStats Journal::stats() const {
    PersistStats s = stats_;
    s.snapshot_running = running_ != nullptr;
    return s;
}

bool Journal::snapshot_due() const noexcept {
    return !running_ && records_ >= retry_at_ && (records_ >= kMaxRecords || bytes_ >= kMaxBytes);
}

}  // namespace vm::catalog
