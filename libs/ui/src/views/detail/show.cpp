// The Detail view's frame: layout, placement with its animation and gestures, the base image in every
// before/after layout, proof paper, clipping frames, the pointer, the navigator and the canvas menu.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/reasons.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/edit/proof_strip.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/detail/faces.hpp>
#include <ui/views/detail/filmstrip.hpp>
#include <ui/views/detail/loupe.hpp>
#include <ui/views/detail/masks.hpp>
#include <ui/views/grid/context_menu.hpp>

#include "../../kit/widget_paint.hpp"
#include "view.hpp"

namespace vm::ui::views::detail {

// Hands out the Loupe the app keeps by reference, so the source word and animation that show()
// writes are still there on the next frame and can be read by inspect().
Loupe& loupe_of(shell::VelmoraApp& app) {
    return app.kept<Loupe>();
}
namespace {

namespace paint = kit::widgets::paint;

// Space left free on each side of the canvas when the picture is fitted. Crop mode uses the wider
// kCropMargin, and fullscreen uses none.
constexpr float kMargin = 24.0f;
constexpr float kCropMargin = 48.0f;
constexpr std::uint64_t kDefaultMaxTexture = 2048;
constexpr double kAnimationSeconds = 0.22;
// An animation ends once the centre and the size of the shown rectangle are each within this
// distance of the target, which can be before kAnimationSeconds have passed.
constexpr float kArrived = 0.5f;
constexpr float kWheelZoomBase = 1.1f;  // zoom factor per wheel step with Ctrl (or Cmd) held
// Multiplied by the font size to turn wheel steps into a distance: with a 14-unit font one step
// scrolls 5 × 14 = 70 units.
constexpr float kLinesPerWheelStep = 5.0f;
// The character code of the backslash, used in show() as an index into ImGui's KeysDown. It works
// as long as the platform layer fills that array by the same code.
constexpr int kBackslashKey = 92;

constexpr kit::Rgba kPaper{238, 238, 238};
constexpr kit::Rgba kPaperText{60, 60, 60};
// The widget of the "This photo can't be opened" plate or page over the canvas.
constexpr const char* kCantOpenWidget = "notice:cantOpen:loupe";
constexpr float kPaperTextSize = 12.5f;
constexpr float kPaperTextInset = 16.0f;
constexpr float kPaperTextTop = 14.0f;
constexpr float kLabelSize = 12.0f;
constexpr float kLabelBelow = 14.0f;
constexpr float kLabelInset = 8.0f;
constexpr float kErrorTitleSize = 14.0f;
constexpr float kRenderingSize = 13.0f;
constexpr float kErrorTitleRise = 10.0f;
constexpr float kErrorMessageDrop = 12.0f;
constexpr float kPlatePadding = 12.0f;
constexpr float kPlateCorner = 6.0f;
constexpr float kPlateShare = 0.9f;  // the plate lets a little of the picture through
constexpr float kDividerWidth = 1.5f;
// A clipped share has to exceed this before its frame is drawn: 0.004 draws one, 0.002 does not.
constexpr float kClipShare = 0.003f;
constexpr float kClipFrame = 2.0f;
// The shadow frame lies this far outside the highlight frame. With both strokes 2 units wide, a
// gap of 1 unit stays between them, so the two can be told apart when both are drawn.
constexpr float kShadowFrameGrow = 3.0f;
constexpr kit::Rgba kHighlightClip{255, 60, 60};
constexpr kit::Rgba kShadowClip{60, 120, 255};
constexpr kit::Rgba kWhite{255, 255, 255};

constexpr float kNavigatorBackdrop = 5.0f;
constexpr std::uint8_t kNavigatorBackdropAlpha = 190;
constexpr float kNavigatorRadius = 4.0f;
constexpr kit::Rgba kNavigatorEmpty{40, 40, 40};
constexpr float kNavigatorStroke = 1.5f;
constexpr std::uint8_t kNavigatorOutlineAlpha = 160;

// Goes through uintptr_t because ImTextureID is a pointer-like type: the integer id is first
// widened to pointer size, then reinterpreted. Nothing is dereferenced.
ImTextureID tex_id(const shell::render::Tex& t) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t.id));
}

// A negative `by` grows the rectangle, which the clipping and navigator frames use. The result is
// not clamped: shrinking a width of 10 by 6 gives min 6 and max 4, so a canvas narrower than both
// margins yields a negative width.
kit::Rect shrunk(const kit::Rect& r, float by) {
    return {r.min_x + by, r.min_y + by, r.max_x - by, r.max_y - by};
}

// A slot can still hold the texture of the photo shown before, so the photo id is compared and a
// mismatch counts as no texture. The texture's key is not compared, so a picture of this photo
// made with older settings is still accepted.
const shell::render::Tex* photo_tex(const shell::render::Renderer& r, const shell::render::Slot& slot,
                                    catalog::PhotoId photo) {
    const shell::render::Tex* t = r.texture(slot);
    return t != nullptr && t->photo == photo ? t : nullptr;
}

// Names where a Preview texture came from. An origin without a case of its own is reported as
// "preview".
std::string_view quick_word(std::uint8_t origin) {
    switch (origin) {
        case shell::render::origin::kCache:
            return "cached";
        case shell::render::origin::kEmbedded:
            return "embedded";
        case shell::render::origin::kSmall:
            return "small";
        default:
            return "preview";
    }
}

