// The AI-mask worker thread and its handle.

#include <fmt/format.h>

#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <deque>
#include <develop/segmentation.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/segment/worker.hpp>
#include <pipeline/render.hpp>
#include <segment/remote.hpp>

namespace vm::engine::segment {

namespace {

using base::log::Level;
constexpr std::string_view kTarget = "velmora_engine::segment::worker";
constexpr std::string_view kWorkerThread = "sam3";
constexpr std::string_view kFaultText =
    "the AI model failed unexpectedly (it will be reloaded on the next try)";
constexpr std::uint64_t kMsPerSecond = 1000;
constexpr int kSecondsPerMinute = 60;

namespace wire = ::vm::segment::remote;

// The connection to a remote segmentation service and the key of the picture the service holds for it.
struct Link {
    wire::Client client;
    // A detail pass neither reads nor sets this key. It is empty on a new connection, so the first
    // other job sends its picture.
    std::optional<std::uint64_t> held;
};

// What the thread owns: the remote connection, the loaded model with its folder, and the cached encoding
// with its key.
struct State {
    std::optional<Link> link;
    std::optional<std::filesystem::path> folder;
    std::unique_ptr<Model> model;
    // Names the picture that `encoded` was made from. Both are set after a successful encode and
    // cleared together, so a matching key means the encoding can be reused.
    std::optional<std::uint64_t> key;
    std::unique_ptr<Encoding> encoded;

