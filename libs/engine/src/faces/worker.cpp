// The face workers, their slot counter, thread counts and per-pace pools, and the work on one photo.

#include <fmt/format.h>
#include <pthread.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <algorithm>
#include <array>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <engine/commands/faces/face_detect.hpp>
#include <engine/faces/index.hpp>
#include <engine/faces/worker.hpp>
#include <faces/align.hpp>
#include <faces/runtime.hpp>
#include <faces/yunet.hpp>
#include <preview/memory.hpp>
#include <span>

namespace vm::engine::faces::worker {

namespace align = vm::faces::align;
namespace yunet = vm::faces::yunet;

namespace {

constexpr std::string_view kLogTarget = "velmora_engine::faces_worker";
// A thread held at the limit looks again at least this often, even when no wake reaches it.
constexpr auto kLimitRecheck = std::chrono::milliseconds(100);
constexpr std::uint64_t kPreviewBound = 2'048;
constexpr std::uint64_t kPreviewMinSide = 1'000;  // a preview must be longer than 999 pixels
constexpr std::size_t kDetectMaxFaces = 200;
constexpr float kDetectScore = 0.5F;
constexpr float kDetectOverlap = 0.3F;
// The lowest overlap at which a detected face stands for a recorded region; exactly this value
// still counts.
constexpr double kMatchOverlap = 0.3;
// Stricter than kDetectScore: a detection scored 0.55 can still match a recorded region, but is
// not added as a new face.
constexpr float kNewFaceScore = 0.6F;
constexpr double kMinViewSide = 0.005;
constexpr float kCropFactor = 1.5F;

unsigned clamp_u(unsigned v, unsigned lo, unsigned hi) {
    return std::clamp(v, lo, hi);
}

// A cap from the environment replaces the memory limit altogether, even when it is the higher of
// the two. It may be 0, which the callers raise to 1.
unsigned budget_cap(const Machine& m) {
    if (m.env_cap) return *m.env_cap;
    return static_cast<unsigned>(std::max<std::uint64_t>(1, m.budget / kBytesPerWorker));
}

struct Picture {
    std::vector<std::uint8_t> rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Gives none without a loader, when loading fails or when the longer side is below 1000, and
// `process` then renders the photo instead. A 1500 by 900 preview passes, since the shorter side
// is not looked at.
std::optional<Picture> from_preview(const preview::QuickLoader& source) {
    if (!source.loader || !*source.loader) return std::nullopt;
    auto image = (*source.loader)(source.path, kPreviewBound);
    if (!image || std::max(image->width, image->height) < kPreviewMinSide) return std::nullopt;
    Picture out;
    out.width = static_cast<std::uint32_t>(image->width);
    out.height = static_cast<std::uint32_t>(image->height);
    out.rgb.reserve(image->pixels.size() * 3);
    for (const auto& px : image->pixels) {
        out.rgb.push_back(px.r);
        out.rgb.push_back(px.g);
        out.rgb.push_back(px.b);
    }
    return out;
}

// Shared area over joint area, with `f` as left, top, right, bottom. Two boxes 0.4 high, one from
// 0 to 0.4 across and the other from 0.2 to 0.6, share 0.08 and cover 0.24 together, which gives
// 0.33 and so a match. Boxes that lie apart give 0, because negative sides are raised to 0 before
// they are multiplied.
double overlap(const std::array<float, 4>& f, const geom::Rect& r) {
    const double w = std::max(0.0, std::min(double{f[2]}, r.x1) - std::max(double{f[0]}, r.x0));
    const double h = std::max(0.0, std::min(double{f[3]}, r.y1) - std::max(double{f[1]}, r.y0));
    const double inter = w * h;
    const double uni = double{f[2] - f[0]} * double{f[3] - f[1]} + r.width() * r.height() - inter;
    return uni > 0.0 ? inter / uni : 0.0;
}

// The face box clamped to 0..1 when its coordinates are finite and it is large enough to show.
std::optional<geom::Rect> shown_box(const yunet::Face& face) {
    // This comes before the clamping, which would not turn a NaN into a number.
    if (!std::all_of(face.bbox.begin(), face.bbox.end(), [](float v) { return std::isfinite(v); }))
        return std::nullopt;
    const auto c = [](float v) { return std::clamp(double{v}, 0.0, 1.0); };
    const geom::Rect box{c(face.bbox[0]), c(face.bbox[1]), c(face.bbox[2]), c(face.bbox[3])};
    // Measured after clamping: a box wholly outside the picture has shrunk to nothing and is
    // dropped, while one from -0.1 to 0.2 goes on as 0 to 0.2.
    if (!(box.width() > kMinViewSide && box.height() > kMinViewSide)) return std::nullopt;
    return box;
}

// A missing crop and a failed embedding both give none. `process` lists the face all the same, and
// `store_form` then gives it a null embedding.
std::optional<std::vector<float>> embed(const std::optional<std::vector<std::uint8_t>>& crop,
                                        const vm::faces::runtime::Embedder& embedder) {
    if (!crop) return std::nullopt;
    auto embedding = embedder.embed(*crop);
    if (!embedding) return std::nullopt;
    return std::move(*embedding);
}

// The landmarks are x, y pairs in fractions of the picture, scaled to pixels here: 0.25 across a
// picture 2000 wide becomes 500.
std::optional<std::vector<std::uint8_t>> aligned(const align::Picture& picture, const yunet::Face& face,
                                                 const vm::faces::runtime::Embedder& embedder) {
    std::array<align::Point, align::kLandmarks> points;
    for (std::size_t i = 0; i < align::kLandmarks; ++i)
        points[i] = {face.landmarks[2 * i] * static_cast<float>(picture.width),
                     face.landmarks[2 * i + 1] * static_cast<float>(picture.height)};
    return align::align_to_template(picture, points, embedder.width(), embedder.height());
}

// Names the threads of a pace's pool "velmora-faces-{pace}-{index}" while they work in it.
class PoolNames : public tbb::task_scheduler_observer {
  public:
    // Observation starts once `pace_` is set, as a thread may enter the arena at once and read it.
    PoolNames(tbb::task_arena& arena, Pace pace) : tbb::task_scheduler_observer(arena), pace_(pace) {
        observe(true);
    }
    // Stopped here, while `pace_` still exists: the base destructor runs only after this class's
    // own part is gone.
    ~PoolNames() override { observe(false); }
    void on_scheduler_entry(bool) override {
        base::set_thread_name(
            fmt::format("velmora-faces-{}-{}", pace_, tbb::this_task_arena::current_thread_index()));
    }

