/*
 * Makes one denoised picture file from a raw photo, or leaves the file alone when it is already
 * current for the job's key. The output path is claimed first, then the source is read and decoded
 * into a Bayer mosaic, the model is fetched or loaded, the tiles run in a thread arena of their
 * own, and the result is written. Decoding and running each ask the shared memory gate for room,
 * and the first grant goes out of scope before the second is requested. Cancelling is looked at
 * between these stages and handed on to the tile run.
 */
#include <fmt/format.h>
#include <pthread.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <base/cast.hpp>
#include <base/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <denoise_core/product.hpp>
#include <denoise_core/run.hpp>
#include <engine/denoise/make_product.hpp>
#include <engine/read_capped.hpp>
#include <filesystem>
#include <list>
#include <mutex>
#include <preview/memory.hpp>
#include <raw/develop.hpp>
#include <raw/probe.hpp>
#include <system_error>

namespace vm::engine::denoise {

namespace {

namespace fs = std::filesystem;
using Ms = std::chrono::duration<double, std::milli>;

using base::saturating_add;
using base::saturating_mul;

// The pictures being made, with the waiters for one of them.
struct Making {
    std::mutex mutex;
    std::condition_variable freed;
    // A list, because each Slot keeps an iterator to its own element, which must stay valid while
    // other slots add and remove theirs.
    std::list<fs::path> paths;
};
// One set for the whole process, built on first use; the language makes that first initialisation
// thread-safe.
Making& making() {
    static Making m;
    return m;
}

// Holds one picture path in the set from the claim until it is dropped.
class Slot {
  public:
    // Blocks while another Slot holds an equal path. The check and the insert happen under one
    // lock, so two callers can't both claim the same picture. Paths are compared as written,
    // without a look at the disk.
    explicit Slot(const fs::path& out) {
        Making& m = making();
        std::unique_lock lock(m.mutex);
        m.freed.wait(lock, [&] {
            for (const auto& p : m.paths)
                if (p == out) return false;
            return true;
        });
        at_ = m.paths.insert(m.paths.end(), out);
    }
    ~Slot() {
        Making& m = making();
        {
            std::lock_guard lock(m.mutex);
            m.paths.erase(at_);
        }
        // Waiters may be waiting for different paths, so all are woken: waking just one could pick
        // a thread whose path is still taken and leave the right one asleep.
        m.freed.notify_all();
    }
    // A copy would hold the same iterator and erase the same element twice.
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