    // The encoding goes before the model, so it never outlives it. The remote link stays, since a
    // change of model folder does not concern it.
    void drop_model() {
        encoded.reset();
        key.reset();
        model.reset();
        folder.reset();
    }
    void drop() {
        drop_model();
        link.reset();
    }
    // A connection counts like a loaded model, so `serve` reports it as loaded and closes it after
    // the idle time too.
    bool holds() const { return model != nullptr || link.has_value(); }
};

// An elapsed time with its unit: "850ms" below a second, else "1.2s".
std::string elapsed_text(std::chrono::steady_clock::time_point start) {
    // Milliseconds are cut to a whole number before the unit is chosen: 999 gives "999ms", 1000
    // gives "1.0s" and 1234 gives "1.2s".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (ms < static_cast<std::int64_t>(kMsPerSecond)) return fmt::format("{}ms", ms);
    return fmt::format("{:.1f}s", static_cast<double>(ms) / kMsPerSecond);
}

// Stops at zero, because an unsigned counter would wrap to its largest value. A failed exchange
// reloads `v`, so zero is tested again before each try.
void decrease(std::atomic<std::uint64_t>& counter) {
    std::uint64_t v = counter.load();
    while (v > 0 && !counter.compare_exchange_weak(v, v - 1)) {
    }
}

// `submit` raises and `serve` lowers the counter picked here, so both must pick it by the job's
// kind or the counts drift apart.
std::atomic<std::uint64_t>& counter_of(WorkerShared& shared, const Kind& kind) {
    return std::holds_alternative<kind::Detail>(kind) ? shared.details : shared.pending;
}

// Whether a later job in the queue makes the front job's work useless.
bool superseded(const Job& front, const std::deque<Job>& later) {
    // The tag decides, and only a later job with the same type of tag can replace the front one. A
    // job whose tag is none of these three is never superseded.
    for (const Job& j : later) {
        if (const auto* a = std::get_if<tag::Detail>(&front.tag)) {
            const auto* b = std::get_if<tag::Detail>(&j.tag);
            if (b && b->photo == a->photo && b->component == a->component && b->mask == a->mask) return true;
        } else if (const auto* c = std::get_if<tag::ClicksLater>(&front.tag)) {
            const auto* d = std::get_if<tag::ClicksLater>(&j.tag);
            if (d && same_component(*c, *d)) return true;
        } else if (std::holds_alternative<tag::Prepare>(front.tag)) {
            if (std::holds_alternative<tag::Prepare>(j.tag) && j.key == front.key) return true;
        }
    }
    return false;
}

// Pixels are packed as red, green and blue bytes, so two pixels take six bytes. An empty picture
// goes with a remote request when the service already holds the pixels.
struct Picture {
    std::vector<std::uint8_t> rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Uses up the job's render: it is moved out and reset, so a second call for the same job would
// report the photo as not available. Each path through `process` calls this at most once.
base::expected<Picture, std::string> render(Job& job) {
    if (!job.render) return base::unexpected(std::string("the photo is not available"));
    preview::RenderJob r = std::move(*job.render);
    job.render.reset();
    auto result = std::move(r).run();
    if (!result.outcome) {
        // The missing file is looked at only after the render failed, so a photo that still
        // renders is analyzed all the same.
        if (job.missing)
            return base::unexpected(fmt::format(
                "This photo's file is missing (moved or deleted), so it can't be analyzed for AI masks: {}. "
                "Library \u25b8 Find Missing Photos can relink it.",
                *job.missing));
        return base::unexpected(
            fmt::format("couldn't render the photo for AI masks: {}", result.outcome.error()));
    }
    const auto& image = result.outcome->image;
    Picture p;
    p.width = static_cast<std::uint32_t>(image.width);
    p.height = static_cast<std::uint32_t>(image.height);
    p.rgb.reserve(image.pixels.size() * 3);
    for (const auto& px : image.pixels) {
        p.rgb.push_back(px.r);
        p.rgb.push_back(px.g);
        p.rgb.push_back(px.b);
    }
    return p;
}

// The returned pointer is owned by `st` and is good until the next `drop_model`. The old model is
// dropped before the new one loads, so `st` never holds two at once, and a failed load leaves
// none.
base::expected<Model*, std::string> model(State& st, WorkerShared& shared, const Loader& loader,
                                          const std::filesystem::path& folder) {
    if (st.model && st.folder == folder) return st.model.get();
    st.drop_model();
    // Cleared before the result is checked, so a failed load does not leave it on. If the loader
    // throws, `serve` clears it instead.
    shared.analyzing = true;
    const auto start = std::chrono::steady_clock::now();
    auto loaded = loader(folder);
    shared.analyzing = false;
    if (!loaded) return base::unexpected(loaded.error());
    base::log::record(Level::Info, kTarget, "SAM 3 loaded in {}", elapsed_text(start));
    st.model = std::move(*loaded);
    st.folder = folder;
    // Set here as well as at the end of the job in `serve`, so the model already shows as loaded
    // while the first encode runs.
    shared.loaded = true;
    return st.model.get();
}

// The model with the cached encoding of the job's picture.
base::expected<std::pair<Model*, const Encoding*>, std::string> encoded(State& st, WorkerShared& shared,
                                                                        const Loader& loader, Job& job) {
    // The model comes first: a change of folder drops the cached key, so the check below cannot
    // match an encoding made by another model.
    auto m = model(st, shared, loader, job.folder);
    if (!m) return base::unexpected(m.error());
    // A hit needs no render. A prepare job with key 7 followed by clicks with key 7 encodes the
    // picture once.
    if (st.key == job.key) {
        if (!st.model || !st.encoded) return base::unexpected(std::string("the model is not ready"));
        return std::pair<Model*, const Encoding*>{st.model.get(), st.encoded.get()};
    }
    // Cleared before the render and the encode, so a failure in either leaves an empty cache and
    // not a key without its encoding.
    st.encoded.reset();
    st.key.reset();
    auto picture = render(job);
    if (!picture) return base::unexpected(picture.error());
    shared.analyzing = true;
    if (!st.model) {
        shared.analyzing = false;
        return base::unexpected(std::string("the model did not load"));
    }
    const auto start = std::chrono::steady_clock::now();
    auto e = st.model->encode(picture->rgb, picture->width, picture->height);
    shared.analyzing = false;
    if (!e) return base::unexpected(e.error());
    base::log::record(Level::Info, kTarget, "SAM 3 encoded {}\u00d7{} in {}", picture->width, picture->height,
                      elapsed_text(start));
    st.encoded = std::move(*e);
    st.key = job.key;
    return std::pair<Model*, const Encoding*>{st.model.get(), st.encoded.get()};
}

// With a region, the logits cover only that part of the photo and the region says where they
// belong. An error becomes the text alternative of the answer, which `serve` checks for.
Answer from_grid(const base::expected<Logits, std::string>& logits, const std::optional<geom::Rect>& region) {
    if (!logits) return logits.error();
    return region ? develop::seg::from_logits_in(kGridSide, *logits, *region)
                  : develop::seg::from_logits(kGridSide, *logits);
}

Answer from_text(const base::expected<std::optional<Logits>, std::string>& logits,
                 const std::optional<geom::Rect>& region) {
    // The outer layer is a failure and becomes an error text; an empty inner value is a valid
    // result without a mask.
    if (!logits) return logits.error();
    if (!*logits) return NoMask{};
    return from_grid(**logits, region);
}

// Encodes a picture of its own and leaves `st.encoded` and `st.key` alone, so the cached encoding
// is still there for the next clicks unless `model` had to change folders.
Answer detail_pass(State& st, WorkerShared& shared, const Loader& loader, Job& job, const kind::Detail& d) {
    auto picture = render(job);
    if (!picture) return picture.error();
    auto m = model(st, shared, loader, job.folder);
    if (!m) return m.error();
    // Taken after the render and any model load, so the logged time leaves both out.
    const auto start = std::chrono::steady_clock::now();
    auto e = (*m)->encode(picture->rgb, picture->width, picture->height);
    if (!e) return e.error();
    const geom::Rect& r = d.region;
    // The negated comparison refuses a NaN size as well as zero and negative ones, before the
    // divisions below.
    if (!(r.width() > 0.0) || !(r.height() > 0.0)) return NoMask{};
    Answer out;
    if (const auto* clicks = std::get_if<std::vector<Click>>(&d.prompt)) {
        std::vector<ModelClick> kept;
        for (const auto& c : *clicks) {
            // Positions become fractions of the region. With x0 = 0.25 and a width of 0.5, a click
            // at x = 0.5 gives u = 0.5, and one at x = 0.9 gives 1.3 and is left out.
            const double u = (c.at.x - r.x0) / r.width();
            const double v = (c.at.y - r.y0) / r.height();
            if (u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)
                kept.push_back({static_cast<float>(u), static_cast<float>(v), c.include});
        }
        // This is true for an empty list too, so a region with no clicks, or only excluding ones,
        // gives no mask without asking the model.
        if (std::none_of(kept.begin(), kept.end(), [](const ModelClick& c) { return c.positive; }))
            return NoMask{};
        out = from_grid((*m)->clicks(**e, kept), r);
    } else {
        out = from_text((*m)->text(**e, std::get<std::string>(d.prompt)), r);
    }
    if (!std::holds_alternative<std::string>(out))
        base::log::record(Level::Info, kTarget, "SAM 3 detail pass ({}\u00d7{}) in {}", picture->width,
                          picture->height, elapsed_text(start));
    return out;
}

// The remote operation of a job, or no mask when a detail pass has nothing to ask.
std::variant<wire::Operation, NoMask> remote_operation(const Job& job) {
    // `place` gives the x, y and label triple of a click, or nothing for a click to leave out.
    const auto click_triples = [](const auto& clicks, const auto& place) {
        wire::Clicks out;
        for (const auto& c : clicks) {
            if (auto at = place(c)) out.clicks.push_back(*at);
        }
        return out;
    };
    return std::visit(
        [&](const auto& k) -> std::variant<wire::Operation, NoMask> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, kind::Prepare>) {
                return wire::Operation(wire::Prepare{});
            } else if constexpr (std::is_same_v<K, kind::Clicks>) {
                // These clicks are sent on without mapping or filtering, even when none is
                // positive; the label is 1 for positive and 0 for negative.
                return wire::Operation(click_triples(k.clicks, [](const ModelClick& c) {
                    return std::optional<wire::Click>(wire::Click{c.x, c.y, c.positive ? 1.0f : 0.0f});
                }));
            } else if constexpr (std::is_same_v<K, kind::Text>) {
                return wire::Operation(wire::Text{k.text});
            } else {
                const geom::Rect& r = k.region;
                if (!(r.width() > 0.0) || !(r.height() > 0.0)) return NoMask{};
                if (const auto* text = std::get_if<std::string>(&k.prompt))
                    return wire::Operation(wire::Text{*text});
                wire::Clicks clicks =
                    click_triples(std::get<std::vector<Click>>(k.prompt), [&](const Click& c) {
                        // Narrowed to float before the range test, so the value tested is the
                        // value sent. The negated test also drops NaN.
                        const auto u = static_cast<float>((c.at.x - r.x0) / r.width());
                        const auto v = static_cast<float>((c.at.y - r.y0) / r.height());
                        if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f))
                            return std::optional<wire::Click>();
                        return std::optional<wire::Click>(wire::Click{u, v, c.include ? 1.0f : 0.0f});
                    });
                // Labels are set above to exactly 1 or 0, so comparing floats for equality is
                // exact here.
                if (std::none_of(clicks.clicks.begin(), clicks.clicks.end(),
                                 [](const wire::Click& c) { return c[2] == 1.0f; }))
                    return NoMask{};
                return wire::Operation(std::move(clicks));
            }
        },
        job.kind);
}

