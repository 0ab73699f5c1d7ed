#pragma once
// Control-channel requests on the UI thread.
//
// A connection thread of the control server turns each request line into a ControlRequest and sends
// it to the UI thread, which runs control::handle once per request, in arrival order, and sends
// exactly one reply object back on the request's own reply channel (or drops the request, which the
// connection thread sees at once). Replies are built only by ok() and err():
//   {"ok": true, "result": value}   or   {"error": text, "ok": false}
// The connection thread adds "id".

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <json/value.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace vm::ui {

struct ControlRequest {
    std::string method;
    json::Value params;  // an empty object when the request had none
    base::Sender<json::Value> reply;

    // The request with a fresh reply channel, and the receiving end of that channel.
    static std::pair<ControlRequest, base::Receiver<json::Value>> make(std::string method,
                                                                       json::Value params);
};

// What the control methods need of the application: its command entry and a few window actions.
class ControlHost {
  public:
    virtual ~ControlHost() = default;
    // Runs a named command exactly as a menu item would; the error is the text users see.
    virtual base::expected<json::Value, std::string> run(std::string_view name, json::Value params) = 0;
    // Every command the program knows, as an array of command descriptions.
    virtual json::Value all_commands() = 0;
    // Asks the window to close; the usual close path follows after the reply is sent.
    virtual void request_quit() = 0;
    virtual void request_repaint() = 0;
};

namespace control {

json::Value ok(json::Value result);
json::Value err(std::string message);
json::Value wrap(base::expected<json::Value, std::string> result);

// Carries out one request and gives the reply object. Methods: "engine.execute", "command" and
// "ui.menu.invoke" (run `command`, or `id`, with `params`), "engine.commands", "app.quit"; any other
// name gets "unknown method `{name}`".
json::Value handle(ControlHost& host, std::string_view method, const json::Value& params);

}  // namespace control
}  // namespace vm::ui