// The texture the slot drawing step would draw, and its source word.
std::pair<const shell::render::Tex*, std::string_view> slot_texture(const shell::render::Renderer& r,
                                                                    shell::render::Kind kind,
                                                                    catalog::PhotoId photo) {
    // The candidates are tried in order: the slot asked for, the preview, the thumbnail, then the
    // quick thumbnail. "render" is reported for a hit in the requested slot whatever its kind, so
    // callers that need another word set it themselves.
    if (const auto* t = photo_tex(r, shell::render::Slot::of(kind), photo)) return {t, "render"};
    if (const auto* t = photo_tex(r, shell::render::Slot::of(shell::render::Kind::Preview), photo))
        return {t, quick_word(t->origin)};
    // Both thumbnail slots give the same word, so the recorded source does not tell which of the
    // two was drawn.
    if (const auto* t = photo_tex(r, shell::render::Slot::thumb(photo), photo)) return {t, "thumb"};
    if (const auto* t = photo_tex(r, shell::render::Slot::thumb_quick(photo), photo)) return {t, "thumb"};
    return {nullptr, "none"};
}

// Scales by the smaller of the two ratios, so the texture keeps its aspect and touches at least
// one pair of edges, then centres it. A 400×200 texture in a 300×300 target at the origin gets
// scale 0.75 and covers 300×150, with y from 75 to 225. Small textures are enlarged in the same
// way. Sizes are raised to at least 1 to avoid dividing by zero.
kit::Rect contained(const shell::render::Tex& t, const kit::Rect& target) {
    const float tw = std::max<float>(static_cast<float>(t.width), 1.0f);
    const float th = std::max<float>(static_cast<float>(t.height), 1.0f);
    const float scale = std::min(target.width() / tw, target.height() / th);
    const float w = tw * scale;
    const float h = th * scale;
    const float x = (target.min_x + target.max_x - w) / 2.0f;
    const float y = (target.min_y + target.max_y - h) / 2.0f;
    return {x, y, x + w, y + h};
}

// Draws the slot's texture (or its fallback) fitted into `target`; the source word of what it drew.
std::string_view draw_slot(View& v, shell::render::Kind kind, const kit::Rect& target) {
    const auto [tex, word] = slot_texture(v.app.renderer(), kind, v.id());
    // With no texture nothing is drawn and the word is "none", which base_image() tests to decide
    // whether to show the error or the "Rendering…" text.
    if (tex == nullptr) return word;
    const kit::Rect r = contained(*tex, target);
    ImGui::GetWindowDrawList()->AddImage(tex_id(*tex), paint::im(r.min_x, r.min_y),
                                         paint::im(r.max_x, r.max_y));
    return word;
}

// Fills the whole canvas, so it has to run before base_image(); drawn later it would cover the
// picture.
void proof_paper(View& v, ImDrawList& dl) {
    if (!v.state.softProof || v.fullscreen) return;
    const kit::Rect& c = v.canvas;
    dl.AddRectFilled(paint::im(c.min_x, c.min_y), paint::im(c.max_x, c.max_y), kPaper.packed());
    // The translated text is not known at compile time, hence fmt::runtime. A translation may move
    // the placeholder, but one with more placeholders than the single argument would make fmt
    // throw.
    const std::string label = fmt::format(fmt::runtime(kit::i18n::tr("Proof Preview · {}")),
                                          panels::edit::space_name(v.state.proof.space));
    paint::text_at(dl, paint::regular(), kPaperTextSize, c.max_x - kPaperTextInset, c.min_y + kPaperTextTop,
                   label, kPaperText, true);
}

// The failure of this frame's Main request, when it failed.
const shell::render::Failure* main_failure(View& v) {
    // The key must equal the Loupe's main_key, so a failure left from another request is not laid
    // over the current picture. An empty message counts as no failure. The result points into the
    // renderer's own map, so it should be used at once and not kept.
    const auto& failed = v.app.renderer().failed();
    const auto f = failed.find(shell::render::Slot::of(shell::render::Kind::Main));
    if (f == failed.end() || f->second.message.empty() || f->second.key != v.loupe.main_key) return nullptr;
    return &f->second;
}

// "This photo can't be opened" and the reason, on a plate of the surface colour over the older picture
// drawn under it.
void failure_over_picture(View& v, ImDrawList& dl, const shell::render::Failure& failure) {
    const kit::Tokens t = kit::Tokens::get();
    const kit::Rect& c = v.canvas;
    const float cx = (c.min_x + c.max_x) / 2.0f;
    const float cy = (c.min_y + c.max_y) / 2.0f;
    const std::string title(kit::i18n::tr("This photo can't be opened"));
    const std::string why = kit::i18n::reason(failure.message);
    const ImVec2 ts = paint::text_size(paint::semibold(), kErrorTitleSize, title);
    const ImVec2 ms = paint::text_size(paint::regular(), kLabelSize, why);
    // Half the plate's width: half of the wider text plus padding, at most half the canvas. A
    // title of 200 and a reason of 300 on a canvas 1000 wide give 150 + 12 = 162, so a plate 324
    // wide. A longer reason does not widen the plate past the canvas; the text itself is cut by
    // the clip rectangle that show() pushes.
    const float half = std::min(std::max(ts.x, ms.x) / 2.0f + kPlatePadding, c.width() / 2.0f);
    // The title's y and the reason's y are taken as the vertical middle of their lines, so half a
    // line height and the padding are added above and below.
    dl.AddRectFilled(paint::im(cx - half, cy - kErrorTitleRise - ts.y / 2.0f - kPlatePadding),
                     paint::im(cx + half, cy + kErrorMessageDrop + ms.y / 2.0f + kPlatePadding),
                     paint::scaled(t.surface_fill, kPlateShare).packed(), kPlateCorner);
    paint::text_at(dl, paint::semibold(), kErrorTitleSize, cx - ts.x / 2.0f, cy - kErrorTitleRise, title,
                   t.text_strong);
    paint::text_at(dl, paint::regular(), kLabelSize, cx - ms.x / 2.0f, cy + kErrorMessageDrop, why,
                   t.text_muted);
    // Registers the same rectangle as the plate drawn above. A change to the plate's corners has
    // to be made here as well, or the registered widget no longer matches what is on screen.
    kit::widgets::add(std::string_view(kCantOpenWidget),
                      kit::Rect{cx - half, cy - kErrorTitleRise - ts.y / 2.0f - kPlatePadding, cx + half,
                                cy + kErrorMessageDrop + ms.y / 2.0f + kPlatePadding});
}