// One job answered by the remote service over the held connection (connected first when none is held).
base::expected<Answer, std::string> remote_request(State& st, Job& job, const std::string& endpoint) {
    if (!st.link) {
        if (auto why = remote::check_endpoint(endpoint)) return base::unexpected(std::move(*why));
        auto client = wire::Client::connect(endpoint);
        if (!client) return base::unexpected(std::move(client.error()));
        st.link = Link{std::move(*client), std::nullopt};
    }
    // Settled before rendering, so a detail pass with nothing to ask costs no render.
    auto operation = remote_operation(job);
    if (std::holds_alternative<NoMask>(operation)) return Answer(NoMask{});
    const auto* detail = std::get_if<kind::Detail>(&job.kind);
    wire::Request request{std::move(std::get<wire::Operation>(operation)), 0, 0, detail != nullptr};
    Picture picture;
    // A detail pass always sends its own picture. Other jobs send one only when the key differs:
    // after a prepare with key 7, clicks with key 7 go out with size 0 by 0 and no pixels.
    if (detail || st.link->held != job.key) {
        auto rendered = render(job);
        if (!rendered) return base::unexpected(std::move(rendered.error()));
        picture = std::move(*rendered);
        request.width = picture.width;
        request.height = picture.height;
    }
    auto logits = st.link->client.request(request, picture.rgb);
    if (!logits) return base::unexpected(std::move(logits.error()));
    // Recorded only after the request succeeded, so a picture that may not have arrived is sent
    // again.
    if (!detail) st.link->held = job.key;
    if (!*logits) return Answer(NoMask{});
    if (detail) return develop::seg::from_logits_in(kGridSide, **logits, detail->region);
    return develop::seg::from_logits(kGridSide, **logits);
}

