#pragma once
// The contract of a long job of the engine (an import, an export, a Lightroom catalog task, a merge, a
// preview build, the face scan, the AI Denoise work): started with its worker, stepped on the session's
// thread frame after frame until it hands over its ending, its progress readable meanwhile and a stop asked
// for at any time. The ending is the job's own type: what it brought (its report) once its changes are one
// undo step.
//
//   if (auto started = run.start(session, wake); !started) …       // the worker could not start
//   each frame: show(run.progress());  if (auto ending = run.step(session)) …
//
// Counters is what a job's worker shares with the job: the stop flag it reads, and the files (or photos)
// it found and has dealt with.

#include <atomic>
#include <base/expected.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vm::engine {
class Session;
}

namespace vm::engine::jobs {

// What a job has reached: items dealt with of those found so far, the stage it is in (empty when the job
// has no stages), and the share done from 0 to 1 (done of total, or the job's own measure where it counts
// stages rather than items).
struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string stage;
    float fraction = 0.0f;

    // The progress of `done` of `total` items in `stage`.
    static Progress of_items(std::uint64_t done, std::uint64_t total, std::string stage = {}) {
        return {.done = done,
                .total = total,
                .stage = std::move(stage),
                .fraction = total == 0 ? 0.0f : static_cast<float>(done) / static_cast<float>(total)};
    }
};

// The stop flag and the two counts a job shares with its worker. A job assigned over, or destroyed,
// raises the stop flag of its worker; what the worker still sends then is dropped.
class Counters {
  public:
    using Count = std::shared_ptr<std::atomic<std::uint64_t>>;

    Counters() = default;
    Counters(Counters&&) noexcept = default;
    Counters& operator=(Counters&& other) noexcept {
        if (this != &other) {
            cancel();
            stop_ = std::move(other.stop_);
            total_ = std::move(other.total_);
            done_ = std::move(other.done_);
        }
        return *this;
    }
    Counters(const Counters&) = delete;
    Counters& operator=(const Counters&) = delete;
    ~Counters() { cancel(); }

    void cancel() {
        if (stop_) stop_->store(true);
    }
    bool cancelled() const { return stop_ && stop_->load(); }
    std::uint64_t total() const { return total_ ? total_->load() : 0; }
    std::uint64_t done() const { return done_ ? done_->load() : 0; }

    // The flag and counts the worker is given.
    const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }
    const Count& total_count() const { return total_; }
    const Count& done_count() const { return done_; }
    // Counts kept elsewhere (a job's own, the session's progress record) become the job's.
    void count_in(Count total, Count done) {
        total_ = std::move(total);
        done_ = std::move(done);
    }

  private:
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    Count total_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    Count done_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

template <class E>
class Job {
  public:
    using Ending = E;

    virtual ~Job() = default;

    // Starts the worker; `wake` is called (from any thread) when there is something to step. The text is
    // why the job could not start (nothing ran then).
    virtual base::expected<void, std::string> start(Session& session, std::function<void()> wake) = 0;
    // Moves the job on, on the session's thread: what the worker sent is committed here. The ending once
    // the job has ended (handed over once); nothing while it is under way or before it started.
    virtual std::optional<Ending> step(Session& session) = 0;
    virtual Progress progress() const = 0;
    // Asks the worker to stop; what it has done so far is still the job's.
    virtual void cancel() = 0;
    virtual bool cancelled() const = 0;

  protected:
    Job() = default;
    Job(const Job&) = default;
    Job(Job&&) noexcept = default;
    Job& operator=(const Job&) = default;
    Job& operator=(Job&&) noexcept = default;
};

}  // namespace vm::engine::jobs