// "This photo can't be opened" and the reason, or "Rendering…" while there is neither a picture nor a
// failure; whether it was the former.
bool render_error(View& v, ImDrawList& dl) {
    const kit::Tokens t = kit::Tokens::get();
    const kit::Rect& c = v.canvas;
    const float cx = (c.min_x + c.max_x) / 2.0f;
    const float cy = (c.min_y + c.max_y) / 2.0f;
    // Unlike main_failure(), this takes a Main failure with any key.
    const auto& failed = v.app.renderer().failed();
    const auto f = failed.find(shell::render::Slot::of(shell::render::Kind::Main));
    const auto centred_at = [&](ImFont* font, float size, float y, std::string_view text, kit::Rgba colour) {
        const ImVec2 s = paint::text_size(font, size, text);
        paint::text_at(dl, font, size, cx - s.x / 2.0f, y, text, colour);
    };
    if (f != failed.end() && !f->second.message.empty()) {
        centred_at(paint::semibold(), kErrorTitleSize, cy - kErrorTitleRise,
                   kit::i18n::tr("This photo can't be opened"), t.text_strong);
        centred_at(paint::regular(), kLabelSize, cy + kErrorMessageDrop, kit::i18n::reason(f->second.message),
                   t.text_muted);
        // There is no plate here, so the widget takes the whole canvas as its area.
        kit::widgets::add(std::string_view(kCantOpenWidget), c);
        return true;
    }
    centred_at(paint::regular(), kRenderingSize, cy, kit::i18n::tr("Rendering…"), t.text_muted);
    // Returning false leaves v.plate unset, so show() goes on to run the picture layers while the
    // text is up.
    return false;
}

void label_under(ImDrawList& dl, const kit::Rect& image, std::string_view english) {
    paint::text_at(dl, paint::regular(), kLabelSize, image.min_x, image.max_y + kLabelBelow,
                   kit::i18n::tr(english), kit::Tokens::get().text_muted);
}

// Draws the base image by the before/after layout and records the source word.
void base_image(View& v, ImDrawList& dl) {
    const auto mode = v.state.beforeAfter;
    auto& renderer = v.app.renderer();
    std::string_view word = "none";
    // show() fills before_image when the layout has two panes, so both conditions hold together in
    // the side-by-side and top-bottom layouts.
    if (v.panes.count == 2 && v.before_image) {
        draw_slot(v, shell::render::Kind::Before, *v.before_image);
        // The recorded word is the one of the Main pane; what the Before pane drew is not
        // recorded.
        word = draw_slot(v, shell::render::Kind::Main, v.image);
        label_under(dl, *v.before_image, "Before");
        label_under(dl, v.image, "After");
    } else if (v.before_shown()) {
        // The Before picture takes the main image's rectangle here, so zoom and pan stay as they
        // are while the backslash key is held.
        word = draw_slot(v, shell::render::Kind::Before, v.image);
        paint::text_at(dl, paint::regular(), kLabelSize, v.image.min_x + kLabelInset,
                       v.image.min_y + kLabelBelow, kit::i18n::tr("Before"), kit::Tokens::get().text_strong);
    } else if (const auto& hover = v.state.hoverPreview;
               hover &&
               photo_tex(renderer, shell::render::Slot::of(shell::render::Kind::Hover), v.id()) != nullptr) {
        (void)draw_slot(v, shell::render::Kind::Hover, v.image);
        // draw_slot() would answer "render" for a hit in the Hover slot, so its word is dropped
        // and replaced. This branch is entered once the Hover texture exists; until then the Main
        // picture stays on screen.
        word = "hover";
        paint::text_at(dl, paint::regular(), kLabelSize, v.image.min_x + kLabelInset,
                       v.image.min_y + kLabelBelow, hover->label, kit::Tokens::get().text_strong);
    } else {
        word = draw_slot(v, shell::render::Kind::Main, v.image);
        // Two failure displays: with no texture at all the text goes straight onto the canvas,
        // while an older picture of the photo stays visible under a plate. Both set v.plate, which
        // makes show() skip the layers tied to the picture.
        if (word == "none") {
            v.plate = render_error(v, dl);
        } else if (const shell::render::Failure* failure = main_failure(v)) {
            failure_over_picture(v, dl, *failure);
            v.plate = true;
        }
    }
    // Stored with the photo's id and as an owned string, since inspect() reads it after this
    // frame's View is gone.
    v.loupe.source = std::make_pair(v.id(), std::string(word));

    // In the split modes Main is already drawn over the full rectangle, and half of Before is now
    // laid over it. With backslash held, before_shown() has made the branch above draw Before
    // everywhere, so no half is needed.
    if (!v.plate && !v.backslash &&
        (mode == shell::BeforeAfter::split || mode == shell::BeforeAfter::splitTopBottom)) {
        if (const auto* before =
                photo_tex(renderer, shell::render::Slot::of(shell::render::Kind::Before), v.id())) {
            // contained() centres the texture in v.image, so the middle of `r` is also the middle
            // of the image, and the cut falls where divider() draws its line.
            const kit::Rect r = contained(*before, v.image);
            if (mode == shell::BeforeAfter::split) {
                const float mid = (r.min_x + r.max_x) / 2.0f;
                // The texture range is halved together with the rectangle, so the picture is cut
                // and not squeezed: for x from 0 to 800 the left half fills 0 to 400 with u from 0
                // to 0.5.
                dl.AddImage(tex_id(*before), paint::im(r.min_x, r.min_y), paint::im(mid, r.max_y),
                            paint::im(0, 0), paint::im(0.5f, 1));
            } else {
                const float mid = (r.min_y + r.max_y) / 2.0f;
                dl.AddImage(tex_id(*before), paint::im(r.min_x, r.min_y), paint::im(r.max_x, mid),
                            paint::im(0, 0), paint::im(1, 0.5f));
            }
        }
    }
}

