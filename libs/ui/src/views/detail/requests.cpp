// The loupe's render requests: a quick picture until the full one is in, the full render at the size
// the view needs, the before picture, the neighbours ahead, and region windows at full resolution
// when one texture cannot hold the zoomed photo, the photos a quick run of steps passes through given
// their quick pictures alone; and the drawing of those windows.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <engine/session/session.hpp>
#include <pipeline/overlay.hpp>
#include <preview/job.hpp>
#include <preview/render_keys.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "index_near.hpp"
#include "view.hpp"

namespace vm::ui::views::detail {
namespace {

constexpr std::uint32_t kQuickPriority = 110;
constexpr std::uint32_t kMainPriority = 100;
constexpr std::uint32_t kRegionPriority = 99;
constexpr std::uint32_t kBeforePriority = 90;
constexpr std::uint32_t kPrefetchPriority = 4;
constexpr std::uint8_t kNeighbours = 2;  // the next photo, then the previous one
constexpr std::uint64_t kNeighboursKey = kit::memory_key("loupe-shown-photo-index");
constexpr float kDragQuality = 0.6f;
constexpr double kSettleSeconds = 0.25;
// The same length as kSettleSeconds, so the repaint comes when the held plan runs out. Change the
// two together.
constexpr std::chrono::milliseconds kSettleRepaint{250};
// A photo reached within this long of the one before is one of a run of steps (culling keys, a held
// arrow): its full render waits until no step has come for this long.
constexpr double kRunGapSeconds = 0.3;
constexpr std::uint64_t kDragKeyMix = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kMinTexture = 512;
constexpr std::uint64_t kPreviewCap = 2560;
constexpr std::uint64_t kMaxBlockLimit = 6144;
constexpr std::uint64_t kMinSide = 8;
constexpr std::uint64_t kPrefetchRound = 64;
constexpr std::uint64_t kAutoPreviewCap = 8192;
constexpr std::uint64_t kMaxMaskId = 65535;
constexpr float kPercentMax = 100.0f;

bool interacting(shell::VelmoraApp& app) {
    return app.session().interaction().has_value();
}

std::optional<pipeline::Proof> proof_of(const shell::UiState& s) {
    if (!s.softProof) return std::nullopt;
    pipeline::Proof p;
    // The cast goes by number, so the state's value and the pipeline's enum have to number the
    // spaces alike.
    p.space = static_cast<pipeline::OutputSpace>(s.proof.space);
    p.dest_warning = s.proof.destWarning;
    p.display_warning = s.proof.displayWarning;
    return p;
}

// The main-render tweaks: the drag variant, the overlay and the proof.
preview::RenderJob finish(shell::VelmoraApp& app, preview::RenderJob job, const pipeline::Overlay& overlay) {
    if (interacting(app)) drag_variant(job);
    return std::move(job).with_overlay(overlay).with_proof(proof_of(app.state()));
}

// Tells whether the main texture is of this photo, not whether it is up to date: a render with
// earlier settings counts too.
bool main_holds(const shell::render::Renderer& r, catalog::PhotoId photo) {
    const shell::render::Tex* t = r.texture(shell::render::Slot::of(shell::render::Kind::Main));
    return t != nullptr && t->photo == photo;
}

// A request stays in the wanted list after its answer, so the keys decide. It is still open when
// neither the texture in the slot nor the recorded failure carries the wanted key; a failure
// counts as an answer.
bool main_queued(const shell::render::Renderer& r) {
    const auto slot = shell::render::Slot::of(shell::render::Kind::Main);
    const auto it = r.wanted().find(slot);
    if (it == r.wanted().end()) return false;
    const shell::render::Tex* t = r.texture(slot);
    const auto failed = r.failed().find(slot);
    const bool answered = (t != nullptr && t->key == it->second.key) ||
                          (failed != r.failed().end() && failed->second.key == it->second.key);
    return !answered;
}

// Whether the loupe passes through the photo in a run of steps: it came within kRunGapSeconds of the photo
// before it, or in the frame after it (frames slower than the keys), and, less than that ago, holds no full
// render of its own yet. While it passes, only its quick picture is asked for, and a frame is asked for
// when the run would end.
bool passing_through(View& v, double now) {
    Arrival& a = v.loupe.arrival;
    const std::int64_t frame = ImGui::GetFrameCount();
    if (a.photo != v.id()) {
        // Has to be worked out before the fields below are overwritten, as it compares with the
        // arrival of the photo before. Arrivals at 10.0 and 10.2 seconds are a run; after one at
        // 10.6 the run is over, unless that photo came in the very next frame.
        a.in_run = now - a.at < kRunGapSeconds || frame == a.frame + 1;
        a.photo = v.id();
        a.at = now;
        a.frame = frame;
    }
    const double left = a.at + kRunGapSeconds - now;
    if (!a.in_run || !(left > 0.0) || main_holds(v.app.renderer(), v.id())) return false;
    // After the last step there may be no more input to cause a frame, and the quick picture would
    // stay up; this wakes the loupe when the run ends.
    v.app.waker()->request_after(
        std::chrono::duration_cast<shell::FrameWaker::Clock::duration>(std::chrono::duration<double>(left)));
    return true;
}

// Collects the long sides for the planner. The source is in output pixels, while shown and view
// are points times pixels per point, so in device pixels. With allow false the planner is told
// that it may not use windows.
shell::region::Plan plan_for(View& v, float quality, bool allow) {
    const auto& s = v.state;
    shell::region::PlanInput in;
    in.source = std::max(v.out.width, v.out.height);
    in.max_texture = v.max_texture;
    in.shown = v.pixels_per_point * std::max(v.image.width(), v.image.height());
    in.view = v.pixels_per_point * std::max(v.canvas.width(), v.canvas.height());
    in.quality = quality;
    in.allow_region = allow;
    shell::region::Plan plan = shell::region::plan(s.settings.previewLimit, in);
    // At one output pixel per device pixel or more, a base smaller than the photo as shown would be drawn
    // stretched: a window at the displayed size supplies the pixels instead.
    if (allow && !plan.window && std::round(in.shown) >= static_cast<float>(in.source) &&
        plan.size < in.source)
        plan.window = in.source;
    return plan;
}

// A preview limit of 0 means automatic and takes kAutoPreviewCap. Both sides of the final minimum
// are at least kMinTexture, so the cap cannot fall below it.
std::uint64_t prefetch_cap(std::uint64_t max_texture, std::uint32_t preview_limit) {
    const std::uint64_t tex = std::max(max_texture, kMinTexture);
    const std::uint64_t cap = preview_limit == 0
                                  ? kAutoPreviewCap
                                  : std::clamp<std::uint64_t>(preview_limit, kMinTexture, kAutoPreviewCap);
    return std::min(tex, cap);
}

// Asks ahead for the photos beside the one shown, each at the size it would have with the present
// zoom and pan.
void prefetch_neighbours(View& v) {
    auto& app = v.app;
    auto& session = app.session();
    const auto visible = session.shown_in_frame(app.repainter()).second;
    if (!visible) return;
    // Looked for where it stood the frame before first: the photo shown stays in place from frame to frame.
    std::size_t& stood = kit::toolkit::memory().get_or_default<std::size_t>(kNeighboursKey);
    const auto at = index_near(*visible, v.id(), stood, stood + 1);
    if (!at) return;
    stood = *at;
    const std::size_t i = *at;
    // The position in this array is also the number of the prefetch slot. At either end of the
    // list the entry is empty and skipped, with no wrapping round, and the other neighbour keeps
    // its slot.
    const std::array<std::optional<std::size_t>, kNeighbours> neighbours{
        i + 1 < visible->size() ? std::optional<std::size_t>(i + 1) : std::nullopt,
        i > 0 ? std::optional<std::size_t>(i - 1) : std::nullopt};
    for (std::uint8_t n = 0; n < neighbours.size(); ++n) {
        if (!neighbours[n]) continue;
        const catalog::PhotoId id = (*visible)[*neighbours[n]];
        const auto photo = session.catalog().photo(id);
        if (!photo || !photo->develop) continue;
        const auto frame = pipeline::geometry::Frame::with_lens(
            std::max<std::uint64_t>(photo->width, 1), std::max<std::uint64_t>(photo->height, 1),
            *photo->develop, !v.crop_mode, photo->embedded_lens);
        const OutputSize out = output_size(frame);
        const kit::Rect shown =
            placement(v.panes.main(), out.aspect(), out.width, v.pixels_per_point, v.state.zoom, v.state.pan);
        const auto device = static_cast<std::uint64_t>(
            std::max(std::ceil(v.pixels_per_point * std::max(shown.width(), shown.height())), 0.0f));
        // Rounds up to a multiple of 64, so that small changes of the pane ask for the same render
        // again: 1300 and 1340 both become 1344.
        const std::uint64_t rounded =
            (std::max(device, kMinSide) + kPrefetchRound - 1) / kPrefetchRound * kPrefetchRound;
        // The smallest of what the photo has, what the screen needs, what a texture and the
        // preview limit allow, and the fixed preview cap.
        const std::uint64_t size =
            std::min({std::max(std::max(out.width, out.height), kMinSide), rounded,
                      prefetch_cap(v.max_texture, v.state.settings.previewLimit), kPreviewCap});
        const auto [w, h] = render_size(size, out.aspect());
        if (auto job = session.loupe_job(id, w, h, !v.crop_mode))
            app.renderer().prefetch(shell::render::Slot::prefetch(n), std::move(*job), kPrefetchPriority);
    }
}

// Rounds the texture limit down to whole blocks and caps it at kMaxBlockLimit. When that leaves
// less than kMinTexture, a single block is used, so the result is not zero even for a tiny limit.
std::uint64_t block_limit(std::uint64_t max_texture) {
    const std::uint64_t limit = max_texture < kMaxBlockLimit
                                    ? max_texture / shell::region::kBlock * shell::region::kBlock
                                    : kMaxBlockLimit;
    return limit < kMinTexture ? shell::region::kBlock : limit;
}

std::uint8_t source_tier(std::uint64_t width, std::uint64_t height) {
    return preview::keys::tier_for_edge(std::max(width, height));
}

// The windows of the frame's layout, in the order they are requested.
std::vector<WindowView> planned_windows(const View& v) {
    const kit::Rect& canvas = v.canvas;
    const auto mode = v.state.beforeAfter;
    std::vector<WindowView> out;
    // With two panes each window belongs to its own image and pane.
    if (v.panes.count == 2 && v.before_image) {
        out.push_back(
            {shell::render::Kind::RegionBefore, *v.before_image, *v.before_image, v.panes.rects[0], true});
        out.push_back({shell::render::Kind::Region, v.image, v.image, v.panes.main(), false});
    } else if (v.before_shown()) {
        out.push_back({shell::render::Kind::RegionBefore, v.image, v.image, canvas, true});
    } else if (mode == shell::BeforeAfter::split || mode == shell::BeforeAfter::splitTopBottom) {
        // In the split modes both windows cover the same image and the whole canvas; draw_regions
        // clips each to its half.
        out.push_back({shell::render::Kind::RegionBefore, v.image, v.image, canvas, true});
        out.push_back({shell::render::Kind::Region, v.image, v.image, canvas, false});
    } else {
        out.push_back({shell::render::Kind::Region, v.image, v.image, canvas, false});
    }
    return out;
}

}  // namespace

// Marks a render made during an interaction: it loses its view cache and gets another key, so its
// texture is not taken for the settled render's. A job without a view cache is left alone, which
// also means a second call cannot undo the first by mixing the key back.
void drag_variant(preview::RenderJob& job) {
    if (!job.view_cache) return;
    job.view_cache.reset();
    job.key ^= kDragKeyMix;
}

// Picks at most one overlay, from the open panel and its switches; full screen shows none. Any
// overlay also rules out region windows, as request_renders checks.
pipeline::Overlay view_overlay(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    const shell::UiState& s = app.state();
    if (s.fullscreen) return {};
    const auto has = [](const std::vector<std::string>& list, std::string_view name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    // Non-finite values become 0, and the clamp keeps the cast within a byte.
    const auto percent = [](float v) {
        return static_cast<std::uint8_t>(
            std::round(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, kPercentMax)));
    };
    if (s.right == shell::RightPanel::edit && s.pointColorVisualize && has(s.openFlyouts, "pointColor")) {
        // An index past the settings' samples shows nothing; the renderer is told so by an index it
        // cannot find.
        const bool exists = s.pointColor < settings.point_colors.size();
        return pipeline::Overlay::point_color(
            exists ? static_cast<std::uint8_t>(std::min<std::uint64_t>(s.pointColor, UINT8_MAX)) : UINT8_MAX);
    }
    if (s.right == shell::RightPanel::remove && s.visualizeSpots)
        return pipeline::Overlay::spots(percent(s.spotsThreshold));
    if (s.right == shell::RightPanel::masking && s.maskOverlay && app.session().active_mask()) {
        const std::uint32_t id = *app.session().active_mask();
        // A mask without components is treated as not found, and the view then has no overlay.
        const auto mask =
            std::find_if(settings.masks.begin(), settings.masks.end(),
                         [&](const develop::Mask& m) { return m.id == id && !m.components.empty(); });
        if (mask != settings.masks.end()) {
            const pipeline::MaskView view = s.maskOverlayMode;
            const auto& c = s.maskOverlayColor;
            // The id is capped before it is narrowed, since a larger one would wrap round to the
            // number of another mask.
            return pipeline::Overlay::mask(
                c[0], c[1], c[2], percent(s.maskOverlayOpacity), view,
                static_cast<std::uint16_t>(std::min<std::uint64_t>(id, kMaxMaskId)));
        }
    }
    return {};
}

// Makes all the requests of one frame and returns the windows to draw, which go on to
// draw_regions. It settles the plan first, then asks for the main, neighbour, quick, before and
// hover pictures, and last for the windows. The memos in the loupe carry the plan and the windows
// from one frame to the next, so it has to run once for each frame shown.
std::vector<std::pair<WindowView, RegionView>> request_renders(View& v) {
    auto& app = v.app;
    auto& session = app.session();
    auto& renderer = app.renderer();
    Loupe& L = v.loupe;
    const shell::UiState& s = v.state;
    const catalog::PhotoId id = v.id();
    const bool crop = !v.crop_mode;
    const std::uint64_t hash = v.settings_hash;
    const bool drag = interacting(app);
    const float quality = drag ? kDragQuality : 1.0f;
    const pipeline::Overlay overlay = view_overlay(app, *v.settings);
    // The window jobs below get neither the proof nor the overlay, so a window drawn over the main
    // picture would hide both.
    const bool allow = !s.softProof && overlay.kind == pipeline::Overlay::Kind::None;

    shell::region::Plan plan = plan_for(v, quality, allow);
    // A window job for this photo, these settings and this size could not be made before, so the
    // plan is made again without windows. A change of settings changes the hash and lets windows
    // be tried again.
    if (plan.window && L.full_render_memo && L.full_render_memo->photo == id &&
        L.full_render_memo->settings_hash == hash && L.full_render_memo->full == *plan.window)
        plan = plan_for(v, quality, false);

    const double now = app.frame_time();
    // While a gesture acts, the plan from before it stays and its deadline moves along, so zooming
    // does not ask for a new size in every frame. A gesture last acting at 5.0 seconds holds the
    // plan until 5.25, and the first frame from then on takes the new one.
    if (L.plan && L.plan->photo == id) {
        if (L.gesture_acted)
            L.plan->deadline = now + kSettleSeconds;
        else if (!(L.plan->deadline > now))
            L.plan->plan = plan;
        plan = L.plan->plan;
    } else {
        // A deadline in the endless past: the plan of a newly shown photo is not held.
        L.plan = PlanMemo{id, plan, -HUGE_VAL};
    }
    const bool ahead = L.plan->deadline > now;
    if (ahead) app.waker()->request_after(kSettleRepaint);
    L.settling = L.gesture_acted || ahead;

    const std::uint64_t base = std::max(plan.size, kMinSide);
    // The before and hover pictures use this capped size, while the main render takes the full
    // base size.
    const std::uint64_t preview = std::min({base, std::max(v.max_texture, kMinTexture), kPreviewCap});
    const auto [bw, bh] = render_size(base, v.aspect);
    const auto [pw, ph] = render_size(preview, v.aspect);

    // Stays empty in a frame that makes no main request, either in a run of steps or because the
    // session gave no job.
    L.main_key.reset();
    const bool passing = passing_through(v, now);
    L.passing = passing;
    if (passing) {
        // The renders of the photos passed before this one are given up with them.
        for (const shell::render::Kind kind :
             {shell::render::Kind::Main, shell::render::Kind::Region, shell::render::Kind::RegionBefore})
            renderer.withdraw(shell::render::Slot::of(kind));
        for (std::uint8_t n = 0; n < kNeighbours; ++n) renderer.withdraw(shell::render::Slot::prefetch(n));
    } else if (auto job = session.loupe_job(id, bw, bh, crop)) {
        preview::RenderJob main = finish(app, std::move(*job), overlay);
        // Read after finish, which may have changed the key for a drag.
        L.main_key = main.key;
        renderer.request(shell::render::Slot::of(shell::render::Kind::Main), std::move(main), kMainPriority);
    }

    // The neighbours wait until the main render is answered and is of this photo, so they do not
    // compete with the picture in view.
    if (!main_queued(renderer) && main_holds(renderer, id)) prefetch_neighbours(v);

    // Once the main slot holds any render of this photo, even an outdated one, the quick picture
    // is no longer asked for.
    if (!main_holds(renderer, id))
        if (auto quick = session.quick_view_job(id, base, crop))
            renderer.request_quick(shell::render::Slot::of(shell::render::Kind::Preview), std::move(*quick),
                                   kQuickPriority);

    const auto mode = s.beforeAfter;
    const bool before_wanted = mode != shell::BeforeAfter::off || v.backslash;
    if (before_wanted)
        if (auto job = session.render_job(id, pw, ph, true, crop))
            renderer.request(shell::render::Slot::of(shell::render::Kind::Before), std::move(*job),
                             kBeforePriority);
    // The settings a looks panel previews while the pointer rests on a preset, a profile or a version.
    if (s.hoverPreview && s.hoverPreview->settings)
        if (auto job = session.preview_job(id, pw, ph, crop, *s.hoverPreview->settings))
            renderer.request(shell::render::Slot::of(shell::render::Kind::Hover), std::move(*job),
                             kBeforePriority);

    // Region windows.
    std::vector<std::pair<WindowView, RegionView>> drawn;
    // The windows are measured with v.aspect but drawn on an image placed with v.place_aspect. If
    // the two differ beyond the tolerance, a window would not line up with the picture under it.
    // isnormal turns away zero, NaN and infinity before the division.
    const bool aspect_ok = std::isnormal(v.aspect) && v.aspect > 0.0 &&
                           std::abs(v.place_aspect / v.aspect - 1.0) <= kAspectTolerance;
    if (plan.window && allow && aspect_ok) {
        const std::uint64_t full = *plan.window;
        // The full size is the longer side, and the other follows from the aspect: 8000 with
        // aspect 1.5 is 8000 by 5333. Neither side goes below 1.
        const std::uint64_t fw =
            v.aspect >= 1.0
                ? full
                : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::round(full * v.aspect)));
        const std::uint64_t fh =
            v.aspect >= 1.0
                ? std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::round(full / v.aspect)))
                : full;
        for (const WindowView& w : planned_windows(v)) {
            // While the view is still moving or passing through, no new window is asked for and
            // the last one of this photo is drawn again, so the sharp part does not vanish during
            // a gesture.
            if (L.settling || passing) {
                const auto& last = w.before ? L.last_region_before : L.last_region;
                if (last && last->photo == id) drawn.emplace_back(w, *last);
                continue;
            }
            const float displayed =
                std::max(v.pixels_per_point * std::max(w.image.width(), w.image.height()), 1.0f);
            // Pixels of the full-size render for each point on screen. With full 8000, 2 pixels
            // per point and an image 2000 points long, displayed is 4000 and the scale is 4.
            const float scale = static_cast<float>(full) * v.pixels_per_point / displayed;
            // The pane's edges measured from the image's corner, in full-size pixels. They can lie
            // outside the image, for instance below 0 when the pane is larger.
            const float left = (w.pane.min_x - w.measured.min_x) * scale;
            const float top = (w.pane.min_y - w.measured.min_y) * scale;
            const float right = (w.pane.max_x - w.measured.min_x) * scale;
            const float bottom = (w.pane.max_y - w.measured.min_y) * scale;
            // The painter's block limit, raised to what the visible part needs: at 100 % every pixel
            // in view comes from the window, however wide or tall the view.
            const std::uint64_t side =
                shell::region::covering_side(fw, fh, left, top, right, bottom, block_limit(v.max_texture));
            const auto window = shell::region::window_for(fw, fh, left, top, right, bottom, side);
            if (!window) continue;
            // The before window is put off while the other region has a texture, the main render
            // is still open and the session has no source of the needed tier for this photo. Its
            // last window is drawn in the meantime.
            if (w.before &&
                renderer.texture(shell::render::Slot::of(shell::render::Kind::Region)) != nullptr &&
                main_queued(renderer) && !session.media().has_source(id, source_tier(fw, fh))) {
                if (L.last_region_before && L.last_region_before->photo == id)
                    drawn.emplace_back(w, *L.last_region_before);
                continue;
            }
            const pipeline::PixelWindow pixels{window->x, window->y, window->width, window->height};
            auto job = w.before ? session.region_job_before(id, fw, fh, pixels, crop)
                                : session.region_job(id, fw, fh, pixels, crop);
            if (!job) {
                // Remembered so that the next plan does without windows, instead of trying the
                // same job again in every frame.
                L.full_render_memo = FullRenderMemo{id, hash, full};
                continue;
            }
            if (drag) drag_variant(*job);
            // Keeps what the render was made for under its key. A texture can arrive some frames
            // later, when another window has already been asked for, and draw_regions then looks
            // up where it belongs.
            const RegionView view{id, job->key, fw, fh, *window, hash, w.before};
            // Drops the views on this side that can no longer be drawn: another photo, another
            // full size, or other settings. During a drag the settings change all the time, so
            // views with older settings stay and their textures can bridge the wait.
            std::erase_if(L.region_views, [&](const auto& entry) {
                const RegionView& r = entry.second;
                return entry.first.first == w.before &&
                       (r.photo != id || r.full_width != fw || r.full_height != fh ||
                        (!drag && r.settings_hash != hash));
            });
            L.region_views[{w.before, job->key}] = view;
            renderer.request(shell::render::Slot::of(w.kind), std::move(*job), kRegionPriority);
            drawn.emplace_back(w, view);
        }
    }
    // Each side remembers its first window for the next frames. A side with none gives up its
    // memory, its views and its texture together, so that no stale window comes back later.
    for (const bool before : {false, true}) {
        const auto first =
            std::find_if(drawn.begin(), drawn.end(), [&](const auto& d) { return d.first.before == before; });
        auto& last = before ? L.last_region_before : L.last_region;
        if (first != drawn.end()) {
            last = first->second;
        } else {
            last.reset();
            std::erase_if(L.region_views, [&](const auto& entry) { return entry.first.first == before; });
            renderer.release(shell::render::Slot::of(before ? shell::render::Kind::RegionBefore
                                                            : shell::render::Kind::Region));
        }
    }
    return drawn;
}

