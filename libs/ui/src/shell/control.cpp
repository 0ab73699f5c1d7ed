/*
 * Turns a control method name and its JSON parameters into calls on the ControlHost, and the
 * outcome into a reply with `ok` and either `result` or `error`. handle picks the branch by exact
 * name and offers names it does not know to the synthetic input handler before refusing them. Most
 * methods are answered on the spot, but a command may return an answer that comes later, and a
 * screenshot returns a request for the caller to carry out.
 */
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <ui/shell/control.hpp>
#include <ui/shell/synthetic.hpp>
#include <ui/shell/viewport.hpp>

#include "control_params.hpp"

namespace vm::ui::shell {

// Each request gets its own channel: the sending end travels inside the request, and the receiving
// end goes to whoever waits for the reply.
std::pair<ControlRequest, base::Receiver<ControlReply>> ControlRequest::make(std::string method,
                                                                             json::Value params) {
    auto [tx, rx] = base::channel<ControlReply>();
    return {ControlRequest{std::move(method), std::move(params), std::move(tx)}, std::move(rx)};
}

namespace control {
namespace {

// Stands in for whichever of width and height is absent; giving one does not require the other.
constexpr float kDefaultWidth = 1600.0f;
constexpr float kDefaultHeight = 1000.0f;
constexpr std::uint64_t kDefaultRenderSize = 1600;

ControlOutcome run_command(ControlHost& host, const json::Value& params) {
    const std::string* name = param::text(params, "command");
    // `command` wins when both keys hold text.
    if (name == nullptr) name = param::text(params, "id");
    if (name == nullptr) return err("missing `command`");
    const json::Value* inner = params.find("params");
    // Absent or null parameters become an empty object; any other value is passed on unchanged.
    json::Value command_params = inner == nullptr || inner->is_null() ? json::Value::object() : *inner;
    // Quitting by command meets the same refusal as the app.quit method.
    if (*name == "app.quit")
        if (auto refused = host.quit_refusal()) return err(std::move(*refused));
    // An empty optional means the command is to run now. This must come before run_sent, which
    // takes the parameters by move. A value holds either an error or the pending answer.
    if (auto later = host.run_later(*name, command_params)) {
        host.request_repaint();
        if (!*later) return err(std::move(later->error()));
        return std::move(**later);
    }
    auto result = host.run_sent(*name, std::move(command_params));
    host.request_repaint();
    return wrap(std::move(result));
}

json::Value widget_list(ControlHost& host, const json::Value& params) {
    const std::string* filter = param::text(params, "filter");
    json::Value list = json::Value::array();
    for (const kit::widgets::Entry& w : host.last_widgets()) {
        // The filter is a case-sensitive substring match, so an empty one keeps every widget.
        if (filter != nullptr && w.name.find(*filter) == std::string::npos) continue;
        json::Value v = json::Value::object();
        v.set("id", w.name);
        v.set("rect", rect_json(w.rect));
        list.push_back(std::move(v));
    }
    return ok(std::move(list));
}

json::Value resize(ControlHost& host, const json::Value& params) {
    // Both types are checked first, so a value that is present but not a number is an error and
    // does not silently fall back to the default.
    for (std::string_view key : {"width", "height"}) {
        const json::Value* v = params.find(key);
        if (v != nullptr && !v->is_number()) return err(fmt::format("ui.resize: {} must be a number", key));
    }
    // A number beyond the float range is an infinity here, which the size check refuses.
    const auto value = [&](std::string_view key, float fallback) {
        const json::Value* v = params.find(key);
        return v != nullptr ? static_cast<float>(v->number_as_f64()) : fallback;
    };
    const float width = value("width", kDefaultWidth);
    const float height = value("height", kDefaultHeight);
    const auto [zoom, pixels_per_point] = host.window_scale();
    // Computed only to validate the size at the current scale; the window is given the requested
    // width and height, and only once this succeeds.
    auto size = headless::resized_viewport(width, height, pixels_per_point, zoom);
    if (!size) return err(std::move(size.error()));
    host.resize_window(width, height);
    return ok(nullptr);
}

json::Value render(ControlHost& host, const json::Value& params) {
    const std::string* path = param::text(params, "path");
    const std::uint64_t size = param::count(params, "size").value_or(kDefaultRenderSize);
    // The limit itself is allowed. The check comes before the host is asked to render anything.
    if (size > headless::kMaxEdge)
        return err(fmt::format("ui.render: `size` must be at most {}", headless::kMaxEdge));
    return wrap(host.render_photo(param::count(params, "id"), size, path));
}

ControlOutcome screenshot(ControlHost& host, const json::Value& params) {
    const std::string* path = param::text(params, "path");
    if (path != nullptr) {
        // A refused path ends here, before a repaint is requested or a screenshot is asked for.
        if (auto allowed = host.check_write_target(*path); !allowed) return err(std::move(allowed.error()));
    }
    host.request_repaint();
    // No picture is taken here; without a path the request carries an empty one.
    return ScreenshotRequest{path != nullptr ? std::optional<std::string>(*path) : std::nullopt,
                             param::flag(params, "headless")};
}

}  // namespace

json::Value rect_json(const kit::Rect& r) {
    json::Value a = json::Value::array();
    // Position and size, not two corners: a rectangle from (10, 20) to (110, 50) gives [10, 20,
    // 100, 30].
    for (float v : {r.min_x, r.min_y, r.width(), r.height()}) a.push_back(v);
    return a;
}

json::Value ok(json::Value result) {
    json::Value r = json::Value::object();
    r.set("ok", true);
    r.set("result", std::move(result));
    return r;
}

json::Value err(std::string message) {
    json::Value r = json::Value::object();
    r.set("error", std::move(message));
    r.set("ok", false);
    return r;
}

// Lets host calls that return expected use the same two reply shapes as ok and err.
json::Value wrap(base::expected<json::Value, std::string> result) {
    if (result) return ok(std::move(*result));
    return err(std::move(result.error()));
}

// True for every name outside the list, including unknown ones. `ui.menu.invoke` counts as
// interface although handle runs it exactly like `command`.
bool looks_at_interface(std::string_view method) {
    constexpr std::string_view kCommandsOnly[] = {"engine.execute", "command", "engine.commands", "app.quit"};
    return std::find(std::begin(kCommandsOnly), std::end(kCommandsOnly), method) == std::end(kCommandsOnly);
}

ControlOutcome handle(ControlHost& host, std::string_view method, const json::Value& params) {
    if (method == "engine.execute" || method == "command" || method == "ui.menu.invoke")
        return run_command(host, params);
    if (method == "engine.commands") return ok(host.all_commands());
    if (method == "ui.menu.list") return ok(host.menu_list());
    if (method == "ui.menu.tree") return ok(host.menu_tree());
    if (method == "app.quit") {
        // A caller scripting a shutdown is told of unsaved changes: no answer ok without the end.
        if (auto refused = host.quit_refusal()) return err(std::move(*refused));
        host.request_quit();
        return ok(nullptr);
    }
    if (method == "ui.set") {
        auto state = host.set_ui(params);
        // A refused change asks for no repaint, unlike the dialog methods below, which ask for one
        // whatever the result.
        if (state) host.request_repaint();
        return wrap(std::move(state));
    }
    if (method == "ui.inspect") return ok(host.inspect());
    if (method == "ui.dialog.confirm") {
        auto result = host.confirm_dialog();
        host.request_repaint();
        return wrap(std::move(result));
    }
    if (method == "ui.dialog.cancel") {
        host.cancel_dialog();
        host.request_repaint();
        return ok(nullptr);
    }
    if (method == "ui.widgets") return widget_list(host, params);
    if (method == "ui.resize") return resize(host, params);
    if (method == "ui.render") return render(host, params);
    if (method == "ui.screenshot") return screenshot(host, params);
    // Comes after all the names above, so it cannot take one of them over; an empty reply means
    // the method is not its own.
    if (auto reply = synthetic::handle(host, method, params)) return std::move(*reply);
    return err(fmt::format("unknown method `{}`", method));
}

}  // namespace control
}  // namespace vm::ui::shell
