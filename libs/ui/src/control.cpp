#include <fmt/format.h>

#include <ui/control.hpp>

namespace vm::ui {

std::pair<ControlRequest, base::Receiver<json::Value>> ControlRequest::make(std::string method,
                                                                            json::Value params) {
    auto [tx, rx] = base::channel<json::Value>();
    return {ControlRequest{std::move(method), std::move(params), std::move(tx)}, std::move(rx)};
}

namespace control {
namespace {

// The text member `key` of an object, if it is a string.
const std::string* text_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

json::Value run_command(ControlHost& host, const json::Value& params) {
    const std::string* name = text_param(params, "command");
    if (name == nullptr) name = text_param(params, "id");
    if (name == nullptr) return err("missing `command`");
    const json::Value* inner = params.find("params");
    json::Value command_params = inner == nullptr || inner->is_null() ? json::Value::object() : *inner;
    auto result = host.run(*name, std::move(command_params));
    host.request_repaint();
    return wrap(std::move(result));
}

}  // namespace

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

json::Value wrap(base::expected<json::Value, std::string> result) {
    if (result) return ok(std::move(*result));
    return err(std::move(result.error()));
}

json::Value handle(ControlHost& host, std::string_view method, const json::Value& params) {
    if (method == "engine.execute" || method == "command" || method == "ui.menu.invoke")
        return run_command(host, params);
    if (method == "engine.commands") return ok(host.all_commands());
    if (method == "app.quit") {
        host.request_quit();
        return ok(nullptr);
    }
    return err(fmt::format("unknown method `{}`", method));
}

}  // namespace control
}  // namespace vm::ui