Answer remote_job(State& st, WorkerShared& shared, Job& job, const std::string& endpoint) {
    shared.analyzing = true;
    auto answer = remote_request(st, job, endpoint);
    shared.analyzing = false;
    if (answer) return std::move(*answer);
    // Any failure closes the connection, a failed render included. The next job connects anew with
    // no held key, so it sends its picture again.
    st.link.reset();
    return fmt::format("Remote SAM 3 failed: {}. Check the worker and SSH tunnel, then retry.",
                       answer.error());
}

Answer process(State& st, WorkerShared& shared, const Loader& loader, Job& job) {
    // Asked for each job. A remote job does not touch a model loaded earlier, which stays in `st`
    // until it is dropped.
    if (auto endpoint = remote::configured()) return remote_job(st, shared, job, *endpoint);
    return std::visit(
        [&](const auto& k) -> Answer {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, kind::Detail>) {
                return detail_pass(st, shared, loader, job, k);
            } else {
                auto e = encoded(st, shared, loader, job);
                if (!e) return e.error();
                auto [m, enc] = *e;
                // The work was filling the cache in `encoded`, so there is no mask to give.
                if constexpr (std::is_same_v<K, kind::Prepare>) {
                    return NoMask{};
                } else if constexpr (std::is_same_v<K, kind::Clicks>) {
                    return from_grid(m->clicks(*enc, k.clicks), std::nullopt);
                } else {
                    return from_text(m->text(*enc, k.text), std::nullopt);
                }
            }
        },
        job.kind);
}

