/*
 * Turns a photo of the catalog and a wanted size into a job that carries its own source, settings,
 * options and keys, so that it can run away from the session. Most kinds of job start from
 * build_job() and then change what sets them apart, while variants and face crops go through
 * square_job(). Keys are made from whatever changes the picture, so equal keys mean that work can
 * be shared. Decoded sources come back through accept(), which checks that they still belong to
 * the photo. The cache is reached through Session::media(), which first attaches the open
 * library's folders.
 */
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <engine/denoise/export_step.hpp>
#include <engine/render/render_jobs.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <pipeline/frame.hpp>
#include <pipeline/spots.hpp>
#include <preview/camera_profiles.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/media_cache.hpp>
#include <preview/memory.hpp>
#include <preview/render_keys.hpp>

#include "../store/thumb_disk_size.hpp"

namespace vm::engine {

namespace {

using preview::Hash128;
using preview::RenderJob;

// Sizes of variant and face jobs.
constexpr std::uint64_t kMinVariantSize = 16;
constexpr std::uint64_t kMaxVariantSize = 512;
// The box of the thumbnail job behind a quick view, and the largest size asked of the quick loader.
constexpr std::uint64_t kQuickThumbBox = 512;
constexpr std::uint64_t kMaxQuickSize = 2560;
// A face crop is this much larger than the face's long side.
constexpr double kFaceMargin = 1.7;
constexpr std::uint64_t kFaceMaxEdge = 2560;

// The camera profile store's key, taken once per process.
std::uint64_t camera_profile_key() {
    static const std::uint64_t key = preview::camera_profiles::cache_key();
    return key;
}

bool is_raw_file_photo(const catalog::Photo& p) {
    return p.source.is_file() && p.kind == catalog::MediaKind::Raw && !p.preview_only;
}

// A raw file photo still at its camera defaults: its camera's embedded preview shows it as it is (also
// when the raw data cannot be developed).
bool shows_embedded_preview(const catalog::Photo& p) {
    // Photos marked preview_only count here, unlike in is_raw_file_photo(). Without develop
    // settings the answer is false.
    return p.source.is_file() && p.kind == catalog::MediaKind::Raw && p.develop &&
           *p.develop == p.camera_defaults();
}

pipeline::RenderOptions options_for(std::uint64_t width, std::uint64_t height, bool crop) {
    pipeline::RenderOptions o;
    o.max_width = width;
    o.max_height = height;
    o.uncapped_base = true;  // the full-quality flag
    o.apply_crop = crop;
    return o;
}

// A size of 5 becomes 16 and one of 2000 becomes 512.
std::uint64_t clamp_variant_size(std::uint64_t size) {
    return std::clamp(size, kMinVariantSize, kMaxVariantSize);
}

}  // namespace

// Starts from neutral facts and returns as soon as no more is known. A missing photo, or one that
// is not a fully readable raw file, stays neutral with raw unset. A raw photo with relative white
// balance keeps the neutral temperature and sets fixed_wb. The others take the recorded white
// balance, or the fallback temperature with a tint of 0.
pipeline::SourceInfo catalog_facts(const catalog::Photo* photo) {
    pipeline::SourceInfo f;
    f.as_shot_temp = kNeutralKelvin;
    f.as_shot_tint = 0.0;
    if (!photo || !is_raw_file_photo(*photo)) return f;
    f.lens = photo->embedded_lens;
    f.raw = true;
    f.fixed_wb = photo->relative_wb();
    if (f.fixed_wb) return f;
    if (photo->as_shot_wb) {
        f.as_shot_temp = photo->as_shot_wb->first;
        f.as_shot_tint = photo->as_shot_wb->second;
    } else {
        f.as_shot_temp = kRawFallbackKelvin;
    }
    return f;
}

// Attaching comes before the cache is handed out, so that no caller works with the folders of the
// library opened before. It is cheap to repeat, since attach() returns early for a library it
// already has. A library that is not on disk skips the step.
preview::MediaCache& Session::media() {
    if (library_ && library_->on_disk) media_.attach(library_gen_, [this] { return media_folders(); });
    return media_.cache();
}

// Needs an open library, as library_ is used unchecked. The smart preview folder from the
// preferences wins over the one beside the library.
MediaFolders Session::media_folders() const {
    MediaFolders folders;
    folders.smart_previews = prefs_.smart_previews_dir ? std::filesystem::path(*prefs_.smart_previews_dir)
                                                       : library_->dir / "Smart Previews";
    folders.thumbs = library_->dir / "thumbs";
    folders.thumb_bytes = thumb_disk_bytes(prefs_.cache_mb);
    folders.hold = library_hold();
    return folders;
}

void Session::with_fs(const preview::files::FsHooks& hooks) {
    media().set_hooks(hooks);
}

// Fails just for an unknown photo id. With `before` set the job shows before_settings() in place
// of the photo's own; `caching` decides whether it gets a slot in the preview cache, and `variant`
// matters for that slot's key alone.
std::optional<RenderJob> Session::build_job(catalog::PhotoId id, std::uint64_t width, std::uint64_t height,
                                            bool before, bool crop, bool caching, std::uint64_t variant) {
    const std::shared_ptr<const catalog::Photo> p = catalog_.photo(id);
    if (!p) return std::nullopt;
    preview::MediaCache& m = media();
    std::shared_ptr<const develop::DevelopSettings> settings =
        before ? std::make_shared<const develop::DevelopSettings>(before_settings(*p)) : p->develop;
    // A photo without develop settings is rendered at its camera defaults, so from here on the
    // settings are never null.
    if (!settings) settings = std::make_shared<const develop::DevelopSettings>(p->camera_defaults());
    const geom::Rect& r = settings->crop.geometry.rect;
    // The box, the photo's size and the crop's corners together give the edge that the source must
    // have. The tier chosen from it picks the source to read and is also part of the job's key.
    const std::uint64_t edge =
        preview::keys::needed_edge(width, height, p->width, p->height, crop, caching, r.x0, r.y0, r.x1, r.y1);
    const std::uint8_t tier = preview::keys::tier_for_edge(edge);

    RenderJob job;
    job.photo = id;
    job.source_ref = m.source_ref_with(*p, tier, true);
    const std::string identity = preview::keys::identity_text(*p);
    const Hash128 source = preview::keys::source_hash(*p);
    job.source = source;
    const std::uint64_t salt = m.denoise_salt(id, *settings);
    // The slot's key always takes the hash of the whole settings, crop included, together with the
    // camera profiles and the denoise salt: a change in any of them leads to another entry. The
    // `before` settings are hashed directly, because hashes() is asked by photo id for the photo's
    // current settings.
    if (caching) {
        const std::uint64_t whole = before ? settings->hash64() : m.hashes().get(id, settings);
        job.cache = preview::CacheSlot{
            m.previews(),
            preview::keys::thumbnail_key(identity, {whole, variant, camera_profile_key(), salt})};
    }
    // A job that shows the whole frame reads nothing of the crop: its key leaves the crop out, so that
    // changing only the crop asks for no new picture.
    std::uint64_t settings_hash = 0;
    if (crop)
        settings_hash = before ? settings->hash64() : m.hashes().get(id, settings);
    else
        settings_hash = before ? preview::keys::uncropped_settings_hash(*settings)
                               : m.uncropped_hashes().get(id, settings);
    job.generation = m.previews()->generation();
    job.facts = catalog_facts(p.get());
    job.origin = p->source;
    // The pointer is moved away here, so whatever reads the settings, the hashes above all, has to
    // come before this line.
    job.settings = std::move(settings);
    job.tier = tier;
    job.options = options_for(width, height, crop);
    job.key = preview::keys::job_key({source, id.value, crop, width, height, settings_hash, salt, tier});
    return job;
}

// The size is rounded to a bucket first, and the bucket serves as box and as variant, so sizes
// that fall in one bucket share a job key and a cache entry.
std::optional<RenderJob> Session::thumb_job(catalog::PhotoId id, std::uint64_t size) {
    const std::uint64_t b = preview::keys::thumb_bucket(size);
    return build_job(id, b, b, false, true, true, b);
}

// Adds a slot under view_key(), the same key that quick_view_job() looks up, so that a finished
// view can be shown at once next time. That key holds no width or height: views of one photo at
// several sizes share the entry. The photo is dereferenced unchecked because build_job() has just
// found it.
std::optional<RenderJob> Session::loupe_job(catalog::PhotoId id, std::uint64_t width, std::uint64_t height,
                                            bool crop) {
    auto job = build_job(id, width, height, false, crop, false, 0);
    if (!job) return std::nullopt;
    job->view_cache = preview::CacheSlot{media().previews(), view_key(*catalog_.photo(id), crop)};
    return job;
}

std::optional<RenderJob> Session::render_job(catalog::PhotoId id, std::uint64_t width, std::uint64_t height,
                                             bool before, bool crop) {
    return build_job(id, width, height, before, crop, false, 0);
}

// Shows settings that are being tried out and are not stored on the photo. Source, tier and facts
// come from build_job(); the settings and the key are then replaced. With crop off, the key leaves
// the crop out, so moving only the crop keeps the same key.
std::optional<RenderJob> Session::preview_job(catalog::PhotoId id, std::uint64_t width, std::uint64_t height,
                                              bool crop, const develop::DevelopSettings& settings) {
    auto job = build_job(id, width, height, false, crop, false, 0);
    if (!job) return std::nullopt;
    job->settings = std::make_shared<const develop::DevelopSettings>(settings);
    const std::uint64_t shown = crop ? settings.hash64() : preview::keys::uncropped_settings_hash(settings);
    job->key = preview::keys::preview_job_key(shown, crop, width, height, job->tier);
    return job;
}

// Gives a job for one window of the picture that would fill width by height. No job comes back
// when the photo is unknown or when the check of the spots' reads refuses the window, so callers
// need another way to draw it.
std::optional<RenderJob> Session::region_job_of(catalog::PhotoId id, std::uint64_t width,
                                                std::uint64_t height, const pipeline::PixelWindow& window,
                                                bool crop, bool before) {
    auto job = build_job(id, width, height, before, crop, false, 0);
    if (!job) return std::nullopt;
    const std::shared_ptr<const catalog::Photo> p = catalog_.photo(id);
    const pipeline::geometry::Frame frame = pipeline::geometry::Frame::with_lens(
        std::max<std::uint64_t>(p->width, 1), std::max<std::uint64_t>(p->height, 1), *job->settings, crop,
        p->embedded_lens);
    // cw is the crop's width in frame pixels, and scale is the length that the frame's longer side
    // would have at the output's size. With ow 6000, oh 4000, a crop from 0.25 to 0.75 and a width
    // of 1500, cw is 3000 and scale is 6000 * 1500 / 3000 = 3000.
    const double cw = frame.ow * (frame.crop.rect.x1 - frame.crop.rect.x0);
    const double scale =
        (std::isnan(frame.oh) ? frame.ow : std::max(frame.ow, frame.oh)) * static_cast<double>(width) / cw;
    const pipeline::PixelWindow clamped = pipeline::PixelWindow::clamped(window, width, height);
    if (!pipeline::spots::window_for_reads_checked(*job->settings, frame, width, height, clamped, scale))
        return std::nullopt;
    // The clamped window served the check alone; the job and its key carry the window as it was
    // asked for. Adding the window to the key keeps neighbouring parts of one picture apart.
    job->options.window = window;
    job->key = preview::keys::window_key(job->key, window.x, window.y, window.width, window.height);
    return job;
}

std::optional<RenderJob> Session::region_job(catalog::PhotoId id, std::uint64_t width, std::uint64_t height,
                                             const pipeline::PixelWindow& window, bool crop) {
    return region_job_of(id, width, height, window, crop, false);
}

std::optional<RenderJob> Session::region_job_before(catalog::PhotoId id, std::uint64_t width,
                                                    std::uint64_t height, const pipeline::PixelWindow& window,
                                                    bool crop) {
    return region_job_of(id, width, height, window, crop, true);
}

// The job of a square picture rendered at tier `tier` from `settings`, cached under the variant key.
static RenderJob square_job(Session& s, const catalog::Photo& p, const develop::DevelopSettings& settings,
                            std::uint64_t size, std::uint8_t tier) {
    preview::MediaCache& m = s.media();
    RenderJob job;
    job.photo = p.id;
    job.source_ref = m.source_ref_with(p, tier, true);
    job.tier = tier;
    // One key serves twice: whole, it names the cache entry, and with its halves combined by XOR
    // it is the job's key. Two requests for the same variant therefore agree in both.
    const Hash128 vk = s.variant_key(p, settings, size);
    job.cache = preview::CacheSlot{m.previews(), vk};
    job.key = vk.lo ^ vk.hi;
    job.source = preview::keys::source_hash(p);
    job.generation = m.previews()->generation();
    job.facts = catalog_facts(&p);
    job.origin = p.source;
    job.settings = std::make_shared<const develop::DevelopSettings>(settings);
    job.options = options_for(size, size, true);
    return job;
}

// Renders the photo with settings given by the caller, from the source of tier 0. The size is
// clamped before the key is made, so requests for 600 and 900 both become the 512 variant.
std::optional<RenderJob> Session::variant_job(catalog::PhotoId id, const develop::DevelopSettings& settings,
                                              std::uint64_t size) {
    const std::shared_ptr<const catalog::Photo> p = catalog_.photo(id);
    if (!p) return std::nullopt;
    return square_job(*this, *p, settings, clamp_variant_size(size), 0);
}

// Cuts a square around a face by giving a copy of the photo's settings a new crop, so the face
// keeps the photo's look. Example for the steps below: an upright photo of 6000 by 4000, a face
// from 0.4 to 0.5 across and 0.3 to 0.5 down, and a size of 256.
std::optional<RenderJob> Session::face_job(catalog::PhotoId id, const geom::Rect& face, std::uint64_t size) {
    const std::shared_ptr<const catalog::Photo> p = catalog_.photo(id);
    if (!p) return std::nullopt;
    const develop::DevelopSettings current = p->develop ? *p->develop : p->camera_defaults();
    const geom::Orientation o = current.orientation;
    const geom::Rect r = geom::map_norm_rect(o, face);
    const double w = static_cast<double>(std::max<std::uint32_t>(p->width, 1));
    const double h = static_cast<double>(std::max<std::uint32_t>(p->height, 1));
    // A quarter turn swaps the sides, and the mapped face is a fraction of the turned frame, so ow
    // and oh must be swapped with it.
    const bool upright = !geom::swaps_axes(o);
    const double ow = upright ? w : h;
    const double oh = upright ? h : w;
    const double shorter = std::min(w, h);
    // The face measures 600 by 800 pixels, so the side is 1.7 * 800 = 1360. It is held between 1
    // and the photo's shorter side: the lower end keeps the later division sound, the upper end
    // lets the square fit. A face with unusable numbers gets the largest square.
    double side = kFaceMargin * std::max((r.y1 - r.y0) * oh, (r.x1 - r.x0) * ow);
    side = std::isfinite(side) ? std::min(std::max(side, 1.0), shorter) : shorter;
    const double a = side / 2.0;
    double cx = (r.x0 + r.x1) / 2.0 * ow;
    double cy = (r.y0 + r.y1) / 2.0 * oh;
    if (!std::isfinite(cx)) cx = ow / 2.0;
    if (!std::isfinite(cy)) cy = oh / 2.0;
    // The centre, 2700 by 1600, is kept half a side away from the borders, which gives left 2020
    // and top 920. A face at the edge gets a shifted square, not a smaller one. The clamp's bounds
    // cannot cross, because the side is at most the shorter side.
    const double left = std::clamp(cx, a, ow - a) - a;
    const double top = std::clamp(cy, a, oh - a) - a;

    develop::DevelopSettings s = current;
    // The rectangle was worked out on a frame without straightening or flips, so the photo's own
    // angle, aspect and flips are cleared; left in place, they would apply to a rectangle not made
    // for them.
    s.crop.geometry.rect = geom::Rect{left / ow, top / oh, (left + side) / ow, (top + side) / oh};
    s.crop.geometry.angle = 0.0;
    s.crop.aspect.reset();
    s.crop.flip_h = false;
    s.crop.flip_v = false;

    const std::uint64_t size_px = clamp_variant_size(size);
    // The whole photo must be large enough for the square alone to fill the size: 6000 * 256 /
    // 1360, rounded up, is 1130. A tiny face would ask for far more, so the edge stops at 2560 and
    // the result is softer.
    const double needed = std::ceil(std::max(w, h) * static_cast<double>(size_px) / side);
    const std::uint64_t m = static_cast<std::uint64_t>(std::min(needed, static_cast<double>(kFaceMaxEdge)));
    const std::uint8_t tier = preview::keys::tier_for_edge(m);  // 0 or 1: m is at most 2560
    return square_job(*this, *p, s, size_px, tier);
}

// Starts from the cropped render job and tightens it for a file that is to be written. An unknown
// photo or a failed denoise step comes back as an error text instead of a job.
base::expected<RenderJob, std::string> Session::export_job(catalog::PhotoId id, std::uint64_t width,
                                                           std::uint64_t height, pipeline::OutputSpace space,
                                                           std::uint8_t depth) {
    auto job = build_job(id, width, height, false, true, false, 0);
    if (!job) return base::unexpected<std::string>("no such photo");
    // A decoded copy in memory stands for the original only while the original is still a regular file:
    // one replaced by a FIFO or a device since is read again, and refused as such.
    if (std::holds_alternative<preview::SourceRef::Memory>(job->source_ref.value)) {
        const std::shared_ptr<const catalog::Photo> p = catalog_.photo(id);
        const std::string* path = p ? p->source.path() : nullptr;
        struct stat st {};
        // stat() follows links, so a link to a regular file still passes. A file that is gone
        // counts like one of the wrong kind: the copy in memory is given up. A photo without a
        // path keeps its copy.
        if (path != nullptr && (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            job->source_ref = media().source_ref_with(*p, job->tier, false);
    }
    // With AI denoise on, the export renders from the photo's denoised picture, made on the export's
    // thread when it is missing; never from a decoded source in memory, which may lack it.
    auto denoise = denoise::for_export(*this, id, *job->settings);
    if (!denoise) return base::unexpected(std::move(denoise.error()));
    // An empty result means that no denoised picture is wanted, and the source chosen above
    // stands. Otherwise the source is asked for anew, and only one read from a file takes the
    // denoised picture along.
    if (*denoise) {
        const std::shared_ptr<const catalog::Photo> p = catalog_.photo(id);
        if (!p) return base::unexpected<std::string>("no such photo");
        preview::MediaCache& m = media();
        job->source_ref = m.source_ref_with(*p, job->tier, false);
        if (auto* f = std::get_if<preview::SourceRef::File>(&job->source_ref.value))
            f->denoise = preview::SourceRef::Denoise{std::move(**denoise), m.pair_loader()};
    }
    // The export's size is computed from the photo's recorded size; the source read may be a reduced one
    // whose aspect differs by a fraction of a pixel, so the size is given, not fitted.
    job->options.exact_size = true;
    // Nothing keeps an export's decoded source: the render works on it in place.
    job->release_source = true;
    // A damaged picture (data lost in its file) is the photo's failure, never a file written from it.
    job->refuse_damaged = true;
    job->options.space = space;
    job->options.deep = depth;
    // Colour space and depth join the key, since two exports of one size may differ in nothing
    // else.
    job->key = preview::keys::export_key(job->key, static_cast<std::uint8_t>(space), depth);
    return std::move(*job);
}

// Collects what can be shown before the real view is ready: the cached view, the camera's embedded
// preview where it matches the settings, and a thumbnail job. The thumbnail is rendered with the
// crop applied, so it is offered as a fallback just for a cropped view.
std::optional<preview::QuickJob> Session::quick_view_job(catalog::PhotoId id, std::uint64_t size, bool crop) {
    const std::shared_ptr<const catalog::Photo> p = catalog_.photo(id);
    if (!p) return std::nullopt;
    preview::MediaCache& m = media();
    const std::uint64_t settings_hash = m.hashes().get(id, p->develop);
    preview::QuickJob q;
    q.photo = id;
    q.source = preview::keys::source_hash(*p);
    q.candidates.push_back(preview::CacheSlot{m.previews(), view_key(*p, crop)});
    q.key = preview::keys::quick_key(preview::keys::identity_text(*p), settings_hash, crop);
    if (shows_embedded_preview(*p) && m.preview_loader()) {
        // The path is dereferenced unchecked because shows_embedded_preview() has already required
        // a file source. A size of 0 is raised to 1.
        q.loader = preview::QuickLoader{*p->source.path(), m.preview_loader()};
        q.size = size == 0 ? 1 : std::min(size, kMaxQuickSize);
    }
    if (crop)
        if (auto thumb = build_job(id, kQuickThumbBox, kQuickThumbBox, false, true, true, kQuickThumbBox))
            q.fallback = std::move(*thumb);
    return q;
}

// Offers the embedded preview while a thumbnail is being rendered, and nothing when that preview
// would not match the photo's settings. The thumbnail's own slot and key are reused, so both
// requests stand for the same picture.
std::optional<preview::QuickJob> Session::quick_thumb_job(const RenderJob& thumb) {
    const std::shared_ptr<const catalog::Photo> p = catalog_.photo(thumb.photo);
    preview::MediaCache& m = media();
    if (!p || !shows_embedded_preview(*p) || !m.preview_loader()) return std::nullopt;
    preview::QuickJob q;
    q.photo = thumb.photo;
    q.source = thumb.source;
    if (thumb.cache) q.candidates.push_back(*thumb.cache);
    q.loader = preview::QuickLoader{*p->source.path(), m.preview_loader()};
    q.size = std::max(thumb.options.max_width, thumb.options.max_height);
    q.key = thumb.key;
    return q;
}

Hash128 Session::view_key(const catalog::Photo& photo, bool crop) {
    const std::uint64_t h = media().hashes().get(photo.id, photo.develop);
    return preview::keys::view_key(preview::keys::identity_text(photo), h, crop, camera_profile_key());
}

// The settings are hashed directly, as they need not be the ones stored on the photo.
Hash128 Session::variant_key(const catalog::Photo& photo, const develop::DevelopSettings& settings,
                             std::uint64_t size) {
    return preview::keys::variant_key(preview::keys::identity_text(photo), settings.hash64(), size,
                                      camera_profile_key());
}

// Stores the decoded source that a finished job hands back. The catalog may have changed while the
// job ran: if the photo is gone or its source hash differs, the picture is dropped, as it would
// otherwise be stored under an id that now means something else. A result without a source hash is
// stored unchecked.
void Session::accept(preview::RenderResult result) {
    if (!result.keep) return;
    if (result.source) {
        const std::shared_ptr<const catalog::Photo> p = catalog_.photo(result.photo);
        if (!p || preview::keys::source_hash(*p) != *result.source) return;
    }
    media().insert_source(result.photo, result.tier, std::move(*result.keep));
}

// Runs the job on the calling thread. The outcome is moved out first because accept() consumes the
// result, and the decoded source is offered to the cache even when the render failed.
base::expected<pipeline::Rendered, std::string> Session::render_now(catalog::PhotoId id, std::uint64_t width,
                                                                    std::uint64_t height) {
    auto job = build_job(id, width, height, false, true, false, 0);
    if (!job) return base::unexpected<std::string>("no such photo");
    preview::RenderResult result = std::move(*job).run();
    auto outcome = std::move(result.outcome);
    accept(std::move(result));
    return outcome;
}

base::expected<preview::SharedRgbF, std::string> Session::source_now(catalog::PhotoId id, std::uint8_t tier) {
    const std::shared_ptr<const catalog::Photo> p = catalog_.photo(id);
    if (!p) return base::unexpected<std::string>("no such photo");
    preview::MediaCache& m = media();
    auto decoded = preview::load_source(m.source_ref_with(*p, tier, true));
    if (!decoded) return base::unexpected<std::string>(std::move(decoded.error()));
    // Taken before the next line moves the decoded source into the cache.
    preview::SharedRgbF picture = decoded->image;
    m.insert_source(id, tier, std::move(*decoded));
    return picture;
}

// An unknown photo reaches catalog_facts() as null and starts from the neutral facts.
pipeline::SourceInfo Session::source_info(catalog::PhotoId id) {
    return media().source_facts(id, catalog_facts(catalog_.photo(id).get()));
}

}  // namespace vm::engine