// Draws each window's texture over the main picture. What is in the slot may answer an earlier
// request, so it is placed by the view stored under its own key, not by the window asked for in
// this frame.
void draw_regions(View& v, const std::vector<std::pair<WindowView, RegionView>>& windows) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto& renderer = v.app.renderer();
    shell::BeforeAfter mode = v.state.beforeAfter;
    // Holding the before key in a single pane shows the original alone, so the split clipping must
    // not apply.
    if (v.backslash && v.panes.count == 1) mode = shell::BeforeAfter::original;
    const bool drag = interacting(v.app);
    const std::uint64_t hash = v.settings_hash;
    for (const auto& [w, view] : windows) {
        const shell::render::Tex* tex = renderer.texture(shell::render::Slot::of(w.kind));
        if (tex == nullptr || tex->photo != v.id()) continue;
        const auto known = v.loupe.region_views.find({w.before, tex->key});
        if (known == v.loupe.region_views.end()) continue;
        const RegionView& r = known->second;
        // The checks of request_renders once more, on the texture that is really there: the same
        // photo, the same full size and, outside a drag, the same settings.
        if (r.photo != v.id() || r.full_width != view.full_width || r.full_height != view.full_height ||
            (!drag && r.settings_hash != hash))
            continue;
        const kit::Rect& im = w.image;
        const float cx = (im.min_x + im.max_x) / 2.0f;
        const float cy = (im.min_y + im.max_y) / 2.0f;
        // With two panes the window is clipped to its own. In the split modes the cut runs through
        // the centre of the image, not of the canvas, and the before picture keeps the left or
        // upper part.
        kit::Rect clip = v.canvas;
        if (v.panes.count == 2) {
            clip = w.pane;
        } else if (mode == shell::BeforeAfter::split) {
            (w.before ? clip.max_x : clip.min_x) = cx;
        } else if (mode == shell::BeforeAfter::splitTopBottom) {
            (w.before ? clip.max_y : clip.min_y) = cy;
        }
        const auto fw = static_cast<float>(r.full_width);
        const auto fh = static_cast<float>(r.full_height);
        const auto& win = r.window;
        // Maps the window's pixels to points as fractions of the full size: x 2000 of 8000 on an
        // image 2000 points wide starts 500 points from its left edge.
        const ImVec2 a(im.min_x + im.width() * static_cast<float>(win.x) / fw,
                       im.min_y + im.height() * static_cast<float>(win.y) / fh);
        const ImVec2 b(im.min_x + im.width() * static_cast<float>(win.x + win.width) / fw,
                       im.min_y + im.height() * static_cast<float>(win.y + win.height) / fh);
        // The last argument intersects this with the clip already in force, so a window cannot
        // spill out of the surrounding one.
        dl->PushClipRect(ImVec2(clip.min_x, clip.min_y), ImVec2(clip.max_x, clip.max_y), true);
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex->id)), a, b);
        dl->PopClipRect();
    }
}

}  // namespace vm::ui::views::detail
