/*
 * Carries out one merge from photo paths to DNG bytes, with no access to the session or its
 * catalog. MergeJob::run loads the photos in parallel, then either merges them as one HDR bracket
 * or stitches them, with bracketed panoramas first reduced to one HDR frame per position. Both
 * branches fill the same Merged record, from which the DNG is written and, when a preview size is
 * set, a preview is rendered. Frame indices match photo indices throughout, since the reports map
 * results back to photo ids by position. Progress runs from 0 to 1 across the stages, and its
 * callback's answer carries cancellation.
 */
#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <engine/merge_job.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <merge/hdr.hpp>
#include <merge/output.hpp>
#include <merge/stitch.hpp>
#include <mutex>
#include <preview/fs_hooks.hpp>
#include <preview/memory.hpp>
#include <raster/par_for.hpp>

namespace vm::engine::merge {

namespace mg = ::vm::merge;

namespace {

constexpr const char* kSoftware = "Kestrane Ruzidav Photo Merge";
// Merging the positions starts at 0.2, where loading ends for this kind in ranges_of, and its span
// of 0.4 ends at 0.6, where stitching starts. These values must change together or the progress
// will jump.
constexpr float kHdrPanoMergeLo = 0.2f;
constexpr float kHdrPanoMergeSpan = 0.4f;
constexpr float kHdrPanoStitchLo = 0.6f;
constexpr float kMergeHi = 0.9f;

// How loading behaves for one merge kind: the progress fraction it ends at, and whether load_frame
// is asked to orient the frames.
struct Ranges {
    float load_hi;
    bool orient;
};

// Only plain panoramas orient frames on loading. An HDR merge hands its orientation on to the DNG
// writer, and a bracketed panorama turns each merged position in merge_positions.
Ranges ranges_of(MergeKind kind) {
    switch (kind) {
        case MergeKind::Hdr:
            return {0.3f, false};
        case MergeKind::Panorama:
            return {0.25f, true};
        case MergeKind::HdrPanorama:
            return {0.2f, false};
    }
    // Reached only by a value outside the enumerators, which is treated like HDR.
    return {0.3f, false};
}

// The photos loaded in parallel, each under a work-gate permit sized for its decode: the gate's memory
// budget bounds how many decodes run together. The first failure recorded wins; a photo whose load
// would start after a failure is skipped.
base::expected<std::vector<mg::Frame>, std::string> load_all(const MergeJob& job, float hi, bool orient,
                                                             const mg::Progress& progress) {
    const std::size_t total = job.photos.size();
    // Slots indexed by photo keep the result in selection order however the loads finish. Each
    // task writes only its own slot, so the slots need no lock.
    std::vector<std::optional<mg::Frame>> frames(total);
    std::atomic<std::size_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::optional<std::string> first_error;
    const std::uint64_t bound = job.preview_size.value_or(0);
    raster::par_for(total, [&](std::size_t i) {
        if (failed.load()) return;
        const std::string& path = job.photos[i].second;
        std::error_code ec;
        // A size that cannot be read counts as 0 in the estimate; reading the file then decides
        // whether there is an error to report.
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        preview::memory::Permit permit = preview::memory::work_gate().acquire(preview::files::gate_estimate(
            preview::files::Hook::Loader, ec ? 0 : static_cast<std::uint64_t>(size), bound));
        std::optional<std::string> error;
        if (auto bytes = job.read(path); !bytes) {
            // job.read's error is used as it stands, as read_whole_file already puts the path in
            // it; decode errors get the path added here.
            error = bytes.error();
        } else if (auto frame = mg::frame::load_frame(*bytes, job.preview_size, orient); !frame) {
            error = fmt::format("{}: {}", path, mg::err(frame.error()));
        } else {
            frames[i] = std::move(*frame);
        }
        // Given back before the bookkeeping, so a waiting load can start as soon as this decode is
        // over.
        permit.reset();
        if (error) {
            std::lock_guard lock(error_mutex);
            if (!first_error) first_error = std::move(*error);
            failed.store(true);
        }
        // Counts finished photos, not indices: with hi = 0.3 and 4 photos, the second to finish
        // reports 0.15. The callback is called from the loading tasks, so it must stand concurrent
        // calls; MergeRun's takes a lock.
        const std::size_t finished = done.fetch_add(1) + 1;
        (void)progress(hi * static_cast<float>(finished) / static_cast<float>(total), "Reading photos");
    });
    if (first_error) return base::unexpected(std::move(*first_error));
    std::vector<mg::Frame> out;
    out.reserve(total);
    // Without an error, every slot was filled, so each dereference is valid.
    for (auto& f : frames) out.push_back(std::move(*f));
    return out;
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
    geom::Orientation orientation = geom::Orientation::Normal;
    mg::output::DngSampleFormat samples = mg::output::DngSampleFormat::Float16;
    std::optional<raster::Image<raster::GrayF>> overlay;
};

// The stitch options of the panorama options, with the memory budget of the process and a work-gate
// permit held for the stitch's estimate.
mg::pano::StitchOptions stitch_options(const PanoOptions& p) {
    mg::pano::StitchOptions o;
    o.boundary_warp = p.boundary_warp;
    o.max_megapixels = p.max_megapixels;
    o.projection = p.projection;
    o.auto_crop = p.auto_crop;
    o.fill_edges = p.fill_edges;
    o.memory_budget = preview::memory::budget();
    // The permit is wrapped in a shared_ptr<void>, so the memory stays reserved until the last
    // holder lets go of it.
    o.reserve = [](std::uint64_t bytes) -> std::shared_ptr<void> {
        return std::make_shared<preview::memory::Permit>(preview::memory::work_gate().acquire(bytes));
    };
    return o;
}

// Each bracket of b consecutive frames merged as HDR and turned upright, one frame per position, each
// merge reported within its share of [0.2, 0.6].
base::expected<std::vector<mg::Frame>, std::string> merge_positions(std::vector<mg::Frame> frames,
                                                                    std::uint64_t b, const HdrOptions& hdr,
                                                                    const mg::Progress& progress) {
    const std::size_t count = frames.size() / b;
    const float p = static_cast<float>(count);
    std::vector<mg::Frame> positions;
    for (std::size_t i = 0; i < count; ++i) {
        // The frames are moved out of the input, so each bracket's images belong to the merge that
        // uses them instead of being copied.
        std::vector<mg::Frame> group(
            std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>(i * b)),
            std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>((i + 1) * b)));
        const float lo = static_cast<float>(i) * kHdrPanoMergeSpan / p + kHdrPanoMergeLo;
        const float hi = static_cast<float>(i + 1) * kHdrPanoMergeSpan / p + kHdrPanoMergeLo;
        auto merged =
            mg::hdr::merge_hdr(std::move(group), hdr.align, hdr.deghost, mg::sub_range(progress, lo, hi));
        if (!merged) return base::unexpected(mg::err(merged.error()));
        mg::Frame f;
        f.image = std::move(merged->image);
        f.color = std::move(merged->color);
        f.metadata = std::move(merged->metadata);
        f.baseline_exposure = merged->baseline_exposure;
        f.raw = merged->raw;
        f.orientation = merged->orientation;
        // No finite pixel value reaches an infinite white level, so the merged frame carries no
        // clipping point of its own.
        f.white_level = std::numeric_limits<float>::infinity();
        // Comes after the image and orientation are both in place, since it turns the one
        // according to the other.
        f.orient();
        positions.push_back(std::move(f));
    }
    return positions;
}

}  // namespace

