#pragma once
// The interface's application object: the engine session, the UI state, the control requests, the
// catalog-derived caches and what lives from frame to frame. The window shell (or the headless loop)
// calls `logic` and then `ui` once per frame on the UI thread; no other thread touches it. Every
// command of the program enters through `run`.

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <engine/commands/command.hpp>
#include <engine/export/writer.hpp>
#include <engine/jobs/driver.hpp>
#include <functional>
#include <json/value.hpp>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <ui/kit/access.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/locale.hpp>
#include <ui/kit/softpaint.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/caches.hpp>
#include <ui/shell/control.hpp>
#include <ui/shell/library_problem.hpp>
#include <ui/shell/notice.hpp>
#include <ui/shell/pick.hpp>
#include <ui/shell/quit_guard.hpp>
#include <ui/shell/registry.hpp>
#include <ui/shell/screenshot.hpp>
#include <ui/shell/selection_facts.hpp>
#include <ui/shell/settings_push.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/tasks.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::ui::shell {

class FrameWaker;
class HeadlessView;
}  // namespace vm::ui::shell

namespace vm::ui::kit {
class TextureLayer;
}  // namespace vm::ui::kit

namespace vm::ui::shell {
namespace render {
class Renderer;
}

// The host's optional services, by presence; the interface greys out what needs a missing one.
struct HostServices {
    // Shows a file or folder in the file manager: nothing, or the error text.
    std::function<std::optional<std::string>(const std::string&)> reveal;
    // Opens a web address in the browser: nothing, or the error text.
    std::function<std::optional<std::string>(std::string_view)> open_link;
    // Opens a file with the named application, or with the system's default one when the name is
    // blank: nothing, or the error text.
    std::function<std::optional<std::string>(const std::string& path, std::string_view application)>
        open_with;
    bool library_chooser = false;   // choose a library folder
    bool tracklog_chooser = false;  // choose a track log
    // Back up the library, and restore it from a backup: the answer, or the error text.
    using LibraryCopy = std::function<base::expected<json::Value, std::string>(engine::Session&)>;
    LibraryCopy backup_hook;
    LibraryCopy restore_hook;
    std::optional<std::string> log_folder;
    // Writes an exported file (usable from any thread); exports are refused without it.
    engine::exports::FileWriter write_file;
    // The background file-dialog service; without it commands that ask for files get no dialog.
    FileDialogService file_dialog;
    // Raises the open file dialogs above the other windows; none where that is not possible.
    std::function<void()> raise_file_dialog;
};

// Frame times of the last frame, wall clock, and the frames drawn so far (a frame that paints as the
// one before is drawn, not shown again).
struct FrameTimes {
    double logic_ms = 0.0;
    double frame_ms = 0.0;
    double update_ms = 0.0;
    double max_update_ms = 0.0;
    std::uint64_t frames = 0;
};

class VelmoraApp final : public ControlHost, public engine::CommandHost {
  public:
    VelmoraApp(std::unique_ptr<engine::Session> session, UiState state, std::shared_ptr<FrameWaker> waker);
    ~VelmoraApp() override;

    // Also keeps the renderer's pictures on the processor, for screenshots painted in software.
    void with_control(base::Receiver<ControlRequest> requests);
    void drop_control() { control_.reset(); }
    // The page shown when no library could be opened: the library path and the error text.
    void set_library_problem(std::string path, std::string error);
    bool library_problem_shown() const noexcept { return library_problem_.has_value(); }
    std::optional<LibraryProblem>& library_problem() noexcept { return library_problem_; }
    // Queues a notice of `kind` for the notices window (and logs its text as a warning).
    void add_notice(NoticeKind kind, std::string text);
    void set_services(HostServices services) { services_ = std::move(services); }
    const HostServices& services() const noexcept { return services_; }
    // Set once a native menu bar is installed; the top bar then draws no in-window menu bar.
    void set_native_menu(bool installed) noexcept { native_menu_ = installed; }
    bool native_menu() const noexcept { return native_menu_; }

