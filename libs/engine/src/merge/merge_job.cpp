/*
 * Turns a set of photos into one linear DNG, with JSON about the merge and an optional preview. A
 * run loads the frames, then merges them as one HDR bracket, stitches them, or merges each bracket
 * and stitches the results, and finally writes the file. When the job has a cache, frames,
 * alignments and registrations go through it, and a null key pointer selects the direct path in
 * each helper. Progress and cancellation share one callback, mapped to a share of 0 to 1 for each
 * stage. Frames from the cache are shared and must not be changed, while owned ones are moved
 * along.
 */
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <engine/merge/merge_cache.hpp>
#include <engine/merge/merge_job.hpp>
#include <engine/read_capped.hpp>
#include <filesystem>
#include <limits>
#include <memory>
#include <merge/hdr.hpp>
#include <merge/output.hpp>
#include <merge/stitch.hpp>
#include <mutex>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <preview/memory.hpp>
#include <raster/par_for.hpp>

namespace vm::engine::merge {

namespace mg = ::vm::merge;

namespace {

// The memory a stitch leaves free for the rest of the program.
constexpr std::uint64_t kStitchReserve = 512 * preview::memory::kMiB;

constexpr const char* kSoftware = "Kestrane Ruzidav Photo Merge";
// An HDR panorama loads up to 0.2, merges its positions from 0.2 to 0.6 and stitches from 0.6 to
// 0.9; writing follows.
constexpr float kHdrPanoMergeLo = 0.2f;
constexpr float kHdrPanoMergeSpan = 0.4f;
constexpr float kHdrPanoStitchLo = 0.6f;
constexpr float kMergeHi = 0.9f;

// Where loading ends on the progress scale, and whether frames are turned upright as they load.
struct Ranges {
    float load_hi;
    bool orient;
};

// Only a plain panorama orients at load. An HDR merge hands its orientation to the DNG writer, and
// an HDR panorama turns each position after merging. The last return serves a value outside the
// enum.
Ranges ranges_of(MergeKind kind) {
    switch (kind) {
        case MergeKind::Hdr:
            return {0.3f, false};
        case MergeKind::Panorama:
            return {0.25f, true};
        case MergeKind::HdrPanorama:
            return {0.2f, false};
    }
    return {0.3f, false};
}

// The photos loaded in parallel, each under a work-gate permit sized for its decode: the gate's memory
// budget bounds how many decodes run together. The first failure recorded wins; a photo whose load
// would start after a failure, or after the progress callback asked to stop, is skipped. Reports are
// made one at a time, each with the count of photos finished by then.
base::expected<std::vector<mg::Frame>, std::string> load_all(const MergeJob& job, float hi, bool orient,
                                                             const mg::Progress& progress) {
    const std::size_t total = job.photos.size();
    // One slot per photo, filled by index, so the result keeps the job's order whichever decode
    // ends first.
    std::vector<std::optional<mg::Frame>> frames(total);
    std::size_t done = 0;
    std::atomic<bool> failed{false};
    std::atomic<bool> stopped{false};
    std::mutex mutex;  // guards `done`, `first_error` and the order of the reports
    std::optional<std::string> first_error;
    // Call with `mutex` held. It runs only inside the loop, so `total` is not zero in the
    // division.
    const auto report = [&] {
        return progress(hi * static_cast<float>(done) / static_cast<float>(total), "Reading photos");
    };
    const std::uint64_t bound = job.preview_size.value_or(0);
    raster::par_for(total, [&](std::size_t i) {
        if (failed.load() || stopped.load()) return;
        // Photo 0 starts without asking, as run has already reported 0.0 and checked the answer.
        // The others ask first, so a stop takes effect between photos and not within a decode.
        if (i != 0) {
            std::lock_guard lock(mutex);
            if (!report()) {
                stopped.store(true);
                return;
            }
        }
        const std::string& path = job.photos[i].second;
        std::error_code ec;
        // A failed size query counts as 0 bytes in the estimate and isn't an error here; the read
        // that follows decides whether the photo can be used.
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        const std::uint64_t file_bytes = ec ? 0 : static_cast<std::uint64_t>(size);
        auto& gate = preview::memory::work_gate();
        // The permit is taken before the read and outlives both the file bytes and the decoded
        // frame's local copy, which end with the if chain below.
        auto permit = gate.acquire(gate.file_request(
            preview::files::gate_estimate(preview::files::Hook::Loader, file_bytes, bound), file_bytes));
        std::optional<std::string> error;
        if (!permit) {
            error = permit.error().text(std::filesystem::path(path).filename().string());
        } else if (auto bytes = job.read(path); !bytes) {
            error = bytes.error();
        } else if (auto frame = mg::frame::load_frame(*bytes, job.preview_size, orient); !frame) {
            error = fmt::format("{}: {}", path, mg::err(frame.error()));
        } else {
            frames[i] = std::move(*frame);
        }
        // Given back before waiting for the mutex, so a worker queued to report doesn't hold
        // memory budget that another decode could use.
        if (permit) permit->reset();
        std::lock_guard lock(mutex);
        if (error) {
            // First in time, not in photo order: if photo 5 fails before photo 2, the message is
            // about photo 5.
            if (!first_error) first_error = std::move(*error);
            failed.store(true);
        }
        // A failed photo counts as finished too. The answer to this report is ignored: a photo
        // still to start asks again, and a stop after the last one doesn't throw away frames
        // already loaded.
        ++done;
        (void)report();
    });
    // A real error outranks a stop when both happened.
    if (first_error) return base::unexpected(std::move(*first_error));
    if (stopped.load()) return base::unexpected(mg::err(mg::MergeError::cancelled()));
    std::vector<mg::Frame> out;
    out.reserve(total);
    // With neither an error nor a stop, no photo was skipped, so each slot holds a frame and can
    // be dereferenced.
    for (auto& f : frames) out.push_back(std::move(*f));
    return out;
}

// The frames of a job: loaded by this run, or kept by the job's cache (then shared and only read).
struct Loaded {
    // Used only while `kept` is null; all() and take() both prefer `kept`.
    std::vector<mg::Frame> owned;
    std::shared_ptr<const std::vector<mg::Frame>> kept;