// The next job, or why none came before the idle time passed on the clock.
base::expected<Job, base::RecvError> next_job(base::Receiver<Job>& jobs, std::chrono::milliseconds idle,
                                              const IdleClock& clock) {
    // Without a clock the receive timeout measures the idle time. With one, the wait is cut into
    // slices of `clock.poll` and `clock.now` is asked between them, so idle time follows that
    // clock.
    if (!clock.now) return jobs.recv_timeout(idle);
    const auto start = clock.now();
    for (;;) {
        if (clock.now() - start >= idle) return base::unexpected(base::RecvError::timeout);
        auto next = jobs.recv_timeout(clock.poll);
        if (next || next.error() != base::RecvError::timeout) return next;
    }
}

void serve(base::Receiver<Job>& jobs, WorkerShared& shared, const Loader& loader,
           std::chrono::milliseconds idle, const IdleClock& clock) {
    // Belongs to this thread alone, so the model, encoding and link need no lock; the flags and
    // counters in `shared` are what others read.
    State st;
    std::deque<Job> queue;
    for (;;) {
        if (queue.empty()) {
            auto next = next_job(jobs, idle, clock);
            if (next) {
                queue.push_back(std::move(*next));
            } else if (next.error() == base::RecvError::disconnected) {
                // Reached only with an empty queue, so jobs already taken from the channel are
                // answered before the thread ends.
                return;
            } else {
                // Only the state is dropped and the thread goes on waiting. Later timeouts find
                // nothing held and do not log again.
                if (st.holds()) {
                    st.drop();
                    shared.loaded = false;
                    base::log::record(
                        Level::Info, kTarget, "SAM 3 unloaded after {} minutes without use",
                        std::chrono::duration_cast<std::chrono::seconds>(idle).count() / kSecondsPerMinute);
                }
                continue;
            }
        }
        while (auto more = jobs.try_recv()) queue.push_back(std::move(*more));
        // The channel was emptied into the queue just before, so `superseded` sees the jobs that
        // came in while the last one ran.
        Job job = std::move(queue.front());
        queue.pop_front();
        // An answer is sent before its job stops counting: whoever finds no job counted finds every
        // answer in its channel.
        auto& counter = counter_of(shared, job.kind);
        // A superseded job still gets an answer, marked by the final true, so its sender is not
        // left waiting.
        if (superseded(job, queue)) {
            (void)job.reply.send(Outcome{NoMask{}, std::move(job.tag), true});
            decrease(counter);
            continue;
        }
        auto done = base::catch_fault([&] { return process(st, shared, loader, job); });
        Answer answer;
        if (done) {
            answer = std::move(*done);
        } else {
            base::log::record(Level::Error, kTarget, "SAM 3 panicked: {}", done.error());
            // A fault can leave the state half changed, so the model, encoding and connection all
            // go and the next job starts afresh. It may also have skipped the line that clears
            // `analyzing`.
            st.drop();
            shared.analyzing = false;
            answer = std::string(kFaultText);
        }
        // After an error a retry encodes the picture again. A failed detail pass keeps the cache,
        // since it does not use it.
        if (!std::holds_alternative<kind::Detail>(job.kind) && std::holds_alternative<std::string>(answer)) {
            st.encoded.reset();
            st.key.reset();
        }
        // Updated before the answer goes out, so whoever receives the answer finds the flag
        // already set for this job.
        shared.loaded = st.holds();
        (void)job.reply.send(Outcome{std::move(answer), std::move(job.tag), false});
        decrease(counter);
    }
}

}  // namespace

