/*
 * Appends operations to a journal on a thread of its own, one batch at a time. The owner calls
 * start, may poll finished or be told through the notify callback, and then calls finish to take
 * the outcome. The mutex guards the hand-over in both directions, while the append itself runs
 * unlocked.
 */
#include <base/fault.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <engine/store/journal_writer.hpp>
#include <utility>

namespace vm::engine {

namespace {
constexpr std::string_view kThreadName = "velmora-journal";
}

JournalWriter::JournalWriter() : thread_(base::spawn_guarded(kThreadName, [this] { run(); })) {}

JournalWriter::~JournalWriter() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// The journal is kept by pointer and must outlive the append. Its sequence number is read before
// the thread gets it: at 40 with three operations, the range ends at 43.
void JournalWriter::start(catalog::Journal& journal, std::vector<catalog::Op> ops) {
    from_seq_ = journal.seq();
    to_seq_ = from_seq_ + ops.size();
    {
        std::unique_lock lock(mutex_);
        journal_ = &journal;
        ops_ = std::move(ops);
        outcome_.reset();
        busy_ = true;
    }
    changed_.notify_all();
}

bool JournalWriter::busy() const {
    std::unique_lock lock(mutex_);
    return busy_;
}

bool JournalWriter::finished() const {
    std::unique_lock lock(mutex_);
    return outcome_.has_value();
}

// Blocks until the append is done. busy_ is cleared here and not by the thread, so busy() stays
// true until the outcome has been collected.
std::optional<JournalWriter::Outcome> JournalWriter::finish() {
    std::unique_lock lock(mutex_);
    if (!busy_) return std::nullopt;
    changed_.wait(lock, [this] { return outcome_.has_value(); });
    busy_ = false;
    return std::exchange(outcome_, std::nullopt);
}

void JournalWriter::set_notify(std::function<void()> notify) {
    std::unique_lock lock(mutex_);
    notify_ = std::move(notify);
}

void JournalWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The thread stops only with no append given to it, so a running one always completes.
        changed_.wait(lock, [this] { return journal_ != nullptr || stopping_; });
        if (journal_ == nullptr) return;
        catalog::Journal& journal = *std::exchange(journal_, nullptr);
        std::vector<catalog::Op> ops = std::move(ops_);
        // Unlocked so that busy() and finished() answer at once during a slow append.
        lock.unlock();
        // A fault in the append becomes a storage error, and the operations then travel back in
        // the outcome.
        auto guarded = base::catch_fault([&] { return journal.append(ops); });
        Outcome done{guarded ? std::move(*guarded)
                             : catalog::CatalogResult<void>(base::unexpected(
                                   catalog::CatalogError::storage(std::move(guarded.error())))),
                     {}};
        // Written operations are freed here, not on the owner's thread.
        if (done.written)
            ops.clear();
        else
            done.ops = std::move(ops);
        lock.lock();
        outcome_ = std::move(done);
        changed_.notify_all();
        if (notify_) {
            // A copy is called without the lock, so the callback may itself call finish or
            // set_notify without a deadlock.
            const std::function<void()> notify = notify_;
            lock.unlock();
            notify();
            lock.lock();
        }
    }
}

}  // namespace vm::engine