    // The logic step at input time `now` (seconds), with what the frame's input left for the
    // application (dropped files, a close request of the window).
    void logic(double now, const kit::input::FrameInput& input = {});
    // The drawing step, in the current GUI context.
    void ui();
    // The second window's content, in its own GUI context; `close_requested`: its close button was used.
    void ui_second_window(bool close_requested);
    // The drawing step only measured what it laid out (a dialog's first frame, whose rectangles are not
    // where it will stand): the shell shows nothing of it, and the next frame is asked for at once. Set
    // by the drawing step that measures; cleared as the next one begins.
    void measure_only();
    bool measures_only() const noexcept { return measure_only_; }

    // The window should close: a close or quit request the quit guard let through.
    bool quit_requested() const noexcept { return close_allowed_; }
    bool fonts_ready() const noexcept { return fonts_ready_; }

    UiState& state() noexcept { return state_; }
    const UiState& state() const noexcept { return state_; }
    engine::Session& session() noexcept { return *session_; }
    Caches& caches() noexcept { return caches_; }
    render::Renderer& renderer() noexcept { return *renderer_; }
    // Where the renderer's pictures become textures (the window's graphics context); without one
    // they get identifiers only.
    void set_texture_layer(std::shared_ptr<kit::TextureLayer> layer);
    const std::vector<Notice>& notices() const noexcept { return notices_; }
    const kit::widgets::Registry& widgets() const noexcept { return widgets_; }
    // The accessibility nodes of the last drawn frame.
    const kit::access::Nodes& access_nodes() const noexcept { return access_; }
    const FrameTimes& times() const noexcept { return times_; }
    double fps() const noexcept { return fps_; }

    // The command whose new shortcut the shortcut editor records; no shortcut runs while one is set.
    const std::optional<std::string>& shortcut_capture() const noexcept { return shortcut_capture_; }
    void capture_shortcut(std::string command) { shortcut_capture_ = std::move(command); }
    void stop_shortcut_capture() noexcept { shortcut_capture_.reset(); }
    // What the rows, bars and cells drawn each frame read about the selected photos.
    SelectionFacts& selection_facts() noexcept { return selection_facts_; }
    // This frame's unused key events, which the shortcuts take after the widgets have drawn.
    std::vector<kit::input::Key>& frame_keys() noexcept { return frame_keys_; }
    // The driver of the long jobs: the control channel's later answers and the interface's import.
    engine::jobs::Driver& jobs() noexcept { return jobs_; }
    const engine::jobs::Driver& jobs() const noexcept { return jobs_; }
    // Steps the driver's jobs and sends the answers of those that ended. Once a frame, before the
    // interface's long jobs (dialogs/jobs) take their endings.
    void step_jobs();
    // The named background tasks (ui/shell/tasks.hpp).
    tasks::Tasks& tasks() noexcept { return tasks_; }
    const tasks::Tasks& tasks() const noexcept { return tasks_; }
    // The repaint requests, for workers that ask for a frame from their own threads.
    const std::shared_ptr<FrameWaker>& waker() const noexcept { return waker_; }

    // A state of a floor above the shell kept from frame to frame, made on first use: the shell holds it
    // without seeing its type.
    template <class T>
    T& kept() {
        return *made<T>();
    }
    template <class T>
    const T& kept() const {
        return *made<T>();
    }
    // The same state if it has been made, else null.
    template <class T>
    const T* kept_if_made() const {
        const auto slot = kept_.find(std::type_index(typeid(T)));
        return slot == kept_.end() ? nullptr : static_cast<const T*>(slot->second.get());
    }
    // A repaint request that any thread may call, also after the app is gone (it then does nothing).
    std::function<void()> repainter() const;
    // The same for a wake-up that runs the frame's logic without asking for a repaint.
    std::function<void()> logic_waker() const;
    // The least time the window leaves between two drawn frames that no input asked for; none: no gap.
    std::optional<std::chrono::milliseconds> draw_gap() const;
    // The file-dialog requests waiting for their answer, in the order they were asked ("fileDialogs"):
    // one is added as the service starts its dialog, and all are taken when the frame collects answers.
    const std::vector<pick::Pending>& pending_picks() const noexcept { return pending_picks_; }
    void add_pending_pick(pick::Pending pending) { pending_picks_.push_back(std::move(pending)); }
    std::vector<pick::Pending> take_pending_picks() { return std::exchange(pending_picks_, {}); }
    void request_repaint_after(std::chrono::milliseconds delay);

