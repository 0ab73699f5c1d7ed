// "faces.detect": YuNet detections stored as unnamed face regions of the photos, in one undo step.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <engine/commands/faces/face_detect.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/faces/state.hpp>
#include <engine/read_capped.hpp>
#include <engine/session/session.hpp>
#include <faces/yunet.hpp>
#include <mutex>
#include <preview/job.hpp>

#include "faces/session_state.hpp"
#include "session/change_queue.hpp"

namespace vm::engine::cmd::face_detect {

namespace fs = std::filesystem;
namespace yunet = vm::faces::yunet;

namespace {

// Stands in when `maxFaces` is absent or is not an unsigned whole number.
constexpr std::size_t kDefaultMaxFaces = 200;

// The one detector of the process and the path it was read from.
struct Loaded {
    // Guards `slot`. detector() holds it through the check, the read and the parse, so two threads
    // that ask at once do not both load the model.
    std::mutex mutex;
    // Holds at most one detector, together with the model path it came from. Callers share
    // ownership, so replacing the slot leaves a detector that is still in use alive.
    std::optional<std::pair<fs::path, std::shared_ptr<const yunet::Detector>>> slot;
    // Atomic because detector_loads() reads it without taking the mutex.
    std::atomic<std::uint64_t> loads{0};
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe, so there is no dependence on the start-up order of other globals.
Loaded& loaded() {
    static Loaded instance;
    return instance;
}

// JSON has no form for NaN or infinity, so those become null instead of a number.
json::Value number(float v) {
    return std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value();
}

// The marker at the start of the description is the sole sign that a region came from detection.
// face_recognize::apply_name removes such a description when it sets a name, which is why a named
// face survives the next detection run.
bool is_detection(const meta::Region& region) {
    return region.description && region.description->starts_with(kMarker);
}

// Intersection over union of a face box and a kept region; nothing when the union is not positive.
std::optional<double> overlap(const std::array<float, 4>& f, const geom::Rect& r) {
    // A NaN face edge falls back to the region's edge, so width and height stay usable. The face
    // area is still NaN in that case, which makes the union NaN and ends in no result below.
    const auto lo = [](double region, float face) {
        return std::isnan(face) ? region : std::max(region, double{face});
    };
    const auto hi = [](double region, float face) {
        return std::isnan(face) ? region : std::min(region, double{face});
    };
    // Clamping at zero matters for boxes that do not meet: two negative extents would otherwise
    // multiply into a positive intersection.
    const double w = std::max(0.0, hi(r.x1, f[2]) - lo(r.x0, f[0]));
    const double h = std::max(0.0, hi(r.y1, f[3]) - lo(r.y0, f[1]));
    const double inter = w * h;
    const float face_area = (f[2] - f[0]) * (f[3] - f[1]);
    // Region (0, 0, 0.4, 0.4) and face (0.2, 0, 0.6, 0.4) share 0.2 by 0.4 = 0.08. The union is
    // 0.16 + 0.16 - 0.08 = 0.24, so the result is about 0.33.
    const double uni = (r.x1 - r.x0) * (r.y1 - r.y0) + double{face_area} - inter;
    // Written as a negated comparison so that a NaN union is refused along with zero and negative
    // ones.
    if (!(uni > 0.0)) return std::nullopt;
    return inter / uni;
}

// A missing value and one of the wrong type look the same to the caller, which then uses its
// default. No range is checked here.
std::optional<float> number_param(const json::Value& p, std::string_view key) {
    const auto* v = p.find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return static_cast<float>(v->number_as_f64());
}

// Negative and fractional numbers have another kind than U64 and give the default. Zero is U64 and
// is passed on as it is.
std::size_t max_faces_param(const json::Value& p) {
    const auto* v = p.find("maxFaces");
    if (v != nullptr && v->kind() == json::Kind::U64) return static_cast<std::size_t>(v->as_u64());
    return kDefaultMaxFaces;
}

// Works photo by photo: render, detect, then prepare one metadata change. A photo that fails gets
// an `error` entry and the loop goes on. Nothing is written until the loop has ended, when all
// changes are committed as one batch.
CommandResult detect(Session& s, const json::Value& p) {
    constexpr std::string_view name = "faces.detect";
    std::vector<catalog::PhotoId> targets = s.targets(p);
    const auto* apply_param = p.find("apply");
    // Storing is the default: an explicit `false` turns it off, while a missing or non-boolean
    // value leaves it on.
    const bool apply = apply_param == nullptr || !apply_param->is_bool() || apply_param->as_bool();
    yunet::DetectOptions options;
    options.max_faces = max_faces_param(p);
    options.score = number_param(p, "score").value_or(yunet::kDefaultScore);
    options.nms_iou = number_param(p, "nmsIou").value_or(yunet::kDefaultNmsIou);

    auto found = detector(s);
    if (!found) return base::unexpected(bad(name, found.error()));
    // Started after the detector is ready, so `ms` leaves out loading the model but includes
    // rendering, detection and the commit.
    const auto started = std::chrono::steady_clock::now();
    // The same default settings go into the render of each photo, in place of the photo's own
    // develop settings.
    const vm::develop::DevelopSettings defaults{};
    json::Value photos = json::Value::array();
    std::vector<catalog::Op> ops;
    for (const catalog::PhotoId id : targets) {
        json::Value entry = json::Value::object();
        entry.set("id", id.value);
        auto job = s.preview_job(id, kRenderBound, kRenderBound, false, defaults);
        if (!job) {
            entry.set("error", "no such photo");
            photos.push_back(std::move(entry));
            continue;
        }
        auto picture = render_rgb(std::move(*job));
        if (!picture) {
            entry.set("error", picture.error());
            photos.push_back(std::move(entry));
            continue;
        }
        auto faces = (*found)->detect(picture->rgb, picture->width, picture->height, options);
        if (!faces) {
            entry.set("error", faces.error().text());
            photos.push_back(std::move(entry));
            continue;
        }
        // Works on a copy of the metadata, because the catalog is changed through the committed
        // operations. A photo without any face still gets an operation, since its earlier
        // detections have to go.
        if (const auto photo = s.catalog().photo(id); apply && photo) {
            catalog::Meta meta = photo->meta;
            std::erase_if(meta.regions, is_detection);
            // Regions below this index were there before this run. New faces are compared with
            // those alone, not with one another, as overlaps between detections are the business
            // of the `nmsIou` option.
            const std::size_t kept = meta.regions.size();
            for (const auto& face : *faces) {
                // The iterators are taken afresh for each face because the push_back below may
                // reallocate the vector.
                const bool covered = std::any_of(meta.regions.begin(),
                                                 meta.regions.begin() + static_cast<std::ptrdiff_t>(kept),
                                                 [&](const meta::Region& r) {
                                                     const auto iou = overlap(face.bbox, r.rect);
                                                     return iou && *iou >= kKeptOverlap;
                                                 });
                if (covered) continue;
                meta::Region region;
                // The box is copied without scaling, so detector boxes and stored regions must use
                // the same coordinates.
                region.rect = {face.bbox[0], face.bbox[1], face.bbox[2], face.bbox[3]};
                region.kind = meta::RegionKind::face();
                // is_detection has to recognise this text on the next run, so kDescription must
                // start with kMarker. Otherwise repeated runs would pile up regions.
                region.description = std::string(kDescription);
                meta.regions.push_back(std::move(region));
            }
            ops.push_back(catalog::Op::SetMeta{id, std::move(meta)});
        }
        json::Value list = json::Value::array();
        // Lists what the detector returned, including faces that were not stored because a kept
        // region already covers them.
        for (const auto& face : *faces) list.push_back(face_json(face));
        entry.set("faces", std::move(list));
        photos.push_back(std::move(entry));
    }
    // True when at least one photo had an operation, even if that operation added no face.
    const bool applied = !ops.empty();
    if (applied) {
        if (auto committed = s.commit("Detect Faces", catalog::Op::Batch{std::move(ops)}); !committed)
            return base::unexpected(committed.error());
        // Comes after the commit has succeeded, so a failed commit leaves the sidecar state alone.
        ChangeQueue{s}.keep_sidecars();
    }
    json::Value out = json::Value::object();
    out.set("applied", applied);
    out.set("detector", kDisplayName);
    out.set("ms",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    out.set("photos", std::move(photos));
    return out;
}

}  // namespace

// Returns the cached detector when the path matches, otherwise reads and parses the model. Errors
// come back as text for the user, and a failed load is not cached, so the next call tries again.
base::expected<std::shared_ptr<const yunet::Detector>, std::string> detector(Session& session) {
    const auto& dir = faces::state(session).models_dir;
    if (!dir) return base::unexpected(std::string(face_models::kNowhere));
    const fs::path folder = *dir / kDetectorId;
    const fs::path model = folder / face_models::kModelFile;
    std::error_code ec;
    // Both files are checked before the cache is consulted, so a model that has been removed is
    // refused even while its detector is still in memory.
    if (!fs::is_regular_file(model, ec) || !fs::is_regular_file(folder / face_models::kManifestFile, ec))
        return base::unexpected(std::string(
            "finding faces needs the YuNet face detector (232 KB, MIT): download it in Settings > Faces"));
    auto& l = loaded();
    std::lock_guard lock(l.mutex);
    // The path alone is compared, not the contents. Another models folder gives another path and
    // therefore a new load.
    if (l.slot && l.slot->first == model) return l.slot->second;
    const auto size = fs::file_size(model, ec);
    if (ec) return base::unexpected(fmt::format("could not read the detector: {}", ec.message()));
    // Tested before reading so that an oversized file gets its own advice. The read below carries
    // the same cap, as the file may change in between.
    if (size > kMaxModelBytes)
        return base::unexpected(
            std::string("the detector's file is far bigger than YuNet: remove it in Settings > Faces and "
                        "download it again"));
    auto bytes = read_capped(model, kMaxModelBytes);
    if (!bytes) return base::unexpected(fmt::format("could not read the detector: {}", bytes.error()));
    // Counted before parsing, so a file that was read but could not be parsed counts as a load
    // too.
    l.loads.fetch_add(1);
    auto made =
        yunet::Detector::create({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
    if (!made)
        return base::unexpected(fmt::format(
            "{}: remove the detector in Settings > Faces and download it again", made.error().text()));
    auto shared = std::make_shared<const yunet::Detector>(std::move(*made));
    l.slot.emplace(model, shared);
    return shared;
}

std::uint64_t detector_loads() {
    return loaded().loads.load();
}

json::Value face_json(const yunet::Face& face) {
    json::Value rect = json::Value::object();
    rect.set("x0", number(face.bbox[0]));
    rect.set("y0", number(face.bbox[1]));
    rect.set("x1", number(face.bbox[2]));
    rect.set("y1", number(face.bbox[3]));
    json::Value landmarks = json::Value::array();
    // Landmarks are a flat list of x, y, x, y, so the loop takes two values at a time and relies
    // on an even length.
    for (std::size_t i = 0; i < face.landmarks.size(); i += 2) {
        json::Value point = json::Value::array();
        point.push_back(number(face.landmarks[i]));
        point.push_back(number(face.landmarks[i + 1]));
        landmarks.push_back(std::move(point));
    }
    json::Value out = json::Value::object();
    out.set("landmarks", std::move(landmarks));
    out.set("rect", std::move(rect));
    out.set("score", number(face.score));
    return out;
}

// Consumes the job by running it, then packs the pixels as three values each in their original
// order, the layout detect() hands to the detector. A 2 by 1 image gives six values.
base::expected<RgbPicture, std::string> render_rgb(preview::RenderJob&& job) {
    auto result = std::move(job).run();
    if (!result.outcome) return base::unexpected(result.outcome.error());
    const auto& image = result.outcome->image;
    RgbPicture out;
    out.width = static_cast<std::uint32_t>(image.width);
    out.height = static_cast<std::uint32_t>(image.height);
    out.rgb.reserve(image.pixels.size() * 3);
    for (const auto& px : image.pixels) {
        out.rgb.push_back(px.r);
        out.rgb.push_back(px.g);
        out.rgb.push_back(px.b);
    }
    return out;
}

std::vector<CommandSpec> specs() {
    // The defaults 0.6 and 0.3 are typed into the help text, while detect() takes them from yunet
    // constants, so the two have to be changed together.
    return {
        {.name = "faces.detect",
         .title = "Detect Faces",
         .menu = {"Photo"},
         .params = "{ids?, apply?: bool (default true), score?: 0.6, nmsIou?: 0.3, maxFaces?} → {photos: "
                   "[{id, faces: [{rect, score, landmarks}]}]}. Finds faces with the YuNet detector "
                   "(download it first: `faces.models.download {id: \"yunet-2023mar\"}`) and, unless `apply` "
                   "is false, adds them as unnamed face regions (one undo step), replacing earlier "
                   "detections but never regions from XMP or ones you named; the sidecar is not touched",
         .available = &has_selection,
         .run = &detect,
         .journal = true,
         .unknown_photos_failed = true},
    };
}

}  // namespace vm::engine::cmd::face_detect
