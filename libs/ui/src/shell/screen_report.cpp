// "ui.inspect": what is on screen and how the program is doing, read between frames.
#include <imgui.h>

#include <engine/render/memory_report.hpp>
#include <engine/session/session.hpp>
#include <gpu/gpu.hpp>
#include <raster/histogram.hpp>
#include <ui/kit/drawn_texts.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/registry.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/screen_report.hpp>

namespace vm::ui::shell {
namespace {

// An absent optional becomes a default Value, which is null here, so the key stays in the report
// and a reader can tell "no value" from a key that was never written.
template <class T>
json::Value or_null(const std::optional<T>& v) {
    return v ? json::Value(*v) : json::Value();
}

// The bins keep their order and are widened to 64 bits one by one; an empty vector gives an empty
// array, not null.
json::Value counts(const std::vector<std::uint32_t>& bins) {
    json::Array a;
    a.reserve(bins.size());
    for (std::uint32_t n : bins) a.emplace_back(static_cast<std::uint64_t>(n));
    return json::Value(std::move(a));
}

// Gathers the timings from the app and the queue and texture figures from the renderer. Nothing is
// reset by the reading itself: maxUpdateMs is passed on as it stands.
json::Value perf_json(VelmoraApp& app) {
    const FrameTimes& t = app.times();
    json::Value p = json::Value::object();
    p.set("frameMs", t.frame_ms);
    p.set("logicMs", t.logic_ms);
    p.set("updateMs", t.update_ms);
    p.set("maxUpdateMs", t.max_update_ms);
    p.set("fps", app.fps());
    p.set("framesDrawn", t.frames);
    const render::Renderer& r = app.renderer();
    p.set("lastRenderMs", r.last_render_ms());
    p.set("lastRenderAsleepMs", r.last_render_asleep_ms());
    p.set("renderQueue", static_cast<std::uint64_t>(r.render_queue()));
    p.set("rendersInFlight", static_cast<std::uint64_t>(r.wanted().size()));
    json::Value pending = json::Value::array();
    for (auto& name : r.pending_slots()) pending.push_back(std::move(name));
    p.set("pendingSlots", std::move(pending));
    // The registry gets the half-built object by reference and puts its own entries into it. It
    // can see the keys set above this call but not those set below.
    registry().merge_report(app, p);
    p.set("rendersDone", r.renders_done());
    // Both thumbnail kinds go into one figure: 40 Thumb and 5 ThumbQuick textures are reported as
    // 45.
    p.set("thumbTextures", static_cast<std::uint64_t>(r.count_textures(render::Kind::Thumb) +
                                                      r.count_textures(render::Kind::ThumbQuick)));
    p.set("variantTextures", static_cast<std::uint64_t>(r.count_textures(render::Kind::Variant)));
    // The order of the tests matters: available() is asked only once ready() holds, and the
    // adapter name only when both do. Otherwise the entry is null and the two entries below can
    // tell why.
    p.set("gpu", gpu::ready() && gpu::available() ? or_null(gpu::adapter_name()) : json::Value());
    p.set("gpuReason", or_null(gpu::unavailable_reason()));
    p.set("gpuFallback", or_null(gpu::last_fallback()));
    return p;
}

}  // namespace

namespace control {

// Each channel becomes its own array of counts, so bin i of "r" and bin i of "luma" stand at the
// same index.
json::Value histogram_json(const raster::Histogram& h) {
    json::Value v = json::Value::object();
    v.set("r", counts(h.r));
    v.set("g", counts(h.g));
    v.set("b", counts(h.b));
    v.set("luma", counts(h.luma));
    v.set("total", h.total);
    return v;
}

// Joins two reports into one object: the session's, with catalog bytes asked for as IfKept, and
// two entries taken from the renderer's.
json::Value memory(VelmoraApp& app) {
    json::Value m = engine::to_json(app.session().memory_report(engine::Session::CatalogBytes::IfKept));
    // Keys can be set only on an object, so any other form is handed back as it came, without the
    // renderer's entries.
    if (!m.is_object()) return m;
    // The engine's report leaves "heap" out when the heap is not measured; the inspection writes null.
    if (m.find("heap") == nullptr) m.set("heap", json::Value());
    json::Value renderer = app.renderer().memory();
    // The result of find is dereferenced directly, so the renderer's report must hold both of
    // these keys. Renaming one there means renaming it here.
    for (const char* key : {"stageCaches", "textures"}) m.set(key, *renderer.find(key));
    return m;
}

}  // namespace control

// Builds the whole answer from the state as it is now, so it needs a current ImGui context.
// Optional parts are written as null rather than left out, which keeps the set of keys steady for
// readers.
json::Value VelmoraApp::inspect() {
    json::Value v = json::Value::object();
    v.set("ui", to_value(state_));
    const ImGuiIO& io = ImGui::GetIO();
    json::Value window = json::Value::array();
    window.push_back(io.DisplaySize.x);
    window.push_back(io.DisplaySize.y);
    v.set("window", std::move(window));
    // Only the horizontal scale is reported, as one number for the window.
    v.set("pixelsPerPoint", io.DisplayFramebufferScale.x);

    // The detail view's canvas is asked of the registry, while the other views use the rectangle
    // held in canvas_rect_. Either may be absent and then gives null.
    if (state_.view == ViewMode::detail) {
        const std::optional<kit::Rect> canvas = registry().detail_canvas(*this);
        v.set("canvasRect", canvas ? control::rect_json(*canvas) : json::Value());
    } else {
        v.set("canvasRect", canvas_rect_ ? control::rect_json(*canvas_rect_) : json::Value());
    }
    v.set("imageRect", image_rect_ ? control::rect_json(*image_rect_) : json::Value());
    json::Value scroll = json::Value::object();
    scroll.set("grid", grid_scroll_ ? json::Value(static_cast<double>(*grid_scroll_)) : json::Value());
    // The grid's offset is a member of the app but the filmstrip's comes through the registry.
    // Each is null on its own, so one can be present without the other.
    const std::optional<float> film_scroll = registry().filmstrip_scroll(*this);
    scroll.set("filmstrip", film_scroll ? json::Value(static_cast<double>(*film_scroll)) : json::Value());
    v.set("scroll", std::move(scroll));

    const auto active = session_->active();
    v.set("active", active ? json::Value(active->value) : json::Value());
    json::Value selection = json::Value::array();
    for (catalog::PhotoId id : session_->selection().ids) selection.push_back(id.value);
    v.set("selection", std::move(selection));
    v.set("activeMask", or_null(session_->active_mask()));
    v.set("widgetCount", static_cast<std::uint64_t>(widgets_.size()));
    v.set("accessNodes", kit::access::to_json(access_));
    // The draw lists of the last frame stay whole until the next one begins.
    const ImDrawData* drawn = ImGui::GetDrawData();
    // The rectangles of the widgets, in the order of widgets_, go along with the draw data when
    // the texts are collected.
    std::vector<kit::Rect> controls;
    controls.reserve(widgets_.size());
    for (const kit::widgets::Entry& w : widgets_) controls.push_back(w.rect);
    // ImGui returns null when it has no rendered frame to show, as before the first one. The texts
    // are then an empty array, not null.
    v.set("texts", drawn != nullptr ? kit::drawn::to_json(kit::drawn::texts(*drawn, *io.Fonts, controls))
                                    : json::Value::array());
    v.set("perf", perf_json(*this));

    // The registry is asked for the loupe only in the detail view; in the others the entry is null
    // without a call.
    v.set("loupe", state_.view == ViewMode::detail ? registry().loupe_report(*this) : json::Value());
    v.set("hoverPreview", state_.hoverPreview ? json::Value(state_.hoverPreview->label) : json::Value());
    v.set("status", state_.status);
    json::Value notices = json::Value::array();
    for (const auto& n : notices_) notices.push_back(n.text);
    v.set("notices", std::move(notices));
    const auto& question = quit_guard_.question();
    v.set("quitPrompt", question ? json::Value(*question) : json::Value());
    v.set("faceScan", registry().face_scan_report(*this));
    // The pair holds the number of operations first and the error second.
    if (const auto unsaved = session_->unsaved()) {
        json::Value u = json::Value::object();
        u.set("ops", static_cast<std::uint64_t>(unsaved->first));
        u.set("error", unsaved->second);
        v.set("unsaved", std::move(u));
    } else {
        v.set("unsaved", nullptr);
    }
    v.set("libraryProblem", library_problem_ ? library_problem_->to_json() : json::Value());
    // The registry is given the whole report here, not a sub-object, so what it adds lands at the
    // top level beside the other keys.
    registry().long_ops_report(*this, v);
    json::Value running = json::Value::array();
    for (auto& name : tasks_.labels()) running.push_back(std::move(name));
    v.set("tasks", std::move(running));
    json::Value dialogs = json::Value::array();
    for (const auto& p : pending_picks_) dialogs.push_back(p.command);
    v.set("fileDialogs", std::move(dialogs));
    v.set("memory", control::memory(*this));
    return v;
}

}  // namespace vm::ui::shell
