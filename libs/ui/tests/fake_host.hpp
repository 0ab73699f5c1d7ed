/*
 * Lets the shell's control requests run against canned answers, with no application behind them. A
 * test sets the public fields that hold answers, sends a request through the reply function, which
 * passes this host to the shell's handler, and then reads the compact reply or the fields the
 * overridden methods filled. The state belongs to the host, so recordings and counts build up over
 * the requests made on one instance.
 */
#pragma once
// A ControlHost that records what the control methods ask of the application.

#include <fmt/format.h>

#include <json/value.hpp>
#include <optional>
#include <string>
#include <ui/shell/control.hpp>
#include <utility>
#include <variant>
#include <vector>

namespace vm::ui::testing {

struct FakeHost : shell::ControlHost {
    std::vector<std::pair<std::string, std::string>> runs;  // name, compact params
    int quits = 0;
    std::optional<std::string> refusal;  // what quit_refusal answers
    int repaints = 0;
    std::vector<kit::input::Event> queued;
    // Upper limit on the events held in queued, which no method here empties; a test lowers it to
    // make queue_input refuse.
    std::size_t queue_room = 4096;
    kit::widgets::Registry widgets;
    std::optional<kit::Rect> image;
    // Stays empty until resize_window runs, so a test can tell "never resized" from a resize to
    // whatever size.
    std::optional<std::pair<float, float>> resized;
    std::pair<float, float> scale{1.0f, 1.0f};
    std::string refused_path;  // check_write_target refuses this path

    base::expected<json::Value, std::string> run(std::string_view name, json::Value params) override {
        // Recorded before the failure check, so a "fails" command appears in runs as well as
        // returning an error.
        runs.emplace_back(std::string(name), json::to_string(params));
        if (name == "fails") return base::unexpected(std::string("it failed"));
        return json::Value("done");
    }
    json::Value menu_list() override { return json::Value::array(); }
    json::Value menu_tree() override { return json::Value::array(); }
    json::Value all_commands() override {
        json::Value a = json::Value::array();
        a.push_back("x");
        return a;
    }
    void request_quit() override { ++quits; }
    std::optional<std::string> quit_refusal() override { return refusal; }
    void request_repaint() override { ++repaints; }
    bool queue_input(std::vector<kit::input::Event> events) override {
        // All or nothing: with 4000 events queued and room for 4096, a batch of 96 is taken and a
        // batch of 97 is refused whole, leaving queued as it was.
        if (queued.size() + events.size() > queue_room) return false;
        for (auto& e : events) queued.push_back(std::move(e));
        return true;
    }
    const kit::widgets::Registry& last_widgets() const override { return widgets; }
    std::optional<kit::Rect> image_rect() const override { return image; }
    json::Value inspect() override { return json::Value("inspected"); }
    base::expected<json::Value, std::string> set_ui(const json::Value&) override {
        return json::Value("set");
    }
    std::pair<float, float> window_scale() const override { return scale; }
    void resize_window(float w, float h) override { resized = {w, h}; }
    base::expected<void, std::string> check_write_target(const std::string& path) override {
        if (path == refused_path) return base::unexpected("refused " + path);
        return {};
    }
    base::expected<json::Value, std::string> render_photo(std::optional<std::uint64_t> id, std::uint64_t size,
                                                          const std::string* path) override {
        // Spells the arguments out in the answer so a test can check them: id 7, size 256 and no
        // path give "render 7 256 -"; no id gives "active" in place of the number.
        return json::Value(fmt::format("render {} {} {}", id ? std::to_string(*id) : "active", size,
                                       path != nullptr ? *path : "-"));
    }
    base::expected<json::Value, std::string> confirm_dialog() override {
        return base::unexpected(std::string("no dialog open"));
    }
    void cancel_dialog() override { ++cancels; }
    int cancels = 0;
};

// The reply to a request as compact JSON ("screenshot" for a deferred screenshot).
inline std::string reply(FakeHost& host, std::string_view method, std::string_view params) {
    // The parse result is dereferenced at once, so params must be valid JSON; pass "{}" for a
    // method without parameters.
    shell::ControlOutcome outcome = shell::control::handle(host, method, *json::parse(params));
    if (const auto* v = std::get_if<json::Value>(&outcome)) return json::to_string(*v);
    return "screenshot";
}

}  // namespace vm::ui::testing