    // --- Library views' state between frames (views/grid, shell/toast).
    // The central view's panel, recorded by the view each frame.
    std::optional<kit::Rect> canvas_rect() const noexcept { return canvas_rect_; }
    void record_canvas_rect(kit::Rect r) noexcept { canvas_rect_ = r; }
    // The grid's viewport top, in content coordinates, recorded by the grid each frame it draws.
    std::optional<float> grid_scroll() const noexcept { return grid_scroll_; }
    void record_grid_scroll(float top) noexcept { grid_scroll_ = top; }

    // The notices window and the quit guard (ui/dialogs/notices/notices.hpp): the notices waiting, oldest
    // first, and the guard's question and answer.
    std::vector<Notice>& notice_queue() noexcept { return notices_; }
    QuitGuard& quit_guard() noexcept { return quit_guard_; }
    const QuitGuard& quit_guard() const noexcept { return quit_guard_; }

    // Toasts: a new one replaces the one shown; they last until the input time + the seconds given.
    void toast_for(std::string text, double seconds);
    void toast_error(std::string text);
    // The input time of the current frame, in seconds.
    double frame_time() const noexcept { return last_input_time_; }

    // ControlHost
    base::expected<json::Value, std::string> run(std::string_view name, json::Value params) override;
    base::expected<json::Value, std::string> run_sent(std::string_view name, json::Value params) override;
    // The answer of a typed engine call (engine/commands/*.hpp) that stands for the engine command `name`,
    // as `run` gives that command's: a refusal is logged and left as the status. The drags, strokes and
    // clicks that fire often take this road; the commands they call have no host row, family or hook here.
    base::expected<json::Value, std::string> answer(std::string_view name, engine::CommandResult result);
    // The same for a typed call that stands for the host command `name`, whose refusal is its text.
    base::expected<json::Value, std::string> answer(std::string_view name,
                                                    base::expected<json::Value, std::string> result);
    // "develop.set" by its typed call, as a slider's move sends it, answered as `answer` does.
    void set_values(std::vector<std::pair<std::string, double>> pairs);
    // A drag's bracket, "develop.beginInteraction" with its undo label and "develop.endInteraction", by
    // their typed calls, answered as `answer` does.
    void begin_interaction(std::string label);
    void end_interaction();
    // The direct installation of a denoise model, which reads its file three times, runs in the
    // background as the model dialog's does; the import and the exports run across frames
    // (engine/jobs/driver.hpp).
    std::optional<base::expected<LaterAnswer, std::string>> run_later(std::string_view name,
                                                                      const json::Value& params) override;
    json::Value all_commands() override;
    json::Value menu_list() override;
    json::Value menu_tree() override;
    void request_quit() override { state_.quitRequested = true; }
    std::optional<std::string> quit_refusal() override;
    void request_repaint() override;
    bool queue_input(std::vector<kit::input::Event> events) override;
    void scroll_pane(std::uint32_t pane, float scroll) override;
    const kit::widgets::Registry& last_widgets() const override { return widgets_; }
    std::optional<kit::Rect> image_rect() const override { return image_rect_; }
    json::Value inspect() override;
    base::expected<json::Value, std::string> set_ui(const json::Value& patch) override;
    std::pair<float, float> window_scale() const override;
    void resize_window(float width, float height) override { resize_request_ = {width, height}; }
    base::expected<void, std::string> check_write_target(const std::string& path) override;
    base::expected<json::Value, std::string> render_photo(std::optional<std::uint64_t> id, std::uint64_t size,
                                                          const std::string* path) override;
    base::expected<json::Value, std::string> confirm_dialog() override;
    void cancel_dialog() override;