  private:
    Pace pace_;
};

// Members are destroyed in reverse order, so the observer goes before the arena it watches.
struct Pool {
    std::once_flag built;
    std::unique_ptr<tbb::task_arena> arena;
    std::unique_ptr<PoolNames> names;
};

// The pool of a pace, built once for the life of the process; null when it cannot be built.
tbb::task_arena* pool(Pace pace) {
    static std::array<Pool, kPaces> pools;
    Pool& p = pools[std::min<std::size_t>(pace, kPaces - 1)];
    std::call_once(p.built, [&] {
        try {
            // The size is settled at a pace's first use; a thread cap changed later does not
            // resize the pool.
            auto arena = std::make_unique<tbb::task_arena>(static_cast<int>(pool_threads(pace, machine())));
            arena->initialize();
            p.names = std::make_unique<PoolNames>(*arena, pace);
            // Set last, so that a failure in the lines before leaves it null. The exception is
            // caught inside the once-call, which therefore counts as done: a pool that failed to
            // build is not tried again.
            p.arena = std::move(arena);
        } catch (const std::exception& e) {
            base::log::record(base::log::Level::Warn, kLogTarget, "could not start the face pool: {}",
                              e.what());
        }
    });
    return p.arena.get();
}

// The one receiver that a worker's threads take turns at, under the mutex.
struct SharedJobs {
    std::mutex mutex;
    base::Receiver<Job> receiver;
    explicit SharedJobs(base::Receiver<Job> r) : receiver(std::move(r)) {}
};

// The face threads of every worker that are working on a photo.
struct Busy {
    std::mutex mutex;
    std::condition_variable idle;
    unsigned count = 0;
};

// Never destroyed: detached threads may still use it while the process exits.
Busy& busy() {
    static auto& b = *new Busy;
    return b;
}

// Counts the calling thread as busy for its lifetime.
class BusyMark {
  public:
    BusyMark() {
        std::lock_guard lock(busy().mutex);
        ++busy().count;
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;
    ~BusyMark() {
        {
            std::lock_guard lock(busy().mutex);
            --busy().count;
        }
        busy().idle.notify_all();
    }
};

// One thread's life: take a job, get a slot from the limit, work, give the slot back, answer. It
// ends when no more jobs can come, when the limit is stopped or when the results have no taker.
void run_thread(std::shared_ptr<SharedJobs> jobs, base::Sender<Done> results, std::shared_ptr<Limit> limit) {
    for (;;) {
        std::optional<Job> job;
        {
            std::lock_guard lock(jobs->mutex);
            // The wait for a job happens with the lock held. The other idle threads queue at the
            // mutex, and one of them moves up as soon as this thread has its job.
            auto next = jobs->receiver.recv();
            if (!next) return;
            job = std::move(*next);
        }
        // Counted before the stop is read: a wait for idle threads that finds none has seen the stop
        // first, so this thread then ends without starting the photo.
        const BusyMark mark;
        // `enter` took no slot when it returns false, so `leave` must not be called here. The job
        // in hand is dropped without an answer.
        if (limit->stopping.load() || !limit->enter()) {
            job.reset();
            return;
        }
        const Pace pace = limit->pace.load() > kFull ? kNormal : limit->pace.load();
        // Made before the job is moved into the work, since after a fault there would be nothing
        // left to build the answer from.
        const Done fallback = unanswered(job->second);
        // A fault in the work answers the photo as unanswered and still gives the slot back.
        auto done = base::catch_fault(
            [&] { return process_in_background(std::move(job->second), *job->first, pace); });
        limit->leave();
        if (!done)
            base::log::record(base::log::Level::Warn, kLogTarget, "face work on a photo failed: {}",
                              done.error());
        job.reset();
        Done answer = done ? std::move(*done) : fallback;
        // Done on this thread, so that whoever takes the answer in gets it ready to store.
        store_form(answer);
        if (!results.send(std::move(answer))) return;
    }
}

}  // namespace

// Reads a whole non-negative number with blanks around it and at most one plus sign: " +8 " gives
// 8, while "-1", "3x", "++4", an empty text and a number too large for `unsigned` give none. "0"
// is accepted, and the functions that use the cap raise it to 1.
std::optional<unsigned> parse_cap(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<unsigned> cap_from_env() {
    const std::string name(kThreadsVariable);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return parse_cap(value);
}

Machine machine() {
    // The processors this process may run on (under `taskset` or a container's processor set, those
    // and not the machine's), read once: the pump asks at every call.
    static const unsigned cores = std::max(1U, base::usable_cores());
    Machine m;
    m.cores = cores;
    // Unlike the processor count, the budget and the environment are read at each call, so a
    // change to either shows in the next worker target.
    m.budget = preview::memory::budget();
    m.env_cap = cap_from_env();
    return m;
}

// The same number as the full pace's target. With 10 processors it is 8, less if the memory or
// environment cap or `kMaxWorkers` is lower; a single processor gives 4 / 5 = 0, raised to 1.
unsigned max_workers(const Machine& m) {
    return std::min(clamp_u(budget_cap(m), 1, kMaxWorkers), clamp_u(m.cores * 4 / 5, 1, kMaxWorkers));
}

// The threads that may work on photos at once. With 8 processors and no lower cap, normal gives 4
// and full gives 32 / 5 = 6. The 0 of a pause makes `Limit::enter` hold threads until the target
// rises or the limit stops.
unsigned target_workers(Pace pace, const Machine& m) {
    const unsigned cap = clamp_u(budget_cap(m), 1, kMaxWorkers);
    switch (pace) {
        case kPause:
            return 0;
        case kLight:
            return 1;
        case kFull:
            return std::min(clamp_u(m.cores * 4 / 5, 1, kMaxWorkers), cap);
        default:
            return std::min(clamp_u(m.cores / 2, 1, kMaxWorkers), cap);
    }
}

// Threads inside one pace's pool, which the worker threads of that pace share. Pause and light get
// the minimum. The environment cap is applied last, so it can go below `kMinPoolThreads`, but not
// below 1.
unsigned pool_threads(Pace pace, const Machine& m) {
    unsigned n = kMinPoolThreads;
    if (pace == kNormal) n = clamp_u(m.cores / 2, kMinPoolThreads, kMaxPoolThreads);
    if (pace == kFull) n = clamp_u(m.cores * 4 / 5, kMinPoolThreads, kMaxPoolThreads);
    if (m.env_cap) n = std::min(n, std::max(*m.env_cap, 1U));
    return n;
}

unsigned max_workers() {
    return max_workers(machine());
}
unsigned target_workers(Pace pace) {
    return target_workers(pace, machine());
}

// The match is exact, case included; another word means normal.
Pace pace_named(std::string_view word) {
    if (word == "pause") return kPause;
    if (word == "light") return kLight;
    if (word == "full") return kFull;
    return kNormal;
}

// Takes a slot, waiting while the target is reached. A target lowered below the active count
// interrupts no work: new photos wait until enough slots are given back. Each true must be paired
// with one `leave`.
bool Limit::enter() {
    std::unique_lock lock(mutex);
    while (active >= target.load() && !stopping.load()) wake.wait_for(lock, kLimitRecheck);
    if (stopping.load()) return false;
    ++active;
    return true;
}

void Limit::stop() {
    {
        std::lock_guard lock(mutex);
        // Set under the lock, so that a thread which has just looked at the flag cannot fall
        // asleep and miss the wake.
        stopping.store(true);
    }
    wake.notify_all();
}

void Limit::leave() {
    {
        std::lock_guard lock(mutex);
        // The count is unsigned, so going below 0 would wrap to a huge number and block every
        // later `enter`.
        if (active > 0) --active;
    }
    wake.notify_one();
}

void Limit::set(unsigned workers, Pace p) {
    target.store(workers);
    pace.store(p);
    { std::lock_guard lock(mutex); }  // a thread between its look and its wait sees the change
    wake.notify_all();
}

// The answer for a photo that could not be worked on: its regions without embeddings, each shown
// by its own box, and `found` left empty. It does not read the render job, so it still works after
// that was moved away.
Done unanswered(const Prepared& job) {
    Done done;
    done.model = job.model;
    for (const auto& r : job.regions) done.faces.push_back({r, std::nullopt, r});
    done.generation = job.generation;
    done.photo = job.photo;
    done.detect = job.detect;
    return done;
}

// Turns the results into index entries and catalog regions, emptying `faces` on the way, so it is
// meant to run once per answer.
void store_form(Done& done) {
    Stored out;
    out.faces.reserve(done.faces.size());
    for (FaceResult& face : done.faces)
        out.faces.push_back(FaceMap::Item{
            face_key(done.photo, face.face),
            IndexEntry{face.embedding ? std::make_shared<const std::vector<float>>(std::move(*face.embedding))
                                      : nullptr,
                       quantise(face.view)}});
    done.faces.clear();
    // An empty list and none differ: an empty list means that the search ran and kept no face,
    // none that there was no search result.
    if (done.found) {
        out.regions.reserve(done.found->size());
        for (const geom::Rect& rect : *done.found) {
            meta::Region region;
            region.rect = rect;
            region.kind = meta::RegionKind::face();
            region.description = std::string(cmd::face_detect::kDescription);
            out.regions.push_back(std::move(region));
        }
        out.recorded = out.regions;
    }
    done.stored = std::move(out);
}

// Gets the pixels, runs the detector if there is one, then embeds the recorded regions and, when
// asked, the newly found faces. Without a detector, or when it fails, the recorded regions are
// still embedded from plain crops of their boxes.
Done process(Prepared job, const vm::faces::runtime::Embedder& embedder) {
    std::optional<Picture> picture;
    if (job.preview) picture = from_preview(*job.preview);
    if (!picture) {
        auto rendered = cmd::face_detect::render_rgb(std::move(job.job));
        if (!rendered) return unanswered(job);
        picture = Picture{std::move(rendered->rgb), rendered->width, rendered->height};
    }
    const align::Picture view{picture->rgb, picture->width, picture->height};
    const auto w = static_cast<float>(picture->width);
    const auto h = static_cast<float>(picture->height);

    std::optional<std::vector<yunet::Face>> faces;
    if (job.detector) {
        yunet::DetectOptions options;
        options.max_faces = kDetectMaxFaces;
        options.score = kDetectScore;
        options.nms_iou = kDetectOverlap;
        auto detected = job.detector->detect(picture->rgb, picture->width, picture->height, options);
        if (detected) faces = std::move(*detected);
    }

    const std::span<const yunet::Face> detected =
        faces ? std::span<const yunet::Face>(*faces) : std::span<const yunet::Face>();
    // Taken for the fields that identify the photo; its placeholder faces are replaced below.
    Done done = unanswered(job);
    done.faces.clear();
    for (const geom::Rect& r : job.regions) {
        const yunet::Face* match = nullptr;
        double best = kMatchOverlap;
        for (const auto& face : detected) {
            const double o = overlap(face.bbox, r);
            // The best overlap wins, and of equal ones the later detection. A detection is not
            // used up by a match, so two regions may share it.
            if (o >= best) {
                best = o;
                match = &face;
            }
        }
        std::optional<std::vector<std::uint8_t>> crop;
        if (match != nullptr)
            crop = aligned(view, *match, embedder);
        else
            crop = align::crop_box(view, embedder.width(), embedder.height(), static_cast<float>(r.x0) * w,
                                   static_cast<float>(r.y0) * h, static_cast<float>(r.x1) * w,
                                   static_cast<float>(r.y1) * h, kCropFactor);
        // The region's own box stays the face's key even when matched; the detector's box only
        // changes what is shown, and the region's box stands in when that one is too small.
        const std::optional<geom::Rect> box = match != nullptr ? shown_box(*match) : std::nullopt;
        done.faces.push_back({r, embed(crop, embedder), box.value_or(r)});
    }
    if (job.detect && faces) {
        // Set even when no face passes the tests below, which tells a search without finds from a
        // detection that could not run.
        done.found.emplace();
        for (const auto& face : *faces) {
            // Written as a negation so that a NaN score is rejected as well.
            if (!(face.score >= kNewFaceScore)) continue;
            const auto box = shown_box(face);
            if (!box) continue;
            done.faces.push_back({*box, embed(aligned(view, face, embedder), embedder), *box});
            done.found->push_back(*box);
        }
    }
    return done;
}

// The call blocks until the photo is done, so the references captured below stay valid. An
// exception in the work comes out of `execute` and reaches the caller. Without a pool the work
// runs on the calling thread.
Done process_in_background(Prepared job, const vm::faces::runtime::Embedder& embedder, Pace pace) {
    tbb::task_arena* arena = pool(pace);
    if (arena == nullptr) return process(std::move(job), embedder);
    std::optional<Done> done;
    arena->execute([&] { done = process(std::move(job), embedder); });
    return std::move(*done);
}

// A count of 0 still asks for one thread. The threads are detached and share the job receiver and
// the limit, and each holds its own sender for results.
std::optional<Worker> Worker::start(unsigned count) {
    const unsigned n = clamp_u(count, 1, kMaxWorkers);
    auto [job_tx, job_rx] = base::channel<Job>();
    auto done_channel = base::channel<Done>();
    base::Sender<Done> done_tx = std::move(done_channel.first);
    base::Receiver<Done> done_rx = std::move(done_channel.second);
    auto shared = std::make_shared<SharedJobs>(std::move(job_rx));
    auto limit = std::make_shared<Limit>();
    unsigned started = 0;
    for (unsigned i = 0; i < n; ++i) {
        // A thread that cannot be started is left out.
        if (base::spawn_guarded_detached(fmt::format("velmora-faces-{}", i),
                                         [shared, done_tx, limit] { run_thread(shared, done_tx, limit); }))
            ++started;
    }
    // With no thread to take jobs a worker would leave them unanswered, so none is returned.
    if (started == 0) return std::nullopt;
    Worker worker(std::move(job_tx), std::move(done_rx), std::move(limit));
    worker.threads = started;
    return worker;
}

// True once no face thread of any worker has a photo in hand, false when the time runs out first.
// A thread held in `Limit::enter` with a job counts as busy, so during a pause the wait can run
// out unless the limits are stopped beforehand.
bool wait_until_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(busy().mutex);
    return busy().idle.wait_for(lock, limit, [] { return busy().count == 0; });
}

}  // namespace vm::engine::faces::worker
