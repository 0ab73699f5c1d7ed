#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <base/log.hpp>
#include <base/thread.hpp>
#include <cmath>
#include <engine/commands/develop/develop.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/filter_chips.hpp>
#include <engine/session/session.hpp>
#include <engine/store/library_dir.hpp>
#include <filesystem>
#include <preview/memory.hpp>
#include <preview/pool.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/commands/engine_hooks.hpp>
#include <ui/shell/commands/ui_dispatch.hpp>
#include <ui/shell/drops.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/headless_view.hpp>
#include <ui/shell/job_request.hpp>
#include <ui/shell/keys/key_dispatch.hpp>
#include <ui/shell/keys/keymap.hpp>
#include <ui/shell/keys/shortcuts.hpp>
#include <ui/shell/layout.hpp>
#include <ui/shell/menus/menu_bar_view.hpp>
#include <ui/shell/menus/menu_repaint.hpp>
#include <ui/shell/menus/menubar.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/registry.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/summaries.hpp>
#include <ui/shell/tasks.hpp>
#include <ui/shell/toast.hpp>

namespace vm::ui::shell {
namespace {

using base::log::Level;
using Ms = std::chrono::duration<double, std::milli>;

constexpr auto kRefineRepaint = std::chrono::milliseconds(150);
constexpr double kMaxFps = 240.0;
constexpr double kFpsSmoothing = 0.1;
constexpr auto kUnsavedRetry = std::chrono::seconds(2);
constexpr std::uint64_t kBytesPerMiB = 1u << 20;
// The renderer's workers for the processors this program may run on (its affinity, not the machine's
// count): one is left to the interface.
unsigned render_worker_count() {
    return preview::render_workers(base::usable_cores());
}

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::max(0.0, Ms(std::chrono::steady_clock::now() - t0).count());
}

// A fixed panel: a toolkit window over `r`, filled with `fill`, no margin, border or rounding.
template <typename Content = void (*)()>
void panel(const char* id, const kit::Rect& r, kit::Rgba fill, Content content = nullptr) {
    ImGui::SetNextWindowPos(ImVec2(r.min_x, r.min_y));
    ImGui::SetNextWindowSize(ImVec2(r.width(), r.height()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill.packed());
    ImGui::Begin(id, nullptr, kPanelFlags);
    if constexpr (!std::is_same_v<Content, void (*)()>) content();
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
}

// The keys of the frame that go on to the shortcuts while popups may be open. Escape closes every open
// popup (a menu of the bar, a context menu) and goes no further. While a menu of the bar is open
// (`menu`), it keeps the plain keys, as a native menu bar does while it tracks; a chord with Ctrl or Alt
// closes the menu and runs as a shortcut.
std::vector<kit::input::Key> keys_past_popups(const std::vector<kit::input::Key>& keys, bool menu) {
    if (ImGui::GetCurrentContext()->OpenPopupStack.empty()) return keys;
    std::vector<kit::input::Key> out;
    bool close = false;
    for (const auto& k : keys) {
        if (k.logical == kit::input::keys::kEscape) {
            close = close || k.pressed;
            continue;
        }
        if (menu && (k.mods & (kit::input::kCtrl | kit::input::kAlt)) == 0) continue;
        close = close || (menu && k.pressed);
        out.push_back(k);
    }
    if (close) ImGui::ClosePopupsOverWindow(nullptr, true);
    return out;
}

}  // namespace

VelmoraApp::VelmoraApp(std::unique_ptr<engine::Session> session, UiState state,
                       std::shared_ptr<FrameWaker> waker)
    : session_(std::move(session)),
      state_(std::move(state)),
      waker_(std::move(waker)),
      renderer_(std::make_unique<render::Renderer>(
          render::Renderer::with_worker_threads(render_worker_count(), nullptr))) {
    // The interactive program never waits for AI masks: their answers arrive on later frames.
    session_->answer_ai_masks_later(true);
    // Nor for a face model's installation: its frames start and collect it on its own thread.
    engine::cmd::face_models::install_without_waiting(*session_);
    // Nor for the GPU context's making: "app.gpu" is answered in the frame after the warm-up thread made it.
    session_->answer_gpu_later(repainter());
    // A key or a menu acts on the selected photos the view shows, never on one the user cannot see.
    session_->set_targets_in_view(true);
    // A finished picture the view waits on is drawn by the next frame at once.
    renderer_->wake_on_results(repainter());
    // The search kept in the settings file filters the photos again, so that the box never shows a
    // search the grid does not apply; a text the library refuses leaves the box empty.
    if (!state_.search.empty()) {
        json::Value text = json::Value::object();
        text.set("text", state_.search);
        if (!session_->execute("library.filter", std::move(text))) state_.search.clear();
    }
}

VelmoraApp::~VelmoraApp() {
    kit::i18n::set_language(language_before_);
}

void VelmoraApp::with_control(base::Receiver<ControlRequest> requests) {
    control_ = std::move(requests);
    renderer_->keep_cpu_copies = true;
}

void VelmoraApp::set_texture_layer(std::shared_ptr<kit::TextureLayer> layer) {
    renderer_->set_texture_layer(std::move(layer));
}

void VelmoraApp::set_library_problem(std::string path, std::string error) {
    library_problem_ = LibraryProblem::make(std::move(path), std::move(error));
}

void VelmoraApp::add_notice(NoticeKind kind, std::string text) {
    base::log::record(Level::Warn, "velmora_ui", "{}", text);
    notices_.push_back(Notice{kind, std::move(text)});
}

void VelmoraApp::request_repaint() {
    waker_->request();
}

void VelmoraApp::measure_only() {
    measure_only_ = true;
    waker_->request();
}

void VelmoraApp::request_repaint_after(std::chrono::milliseconds delay) {
    waker_->request_after(delay);
}

std::function<void()> VelmoraApp::repainter() const {
    return [waker = std::weak_ptr<FrameWaker>(waker_)] {
        if (const auto w = waker.lock()) w->request();
    };
}

std::function<void()> VelmoraApp::logic_waker() const {
    return [waker = std::weak_ptr<FrameWaker>(waker_)] {
        if (const auto w = waker.lock()) w->wake();
    };
}

std::optional<std::chrono::milliseconds> VelmoraApp::draw_gap() const {
    if (const auto run = registry().import_draw_gap(*this)) return run;
    return registry().scan_draw_gap(*this);
}

void VelmoraApp::toast_for(std::string text, double seconds) {
    state_.toast = Toast{std::move(text), last_input_time_ + seconds, 0};
}

void VelmoraApp::toast_error(std::string text) {
    toast_for(std::move(text), kErrorToastSeconds);
}

void VelmoraApp::logic(double now, const kit::input::FrameInput& input) {
    kit::i18n::set_language(state_.language);
    const auto t0 = std::chrono::steady_clock::now();
    if (library_problem_ && session_->has_library()) library_problem_.reset();
    logic_inner(now, input);
    times_.logic_ms = ms_since(t0);
}

void VelmoraApp::logic_inner(double now, const kit::input::FrameInput& input) {
    // Fonts and theme: the atlas is the shell's; the theme goes into the context on the first frame
    // and after a change of language, and drawing starts the frame after.
    if (!fonts_installed_) {
        kit::theme::apply();
        fonts_installed_ = true;
        fonts_language_ = state_.language;
        waker_->request();
    } else if (fonts_language_ != state_.language) {
        kit::theme::apply();
        fonts_language_ = state_.language;
        fonts_ready_ = false;
        waker_->request();
    } else {
        fonts_ready_ = true;
    }

    // Notices and closing: a close request of the window passes the quit guard first.
    registry().notices_logic(*this);
    if (quit_guard_.take_close()) close_allowed_ = true;
    if (input.close_requested && !close_allowed_ && registry().may_close(*this)) close_allowed_ = true;

    // Frame rate.
    const double d = now - last_input_time_;
    if (d > 0.0) fps_ = (1.0 - kFpsSmoothing) * fps_ + kFpsSmoothing * std::min(1.0 / d, kMaxFps);
    last_input_time_ = now;

    handle_control_requests();
    // A quit asked for by a command or the control channel passes the quit guard too.
    if (std::exchange(state_.quitRequested, false) && !close_allowed_ && registry().may_close(*this))
        close_allowed_ = true;
    menus::slideshow_step(*this);
    if (renderer_->poll(*session_, *waker_)) waker_->request();
    const Registry& parts = registry();
    // The driver steps its jobs (the interface's import, the face scan and the denoise work among them, at
    // the pace the frame's input gives), then the interface takes their endings and steps its own.
    parts.work_pace(*this, input);
    step_jobs();
    parts.step_jobs(*this);
    tasks::poll(*this);
    tasks::auto_import_step(*this, now);
    // What the face and denoise work's steps left, then the AI Denoise request waiting for a model.
    parts.face_work(*this);
    reload_external_edits(input.focused);
    parts.denoise_work(*this);
    parts.parked_request_retry(*this);
    advance_later_answers();
    advance_screenshots();
    // This frame's keys become shortcuts after the widgets have drawn (see ui()); whether a text field or
    // an open menu has the keyboard is taken now, before drawing can change it (Escape closing a menu).
    // While a chooser is open no key reaches the window.
    pick::withhold_keys(*this);
    frame_keys_ = pick::chooser_open(*this) ? std::vector<kit::input::Key>{} : input.keys;
    frame_zoom_ = pick::chooser_open(*this) ? 1.0f : input.zoom;
    keys_to_text_ = ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput;
    keys_to_menu_ = state_.menuOpen;

    // The engine's default budget follows the environment and the machine's memory: read once.
    static const std::uint64_t default_budget_mb = preview::memory::default_budget() / kBytesPerMiB;
    // "app.gpu" turned on starts making the context beside the frames and answers without waiting for it.
    settings_push_.apply(state_.settings.gpu, state_.settings.memoryMb, default_budget_mb,
                         [&](std::string_view name, json::Value params) {
                             (void)session_->execute(name, std::move(params));  // errors dropped
                         });
    if (const auto full = std::exchange(state_.windowFullscreen, std::nullopt)) {
        window_fullscreen_ = *full;
        fullscreen_request_ = *full;
    }

    poll_ai_masks();
    parts.sam_download_watch(*this);
    report_unsaved();
    session_->persist_if_dirty();
    handle_drops(input.dropped);
}

void VelmoraApp::reload_external_edits(bool focused) {
    const bool regained = focused && !window_focused_;
    window_focused_ = focused;
    if (!regained || state_.externalEdits.empty()) return;
    json::Value ids = json::Value::array();
    for (const std::uint64_t id : state_.externalEdits) ids.push_back(id);
    json::Value params = json::Value::object();
    params.set("ids", std::move(ids));
    const auto reloaded = session_->execute("photo.reload", std::move(params));  // an error is dropped
    const json::Value* list = reloaded ? reloaded->find("reloaded") : nullptr;
    if (list != nullptr && list->is_array() && !list->as_array().empty())
        toast_for(std::string(kit::i18n::tr("Updated the edits saved in the external editor")),
                  kConfirmToastSeconds);
}

void VelmoraApp::handle_control_requests() {
    if (!control_) return;
    // Requests held behind a long command go first, in the order they came, as far as they may run now.
    while (!state_.quitRequested && !close_allowed_ && !held_requests_.empty() &&
           !jobs_.must_wait(job_request(held_requests_.front().method, held_requests_.front().params),
                            registry().import_running(*this))) {
        ControlRequest request = std::move(held_requests_.front());
        held_requests_.pop_front();
        serve_control_request(std::move(request));
    }
    while (!state_.quitRequested && !close_allowed_) {
        auto request = control_->try_recv();
        if (!request) break;
        // A read goes on; any other request waits behind those held before it.
        const engine::jobs::Request job = job_request(request->method, request->params);
        const bool behind = !held_requests_.empty() && !job.reads_only;
        if (behind || jobs_.must_wait(job, registry().import_running(*this))) {
            held_requests_.push_back(std::move(*request));
            continue;
        }
        serve_control_request(std::move(*request));
    }
}

void VelmoraApp::render_once_watched() {
    unwatched_ = true;
    renderer_->pause(true);
}

void VelmoraApp::serve_control_request(ControlRequest request) {
    if (unwatched_ && control::looks_at_interface(request.method)) {
        unwatched_ = false;
        renderer_->pause(false);
    }
    ControlOutcome outcome = control::handle(*this, request.method, request.params);
    if (auto* shot = std::get_if<ScreenshotRequest>(&outcome)) {
        // Without a capture of the window the picture is painted without it.
        shots_.push_back(screenshot::PendingShot::make(std::move(request.reply), std::move(shot->path),
                                                       ++shot_counter_, shot->headless || !capture_,
                                                       screenshot::now_ms()));
        return;
    }
    if (auto* later = std::get_if<LaterAnswer>(&outcome)) {
        if (later->written && forward_written(request.reply, *later)) return;
        later_answers_.push_back({std::move(request.reply), std::move(later->answer), later->written});
        return;
    }
    (void)request.reply.send(std::get<json::Value>(std::move(outcome)));  // the connection may be gone
}

void VelmoraApp::poll_ai_masks() {
    auto polled = engine::segment::poll(*session_);
    for (auto& error : polled.errors) toast_error(std::move(error));
    if (polled.select) session_->active_mask() = polled.select;
    const auto& f = engine::segment::facade(*session_);
    if (polled.changed || f.busy() || f.detail_busy() || f.analyzing()) waker_->request();
    // The wait after an object click: frames come until it is due and the worker has gone idle.
    if (auto& refine = state_.pending_refine) {
        if (last_input_time_ >= refine->first && !f.busy() && !f.detail_busy())
            refine.reset();
        else
            waker_->request_after(kRefineRepaint);
    }
}

std::optional<std::string> VelmoraApp::quit_refusal() {
    if (registry().may_close(*this)) return std::nullopt;
    // The caller is told instead: no prompt is left waiting for an answer that nobody will give.
    return quit_guard_.withdraw();
}

void VelmoraApp::report_unsaved() {
    const auto unsaved = session_->unsaved();
    if (unsaved && !unsaved_shown_) {
        unsaved_shown_ = true;
        const auto [n, error] = *unsaved;
        const std::string_view s = n == 1 ? "" : "s";
        toast_error(kit::i18n::format(
            "{} change{} saved in memory but not written to disk: {} — Kestrane Ruzidav will retry", n, s,
            error));
    } else if (unsaved) {
        waker_->request_after(kUnsavedRetry);
    } else if (unsaved_shown_) {
        unsaved_shown_ = false;
        toast_for(std::string(kit::i18n::tr("Library saved")), kConfirmToastSeconds);
    }
}

void VelmoraApp::handle_drops(const std::vector<std::string>& dropped) {
    if (dropped.empty()) return;
    const SortedDrops sorted = sort_drops(dropped, [](const std::string& p) {
        std::error_code ec;
        return engine::library::is_vmlx(p) && std::filesystem::is_directory(p, ec);
    });
    if (sorted.library) {
        json::Value p = json::Value::object();
        p.set("path", *sorted.library);
        if (auto r = run("app.openLibrary", std::move(p)); !r) toast_for(r.error(), kConfirmToastSeconds);
    }
    if (sorted.face_model)
        if (auto opened = registry().open_face_model(*this, *sorted.face_model); !opened)
            toast_for(std::move(opened.error()), kConfirmToastSeconds);
    if (!sorted.presets.empty()) {
        json::Value paths = json::Value::array();
        for (const auto& p : sorted.presets) paths.push_back(p);
        json::Value p = json::Value::object();
        p.set("paths", std::move(paths));
        (void)run("file.importPresets", std::move(p));
    }
    if (sorted.photos.empty()) return;
    if (registry().lightroom_running(*this)) {
        toast_for(std::string(kit::i18n::tr("Finish Lightroom catalog import before adding photos")),
                  kConfirmToastSeconds);
        return;
    }
    if (auto started = registry().import_paths(*this, sorted.photos); !started)
        toast_for(started.error(), kConfirmToastSeconds);
}

base::expected<json::Value, std::string> VelmoraApp::run(std::string_view name, json::Value params) {
    commands::UiAnswer answer = commands::run_ui_command(*this, name, params);
    if (auto* done = std::get_if<commands::Done>(&answer)) return std::move(done->result);
    if (auto* failed = std::get_if<commands::Failed>(&answer)) {
        base::log::record(Level::Warn, "velmora_ui", "{}: {}", name, failed->error);
        state_.status = failed->error;
        return base::unexpected(std::move(failed->error));
    }
    const commands::EngineHook hook = commands::engine_hook(commands::find_command(name));
    std::optional<json::Value> given;
    if (hook.after != nullptr) given = params;
    auto result = session_->execute(name, std::move(params));
    if (!result) {
        std::string text = result.error().to_string();
        base::log::record(Level::Warn, "velmora_ui", "{}: {}", name, text);
        state_.status = text;
        if (hook.on_failure != nullptr) hook.on_failure(*this, text);
        return base::unexpected(std::move(text));
    }
    if (given) hook.after(*this, *given, *result);
    return std::move(*result);
}

base::expected<json::Value, std::string> VelmoraApp::run_sent(std::string_view name, json::Value params) {
    // The script's command acts on the selection it made; the window's rule comes back after it.
    struct WholeSelection {
        engine::Session& session;
        bool in_view = session.targets_in_view();
        ~WholeSelection() { session.set_targets_in_view(in_view); }
    } whole{*session_};
    session_->set_targets_in_view(false);
    return run(name, std::move(params));
}

base::expected<json::Value, std::string> VelmoraApp::answer(std::string_view name,
                                                            engine::CommandResult result) {
    if (result) return std::move(*result);
    return answer(name,
                  base::expected<json::Value, std::string>(base::unexpected(result.error().to_string())));
}

base::expected<json::Value, std::string> VelmoraApp::answer(std::string_view name,
                                                            base::expected<json::Value, std::string> result) {
    if (result) return std::move(*result);
    std::string text = std::move(result.error());
    base::log::record(Level::Warn, "velmora_ui", "{}: {}", name, text);
    state_.status = text;
    return base::unexpected(std::move(text));
}

void VelmoraApp::set_values(std::vector<std::pair<std::string, double>> pairs) {
    (void)answer("develop.set", engine::cmd::develop::set_values(*session_, std::move(pairs)));
}

void VelmoraApp::begin_interaction(std::string label) {
    (void)answer("develop.beginInteraction",
                 engine::cmd::develop::begin_interaction(*session_, {std::move(label)}));
}

void VelmoraApp::end_interaction() {
    (void)answer("develop.endInteraction",
                 engine::cmd::develop::end_interaction(*session_, engine::cmd::develop::InteractionEnd{}));
}

json::Value VelmoraApp::all_commands() {
    json::Value list = json::Value::array();
    // The engine's rows, then the interface's own marked "ui"; each with the shortcut in force under the
    // user's keymap, not the command's default.
    for (const engine::CommandSpec& spec : commands::command_table()) {
        const auto shortcut = keymap::shortcut_of(state_.settings.keymap, spec.name);
        json::Value v;
        if (spec.host == nullptr) {
            v = spec.info(*session_).to_value();
        } else {
            v = json::Value::object();
            v.set("id", spec.name);
            v.set("label", spec.title);
            // The row's menu text whole, as the row holds it ("Edit>Language"); the menus split it.
            std::string path;
            for (const auto level : spec.menu) {
                if (!path.empty()) path += '>';
                path += level;
            }
            json::Value menu = json::Value::array();
            menu.push_back(std::move(path));
            v.set("menu", std::move(menu));
            v.set("enabled", spec.host_enabled(*this, spec.name));
            v.set("ui", true);
        }
        v.set("shortcut", shortcut ? json::Value(*shortcut) : json::Value());
        list.push_back(std::move(v));
    }
    return list;
}

json::Value VelmoraApp::menu_tree() {
    return menubar::bar_json(menubar::menu_bar(*this));
}

json::Value VelmoraApp::menu_list() {
    return menus::entries_json(menus::menu_entries(*this));
}

void VelmoraApp::ui() {
    kit::i18n::set_language(state_.language);
    measure_only_ = false;
    if (!fonts_ready_) {
        waker_->request();
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Panes scrolled for a widget the control channel is about to click (ImGui takes it as the window
    // begins).
    for (const auto& [pane, scroll] : std::exchange(pane_scrolls_, {}))
        if (ImGuiWindow* window = ImGui::FindWindowByID(pane)) ImGui::SetScrollY(window, scroll);
    state_.hoverPreview.reset();
    const Registry& parts = registry();
    const kit::Tokens tokens = kit::Tokens::get();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const Layout l = compute_layout(state_, tokens, size.x, size.y,
                                    library_problem_.has_value() && library_problem_->temporary_session);
    if (l.top_bar) {
        const kit::Rect bar = *l.top_bar;
        panel("vm-topbar", bar, tokens.panel_fill, [&] { parts.top_bar(*this, bar); });
    } else {
        // The top bar's search box follows the filter in force as it is drawn; while the bar is hidden (full
        // screen) its text follows here, so that the settings file never keeps a search no longer applied.
        state_.search = session_->filter().text;
    }
    if (l.strip) parts.strip(*this, *l.strip);
    // The inspector takes its place at the right of everything left of the strip.
    if (l.right) parts.inspector(*this, kit::Rect{0.0f, l.right->min_y, l.right->max_x, l.right->max_y});
    if (l.presets) panel("vm-presets", *l.presets, tokens.panel_fill, [&] { parts.presets(*this); });
    if (l.left) parts.sidebar(*this, kit::Rect{l.left->min_x, l.left->min_y, l.central.max_x, l.left->max_y});
    if (l.bottom_bar)
        panel("vm-bottombar", *l.bottom_bar, tokens.panel_fill,
              [&] { parts.bottom_bar(*this, *l.bottom_bar); });
    // The picture belongs to the central view's window, so that open menus stand above it. Every central
    // view draws over the whole panel: the toast places itself against it.
    canvas_rect_ = l.central;
    panel("vm-central", l.central, l.central_fill, [&] {
        if (state_.view == ViewMode::detail)
            parts.detail_view(*this, l.central);
        else if (state_.view == ViewMode::compare)
            parts.compare_view(*this, l.central);
        else if (state_.view == ViewMode::survey)
            parts.survey_view(*this, l.central);
        else if (state_.view == ViewMode::reference)
            parts.reference_view(*this, l.central);
        else
            image_rect_.reset();
        if (state_.view == ViewMode::photoGrid || state_.view == ViewMode::squareGrid) parts.grid_view(*this);
        if (state_.view == ViewMode::people) parts.people_view(*this);
    });
    pick::poll(*this);
    parts.album_drag_feedback(*this);
    if (l.banner) parts.library_banner(*this, *l.banner);
    parts.library_page(*this);
    // The modal layers: notices and the quit guard, then the open dialog.
    parts.notices(*this);
    parts.dialogs(*this);
    pick::cover(*this);
    // Keyboard shortcuts, after the widgets: a key that a focused control used up is not also a shortcut,
    // and an open menu of the in-window bar keeps the keys, as a native menu bar does while it tracks.
    // Recording stops once the shortcut editor is no longer the open dialog; while it records, keys
    // run no shortcut.
    if (shortcut_capture_ && !parts.shortcut_editor_open(state_)) shortcut_capture_.reset();
    // A dialog or notice over the window keeps every key from what lies behind it.
    if (shortcut_capture_ || kit::keyboard::modal_shown()) frame_keys_.clear();
    if (!frame_keys_.empty()) {
        std::vector<kit::input::Key> keys;
        for (const auto& k : frame_keys_)
            if (!kit::keyboard::consumed(k.logical)) keys.push_back(k);
        frame_keys_.clear();
        keys = keys_past_popups(keys, keys_to_menu_ && !keys_to_text_);
        shortcuts::handle(*this, shortcuts::presses_of(keys), keys_to_text_);
    }
    parts.jobs_progress(*this);
    parts.grid_drag_feedback(*this);
    toast(*this);
    if (take_menu_repaint()) waker_->request();
    widgets_ = kit::widgets::take_registry();
    access_ = kit::access::take();
    times_.frame_ms = ms_since(t0);
    ++times_.frames;
    times_.update_ms = times_.logic_ms + times_.frame_ms;
    if (!std::isnan(times_.update_ms))
        times_.max_update_ms = std::max(times_.max_update_ms, times_.update_ms);
}

void VelmoraApp::ui_second_window(bool close_requested) {
    if (!fonts_ready_) return;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const kit::Rect whole{0.0f, 0.0f, size.x, size.y};
    panel("vm-second-window", whole, kit::Rgba{0, 0, 0}, [&] { registry().second_window(*this, whole); });
    (void)kit::widgets::take_registry();  // the second window's names are not the main window's
    if (close_requested) state_.secondWindow = false;
}

}  // namespace vm::ui::shell