    // --- What the window shell (or the headless loop) exchanges with the application each frame.
    // Moves the synthetic input waiting into `feed`, after the real input it holds.
    void feed_synthetic(kit::input::InputFeed& feed);
    // What the feed asks of each queued tap: whether the shortcuts alone take it in its turn, as a culling
    // key is taken while no dialog, chooser, menu or pop-up is open and no shortcut is being recorded.
    kit::input::TakenInTurn taken_in_turn();
    // The window size "ui.resize" asked for, in logical points, once.
    std::optional<std::pair<float, float>> take_resize() {
        return std::exchange(resize_request_, std::nullopt);
    }
    // The full-screen state the window is to switch to (true: full screen on the monitor), once.
    std::optional<bool> take_fullscreen() { return std::exchange(fullscreen_request_, std::nullopt); }
    // Whether the main window is in full-screen mode, as last requested.
    bool window_is_fullscreen() const noexcept { return window_fullscreen_; }
    // How the shell captures the next presented frame of the window, tagged; unset, screenshots are
    // painted without the window.
    void set_capture(std::function<void(std::uint64_t tag)> capture) { capture_ = std::move(capture); }
    // Without a window: the views' pictures are made once a control request reads or drives the
    // interface (`control::looks_at_interface`), not while nothing looks at it; until then they wait
    // on the renderer's queue as pictures on their way.
    void render_once_watched();
    // A captured frame: `width` × `height` RGBA pixels, rows top to bottom.
    void deliver_capture(std::uint64_t tag, std::uint32_t width, std::uint32_t height,
                         std::vector<std::uint8_t> rgba);
    std::size_t screenshots_waiting() const noexcept { return shots_.size(); }
    // The photo's rectangle in the detail view, recorded by the frame that drew it.
    void record_image_rect(std::optional<kit::Rect> r) { image_rect_ = r; }
    // The product of the zoom gestures of this frame's input (1 without any).
    float frame_zoom() const noexcept { return frame_zoom_; }

  private:
    struct Captured {
        std::uint64_t tag;
        std::uint32_t width;
        std::uint32_t height;
        std::vector<std::uint8_t> rgba;
    };
    // The logic step's work of every frame: the control channel's requests, finished background work,
    // the pumps, settings for the engine, timers, shortcuts and dropped files.
    void logic_inner(double now, const kit::input::FrameInput& input);
    void handle_control_requests();
    void serve_control_request(ControlRequest request);
    void advance_screenshots();
    // Sends the answers of the control requests whose command ran in the background, as they arrive.
    void advance_later_answers();
    // One frame of the interface without the window (the window's one-shot state held back); with
    // `paint`, its picture or the painter's fault.
    std::optional<base::expected<kit::softpaint::Image, std::string>> headless_frame(bool paint);
    void report_unsaved();
    // A dialog closed by the control channel takes the keyboard of its text field with it, so that the
    // next key is not typed into a field that is gone.
    void release_dialog_keyboard();
    // Applies the AI-mask answers that arrived: errors as toasts, the mask they name selected.
    void poll_ai_masks();
    void handle_drops(const std::vector<std::string>& dropped);
    // Reads the photos handed to an external editor again when the window gets the focus back.
    void reload_external_edits(bool focused);