// Kept apart from base_image() because show() draws the region windows in between, and they would
// otherwise cover the line.
void divider(View& v, ImDrawList& dl) {
    if (v.backslash) return;
    const kit::Rect& r = v.image;
    if (v.state.beforeAfter == shell::BeforeAfter::split) {
        const float x = (r.min_x + r.max_x) / 2.0f;
        dl.AddLine(paint::im(x, r.min_y), paint::im(x, r.max_y), kWhite.packed(), kDividerWidth);
    } else if (v.state.beforeAfter == shell::BeforeAfter::splitTopBottom) {
        const float y = (r.min_y + r.max_y) / 2.0f;
        dl.AddLine(paint::im(r.min_x, y), paint::im(r.max_x, y), kWhite.packed(), kDividerWidth);
    }
}

void clipping(View& v, ImDrawList& dl) {
    // The frames describe the Main render's histogram, so they are left out where the Before
    // picture fills the image: in the original mode and while backslash is held.
    if (!v.state.showClipping || v.state.beforeAfter == shell::BeforeAfter::original || v.backslash ||
        v.fullscreen)
        return;
    const auto* tex = photo_tex(v.app.renderer(), shell::render::Slot::of(shell::render::Kind::Main), v.id());
    // A total of zero means no pixels were counted, so there are no shares to judge.
    if (tex == nullptr || tex->histogram.total == 0) return;
    const auto [shadows, highlights] = clipping_frames(tex->histogram);
    const kit::Rect& r = v.image;
    if (highlights)
        dl.AddRect(paint::im(r.min_x, r.min_y), paint::im(r.max_x, r.max_y), kHighlightClip.packed(), 0.0f, 0,
                   kClipFrame);
    if (shadows) {
        const kit::Rect g = shrunk(r, -kShadowFrameGrow);
        dl.AddRect(paint::im(g.min_x, g.min_y), paint::im(g.max_x, g.max_y), kShadowClip.packed(), 0.0f, 0,
                   kClipFrame);
    }
}

// The main image's rectangle, animated towards `target` while a zoom change animates.
kit::Rect animated(View& v, const kit::Rect& target) {
    // Works on the Loupe's kept Animation, so one call advances the motion by one frame: `from` is
    // where it began, `target` where it goes and `shown` what was last returned.
    Animation& a = v.loupe.animation;
    shell::UiState& s = v.app.state();
    const double now = v.app.frame_time();
    // Without a requested animation the image jumps to the target. All three rectangles are still
    // updated, so that a later animation starts from what is on screen.
    if (!s.zoomAnimate) {
        a = Animation{target, target, target, now, false};
        return target;
    }
    // A target that changes midway, for example when the window is resized, restarts the clock
    // from the rectangle shown at that moment, so the image does not jump back. Before anything
    // has been shown the width is 0, and the motion starts at the target itself.
    if (!a.running || !(a.target == target)) {
        a.from = a.running ? a.shown : (a.shown.width() > 0.0f ? a.shown : target);
        a.target = target;
        a.start = now;
        a.running = true;
    }
    // The clamp makes a late frame land exactly on the target. The curve is a cubic ease-out, fast
    // first and slow at the end: after 0.11 s, t is 0.5 and ease is 1 − 0.125 = 0.875, so an edge
    // going from 100 to 200 stands at 187.5.
    const double t = std::clamp((now - a.start) / kAnimationSeconds, 0.0, 1.0);
    const auto ease = static_cast<float>(1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t));
    const auto mix = [ease](float from, float to) { return from + (to - from) * ease; };
    a.shown = {mix(a.from.min_x, target.min_x), mix(a.from.min_y, target.min_y),
               mix(a.from.max_x, target.max_x), mix(a.from.max_y, target.max_y)};
    const auto near = [](float x, float y) { return std::abs(x - y) <= kArrived; };
    const bool arrived = near((a.shown.min_x + a.shown.max_x) / 2, (target.min_x + target.max_x) / 2) &&
                         near((a.shown.min_y + a.shown.max_y) / 2, (target.min_y + target.max_y) / 2) &&
                         near(a.shown.width(), target.width()) && near(a.shown.height(), target.height());
    // Clearing the shared flag ends the animation. The rectangle returned now may still be up to
    // kArrived off; the next call takes the branch without animation and returns the target
    // exactly.
    if (arrived) {
        s.zoomAnimate = false;
        a.running = false;
    } else {
        // Asks for another frame, so that the motion goes on without further input.
        v.app.request_repaint();
    }
    return a.shown;
}