    const std::vector<mg::Frame>& all() const { return kept ? *kept : owned; }
    // Frames first … first + count − 1: moved out when owned, copied when kept.
    std::vector<mg::Frame> take(std::size_t first, std::size_t count) {
        const auto from = static_cast<std::ptrdiff_t>(first), to = static_cast<std::ptrdiff_t>(first + count);
        // The cached vector may be in use by other jobs, so its frames are copied. The owned
        // branch leaves moved-from frames behind: the vector's size stays the same, but a range
        // can be taken only once.
        if (kept) return std::vector<mg::Frame>(kept->begin() + from, kept->begin() + to);
        return std::vector<mg::Frame>(std::make_move_iterator(owned.begin() + from),
                                      std::make_move_iterator(owned.begin() + to));
    }
};

// A progress callback that reports through `progress` and goes on while it or another worker wants to.
mg::Progress shared_progress(const mg::Progress& progress, const std::function<bool()>& others) {
    // Both arguments are captured by reference, so the callback must not outlive them; here it is
    // used only during a maker's call. `progress` is called even if others are waiting, so the
    // maker's own caller keeps getting reports.
    return [&progress, &others](float fraction, std::string_view stage) {
        const bool mine = progress(fraction, stage);
        return mine || others();
    };
}

// With a null key the frames are loaded into `owned`; otherwise they come from the cache in
// `kept`. The key must describe the same photos, preview size and orientation that load_all is
// given, since a hit returns without looking at them.
base::expected<Loaded, std::string> load(const MergeJob& job, const FramesKey* key, float hi, bool orient,
                                         const mg::Progress& progress) {
    Loaded out;
    if (key == nullptr) {
        auto frames = load_all(job, hi, orient, progress);
        if (!frames) return base::unexpected(std::move(frames.error()));
        out.owned = std::move(*frames);
        return out;
    }
    // The second callback is for a worker waiting on another's load: it repeats 0.0 and only
    // serves to learn whether this job is still wanted.
    auto kept = job.cache->frames(
        *key,
        [&](const std::function<bool()>& others) {
            return load_all(job, hi, orient, shared_progress(progress, others));
        },
        [&] { return progress(0.0f, "Reading photos"); });
    if (!kept) return base::unexpected(std::move(kept.error()));
    out.kept = std::move(*kept);
    return out;
}

// The HDR merge of frames first … first + count − 1; with a cache, their alignment is kept.
base::expected<mg::hdr::HdrResult, std::string> merge_bracket(const MergeJob& job, const FramesKey* key,
                                                              Loaded& frames, std::size_t first,
                                                              std::size_t count,
                                                              const mg::Progress& progress) {
    const HdrOptions& hdr = job.options.hdr;
    if (key == nullptr) {
        // Without a cache the frames are moved out and merged in one call, so this range of
        // `frames` is spent afterwards.
        auto merged = mg::hdr::merge_hdr(frames.take(first, count), hdr.align, hdr.deghost, progress);
        if (!merged) return base::unexpected(mg::err(merged.error()));
        return std::move(*merged);
    }
    // Deghosting is not part of the key because it is applied in combine, after the alignment.
    // Changing only that option therefore reuses the kept alignment, while changing `align` makes
    // a new one.
    auto aligned = job.cache->bracket(
        BracketKey{*key, first, count, hdr.align},
        [&](const std::function<bool()>& others) -> base::expected<mg::hdr::Aligned, std::string> {
            // Frames are taken inside the maker, so a cache hit copies none of them.
            auto a = mg::hdr::align_bracket(frames.take(first, count), hdr.align,
                                            shared_progress(progress, others));
            if (!a) return base::unexpected(mg::err(a.error()));
            return std::move(*a);
        },
        [&] { return progress(0.02f, "Analysing exposures"); });
    if (!aligned) return base::unexpected(std::move(aligned.error()));
    // Runs on each call, hit or not, and reads the shared alignment without taking it over.
    auto merged = mg::hdr::combine(**aligned, hdr.deghost, progress);
    if (!merged) return base::unexpected(mg::err(merged.error()));
    return std::move(*merged);
}

// The file name of a stored path: its last component, or the whole path when that is not valid text.
std::string file_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

json::Value alignment_json(const mg::align::Alignment& a) {
    json::Object o;
    o.set("inliers", json::Value(a.inliers));
    o.set("mode", json::Value(a.model));
    o.set("rmsPx", json::Value(a.rms));
    return json::Value(std::move(o));
}

json::Value numbers(const std::vector<double>& v) {
    json::Array a;
    for (const double d : v) a.emplace_back(d);
    return json::Value(std::move(a));
}

// What the DNG is written from.
struct Merged {
    raster::Image<raster::RgbF> image;
    mg::FrameColor color;
    meta::Metadata metadata;
    double baseline_exposure = 0.0;
    // Stays Normal for panoramas, whose frames were turned upright before stitching; an HDR merge
    // sets its own.
    geom::Orientation orientation = geom::Orientation::Normal;
    // The default serves the HDR kinds; a plain panorama changes it to Uint16.
    mg::output::DngSampleFormat samples = mg::output::DngSampleFormat::Float16;
    // Set only by an HDR merge that produced a non-empty overlay.
    std::optional<raster::Image<raster::GrayF>> overlay;
};

// The stitch options of the panorama options, with the stitch's memory budget and a work-gate permit held
// for the stitch's estimate.
mg::pano::StitchOptions stitch_options(const PanoOptions& p) {
    mg::pano::StitchOptions o;
    o.boundary_warp = p.boundary_warp;
    o.max_megapixels = p.max_megapixels;
    o.projection = p.projection;
    o.auto_crop = p.auto_crop;
    o.fill_edges = p.fill_edges;
    o.memory_budget = stitch_budget();
    // The stitch holds itself to its memory budget; what it reserves is held to the whole budget.
    o.reserve = [](std::uint64_t bytes) -> std::shared_ptr<void> {
        auto& gate = preview::memory::work_gate();
        // A request above the gate's largest is cut down to it: with most() at 8 GiB, an estimate
        // of 12 GiB asks for 8.
        auto permit = gate.acquire(std::min(bytes, gate.most()));
        // The permit lives in the returned pointer, so the memory stays reserved until the last
        // copy goes. A refused permit gives null.
        return permit ? std::make_shared<preview::memory::Permit>(std::move(*permit)) : nullptr;
    };
    return o;
}

// Each bracket of b consecutive frames merged as HDR and turned upright, one frame per position, each
// merge reported within its share of [0.2, 0.6].
base::expected<std::vector<mg::Frame>, std::string> merge_positions(const MergeJob& job, const FramesKey* key,
                                                                    Loaded& frames, std::uint64_t b,
                                                                    const mg::Progress& progress) {
    // The caller has checked that b divides the number of frames; a remainder would be dropped
    // silently here. The count is read before any frames are taken.
    const std::size_t count = frames.all().size() / b;
    const float p = static_cast<float>(count);
    std::vector<mg::Frame> positions;
    for (std::size_t i = 0; i < count; ++i) {
        // With 3 positions, the middle one (i = 1) reports from 1 · 0.4 / 3 + 0.2 = 0.333 to 2 ·
        // 0.4 / 3 + 0.2 = 0.467, so neighbouring shares meet without a gap.
        const float lo = static_cast<float>(i) * kHdrPanoMergeSpan / p + kHdrPanoMergeLo;
        const float hi = static_cast<float>(i + 1) * kHdrPanoMergeSpan / p + kHdrPanoMergeLo;
        // Position i covers frames i · b to i · b + b − 1. The ranges don't overlap, which the
        // moves out of owned frames depend on.
        auto merged = merge_bracket(job, key, frames, i * b, b, mg::sub_range(progress, lo, hi));
        if (!merged) return base::unexpected(std::move(merged.error()));
        mg::Frame f;
        f.image = std::move(merged->image);
        f.color = std::move(merged->color);
        f.metadata = std::move(merged->metadata);
        f.baseline_exposure = merged->baseline_exposure;
        f.raw = merged->raw;
        f.orientation = merged->orientation;
        // Infinity, so that no finite pixel value reaches the white level.
        f.white_level = std::numeric_limits<float>::infinity();
        // Needs the image and its orientation in place, and must come before stitching, which gets
        // no separate orientation from this job.
        f.orient();
        positions.push_back(std::move(f));
    }
    return positions;
}

// The stitch of the frames; with a cache, their registration is kept under `key`.
base::expected<mg::pano::PanoResult, std::string> stitch_frames(const MergeJob& job,
                                                                const RegistrationKey* key, Loaded frames,
                                                                const mg::Progress& progress) {
    // The options carry the memory limit and the reservation callback, and both paths below use
    // the same ones.
    const mg::pano::StitchOptions options = stitch_options(job.options.pano);
    // Only a starting value; each path that reaches the check at the end assigns its own result.
    mg::Result<mg::pano::PanoResult> pano = base::unexpected(mg::MergeError::cancelled());
    if (key == nullptr) {
        // Relies on the frames being in `owned`: without a key load puts them there, and so does
        // run after merging the positions of an HDR panorama.
        pano = mg::pano::stitch(std::move(frames.owned), options, progress);
    } else {
        // A registration already in the cache calls neither the maker nor the waiting callback, so
        // the stop is checked here before the lookup.
        if (!progress(0.01f, "Finding features"))
            return base::unexpected(mg::err(mg::MergeError::cancelled()));
        auto registered = job.cache->registration(
            *key,
            [&](const std::function<bool()>& others) -> base::expected<mg::pano::Registration, std::string> {
                // Registration only reads the frames, because the stitch below needs them again.
                auto r = mg::pano::register_frames(frames.all(), shared_progress(progress, others));
                if (!r) return base::unexpected(mg::err(r.error()));
                return std::move(*r);
            },
            [&] { return progress(0.01f, "Finding features"); });
        if (!registered) return base::unexpected(std::move(registered.error()));
        // The registration must belong to exactly these frames. The key ensures it by covering the
        // files and, for merged positions, the bracket settings. Stitch options are left out of
        // it, so a new projection or crop reuses the registration.
        pano = mg::pano::stitch_registered(frames.all(), **registered, options, progress);
    }
    if (!pano) return base::unexpected(mg::err(pano.error()));
    return std::move(*pano);
}

}  // namespace

// The larger of the program's own budget and the free memory less the reserve. With a budget of
// 4096 MiB and 10240 MiB available it gives max(4096, 10240 − 512) = 9728 MiB.
std::uint64_t stitch_budget() {
    const std::uint64_t own = preview::memory::budget();
    const std::optional<std::uint64_t> free = preview::memory::available_memory();
    // Also keeps the unsigned subtraction below from wrapping when less than the reserve is
    // available.
    if (!free || *free <= kStitchReserve) return own;
    return std::max(own, *free - kStitchReserve);
}

// The path is put into the message here because load_all passes a read error on as it stands.
// Bytes are copied into a vector of the type a job's reader returns.
base::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path) {
    auto bytes = read_capped(path, kMaxPhotoBytes);
    if (!bytes) return base::unexpected(fmt::format("{}: {}", path, bytes.error()));
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Consumes the job, as the && says. Expected failures and stops come back as text, and nothing is
// written to disk here: the DNG is returned as bytes.
base::expected<MergeOutput, std::string> MergeJob::run(const mg::Progress& progress) && {
    const std::size_t minimum = min_photos(options.kind);
    if (photos.size() < minimum) return base::unexpected(fmt::format("select at least {} photos", minimum));
    if (!progress(0.0f, "Reading photos")) return base::unexpected(std::string("cancelled"));
    const Ranges r = ranges_of(options.kind);
    std::optional<FramesKey> key;
    if (cache) {
        key.emplace();
        // Stamps are taken before the photos are read, in job order. A file changed later gets
        // another stamp on the next run and misses the cache. Hdr and HdrPanorama both load
        // unoriented, so the same photos and preview size give both kinds the same key.
        for (const auto& [id, path] : photos) key->files.push_back(stamp(path));
        key->preview_size = preview_size;
        key->orient = r.orient;
    }
    // Null means no cache for all helpers below; otherwise it points into `key`, which lives until
    // run returns.
    const FramesKey* kept = key ? &*key : nullptr;
    auto frames = load(*this, kept, r.load_hi, r.orient, progress);
    if (!frames) return base::unexpected(frames.error());

    json::Object info;
    MergeOutput out;
    Merged m;
    if (options.kind == MergeKind::Hdr) {
        const mg::Progress stage = mg::sub_range(progress, r.load_hi, kMergeHi);
        auto merged = merge_bracket(*this, kept, *frames, 0, photos.size(), stage);
        if (!merged) return base::unexpected(std::move(merged.error()));
        mg::hdr::HdrResult& hdr = *merged;
        // The bracket started at photo 0, so the reference index applies to `photos` directly.
        info.set("reference", json::Value(photos[hdr.reference].first.value));
        info.set("ev", numbers(hdr.exposures));
        // Exposures missing from the metadata become a JSON null, so the field is present either
        // way.
        info.set("evExif", hdr.metadata_exposures ? numbers(*hdr.metadata_exposures) : json::Value());
        json::Array alignment;
        for (const auto& a : hdr.alignments) alignment.push_back(alignment_json(a));
        info.set("alignment", json::Value(std::move(alignment)));
        // The overlay is turned upright now, while the image stays as stored and passes its
        // orientation to the DNG writer.
        if (!hdr.overlay.empty()) m.overlay = hdr.overlay.oriented(hdr.orientation);
        m.image = std::move(hdr.image);
        m.color = std::move(hdr.color);
        m.metadata = std::move(hdr.metadata);
        m.baseline_exposure = hdr.baseline_exposure;
        m.orientation = hdr.orientation;
    } else {
        // Photos per stitched frame: 1 for a plain panorama, the bracket size for an HDR one.
        // pano_info gets it along with the full photo list.
        std::uint64_t b = 1;
        std::optional<RegistrationKey> registration;
        // A plain panorama uses fixed bracket settings in its key, so changing HDR options doesn't
        // lose its registration.
        if (key) registration = RegistrationKey{*key, 0, false, mg::hdr::Deghost::None};
        float stitch_lo = r.load_hi;
        if (options.kind == MergeKind::HdrPanorama) {
            b = options.bracket;
            // A bracket of 0 or 1 asks for detection; a larger value is taken as given.
            if (b < 2) {
                const auto found = detect_bracket(frames->all());
                if (!found)
                    return base::unexpected(
                        std::string("could not detect the bracket size from EXIF; set it"));
                b = *found;
            }
            const std::size_t n = frames->all().size();
            // 9 photos in brackets of 3 give 3 positions and pass. 7 leave one over, and 3 give a
            // single position, so both are refused.
            if (n % b != 0 || n / b < 2)
                return base::unexpected(
                    fmt::format("{} photos don't form brackets of {} for at least two positions", n, b));
            // Takes the frames out when they are owned, so `frames` is replaced by the merged
            // positions straight after and holds one frame per position from then on.
            auto positions = merge_positions(*this, kept, *frames, b, progress);
            if (!positions) return base::unexpected(positions.error());
            *frames = Loaded{std::move(*positions), nullptr};
            // The stitched frames now depend on how the brackets were merged, so those settings
            // join the key; without them a changed deghosting would find the old registration.
            if (key) registration = RegistrationKey{*key, b, options.hdr.align, options.hdr.deghost};
            stitch_lo = kHdrPanoStitchLo;
            m.samples = mg::output::DngSampleFormat::Float16;
        } else {
            m.samples = mg::output::DngSampleFormat::Uint16;
        }
        // Runs from 0.25 to 0.9 for a plain panorama and from 0.6 to 0.9 for an HDR one.
        const mg::Progress stage = mg::sub_range(progress, stitch_lo, kMergeHi);
        auto pano = stitch_frames(*this, registration ? &*registration : nullptr, std::move(*frames), stage);
        if (!pano) return base::unexpected(std::move(pano.error()));
        // Must run before the image, colour and metadata are moved out of `pano` below.
        json::Value described = pano_info(*pano, photos, b);
        for (auto& [name, value] : described.as_object()) info.set(name, std::move(value));
        if (options.kind == MergeKind::HdrPanorama) info.set("bracket", json::Value(b));
        m.image = std::move(pano->image);
        m.color = std::move(pano->color);
        m.metadata = std::move(pano->metadata);
        m.baseline_exposure = pano->baseline_exposure;
        out.crop = pano->crop;
    }

    // The last point where a stop is obeyed; once writing begins the run goes through to the end.
    if (!progress(0.9f, "Writing DNG")) return base::unexpected(std::string("cancelled"));
    meta::Metadata metadata = std::move(m.metadata);
    // Replaces any caption from the photos: a/1.dng and a/2.dng give "Merged from 1.dng, 2.dng".
    if (stack) {
        std::string names;
        for (const auto& [id, path] : photos) names += (names.empty() ? "" : ", ") + file_name(path);
        metadata.caption = "Merged from " + names;
    }
    metadata.software = kSoftware;
    auto dng = mg::output::write_linear_dng(m.image, m.color, m.orientation, metadata, m.samples,
                                            m.baseline_exposure);
    if (!dng) return base::unexpected(mg::err(dng.error()));
    // The sides of the image as handed to the writer, before m.orientation is applied.
    info.set("width", json::Value(m.image.width));
    info.set("height", json::Value(m.image.height));
    out.dng = std::move(*dng);
    if (preview_size) {
        // Points into `m`, which outlives the rendering. Null when the overlay is switched off or
        // the merge made none.
        const raster::Image<raster::GrayF>* shown = show_overlay && m.overlay ? &*m.overlay : nullptr;
        // Rendered from the finished DNG bytes, so the preview shows what the output holds. A
        // failure here fails the whole run, even though the DNG is complete.
        auto image = render_preview(out.dng, *preview_size, auto_settings, out.crop, shown);
        if (!image) return base::unexpected(image.error());
        out.preview = std::move(*image);
    }
    // Moved out last, after the size fields were added.
    out.info = json::Value(std::move(info));
    (void)progress(1.0f, "Done");
    return out;
}

}  // namespace vm::engine::merge