// Error texts start with the path. An empty file is not an error here and gives an empty vector,
// leaving the decoder to judge it.
base::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return base::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    if (f.bad()) return base::unexpected(fmt::format("{}: {}", path, std::strerror(errno)));
    return bytes;
}

// Consumes the job, so a caller that needs it afterwards runs a copy. The photo count is checked
// here again because a job can be run without going through plan_merge.
base::expected<MergeOutput, std::string> MergeJob::run(const mg::Progress& progress) && {
    const std::size_t minimum = min_photos(options.kind);
    if (photos.size() < minimum) return base::unexpected(fmt::format("select at least {} photos", minimum));
    // The first report comes before any file is read, so a merge that is already cancelled costs
    // nothing.
    if (!progress(0.0f, "Reading photos")) return base::unexpected(std::string("cancelled"));
    const Ranges r = ranges_of(options.kind);
    auto frames = load_all(*this, r.load_hi, r.orient, progress);
    if (!frames) return base::unexpected(frames.error());

    json::Object info;
    MergeOutput out;
    Merged m;
    if (options.kind == MergeKind::Hdr) {
        const mg::Progress stage = mg::sub_range(progress, r.load_hi, kMergeHi);
        auto merged = mg::hdr::merge_hdr(std::move(*frames), options.hdr.align, options.hdr.deghost, stage);
        if (!merged) return base::unexpected(mg::err(merged.error()));
        mg::hdr::HdrResult& hdr = *merged;
        // The reference is a frame index, valid for photos because load_all kept their order.
        info.set("reference", json::Value(photos[hdr.reference].first.value));
        info.set("ev", numbers(hdr.exposures));
        info.set("evExif", hdr.metadata_exposures ? numbers(*hdr.metadata_exposures) : json::Value());
        json::Array alignment;
        for (const auto& a : hdr.alignments) alignment.push_back(alignment_json(a));
        info.set("alignment", json::Value(std::move(alignment)));
        // The DNG is written with this orientation and the preview is rendered from it, so the
        // overlay is turned the same way to line up.
        if (!hdr.overlay.empty()) m.overlay = hdr.overlay.oriented(hdr.orientation);
        m.image = std::move(hdr.image);
        m.color = std::move(hdr.color);
        m.metadata = std::move(hdr.metadata);
        m.baseline_exposure = hdr.baseline_exposure;
        m.orientation = hdr.orientation;
    } else {
        // Photos per stitched position: 1 for a plain panorama, so that pano_info maps each used
        // frame to a single photo.
        std::uint64_t b = 1;
        std::vector<mg::Frame> stitched;
        float stitch_lo = r.load_hi;
        if (options.kind == MergeKind::HdrPanorama) {
            b = options.bracket;
            // Sizes 0 and 1 both mean that the bracket has to be found from the exposures; a given
            // size of 2 or more is taken without consulting them.
            if (b < 2) {
                const auto found = detect_bracket(*frames);
                if (!found)
                    return base::unexpected(
                        std::string("could not detect the bracket size from EXIF; set it"));
                b = *found;
            }
            const std::size_t n = frames->size();
            // Seven photos in brackets of 3 leave one over, and four in a bracket of 4 make a
            // single position; both are refused, as stitching needs two.
            if (n % b != 0 || n / b < 2)
                return base::unexpected(
                    fmt::format("{} photos don't form brackets of {} for at least two positions", n, b));
            auto positions = merge_positions(std::move(*frames), b, options.hdr, progress);
            if (!positions) return base::unexpected(positions.error());
            stitched = std::move(*positions);
            stitch_lo = kHdrPanoStitchLo;
            m.samples = mg::output::DngSampleFormat::Float16;
        } else {
            stitched = std::move(*frames);
            m.samples = mg::output::DngSampleFormat::Uint16;
        }
        const mg::Progress stage = mg::sub_range(progress, stitch_lo, kMergeHi);
        auto pano = mg::pano::stitch(std::move(stitched), stitch_options(options.pano), stage);
        if (!pano) return base::unexpected(mg::err(pano.error()));
        json::Value described = pano_info(*pano, photos, b);
        for (auto& [key, value] : described.as_object()) info.set(key, std::move(value));
        if (options.kind == MergeKind::HdrPanorama) info.set("bracket", json::Value(b));
        m.image = std::move(pano->image);
        m.color = std::move(pano->color);
        m.metadata = std::move(pano->metadata);
        m.baseline_exposure = pano->baseline_exposure;
        // The crop is only passed on: the stitched image is written whole, render_preview outlines
        // the crop, and finish_merge stores it as a develop setting.
        out.crop = pano->crop;
    }

    // The last point where a cancel is honoured; the answer to the final report is ignored.
    if (!progress(0.9f, "Writing DNG")) return base::unexpected(std::string("cancelled"));
    meta::Metadata metadata = std::move(m.metadata);
    // With stacking on, the caption is replaced by the source file names in selection order, such
    // as "Merged from a.dng, b.dng". Otherwise the merged metadata keeps its caption.
    if (stack) {
        std::string names;
        for (const auto& [id, path] : photos) names += (names.empty() ? "" : ", ") + file_name(path);
        metadata.caption = "Merged from " + names;
    }
    metadata.software = kSoftware;
    auto dng = mg::output::write_linear_dng(m.image, m.color, m.orientation, metadata, m.samples,
                                            m.baseline_exposure);
    if (!dng) return base::unexpected(mg::err(dng.error()));
    info.set("width", json::Value(m.image.width));
    info.set("height", json::Value(m.image.height));
    // Moved into the result before the preview, which is decoded from out.dng.
    out.dng = std::move(*dng);
    if (preview_size) {
        // Null when the overlay was not asked for or the merge made none, and render_preview then
        // skips the tint. The pointer refers into m, which outlives the call.
        const raster::Image<raster::GrayF>* shown = show_overlay && m.overlay ? &*m.overlay : nullptr;
        auto image = render_preview(out.dng, *preview_size, auto_settings, out.crop, shown);
        if (!image) return base::unexpected(image.error());
        out.preview = std::move(*image);
    }
    out.info = json::Value(std::move(info));
    (void)progress(1.0f, "Done");
    return out;
}

}  // namespace vm::engine::merge