  private:
    std::list<fs::path>::iterator at_;
};

// Names the threads that work in the job's arena "denoise-{n}" while they are in it.
class PoolNames : public tbb::task_scheduler_observer {
  public:
    explicit PoolNames(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
    // Observation has to end before the object goes away, or a thread entering or leaving the
    // arena could call into a destroyed observer.
    ~PoolNames() override { observe(false); }
    // The threads outlive their stay in the arena, and the calling thread joins it too, so the old
    // name is saved here and put back on exit. When no name was recorded, the one the system knows
    // is saved instead.
    void on_scheduler_entry(bool) override {
        if (const auto name = base::current_thread_name()) {
            previous() = *name;
        } else {
            char kernel[16] = {};
            pthread_getname_np(pthread_self(), kernel, sizeof kernel);
            previous() = kernel;
        }
        base::set_thread_name(fmt::format("denoise-{}", tbb::this_task_arena::current_thread_index()));
    }
    void on_scheduler_exit(bool) override { base::set_thread_name(previous()); }

  private:
    // Entry and exit run on the thread concerned, so a thread-local string needs no lock.
    static std::string& previous() {
        static thread_local std::string name;
        return name;
    }
};

// The source's file name, for messages.
std::string source_name(const JobSpec& job) {
    return job.source.filename().string();
}

// A reader supplied by the job replaces the whole file path below, including its size checks.
base::expected<std::vector<std::uint8_t>, std::string> read_source(const JobSpec& job) {
    if (job.reader) return job.reader(job.source);
    // The file is held whole: one larger than the whole budget is refused before it is read.
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(job.source, ec);
    // When the size can't be found out, this check is skipped and the outcome rests on the capped
    // read.
    if (!ec)
        if (auto fits = preview::memory::fits_whole_file(source_name(job), size); !fits)
            return base::unexpected(std::move(fits.error()));
    auto bytes = read_capped(job.source, kMaxPhotoBytes);
    if (!bytes) return base::unexpected(fmt::format("{}: {}", job.source.string(), bytes.error()));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

bool cancelled(const JobProgress* progress) {
    return progress && progress->cancel.load();
}

struct Mosaic {
    std::vector<float> samples;
    std::size_t width = 0, height = 0;
    denoise_core::bayer::Layout layout;
};

// Keeps two kinds of refusal apart: unsupported for files that are not raw or have no Bayer
// layout, failed for raw files that could not be decoded or normalized.
vm::expected<Mosaic, MakeError> decode(const std::vector<std::uint8_t>& bytes) {
    if (raw::probe(bytes) == raw::kNotRaw) return vm::unexpected(MakeError::unsupported("not a raw file"));
    auto image = raw::decode(bytes);
    if (!image) {
        if (image.error().kind() == raw::RawError::Kind::Unsupported)
            return vm::unexpected(MakeError::unsupported(image.error().detail()));
        return vm::unexpected(MakeError::failed(image.error().message()));
    }
    if (image->channels != 1 || !image->cfa || !image->cfa->is_bayer())
        return vm::unexpected(
            MakeError::unsupported("only Bayer raw files can be denoised (this one has another "
                                   "sensor layout or is already demosaiced)"));
    auto normal = raw::normalized(*image);
    image = raw::fail(raw::RawError::not_raw());  // the decoded image is not needed any more
    if (!normal) return vm::unexpected(MakeError::failed(normal.error().message()));
    // Taken from the normalized image, whose samples are the ones returned, and not from the
    // decoded one.
    const auto layout = normal->cfa ? layout_of(*normal->cfa) : std::nullopt;
    if (!layout)
        return vm::unexpected(MakeError::unsupported("the colour filter layout is not a Bayer pattern"));
    return Mosaic{std::move(normal->data), normal->width, normal->height, *layout};
}

}  // namespace

// Cancelling stays a kind of its own, so that a caller can tell a stopped job from a broken one.
MakeError MakeError::from(const denoise_core::run::Error& error) {
    if (error.kind() == denoise_core::run::Error::Kind::Cancelled) return cancelled();
    return failed(error.text());
}

// Reads the top left 2x2 cell of the pattern. The remainders repeat a pattern that is one wide or
// high: with width 1, column 1 % 1 is column 0 again. Empty or too short patterns give no layout,
// which also keeps the remainders from dividing by zero.
std::optional<denoise_core::bayer::Layout> layout_of(const raw::Cfa& cfa) {
    if (cfa.width == 0 || cfa.height == 0 || cfa.pattern.size() < cfa.width * cfa.height) return std::nullopt;
    return denoise_core::bayer::Layout::from_cell({cfa.color(0, 0), cfa.color(0, 1 % cfa.width),
                                                   cfa.color(1 % cfa.height, 0),
                                                   cfa.color(1 % cfa.height, 1 % cfa.width)});
}

// The smallest of the fixed maximum, the thread count and what fits in memory, but at least 1.
// With 8 threads, a limit of 1000 and tiles of 300, memory allows 3; with tiles of 1500 it allows
// 0, which becomes 1.
std::uint32_t tiles_at_once(std::uint32_t threads, std::uint64_t gate_limit, std::uint64_t tile_bytes) {
    if (threads == 0) return 1;
    const std::uint64_t by_memory = gate_limit / std::max<std::uint64_t>(tile_bytes, 1);
    const std::uint64_t n = std::min<std::uint64_t>({kMostTilesAtOnce, threads, by_memory});
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(n, 1));
}

// Counts claimed paths; callers still waiting for a claim are not in it.
std::size_t pictures_being_made() {
    std::lock_guard lock(making().mutex);
    return making().paths.size();
}

// The lock is not held during the load, so overlapping calls may each load a model, and the last
// one stored is kept. A failed load stores nothing, so the next call tries again.
base::expected<std::shared_ptr<Model>, std::string> loaded(const JobSpec& job) {
    {
        std::lock_guard lock(job.model->mutex);
        if (job.model->model) return job.model->model;
    }
    auto model = (*job.loader)(job.model_path, job.manifest);
    if (!model)
        return base::unexpected(fmt::format("the denoise model could not be loaded: {}", model.error()));
    std::lock_guard lock(job.model->mutex);
    job.model->model = *model;
    return *model;
}

// True means a new picture was written, false that the existing one was current. A null progress
// means no reports and no cancelling.
vm::expected<bool, MakeError> make_product(const JobSpec& job, JobProgress* progress) {
    // Claimed before the check below: a second caller for the same path waits here, then finds the
    // finished picture and returns false without repeating the work.
    const Slot slot(job.out);
    if (denoise_core::product::is_current(job.out, job.key)) return false;
    const auto start = std::chrono::steady_clock::now();
    if (cancelled(progress)) return vm::unexpected(MakeError::cancelled());

    auto& gate = preview::memory::work_gate();
    Mosaic mosaic;
    {
        auto bytes = read_source(job);
        if (!bytes) return vm::unexpected(MakeError::failed(bytes.error()));
        const auto decoding = gate.acquire(
            gate.file_request(saturating_mul(bytes->size(), kDecodeBytesPerFileByte), bytes->size()));
        if (!decoding) return vm::unexpected(MakeError::failed(decoding.error().text(source_name(job))));
        auto decoded = decode(*bytes);
        if (!decoded) return vm::unexpected(decoded.error());
        mosaic = std::move(*decoded);
    }
    if (cancelled(progress)) return vm::unexpected(MakeError::cancelled());
    const double t1 = Ms(std::chrono::steady_clock::now() - start).count();

    auto model = loaded(job);
    if (!model) return vm::unexpected(MakeError::failed(model.error()));
    const std::uint64_t tile = job.manifest.tile;
    // Saturating sums stick at the largest value, where a wrapped one would look like a small
    // request to the gate.
    const std::uint64_t tile_bytes = saturating_add(
        (*model)->bytes_per_tile(), saturating_mul(kTileBytesPerCell, saturating_mul(tile, tile)));
    const std::uint32_t at_once = tiles_at_once(job.threads, gate.usage().limit, tile_bytes);
    // Kept until the function returns, so it covers the tile run and the write.
    const auto running = gate.acquire(saturating_add(
        saturating_mul(tile_bytes, at_once), saturating_mul(kRunBytesPerSample, mosaic.samples.size())));
    if (!running) return vm::unexpected(MakeError::failed(running.error().text(source_name(job))));
    const RunWith with = (*model)->runner(job.run_on, at_once);
    // The runner may allow fewer tiles than were asked for, and that lower number sizes the arena
    // and the run. Zero is raised to 1.
    const std::uint32_t pool = std::max<std::uint32_t>(with.tiles_at_once, 1);

    denoise_core::run::RunSettings settings;
    settings.highlight_clip = kHighlightClip;
    settings.tile = job.manifest.tile;
    settings.overlap = job.manifest.overlap;
    settings.at_once = pool;
    settings.gain = job.manifest.gain;
    denoise_core::run::RunProgress run_progress;
    if (progress) {
        run_progress.report = [progress](std::size_t done, std::size_t total) {
            progress->done.store(done);
            progress->total.store(total);
        };
        run_progress.cancel = &progress->cancel;
    }
    tbb::task_arena arena(static_cast<int>(pool));
    try {
        // Started explicitly so that a failure to start is caught here and becomes an error of
        // this job.
        arena.initialize();
    } catch (const std::exception& e) {
        return vm::unexpected(
            MakeError::failed(fmt::format("could not start the worker threads: {}", e.what())));
    }
    // Declared after the arena, so it is destroyed first and stops observing while the arena still
    // exists.
    const PoolNames names(arena);
    std::optional<vm::expected<denoise_core::run::Picture, denoise_core::run::Error>> picture;
    arena.execute([&] {
        picture = denoise_core::run::denoise_bayer(mosaic.samples, mosaic.width, mosaic.height, mosaic.layout,
                                                   with.runner, settings, run_progress);
    });
    if (!*picture) return vm::unexpected(MakeError::from(picture->error()));
    mosaic.samples = {};
    if (cancelled(progress)) return vm::unexpected(MakeError::cancelled());
    const double t2 = Ms(std::chrono::steady_clock::now() - start).count();
    // Checked right before the write, so a hold that no longer stands keeps the file from being
    // touched.
    if (auto held = catalog::check_hold(job.hold); !held)
        return vm::unexpected(
            MakeError::failed(fmt::format("could not save the denoised picture: {}", held.error().message)));
    if (auto ok = denoise_core::product::write(job.out, **picture, job.key); !ok)
        return vm::unexpected(
            MakeError::failed(fmt::format("could not save the denoised picture: {}", ok.error().text())));
    const double t3 = Ms(std::chrono::steady_clock::now() - start).count();
    // The times are all counted from the start, hence the differences: 300, 2300 and 2350 print as
    // 300, 2000 and 50.
    if (std::getenv("VELMORA_PROFILE") != nullptr)
        std::fputs(
            fmt::format("[denoise] read + decode {:.0f} ms, model (set-up, tiles, blend) {:.0f} ms, write "
                        "{:.0f} ms\n",
                        t1, t2 - t1, t3 - t2)
                .c_str(),
            stderr);
    return true;
}

}  // namespace vm::engine::denoise
