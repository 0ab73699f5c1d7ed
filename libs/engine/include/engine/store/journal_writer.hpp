#pragma once
// Journal appends run on a thread of their own, one at a time, so that the thread that queued the
// changes goes on while the disk syncs. While an append runs the journal belongs to the writer's
// thread: its owner takes the outcome (`finish`) before it uses the journal again, and a failed
// append's operations come back with the outcome, to be appended again in front of newer ones.
//
//   JournalWriter writer;
//   writer.start(journal, std::move(ops));   // returns at once
//   ... if (writer.finished()) ...           // never blocks
//   auto outcome = writer.finish();          // waits; the journal is the owner's again
//   writer.set_notify([&] { waker.request(); });  // told when each append ends

#include <catalog/journal.hpp>
#include <catalog/op.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vm::engine {

class JournalWriter {
  public:
    struct Outcome {
        catalog::CatalogResult<void> written;
        std::vector<catalog::Op> ops;  // the operations of an append that failed; none once written
    };

    JournalWriter();
    // Waits for a running append; its outcome is dropped.
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Starts appending `ops` to `journal`. Only while not busy.
    void start(catalog::Journal& journal, std::vector<catalog::Op> ops);
    // An append was started and its outcome not taken yet.
    bool busy() const;
    // The append started last has ended; its outcome waits.
    bool finished() const;
    // Waits for the append started last and hands its outcome over; none when nothing was started.
    std::optional<Outcome> finish();
    // The journal's sequence number before the append started last, and the one it reaches once that
    // append is written. Read on the thread that starts the appends.
    std::uint64_t from_seq() const { return from_seq_; }
    std::uint64_t to_seq() const { return to_seq_; }
    // Called on the writer's thread each time an append has ended (none: nothing is called).
    void set_notify(std::function<void()> notify);

  private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    catalog::Journal* journal_ = nullptr;  // set from start until the thread takes the work
    std::vector<catalog::Op> ops_;
    std::optional<Outcome> outcome_;
    std::function<void()> notify_;
    bool busy_ = false;
    bool stopping_ = false;
    std::uint64_t from_seq_ = 0;
    std::uint64_t to_seq_ = 0;
    std::thread thread_;
};

}  // namespace vm::engine
