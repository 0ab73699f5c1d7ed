#pragma once
// The face workers: long-lived threads that take one photo at a time from a job channel, get its picture
// (a raw file's embedded preview or a render), find faces, align and embed them, and send the answer
// back. How many work at once follows a pace the face commands set; the numeric work of a photo runs in
// a data-parallel pool of that pace.

#include <atomic>
#include <base/channel.hpp>
#include <catalog/ids.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <engine/faces/face_map.hpp>
#include <geom/types.hpp>
#include <memory>
#include <meta/region.hpp>
#include <mutex>
#include <optional>
#include <preview/job.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::faces::runtime {
class Embedder;
}
namespace vm::faces::yunet {
class Detector;
}

namespace vm::engine::faces::worker {

// 0 pause, 1 light, 2 normal, 3 full.
using Pace = std::uint8_t;
inline constexpr Pace kPause = 0;
inline constexpr Pace kLight = 1;
inline constexpr Pace kNormal = 2;
inline constexpr Pace kFull = 3;
inline constexpr std::size_t kPaces = 4;
// The pace a word names: "pause", "light" or "full"; any other word is normal.
Pace pace_named(std::string_view word);

inline constexpr unsigned kMaxWorkers = 24;
inline constexpr unsigned kMinPoolThreads = 2;
inline constexpr unsigned kMaxPoolThreads = 32;
inline constexpr std::uint64_t kBytesPerWorker = 377'487'360;  // 360 MiB
inline constexpr std::string_view kThreadsVariable = "VELMORA_FACE_THREADS";

// What the thread counts are made from: hardware threads, the memory budget and the variable's cap.
struct Machine {
    unsigned cores = 1;
    std::uint64_t budget = 0;
    std::optional<unsigned> env_cap;
};
// This process's machine (the cap read from the environment).
Machine machine();

// The cap in `text` (white space around it allowed, an optional leading "+"); none when unusable.
std::optional<unsigned> parse_cap(std::string_view text);
// `parse_cap` of the variable; none when it is unset.
std::optional<unsigned> cap_from_env();

unsigned max_workers(const Machine& m);
unsigned target_workers(Pace pace, const Machine& m);
unsigned pool_threads(Pace pace, const Machine& m);
unsigned max_workers();
unsigned target_workers(Pace pace);

// The slot counter shared by the face commands and the worker threads.
struct Limit {
    std::condition_variable wake;
    std::atomic<unsigned> target{0};
    std::atomic<Pace> pace{kNormal};
    std::mutex mutex;
    unsigned active = 0;
    std::atomic<bool> stopping{false};  // set when the worker is dropped: no thread starts another photo

    // Waits (looking again every 100 ms) until fewer than `target` threads work, then takes a slot;
    // false, taking none, once the worker is stopping.
    [[nodiscard]] bool enter();
    void leave();
    // Sets the target and the pace and wakes every waiting thread.
    void set(unsigned workers, Pace p);
    // Tells every thread to end after its photo and wakes those waiting for a slot.
    void stop();
};

// One photo's job.
struct Prepared {
    preview::RenderJob job;
    std::string model;
    std::vector<geom::Rect> regions;  // face regions still lacking an embedding, 0..1
    std::optional<preview::QuickLoader> preview;
    std::uint64_t generation = 0;
    catalog::PhotoId photo;
    std::shared_ptr<const vm::faces::yunet::Detector> detector;
    bool detect = false;  // also look for new faces
};

struct FaceResult {
    geom::Rect face;
    std::optional<std::vector<float>> embedding;
    geom::Rect view;
};

// A photo's answer in the form that taking it in stores: its faces as the face index keeps them (key
// and view quantised, the embedding shared; none where it could not be made), in the answer's order,
// and the found faces as the face regions the photo gets, in the order found, twice: for the photo and
// for the change's record in the journal.
struct Stored {
    std::vector<FaceMap::Item> faces;
    std::vector<meta::Region> regions;
    std::vector<meta::Region> recorded;
};

// One photo's answer: one entry per known region in order, then one per new face.
struct Done {
    std::string model;
    std::vector<FaceResult> faces;
    std::optional<std::vector<geom::Rect>> found;  // none when no search ran
    std::uint64_t generation = 0;
    catalog::PhotoId photo;
    bool detect = false;
    // The stored form, once made (`store_form`); `faces` is then empty.
    std::optional<Stored> stored;
};

using SharedEmbedder = std::shared_ptr<const vm::faces::runtime::Embedder>;
using Job = std::pair<SharedEmbedder, Prepared>;

// The work on one photo, on the calling thread; never fails as a whole.
Done process(Prepared job, const vm::faces::runtime::Embedder& embedder);
// `process` inside the pool of the pace (the caller waits), or on the calling thread when the pool
// cannot be had.
Done process_in_background(Prepared job, const vm::faces::runtime::Embedder& embedder, Pace pace);
// The answer of a photo whose work failed: every known region without an embedding, no search.
Done unanswered(const Prepared& job);
// Makes the stored form of the answer's faces and found faces, taking the faces' embeddings over and
// leaving `faces` empty. The face threads make it before they send an answer, so that the thread that
// takes it in has only to store it.
void store_form(Done& done);

// Stops a worker's threads when the worker that holds it is dropped or replaced.
class StopOnDrop {
  public:
    explicit StopOnDrop(std::shared_ptr<Limit> limit) : limit_(std::move(limit)) {}
    StopOnDrop(StopOnDrop&& other) noexcept : limit_(std::move(other.limit_)) {}
    StopOnDrop& operator=(StopOnDrop&& other) noexcept {
        if (this != &other) {
            if (limit_) limit_->stop();
            limit_ = std::move(other.limit_);
        }
        return *this;
    }
    StopOnDrop(const StopOnDrop&) = delete;
    StopOnDrop& operator=(const StopOnDrop&) = delete;
    ~StopOnDrop() {
        if (limit_) limit_->stop();
    }

  private:
    std::shared_ptr<Limit> limit_;
};

class Worker {
  public:
    // Starts clamp(count, 1, 24) threads; none when not one could be started. Threads end after their
    // photo once the worker is dropped (photos still queued are not started).
    static std::optional<Worker> start(unsigned count);

    base::Sender<Job> jobs;
    base::Receiver<Done> results;
    std::shared_ptr<Limit> limit;
    unsigned threads = 0;

  private:
    Worker(base::Sender<Job> j, base::Receiver<Done> r, std::shared_ptr<Limit> l)
        : jobs(std::move(j)), results(std::move(r)), limit(l), stop_(std::move(l)) {}
    StopOnDrop stop_;
};

// Waits until no face thread of any worker is working on a photo, at most `limit`; true when none is.
// Face threads are detached and end once their worker is dropped (the program's end waits for them with
// every other detached thread, base::wait_for_detached); this waits only for the photos they hold.
bool wait_until_idle(std::chrono::milliseconds limit);

}  // namespace vm::engine::faces::worker
