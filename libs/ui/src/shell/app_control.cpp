// The application's side of the control methods: synthetic input, the UI state, the window size,
// renders and screenshots.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <chrono>
#include <develop/presets.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <pipeline/render.hpp>
#include <ui/kit/brand.hpp>
#include <ui/kit/locale.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/commands/engine_hooks.hpp>
#include <ui/shell/control.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/headless_view.hpp>
#include <ui/shell/keys/key_dispatch.hpp>
#include <ui/shell/output.hpp>
#include <ui/shell/pick.hpp>
#include <ui/shell/registry.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/screen_report.hpp>
#include <ui/shell/synthetic.hpp>
#include <utility>
#include <vector>

namespace vm::ui::shell {
namespace {

// Stands in as the error when an answer's channel closes before a value has come.
constexpr std::string_view kNoAnswer = "the command ended without an answer";
// How often frames come while an answer is awaited, besides the pumps' own.
constexpr auto kAnswerRepaint = std::chrono::milliseconds(100);
constexpr std::string_view kForwardThread = "vm-answer-send";

// What the engine's driver of the later answers needs of the application.
engine::jobs::DriverHost driver_host(VelmoraApp& app) {
    // Built afresh for each call. Two of the callbacks hold the application by reference, so they
    // must not outlive it; wake holds the waker weakly and does nothing once that is gone. The
    // frame that resume_held asks for is where handle_control_requests looks at the held requests
    // again. Commands go through run_sent, so they act on the whole selection and not just on the
    // photos in view.
    return {.wake = app.repainter(),
            .resume_held = [&app] { app.waker()->request(); },
            .run = [&app](std::string_view name,
                          json::Value params) { return app.run_sent(name, std::move(params)); },
            .write_file = app.services().write_file,
            .export_folder = registry().default_export_dir()};
}

}  // namespace

// The outer optional tells whether the command answers later at all: it is empty for an unknown
// name or a command that neither the job driver nor a host row takes. Inside it, an error means
// the command was taken but could not start, and a LaterAnswer carries the channel on which the
// result will come.
std::optional<base::expected<LaterAnswer, std::string>> VelmoraApp::run_later(std::string_view name,
                                                                              const json::Value& params) {
    const engine::CommandSpec* spec = commands::find_command(name);
    if (spec == nullptr) return std::nullopt;
    // The import, the exports, the model installations and the face commands that wait run across frames,
    // answered when they end.
    if (auto started = jobs_.start(*session_, *spec, params, driver_host(*this))) {
        // Here too the outer optional says that the driver took the command, the inner value
        // whether it started. A failed start is logged and shown in the status, as run() does with
        // its failures.
        if (!*started) {
            base::log::record(base::log::Level::Warn, "velmora_ui", "{}: {}", name, started->error());
            state_.status = started->error();
            return base::unexpected(std::move(started->error()));
        }
        if (const commands::EngineHook hook = commands::engine_hook(spec); hook.started != nullptr)
            hook.started(*this);
        // The second member is the written flag; serve_control_request tries forward_written when
        // it is set.
        return LaterAnswer{std::move(**started), engine::jobs::answers_written(*spec)};
    }
    // The host's own rows that answer later say how.
    const commands::UiCommandRow* row = commands::find_row(name);
    if (row == nullptr || row->later == nullptr) return std::nullopt;
    return row->later(*this, params);
}

void VelmoraApp::step_jobs() {
    jobs_.step_jobs(*session_, driver_host(*this));
}

// Waits for the answer on a thread of its own, so that written text goes to the client without
// waiting for a frame. Returns false if the thread could not start; the caller then queues the
// same reply and answer in later_answers_, which is why the reply is copied here and the answer
// given back.
bool VelmoraApp::forward_written(base::Sender<ControlReply>& reply, LaterAnswer& later) {
    // Kept apart from the thread's body, so that a thread that cannot start leaves them to the frames.
    struct Held {
        base::Sender<ControlReply> reply;
        base::Receiver<base::expected<json::Value, std::string>> answer;
    };
    auto held = std::make_shared<Held>(Held{reply, std::move(later.answer)});
    // The thread is detached and may still be blocked in recv when the application goes, so it
    // captures handed_back_ and the repainter rather than this.
    auto started =
        base::spawn_guarded_detached(kForwardThread, [held, back = handed_back_, wake = repainter()] {
            auto got = held->answer.recv();
            if (got && *got)
                if (auto text = written_text(**got)) {
                    (void)held->reply.send(ControlReply(control::ok(json::Value()), std::move(*text)));
                    return;
                }
            // An error, a closed channel or an answer without written text goes back to the
            // frames. The fresh channel already holds its one value, so advance_later_answers can
            // treat it like any other waiting answer. The written flag is false because there is
            // no text left to look for.
            auto [tx, rx] = base::channel<base::expected<json::Value, std::string>>();
            (void)tx.send(got ? std::move(*got) : base::unexpected(std::string(kNoAnswer)));
            {
                const std::lock_guard lock(back->mutex);
                back->answers.push_back({std::move(held->reply), std::move(rx), false});
            }
            // Called after the lock is released, so the frame it asks for doesn't have to wait for
            // this thread to find the answer.
            if (wake) wake();
        });
    if (!started) later.answer = std::move(held->answer);
    return started.has_value();
}

void VelmoraApp::advance_later_answers() {
    {
        // The lock covers just the move into later_answers_; replies are sent after it is
        // released, so a forwarding thread isn't held up by them.
        const std::lock_guard lock(handed_back_->mutex);
        for (WaitingAnswer& back : handed_back_->answers) later_answers_.push_back(std::move(back));
        handed_back_->answers.clear();
    }
    // The predicate does the work as well: it sends the reply, and returning true then removes the
    // entry.
    std::erase_if(later_answers_, [&](WaitingAnswer& waiting) {
        auto got = waiting.answer.try_recv();
        // An empty channel means the command is still running. Any other receive error means that
        // no answer can come any more, and the client is told so instead of being left waiting.
        if (!got && got.error() == base::RecvError::empty) return false;
        base::expected<json::Value, std::string> answer =
            got ? std::move(*got) : base::unexpected(std::string(kNoAnswer));
        if (!answer) {
            base::log::record(base::log::Level::Warn, "velmora_ui", "{}", answer.error());
            state_.status = answer.error();
        }
        // The connection may be gone.
        std::optional<std::vector<std::string>> text;
        if (waiting.written && answer) text = written_text(*answer);
        if (text)
            (void)waiting.reply.send(ControlReply(control::ok(json::Value()), std::move(*text)));
        else
            (void)waiting.reply.send(control::wrap(std::move(answer)));
        return true;
    });
    if (!later_answers_.empty()) waker_->request_after(kAnswerRepaint);
}

// Takes the whole batch or nothing, so a refused click never leaves half of its events behind.
// Events already handed to the feed but not yet used count too: if the limit were 100, with 60
// queued here and 30 in the feed, a batch of 10 would fit and one of 11 would be refused.
bool VelmoraApp::queue_input(std::vector<kit::input::Event> events) {
    if (synthetic_.size() + feed_backlog_ + events.size() > synthetic::kMaxQueue) return false;
    for (auto& e : events) synthetic_.push_back(std::move(e));
    return true;
}

// Takes effect in the next ui() that draws, before its windows begin. A pane that has no window by
// then is skipped and its scroll is not kept.
void VelmoraApp::scroll_pane(std::uint32_t pane, float scroll) {
    pane_scrolls_.emplace_back(pane, scroll);
}

void VelmoraApp::feed_synthetic(kit::input::InputFeed& feed) {
    while (!synthetic_.empty()) {
        feed.push(std::move(synthetic_.front()));
        synthetic_.pop_front();
    }
    // Measured after the push, so it includes events left over from earlier frames; queue_input
    // adds it to its own count.
    feed_backlog_ = feed.size();
}

// The returned function holds this and must not outlive the application. It answers false while a
// popup, menu, dialog, shortcut recording or chooser is open, since the key may then belong to
// that and not to a shortcut.
kit::input::TakenInTurn VelmoraApp::taken_in_turn() {
    return [this](const kit::input::Key& press) {
        const ImGuiContext* context = ImGui::GetCurrentContext();
        if (context == nullptr || !context->OpenPopupStack.empty() || state_.menuOpen || state_.dialog ||
            shortcut_capture_ || pick::chooser_open(*this))
            return false;
        return shortcuts::in_turn(*this, shortcuts::press_of(press));
    };
}

// The patch is merged over the full state, so members it leaves out keep their values. If the
// merged value can't be read back, the error returns before anything has been moved out of state_,
// which stays as it was.
base::expected<json::Value, std::string> VelmoraApp::set_ui(const json::Value& patch) {
    json::Value merged = to_value(state_);
    develop::presets::deep_merge(merged, patch);
    auto next = from_value(std::move(merged));
    if (!next) return base::unexpected(std::move(next.error()));
    // The transient members are the program's, not the client's.
    next->status = std::move(state_.status);
    next->toast = std::move(state_.toast);
    next->dialog = std::move(state_.dialog);
    next->windowFullscreen = state_.windowFullscreen;
    next->quitRequested = state_.quitRequested;
    state_ = std::move(*next);
    // logic() set the language when the frame began; the patch may have changed it, and the rest
    // of the frame needs the new one.
    kit::i18n::set_language(state_.language);
    return to_value(state_);
}

void VelmoraApp::release_dialog_keyboard() {
    if (ImGui::GetCurrentContext() == nullptr) return;
    ImGui::ClearActiveID();
    // ImGui works this flag out again when its next frame begins. Until then logic_inner would
    // read the old value and take the keys as typed into a text field that is gone.
    ImGui::GetIO().WantTextInput = false;
}

void VelmoraApp::cancel_dialog() {
    if (state_.dialog) release_dialog_keyboard();
    state_.dialog.reset();
}

// Doesn't reset state_.dialog itself; what becomes of the dialog is up to the registry's handler.
base::expected<json::Value, std::string> VelmoraApp::confirm_dialog() {
    if (!state_.dialog) return base::unexpected(std::string("no dialog open"));
    release_dialog_keyboard();
    return registry().confirm_dialog(*this);
}

std::pair<float, float> VelmoraApp::window_scale() const {
    // The toolkit has no zoom of its own: one logical point is one window point.
    const float pixels_per_point =
        ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
    // A scale of zero or less reads as 1, so the result is always positive.
    return {1.0f, pixels_per_point > 0.0f ? pixels_per_point : 1.0f};
}

base::expected<void, std::string> VelmoraApp::check_write_target(const std::string& path) {
    return session_->check_write_target(path);
}

// Without an id the active photo is rendered. Without a path the answer holds the picture's size
// and histogram; with one the picture is written as PNG and the answer holds the size and the
// path, but no histogram.
base::expected<json::Value, std::string> VelmoraApp::render_photo(std::optional<std::uint64_t> id,
                                                                  std::uint64_t size,
                                                                  const std::string* path) {
    std::optional<catalog::PhotoId> photo =
        id ? std::optional<catalog::PhotoId>(catalog::PhotoId{*id}) : session_->active();
    if (!photo) return base::unexpected(std::string("no photo"));
    if (path != nullptr) {
        // Checked before rendering, so a refused target costs no render.
        if (auto allowed = session_->check_write_target(*path); !allowed)
            return base::unexpected(allowed.error());
    }
    auto rendered = session_->render_now(*photo, size, size);
    if (!rendered) return base::unexpected(std::move(rendered.error()));
    const auto& image = rendered->image;
    json::Value result = json::Value::object();
    result.set("width", image.width);
    result.set("height", image.height);
    if (path == nullptr) {
        result.set("histogram", control::histogram_json(rendered->histogram));
        return result;
    }
    const std::vector<std::uint8_t> bytes = image.as_bytes();
    auto png = output::encode_png(static_cast<std::uint32_t>(image.width),
                                  static_cast<std::uint32_t>(image.height), bytes);
    if (!png) return base::unexpected(std::move(png.error()));
    if (auto w = output::write_file(*path, *png); !w) return base::unexpected(std::move(w.error()));
    result.set("path", *path);
    return result;
}

// Just stores the picture; advance_screenshots matches it by tag to the request that asked for it.
void VelmoraApp::deliver_capture(std::uint64_t tag, std::uint32_t width, std::uint32_t height,
                                 std::vector<std::uint8_t> rgba) {
    captured_.push_back(Captured{tag, width, height, std::move(rgba)});
}

std::optional<base::expected<kit::softpaint::Image, std::string>> VelmoraApp::headless_frame(bool paint) {
    if (!headless_) headless_ = std::make_unique<HeadlessView>();
    // Drawing again must not consume what the window's last frame left: its widgets and timings. Nor
    // the file-dialog answers: the window's frame collects them, so that what their follow-ups keep in
    // the toolkit's memory lands in the window's and not in this frame's copy.
    kit::widgets::Registry widgets = widgets_;
    kit::access::Nodes nodes = access_;
    const FrameTimes times = times_;
    // Leaves the list empty while ui() runs, so its pick::poll finds none of the window's pending
    // answers.
    std::vector<pick::Pending> picks = std::exchange(pending_picks_, {});
    auto textures = renderer_->cpu_textures();
    kit::brand::add_cpu_texture(textures);
    registry().add_cpu_textures(*this, textures);
    auto image = headless_->frame(
        ImGui::GetCurrentContext(), [this] { ui(); }, paint, textures);
    widgets_ = std::move(widgets);
    access_ = std::move(nodes);
    times_ = times;
    // Choosers opened during this extra frame go behind the older ones, so the order of asking is
    // kept.
    for (pick::Pending& p : pending_picks_) picks.push_back(std::move(p));
    pending_picks_ = std::move(picks);
    return image;  // none without paint
}

// Runs once in each pass of logic_inner. Finished captures are answered first, so a shot whose
// picture has arrived isn't advanced again; the remaining ones then move one step each.
void VelmoraApp::advance_screenshots() {
    if (shots_.empty()) {
        captured_.clear();
        return;
    }
    // Captures answer the requests that carry their tags; a capture nobody waits for is dropped.
    for (Captured& c : captured_) {
        const auto it = std::find_if(shots_.begin(), shots_.end(),
                                     [&](const screenshot::PendingShot& s) { return s.id == c.tag; });
        if (it == shots_.end()) continue;
        (void)it->reply.send(
            screenshot::save(c.width, c.height, c.rgba, it->path));  // the client may be gone
        shots_.erase(it);
    }
    captured_.clear();
    if (shots_.empty()) return;

    const double now = screenshot::now_ms();
    const bool busy = !renderer_->wanted().empty();  // a picture is on its way
    bool headless_frame_done = false;
    // Taken out of the member first, so that anything added to shots_ while the loop paints can't
    // disturb the iteration.
    std::vector<screenshot::PendingShot> waiting = std::exchange(shots_, {});
    std::vector<screenshot::PendingShot> kept;
    for (auto& shot : waiting) {
        switch (screenshot::advance(shot, now, busy)) {
            case screenshot::Step::Keep:
                kept.push_back(std::move(shot));
                break;
            case screenshot::Step::Capture:
                // The capture comes back through deliver_capture with this id as its tag, so the
                // shot has to stay in the list until then.
                if (capture_) capture_(shot.id);
                kept.push_back(std::move(shot));
                break;
            case screenshot::Step::Settle:
                // One unpainted frame serves all shots of this pass: with three shots settling,
                // ui() runs once. A shot painted earlier in the pass counts as that frame too.
                if (!headless_frame_done) (void)headless_frame(false);
                headless_frame_done = true;
                kept.push_back(std::move(shot));
                break;
            case screenshot::Step::Paint: {
                // Painting is not shared; each shot at this step gets a frame of its own. The shot
                // is answered here, with an error if painting failed, and is not kept.
                auto picture = headless_frame(true).value_or(kit::softpaint::Image{});
                headless_frame_done = true;
                json::Value reply =
                    picture ? screenshot::save(picture->width, picture->height, picture->rgba, shot.path)
                            : control::err(
                                  fmt::format("the screenshot could not be painted: {}", picture.error()));
                (void)shot.reply.send(std::move(reply));
                break;
            }
        }
    }
    for (auto& s : shots_) kept.push_back(std::move(s));  // requests that arrived meanwhile
    shots_ = std::move(kept);
    // Keeps frames coming while shots wait, as an idle window would otherwise not advance them.
    if (!shots_.empty()) waker_->request_after(std::chrono::milliseconds(screenshot::kRepaintMs));
}

}  // namespace vm::ui::shell