    // The thread's interface language before this program's frames set it, put back when it ends.
    kit::Locale language_before_ = kit::i18n::language();
    std::unique_ptr<engine::Session> session_;
    UiState state_;
    std::optional<std::string> shortcut_capture_;
    SelectionFacts selection_facts_;
    std::vector<pick::Pending> pending_picks_;
    std::optional<kit::Rect> canvas_rect_;
    std::optional<float> grid_scroll_;
    std::shared_ptr<FrameWaker> waker_;
    HostServices services_;
    bool native_menu_ = false;
    Caches caches_;
    std::unique_ptr<render::Renderer> renderer_;
    SettingsPush settings_push_;
    std::optional<base::Receiver<ControlRequest>> control_;
    std::optional<LibraryProblem> library_problem_;
    std::vector<Notice> notices_;
    QuitGuard quit_guard_;
    kit::widgets::Registry widgets_;
    kit::access::Nodes access_;
    FrameTimes times_;
    bool fonts_installed_ = false;
    bool fonts_ready_ = false;
    std::vector<kit::input::Key> frame_keys_;  // the frame's key events, for the shortcuts after drawing
    bool keys_to_text_ = false;                // a text field had the keyboard when the frame began
    bool keys_to_menu_ = false;                // so had an open menu of the in-window bar
    bool window_focused_ = true;               // the window had the keyboard focus in the last frame
    kit::Locale fonts_language_ = kit::Locale::Fr;
    bool unsaved_shown_ = false;
    bool close_allowed_ = false;
    bool unwatched_ = false;     // render_once_watched: no request has looked at the interface yet
    bool measure_only_ = false;  // the frame drawn last only measured (measure_only)
    double fps_ = 0.0;
    double last_input_time_ = 0.0;
    std::deque<kit::input::Event> synthetic_;
    std::vector<std::pair<std::uint32_t, float>> pane_scrolls_;  // (window id, scroll) for the next frame
    std::size_t feed_backlog_ = 0;  // events the shell's feed still held after the last move
    std::optional<kit::Rect> image_rect_;
    std::optional<std::pair<float, float>> resize_request_;
    std::optional<bool> fullscreen_request_;  // for the shell, taken by take_fullscreen
    bool window_fullscreen_ = false;
    std::function<void(std::uint64_t)> capture_;
    std::unique_ptr<HeadlessView> headless_;  // from the first headless frame on
    std::vector<screenshot::PendingShot> shots_;
    // Control requests waiting for the answer of a command running in the background.
    struct WaitingAnswer {
        base::Sender<ControlReply> reply;
        base::Receiver<base::expected<json::Value, std::string>> answer;
        bool written = false;  // LaterAnswer::written
    };
    std::vector<WaitingAnswer> later_answers_;
    // Answers written straight to text go to their connection from a thread of their own as soon as they
    // are in, without waiting for a frame; one that failed is handed back here, and the frames report it
    // as any other.
    struct HandedBack {
        std::mutex mutex;
        std::vector<WaitingAnswer> answers;
    };
    std::shared_ptr<HandedBack> handed_back_ = std::make_shared<HandedBack>();
    // Starts the thread that sends the written answer `later` on `reply`; false when none could start.
    bool forward_written(base::Sender<ControlReply>& reply, LaterAnswer& later);
    // Control requests waiting until the long commands running allow them, in the order they came.
    std::deque<ControlRequest> held_requests_;
    std::vector<Captured> captured_;
    std::uint64_t shot_counter_ = 0;
    float frame_zoom_ = 1.0f;
    // kept(): the states of the floors above, by type; declared before the driver and the tasks, so those end
    // first.
    using Kept = std::unique_ptr<void, void (*)(void*)>;
    mutable std::unordered_map<std::type_index, Kept> kept_;
    template <class T>
    T* made() const {
        const std::type_index type(typeid(T));
        auto slot = kept_.find(type);
        if (slot == kept_.end())
            slot = kept_.emplace(type, Kept(new T(), [](void* p) { delete static_cast<T*>(p); })).first;
        return static_cast<T*>(slot->second.get());
    }
    // The import and the export asked for over the control channel, the reads answered off the frame
    // thread and the interface's import, running across frames until they end.
    engine::jobs::Driver jobs_;
    tasks::Tasks tasks_;
};

}  // namespace vm::ui::shell