// Including clicks come first: two hints and one exclusion give three clicks marked true, true,
// false.
std::vector<Click> clicks_of(const std::vector<geom::Point>& hint, const std::vector<geom::Point>& exclude) {
    std::vector<Click> out;
    out.reserve(hint.size() + exclude.size());
    for (const auto& p : hint) out.push_back({p, true});
    for (const auto& p : exclude) out.push_back({p, false});
    return out;
}

bool same_component(const tag::ClicksLater& a, const tag::ClicksLater& b) {
    return a.mask == b.mask && a.photo == b.photo && a.component == b.component;
}

// Faults in a job are caught in `serve`; this catches those of the loop around it. Returning
// normally lets the thread set its done flag.
void run(base::Receiver<Job> jobs, std::shared_ptr<WorkerShared> shared, Loader loader,
         std::chrono::milliseconds idle, IdleClock clock) {
    auto ran = base::catch_fault([&] { serve(jobs, *shared, loader, idle, clock); });
    if (!ran) base::log::record(Level::Error, kTarget, "SAM 3 panicked: {}", ran.error());
}

Worker::Worker(Loader loader, std::chrono::milliseconds idle, IdleClock clock)
    : loader_(std::move(loader)), idle_(idle), clock_(std::move(clock)) {}

// Closing the sender is what makes `serve` return. Joining first would wait without end.
Worker::~Worker() {
    jobs_.reset();
    if (thread_.joinable()) thread_.join();
}

// Also false before the first `submit`, when there is no thread yet.
bool Worker::ended() const {
    return done_ && done_->load();
}

base::expected<void, std::string> Worker::submit(Job job) {
    // A thread that ended by a fault may leave counts and flags set for jobs it never answered, so
    // the next one gets fresh shared state.
    if (ended()) {
        jobs_.reset();
        if (thread_.joinable()) thread_.join();
        done_.reset();
        shared_ = std::make_shared<WorkerShared>();
    }
    auto& counter = counter_of(*shared_, job.kind);
    // Raised before sending. Otherwise the worker could finish first, `decrease` would stop at
    // zero, and the count would stay one too high.
    ++counter;
    if (jobs_) {
        auto sent = jobs_->send(std::move(job));
        if (sent) return {};
        // A failed send hands the job back, and it goes to the new thread below.
        job = std::move(sent.error());
    }
    auto [tx, rx] = base::channel<Job>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread started;
    try {
        // The thread gets its own loader and clock and shares the rest by shared pointers, so it
        // uses nothing of this `Worker` directly.
        started = base::spawn_guarded(kWorkerThread, [rx = std::move(rx), shared = shared_, loader = loader_,
                                                      idle = idle_, clock = clock_, done]() mutable {
            run(std::move(rx), std::move(shared), std::move(loader), idle, std::move(clock));
            *done = true;
        });
    } catch (const std::system_error& e) {
        // No thread will answer this job, so its count is taken back here.
        decrease(counter);
        return base::unexpected(fmt::format("could not start the AI mask worker: {}", e.what()));
    }
    // The old thread must be closed and joined first, because assigning to a joinable
    // `std::thread` ends the program.
    jobs_.reset();
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(started);
    done_ = std::move(done);
    jobs_ = std::move(tx);
    if (!jobs_->send(std::move(job))) return base::unexpected(std::string("the AI mask worker stopped"));
    return {};
}

}  // namespace vm::engine::segment