// Pinch (or Ctrl+wheel) and scroll over the panes, first pane first, until one acts.
bool navigate_panes(View& v, bool hovered) {
    // Stops at the first pane that acts, because the gesture has by then changed zoom and pan and
    // the rectangles in `v` are out of date.
    for (std::size_t i = 0; i < v.panes.count; ++i) {
        // The last pane is paired with the main image and an earlier one with the before image, so
        // a gesture is measured against the picture under the pointer.
        const kit::Rect image = i + 1 == v.panes.count ? v.image : v.before_image.value_or(v.image);
        if (navigate_gesture(v.app, hovered, v.panes.rects[i], image, v.out.width)) return true;
    }
    return false;
}

// Clicks zoom and drags pan; the pan cursor.
void pointer(View& v, bool hovered, bool active) {
    shell::UiState& s = v.app.state();
    const ImGuiIO& io = ImGui::GetIO();
    const bool is_zoomed = zoomed(v.panes.main(), v.image);
    // `active` keeps the cursor while a drag that began on the canvas leaves it.
    if ((hovered || active) && is_zoomed)
        ImGui::SetMouseCursor(active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)
                                  ? ImGuiMouseCursor_ResizeAll
                                  : ImGuiMouseCursor_Hand);
    if (!hovered && !active) return;
    const bool dragged = ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    const bool double_click = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    // A release counts as a click if the pointer never went beyond the drag threshold since the
    // press, so letting go after a pan does not change the zoom. ImGui stores this distance
    // squared, hence the squared threshold: 6 is compared as 36.
    const bool click = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                       !(io.MouseDragMaxDistanceSqr[0] > io.MouseDragThreshold * io.MouseDragThreshold);
    if (double_click || (click && !is_zoomed)) {
        // The clicked point of the image becomes the pan, so the zoom goes to what was clicked.
        // Without a valid mouse position the old pan stays.
        if (ImGui::IsMousePosValid()) s.pan = point_on_image(v.image, io.MousePos.x, io.MousePos.y);
        s.zoom = toggled_zoom(s.zoom, s.clickZoom);
        s.zoomAnimate = true;
    } else if (click) {
        // A single click on a zoomed image returns to the default zoom. The test for a double
        // click comes first, so the second press of a double click toggles the zoom instead.
        s.zoom = shell::Zoom{};
        s.zoomAnimate = true;
    } else if (active && dragged && is_zoomed && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
        // Reached when the mouse really moved, so holding the button still does not run a command
        // on each frame.
        pan_image(v.app, v.panes.main(), v.image, io.MouseDelta.x, io.MouseDelta.y);
    }
}

void navigator(View& v, ImDrawList& dl) {
    // Drawn while the image is zoomed relative to the canvas; when it is not, there is no hidden
    // part to navigate to.
    if (!v.state.navigator || v.fullscreen || !zoomed(v.canvas, v.image)) return;
    const kit::Rect nav = navigator_rect(v.canvas, v.image);
    const kit::Rect back = shrunk(nav, -kNavigatorBackdrop);
    dl.AddRectFilled(paint::im(back.min_x, back.min_y), paint::im(back.max_x, back.max_y),
                     kit::Rgba{0, 0, 0, kNavigatorBackdropAlpha}.packed(), kNavigatorRadius);
    const auto& r = v.app.renderer();
    // Here the thumbnails come first and Main last, the reverse of slot_texture(). If none of the
    // three belongs to this photo, a plain dark area stands in, and the view frame and the pointer
    // still work.
    const shell::render::Tex* tex = photo_tex(r, shell::render::Slot::thumb(v.id()), v.id());
    if (tex == nullptr) tex = photo_tex(r, shell::render::Slot::thumb_quick(v.id()), v.id());
    if (tex == nullptr) tex = photo_tex(r, shell::render::Slot::of(shell::render::Kind::Main), v.id());
    if (tex != nullptr)
        dl.AddImage(tex_id(*tex), paint::im(nav.min_x, nav.min_y), paint::im(nav.max_x, nav.max_y));
    else
        dl.AddRectFilled(paint::im(nav.min_x, nav.min_y), paint::im(nav.max_x, nav.max_y),
                         kNavigatorEmpty.packed());
    if (const auto seen = navigator_view(nav, v.canvas, v.image)) {
        dl.AddRect(paint::im(seen->min_x, seen->min_y), paint::im(seen->max_x, seen->max_y), kWhite.packed(),
                   0.0f, 0, kNavigatorStroke);
        // A thin dark line just outside the white frame keeps it visible on light parts of the
        // picture.
        const kit::Rect out = shrunk(*seen, -kNavigatorStroke);
        dl.AddRect(paint::im(out.min_x, out.min_y), paint::im(out.max_x, out.max_y),
                   kit::Rgba{0, 0, 0, kNavigatorOutlineAlpha}.packed());
    }
    kit::widgets::add(std::string_view("canvas:navigator"), nav);
    // The button covers the backdrop too, so a press up to 5 units outside the small picture still
    // counts. It can take the pointer because show() lets other items overlap the canvas button.
    ImGui::SetCursorScreenPos(paint::im(back.min_x, back.min_y));
    ImGui::InvisibleButton("navigator", paint::im(back.width(), back.height()));
    // The item stays active while the button is held, so the view keeps following the pointer even
    // outside the navigator.
    if (ImGui::IsItemActive() || ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        const ImVec2 p = ImGui::GetIO().MousePos;
        // Writes the pan straight into the state, whereas pan_image() goes through the
        // "view.navigate" command. This frame's image is already placed, so the new pan shows in
        // the next placement.
        v.app.state().pan = navigator_pan(nav, p.x, p.y);
    }
}

