// "ui.inspect": what is on screen and how the program is doing, read between frames.
#include <imgui.h>

#include <engine/memory_report.hpp>
#include <engine/session.hpp>
#include <gpu/gpu.hpp>
#include <raster/histogram.hpp>
#include <ui/app.hpp>
#include <ui/render.hpp>
#include <ui/screen_report.hpp>

namespace vm::ui {
namespace {

// An empty optional becomes JSON null, so a key can be written either way and a reader can tell
// "no value" from a missing key.
template <class T>
json::Value or_null(const std::optional<T>& v) {
    return v ? json::Value(*v) : json::Value();
}

// Keeps the bins in order, so a position in the array is the bin number. Counts are widened to 64
// bits for the JSON value.
json::Value counts(const std::vector<std::uint32_t>& bins) {
    json::Array a;
    a.reserve(bins.size());
    for (std::uint32_t n : bins) a.emplace_back(static_cast<std::uint64_t>(n));
    return json::Value(std::move(a));
}

// Gathers frame times from the app and counters from the renderer in one object. It only reads
// them, so asking for a report starts no rendering here.
json::Value perf_json(VelmoraApp& app) {
    const FrameTimes& t = app.times();
    json::Value p = json::Value::object();
    p.set("frameMs", t.frame_ms);
    p.set("logicMs", t.logic_ms);
    p.set("updateMs", t.update_ms);
    p.set("maxUpdateMs", t.max_update_ms);
    p.set("fps", app.fps());
    const render::Renderer& r = app.renderer();
    p.set("lastRenderMs", r.last_render_ms());
    p.set("renderQueue", static_cast<std::uint64_t>(r.render_queue()));
    // Derived from the size of the wanted list, not from a counter of its own.
    p.set("rendersInFlight", static_cast<std::uint64_t>(r.wanted().size()));
    json::Value pending = json::Value::array();
    for (auto& name : r.pending_slots()) pending.push_back(std::move(name));
    p.set("pendingSlots", std::move(pending));
    p.set("mergeRunning", false);
    p.set("lastMerge", nullptr);
    p.set("rendersDone", r.renders_done());
    // Adds both kinds of thumbnail: 40 of Thumb and 10 of ThumbQuick are reported as 50.
    p.set("thumbTextures", static_cast<std::uint64_t>(r.count_textures(render::Kind::Thumb) +
                                                      r.count_textures(render::Kind::ThumbQuick)));
    p.set("variantTextures", static_cast<std::uint64_t>(r.count_textures(render::Kind::Variant)));
    // ready() comes first, so available() and the adapter's name are not asked for until it holds.
    // The reason and the fallback below are reported in either case.
    p.set("gpu", gpu::ready() && gpu::available() ? or_null(gpu::adapter_name()) : json::Value());
    p.set("gpuReason", or_null(gpu::unavailable_reason()));
    p.set("gpuFallback", or_null(gpu::last_fallback()));
    return p;
}

}  // namespace

namespace control {

json::Value histogram_json(const raster::Histogram& h) {
    json::Value v = json::Value::object();
    v.set("r", counts(h.r));
    v.set("g", counts(h.g));
    v.set("b", counts(h.b));
    v.set("luma", counts(h.luma));
    v.set("total", h.total);
    return v;
}

// Starts from the session's report and adds two sections from the renderer, so both sides end up
// in one object.
json::Value memory(VelmoraApp& app) {
    json::Value m = engine::to_json(app.session().memory_report());
    // Keys can be added only to an object, so a report of another type is returned unchanged.
    if (!m.is_object()) return m;
    json::Value renderer = app.renderer().memory();
    // The result of find() is dereferenced directly, so the renderer's report must contain both
    // keys. Renaming one there means renaming it here.
    for (const char* key : {"stageCaches", "textures"}) m.set(key, *renderer.find(key));
    return m;
}

}  // namespace control

// Builds the whole report in a single pass. Each top-level key is written on every call, with null
// or an empty array where there is nothing to tell, so a reader can count on the keys being there.
json::Value VelmoraApp::inspect() {
    json::Value v = json::Value::object();
    v.set("ui", to_value(state_));
    // Needs a live ImGui context. DisplaySize is in points, and the scale below turns it into
    // pixels: 1440 by 900 at a scale of 2 is 2880 by 1800.
    const ImGuiIO& io = ImGui::GetIO();
    json::Value window = json::Value::array();
    window.push_back(io.DisplaySize.x);
    window.push_back(io.DisplaySize.y);
    v.set("window", std::move(window));
    v.set("pixelsPerPoint", io.DisplayFramebufferScale.x);

    v.set("canvasRect", nullptr);
    // Null while no image rectangle is held.
    v.set("imageRect", image_rect_ ? control::rect_json(*image_rect_) : json::Value());
    json::Value scroll = json::Value::object();
    scroll.set("grid", nullptr);
    scroll.set("filmstrip", nullptr);
    v.set("scroll", std::move(scroll));

    const auto active = session_->active();
    v.set("active", active ? json::Value(active->value) : json::Value());
    json::Value selection = json::Value::array();
    // Ids go out as their raw values, in the order the selection holds them.
    for (catalog::PhotoId id : session_->selection.ids) selection.push_back(id.value);
    v.set("selection", std::move(selection));
    v.set("activeMask", or_null(session_->selected_mask));
    v.set("widgetCount", static_cast<std::uint64_t>(widgets_.size()));
    v.set("accessNodes", access::to_json(access_));
    v.set("perf", perf_json(*this));

    v.set("loupe", nullptr);
    v.set("hoverPreview", nullptr);
    v.set("status", state_.status);
    json::Value notices = json::Value::array();
    for (const auto& n : notices_) notices.push_back(n);
    v.set("notices", std::move(notices));
    v.set("quitPrompt", nullptr);
    v.set("faceScan", nullptr);
    // The pair holds the number of operations first and the error second. Null means the session
    // reported nothing unsaved.
    if (const auto unsaved = session_->unsaved()) {
        json::Value u = json::Value::object();
        u.set("ops", static_cast<std::uint64_t>(unsaved->first));
        u.set("error", unsaved->second);
        v.set("unsaved", std::move(u));
    } else {
        v.set("unsaved", nullptr);
    }
    // Follows the same pattern: path first, error second, and null when there is no problem.
    if (library_problem_) {
        json::Value p = json::Value::object();
        p.set("path", library_problem_->first);
        p.set("error", library_problem_->second);
        v.set("libraryProblem", std::move(p));
    } else {
        v.set("libraryProblem", nullptr);
    }
    v.set("scan", nullptr);
    json::Value exports = json::Value::object();
    exports.set("running", nullptr);
    exports.set("last", nullptr);
    v.set("export", std::move(exports));
    v.set("import", nullptr);
    v.set("tasks", json::Value::array());
    v.set("fileDialogs", json::Value::array());
    v.set("memory", control::memory(*this));
    return v;
}

}  // namespace vm::ui
