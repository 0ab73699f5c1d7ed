#pragma once
// Control-channel requests on the UI thread.
//
// A connection thread of the control server turns each request line into a ControlRequest and sends
// it to the UI thread, which runs control::handle once per request, in arrival order, and sends
// exactly one reply object back on the request's own reply channel (or drops the request, which the
// connection thread sees at once). Replies are built only by ok() and err():
//   {"ok": true, "result": value}   or   {"error": text, "ok": false}
// The connection thread adds "id". An answer written straight to JSON text travels beside the reply
// object, as its "result" (ControlReply).

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/control_reply.hpp>
#include <utility>
#include <variant>
#include <vector>

namespace vm::ui::shell {

struct ControlRequest {
    std::string method;
    json::Value params;  // an empty object when the request had none
    base::Sender<ControlReply> reply;

    // The request with a fresh reply channel, and the receiving end of that channel.
    static std::pair<ControlRequest, base::Receiver<ControlReply>> make(std::string method,
                                                                        json::Value params);
};

// A command whose work goes on in the background: the frame loop sends its answer, as `run` would have
// given it, once it arrives; frames go on meanwhile.
struct LaterAnswer {
    base::Receiver<base::expected<json::Value, std::string>> answer;
    // The answer is a string that holds the result's compact JSON text, sent as it stands.
    bool written = false;
};

// What the control methods need of the application: its command entry and a few window actions.
class ControlHost {
  public:
    virtual ~ControlHost() = default;
    // Runs a named command exactly as a menu item would; the error is the text users see.
    virtual base::expected<json::Value, std::string> run(std::string_view name, json::Value params) = 0;
    // Runs a command the control channel sent: as `run`, except that a command given no photos acts on
    // the whole selection, whether or not the view shows it (a script selects, then acts).
    virtual base::expected<json::Value, std::string> run_sent(std::string_view name, json::Value params) {
        return run(name, std::move(params));
    }
    // Starts a command that reads or computes for long in the background instead of running it at once:
    // where its answer will arrive, or why it could not start; none for a command that `run` carries out.
    virtual std::optional<base::expected<LaterAnswer, std::string>> run_later(std::string_view name,
                                                                              const json::Value& params) {
        (void)name;
        (void)params;
        return std::nullopt;
    }
    // Every command the program knows, as an array of command descriptions.
    virtual json::Value all_commands() = 0;
    // "ui.menu.list": every command with a menu path, as menu entries.
    virtual json::Value menu_list() = 0;
    // "ui.menu.tree": the six menus as the bars show them now.
    virtual json::Value menu_tree() = 0;
    // Asks the window to close; the usual close path follows after the reply is sent.
    virtual void request_quit() = 0;
    // Why a quit asked for over the control channel cannot end the program now: the changes that
    // saving once more could not write, in the words of the quit prompt; none when it can end.
    virtual std::optional<std::string> quit_refusal() = 0;
    virtual void request_repaint() = 0;

    // Appends synthetic input for the following frames, all or nothing: false when the events would
    // take the queue past synthetic::kMaxQueue.
    virtual bool queue_input(std::vector<kit::input::Event> events) = 0;
    // Scrolls the window `pane` (an ImGui window id, from the widget list) to `scroll` at the start of the
    // next frame, before the input queued after this call.
    virtual void scroll_pane(std::uint32_t pane, float scroll) {
        (void)pane;
        (void)scroll;
    }
    // The widgets registered by the last drawn frame.
    virtual const kit::widgets::Registry& last_widgets() const = 0;
    // The photo's rectangle recorded by the last frame that drew the detail view.
    virtual std::optional<kit::Rect> image_rect() const = 0;
    // The inspection object.
    virtual json::Value inspect() = 0;
    // "ui.set": the UI state merged with `patch`; the new state's JSON, or the reader's error.
    virtual base::expected<json::Value, std::string> set_ui(const json::Value& patch) = 0;
    // The window's zoom factor and native pixels per point.
    virtual std::pair<float, float> window_scale() const = 0;
    // Asks the window for an inner size in logical points; it takes effect on a later frame.
    virtual void resize_window(float width, float height) = 0;
    // Nothing when `path` may be written, else the refusal.
    virtual base::expected<void, std::string> check_write_target(const std::string& path) = 0;
    // "ui.render": renders the photo now to fit `size` × `size` and, with a path, writes it as PNG.
    virtual base::expected<json::Value, std::string> render_photo(std::optional<std::uint64_t> id,
                                                                  std::uint64_t size,
                                                                  const std::string* path) = 0;
    // "ui.dialog.confirm": the open dialog's confirm action; "no dialog open" without one.
    virtual base::expected<json::Value, std::string> confirm_dialog() = 0;
    // "ui.dialog.cancel": closes the open dialog, if any, without its action.
    virtual void cancel_dialog() = 0;
};

// A "ui.screenshot" request: answered by the frame loop after a painted frame.
struct ScreenshotRequest {
    std::optional<std::string> path;
    bool headless = false;
    friend bool operator==(const ScreenshotRequest&, const ScreenshotRequest&) = default;
};

// What the handler gives the frame loop: a reply to send now, a screenshot to take, or an answer to wait
// for.
using ControlOutcome = std::variant<json::Value, ScreenshotRequest, LaterAnswer>;

namespace control {

json::Value ok(json::Value result);
json::Value err(std::string message);
json::Value wrap(base::expected<json::Value, std::string> result);

// Carries out one request. Methods: "engine.execute", "command" and "ui.menu.invoke" (run `command`,
// or `id`, with `params`), "engine.commands", "ui.menu.list", "ui.menu.tree", "app.quit", "ui.set",
// "ui.inspect", "ui.widgets", the synthetic input methods (synthetic.hpp), "ui.resize", "ui.render" and
// "ui.screenshot"; any other name gets "unknown method `{name}`". Parameters: a number is any JSON number
// that is finite as a 32-bit float; a count a non-negative integer; a flag the value true; a text a string;
// anything else counts as missing.
ControlOutcome handle(ControlHost& host, std::string_view method, const json::Value& params);

// Whether a request of `method` reads or drives the interface: every method but the ones that run
// commands ("engine.execute", "command"), list them ("engine.commands") or quit ("app.quit").
bool looks_at_interface(std::string_view method);

// The rectangle form [x, y, width, height].
json::Value rect_json(const kit::Rect& r);

}  // namespace control
}  // namespace vm::ui::shell