void context_menu(View& v) {
    // The popup belongs to the last submitted item, so show() has to call this before it submits
    // anything after the canvas button, and that button has to accept the right mouse button.
    if (ImGui::BeginPopupContextItem("loupe-menu", ImGuiPopupFlags_MouseButtonRight)) {
        if (ImGui::BeginMenu(kit::i18n::tr("Zoom").data())) {
            // Each pair is the English label, which is also the text looked up for translation,
            // and the command it runs.
            constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kItems{
                {{"Fit", "view.zoomFit"},
                 {"100%", "view.zoom100"},
                 {"Zoom In", "view.zoomIn"},
                 {"Zoom Out", "view.zoomOut"}}};
            for (const auto& [label, command] : kItems) {
                if (ImGui::MenuItem(std::string(kit::i18n::tr(label)).c_str())) {
                    (void)v.app.run(command, json::Value::object());
                    ImGui::CloseCurrentPopup();
                }
            }
            ImGui::EndMenu();
        }
        // Then the photo's own menu, the grid's.
        ImGui::Separator();
        grid::context_menu(v.app, v.id());
        ImGui::EndPopup();
    }
}

// The array form [x, y] that the "view.navigate" command gets for its pan.
json::Value pan_json(Pan pan) {
    json::Value p = json::Value::array();
    p.push_back(static_cast<double>(pan[0]));
    p.push_back(static_cast<double>(pan[1]));
    return p;
}

}  // namespace

// Framebuffer pixels per ImGui unit, for example 2 on a display scaled to 200 % whose framebuffer
// is twice the window size. The horizontal scale stands for both axes. Zero, negative and
// non-finite values give 1, so callers can divide by the result.
float pixels_per_point() {
    const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
    return std::isfinite(ppp) && ppp > 0.0f ? ppp : 1.0f;
}

// Turns this frame's pinch, wheel and scroll into one "view.navigate" command. Returns true when
// it ran one, and the caller then has to place the image again.
bool navigate_gesture(shell::VelmoraApp& app, bool hovered, const kit::Rect& pane, const kit::Rect& image,
                      std::uint64_t out_w) {
    if (!hovered) return false;
    ImGuiIO& io = ImGui::GetIO();
    GestureInput in;
    in.current = app.state().zoom;
    // Starts from this frame's pinch factor, and the wheel multiplies it: two steps up give 1.1² =
    // 1.21, one step down gives about 0.91.
    in.zoom = app.frame_zoom();
    const float step = kLinesPerWheelStep * std::max(ImGui::GetFontSize(), 1.0f);
    // With Ctrl or Cmd the wheel zooms and dx and dy keep their initial values, so one wheel
    // movement never both zooms and scrolls.
    if (io.KeyCtrl || io.KeySuper) {
        if (io.MouseWheel != 0.0f) in.zoom *= std::pow(kWheelZoomBase, io.MouseWheel);
    } else {
        in.dx = io.MouseWheelH * step;
        in.dy = io.MouseWheel * step;
    }
    // Without a valid pointer position the centre stays unset, and navigate() has to manage
    // without one.
    if (ImGui::IsMousePosValid()) in.centre = std::make_pair(io.MousePos.x, io.MousePos.y);
    const auto nav = navigate(in, pane, image, out_w, pixels_per_point());
    if (!nav) return false;
    json::Value params = json::Value::object();
    json::Value zoom;
    // The command takes the zoom in two shapes: an object such as {"percent": 100}, or the word
    // "fit" or "fill".
    if (nav->zoom.mode == shell::Zoom::Mode::percent) {
        zoom = json::Value::object();
        zoom.set("percent", static_cast<double>(nav->zoom.percent));
    } else {
        zoom = json::Value(nav->zoom.mode == shell::Zoom::Mode::fit ? "fit" : "fill");
    }
    params.set("zoom", std::move(zoom));
    params.set("pan", pan_json(nav->pan));
    (void)app.run("view.navigate", std::move(params));
    // Uses up the wheel, so that code running later in the same frame does not act on it again.
    io.MouseWheel = 0.0f;
    io.MouseWheelH = 0.0f;
    app.request_repaint();
    return true;
}

// Sends the pan alone; the zoom is left out of the parameters because a drag does not change it.
void pan_image(shell::VelmoraApp& app, const kit::Rect& pane, const kit::Rect& image, float dx, float dy) {
    json::Value params = json::Value::object();
    params.set("pan", pan_json(drag_pan(pane, image, dx, dy)));
    (void)app.run("view.navigate", std::move(params));
}

// True when the Before picture takes the place of the main one. Holding backslash has no effect in
// the two-pane layouts, which already show Before in a pane of its own.
bool View::before_shown() const noexcept {
    if (state.beforeAfter == shell::BeforeAfter::original) return true;
    return backslash && state.beforeAfter != shell::BeforeAfter::sideBySide &&
           state.beforeAfter != shell::BeforeAfter::topBottom;
}

// Returns the pair in the order shadows, highlights; clipping() unpacks it by position, so
// swapping them would swap the frame colours.
std::pair<bool, bool> clipping_frames(const raster::Histogram& histogram) {
    const auto [shadows, highlights] = histogram.clipping();
    return {shadows > kClipShare, highlights > kClipShare};
}

// Runs once per frame, and the order matters: lay out the canvas, submit its button, place the
// image, apply gestures, request renders for the final placement, then draw from the bottom layer
// up. The View lives for this call, while the Loupe carries state to the next one.
void show(shell::VelmoraApp& app, const kit::Rect& panel) {
    Loupe& L = detail::loupe_of(app);
    shell::UiState& s = app.state();
    const kit::Tokens tokens = kit::Tokens::get();
    const bool full = s.fullscreen;
    const float strip = s.filmstrip && !full ? tokens.filmstrip_height : 0.0f;
    // The max keeps the canvas height from going negative when the panel is lower than the
    // filmstrip.
    const kit::Rect canvas{panel.min_x, panel.min_y, panel.max_x, std::max(panel.min_y, panel.max_y - strip)};
    L.canvas = canvas;
    // Cleared for each frame and set by whatever uses the pointer first; the pan, the point tools
    // and the photo tools check it before they act.
    L.gesture_acted = false;
    if (strip > 0.0f) filmstrip(app, kit::Rect{panel.min_x, panel.max_y - strip, panel.max_x, panel.max_y});
    ImDrawList* dl = ImGui::GetWindowDrawList();

    auto& session = app.session();
    const auto active = session.active();
    auto photo = active ? session.catalog().photo(*active) : nullptr;
    // Without a photo or its develop settings there is nothing to place. The filmstrip is already
    // drawn, so another photo can still be chosen, and clearing the source makes inspect() answer
    // null.
    if (!photo || !photo->develop) {
        L.source.reset();
        app.record_image_rect(std::nullopt);
        shell::empty_message(canvas, "No photo selected", "Choose a photo in the grid or filmstrip");
        return;
    }
    const bool crop_mode = s.right == shell::RightPanel::crop && !full;
    auto settings = photo->develop;
    // Width and height are raised to at least 1, so a photo with unknown dimensions does not give
    // a frame without area.
    View v(app, L, s, photo, settings,
           pipeline::geometry::Frame::with_lens(std::max<std::uint64_t>(photo->width, 1),
                                                std::max<std::uint64_t>(photo->height, 1), *settings,
                                                !crop_mode, photo->embedded_lens));
    v.settings_hash = settings->hash64();
    v.out = output_size(v.frame);
    // The detour through float leaves the aspect with float precision: 4:3 becomes about
    // 1.33333337.
    v.aspect = static_cast<double>(static_cast<float>(v.out.aspect()));
    v.pixels_per_point = pixels_per_point();
    v.max_texture = kDefaultMaxTexture;
    v.crop_mode = crop_mode;
    v.fullscreen = full;
    // Ignored while a text field has the keyboard, so typing a backslash does not switch the
    // picture to Before.
    v.backslash = ImGui::GetIO().KeysDown[kBackslashKey] && !ImGui::GetIO().WantTextInput;
    v.canvas = canvas;
    v.area = shrunk(canvas, full ? 0.0f : crop_mode ? kCropMargin : kMargin);
    v.panes = panes(s.beforeAfter, v.area);

    // The aspect the image is placed by.
    const auto& r = app.renderer();
    // The same order of slots as in slot_texture() for Main, so the image is placed by the shape
    // of the texture that will be drawn. A change to one order needs the same change in the other.
    const shell::render::Tex* for_aspect =
        photo_tex(r, shell::render::Slot::of(shell::render::Kind::Main), v.id());
    if (for_aspect == nullptr)
        for_aspect = photo_tex(r, shell::render::Slot::of(shell::render::Kind::Preview), v.id());
    if (for_aspect == nullptr) for_aspect = photo_tex(r, shell::render::Slot::thumb(v.id()), v.id());
    if (for_aspect == nullptr) for_aspect = photo_tex(r, shell::render::Slot::thumb_quick(v.id()), v.id());
    v.place_aspect = placement_aspect(
        v.aspect,
        for_aspect ? std::optional(std::make_pair(for_aspect->width, for_aspect->height)) : std::nullopt,
        crop_mode);

    // The canvas's interaction.
    ImGui::SetCursorScreenPos(paint::im(canvas.min_x, canvas.min_y));
    // ImGui does not accept an invisible button of zero size, hence the minimum of 1. The right
    // button is accepted for the context menu's sake.
    ImGui::InvisibleButton("loupe",
                           paint::im(std::max(canvas.width(), 1.0f), std::max(canvas.height(), 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    ImGui::SetItemAllowOverlap();  // the pills and the navigator above it take the pointer first
    // Both calls describe the last submitted item, so they have to come before context_menu(),
    // which may submit menu items of its own.
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    context_menu(v);

    // Reads zoom and pan from the state at the moment of the call, so calling it again after a
    // gesture gives the new placement.
    const auto place_in = [&](const kit::Rect& pane) {
        return placement(pane, v.place_aspect, v.out.width, v.pixels_per_point, s.zoom, s.pan);
    };
    v.image = animated(v, place_in(v.panes.main()));
    if (v.panes.count == 2) v.before_image = place_in(v.panes.rects[0]);
    // Comes after the first placement because a gesture is worked out against the current image
    // rectangle.
    if (navigate_panes(v, hovered)) {
        L.gesture_acted = true;
        v.image = place_in(v.panes.main());
        // Resets the animation to the new rectangle, so the picture follows the fingers or the
        // wheel in this frame without easing, and a later animation starts from here.
        L.animation = Animation{v.image, v.image, v.image, app.frame_time(), false};
        if (v.panes.count == 2) v.before_image = place_in(v.panes.rects[0]);
    }
    app.record_image_rect(v.image);

    // Has to follow the gestures, so that what is requested fits the final placement. The returned
    // windows are drawn later by draw_regions().
    const auto windows = request_renders(v);

    dl->PushClipRect(paint::im(canvas.min_x, canvas.min_y), paint::im(canvas.max_x, canvas.max_y), true);
    proof_paper(v, *dl);
    base_image(v, *dl);
    // The layers tied to the picture: its region windows, the split's divider, the clipping frames, the
    // face boxes, the geometry grid, the tools' overlays and the navigator. Under the plate there is no
    // picture for them to be drawn over; the photo's own overlays (information, pills) stay.
    const bool picture = !v.plate;
    if (picture) {
        draw_regions(v, windows);
        divider(v, *dl);
        clipping(v, *dl);
    }
    kit::widgets::add(std::string_view("canvas:image"), v.image);

    draw_info_overlay(v);
    draw_filter_pill(v);
    const ImagePlacement placement = ImagePlacement::of(v.image, v.frame);
    // When a face box takes the pointer, the same press must not also pan the image or start a
    // tool.
    if (picture && s.faceBoxes &&
        face_regions(app, placement, *photo, settings->orientation, {}).took_pointer)
        L.gesture_acted = true;
    if (picture) geometry_grid(app, *dl, v.image);
    const Pointer in = read_pointer(L.tools, hovered, held);
    const bool panel_takes_pointer =
        !full && (s.right == shell::RightPanel::crop || s.right == shell::RightPanel::remove ||
                  s.right == shell::RightPanel::masking || s.right == shell::RightPanel::redEye);
    if (picture && !full && s.right == shell::RightPanel::redEye)
        red_eye_overlay(app, L.tools, *dl, placement, in, settings->red_eye);
    // A targeted drag under way keeps the pointer even if the selected tool is no longer a point
    // tool, so that it can be finished.
    const bool tool_takes_pointer =
        is_point_tool(s.tool) || std::holds_alternative<TargetedDrag>(L.tools.gesture);
    // The pointer goes to one owner: an open tool panel first, then a point tool, and otherwise
    // the zooming and panning of pointer().
    if (!panel_takes_pointer && !L.gesture_acted) {
        if (tool_takes_pointer) {
            if (picture) point_tool(app, L.tools, placement, in);
        } else {
            pointer(v, hovered, held);
        }
    }
    if (picture && s.right == shell::RightPanel::masking && !full) {
        mask_overlay(app, placement, v.settings->masks, canvas);
        // The colour-range sampler of the masking panel takes the pointer from the overlay.
        if (s.tool == shell::Tool::colorRange && !L.gesture_acted) point_tool(app, L.tools, placement, in);
    }
    // Runs for the four panels that own the pointer, unless a gesture or a face box has already
    // used it in this frame.
    if (picture && panel_takes_pointer && !L.gesture_acted) photo_tools(app, v.image, v.frame, *v.settings);
    if (picture) navigator(v, *dl);
    // Drawn after the picture's layers, so the pills lie above them, and still inside the canvas's
    // clip rectangle, which is popped last.
    draw_preview_pill(v);
    draw_damage_pill(v);
    dl->PopClipRect();
}

// Describes what show() last drew, for callers outside the drawing code. Null means that no photo
// has been drawn or that the last frame had none.
json::Value inspect(shell::VelmoraApp& app) {
    const Loupe& L = detail::loupe_of(app);
    if (!L.source) return json::Value();
    const auto& r = app.renderer();
    json::Value v = json::Value::object();
    v.set("photo", L.source->first.value);
    v.set("source", L.source->second);
    const auto main = shell::render::Slot::of(shell::render::Kind::Main);
    const auto wanted = r.wanted().find(main);
    const shell::render::Tex* tex = r.texture(main);
    // Pending means the picture on screen is not yet the wanted one: a Main render is wanted and
    // its slot is empty or holds a texture with another key. The Loupe's `passing` flag forces it
    // to true.
    v.set("pending",
          L.passing || (wanted != r.wanted().end() && (tex == nullptr || tex->key != wanted->second.key)));
    // A missing region becomes null. Otherwise the window's position and size are given along with
    // the full size it was cut from.
    const auto region_json = [](const std::optional<RegionView>& view) {
        if (!view) return json::Value();
        json::Value o = json::Value::object();
        o.set("x", view->window.x);
        o.set("y", view->window.y);
        o.set("width", view->window.width);
        o.set("height", view->window.height);
        o.set("fullWidth", view->full_width);
        o.set("fullHeight", view->full_height);
        return o;
    };
    // The stored failure is reported whatever its key, so it can be present while main_failure()
    // finds none for the current request. An empty message is reported as null.
    const auto failed = r.failed().find(main);
    v.set("failure", failed != r.failed().end() && !failed->second.message.empty()
                         ? json::Value(failed->second.message)
                         : json::Value());
    v.set("region", region_json(L.last_region));
    v.set("regionBefore", region_json(L.last_region_before));
    return v;
}

}  // namespace vm::ui::views::detail
