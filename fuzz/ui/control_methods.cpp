// The parameters of every "ui." control method: the first byte picks the method, the rest is the
// parameter value (JSON, or the bytes as a text when they are not JSON). The reply is always one
// object with a boolean "ok" and, when false, a text "error"; the events queued are then given to a
// GUI context for a frame without a crash.

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <json/value.hpp>
#include <string_view>
#include <ui/kit/fonts.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/control.hpp>
#include <ui/shell/synthetic.hpp>
#include <variant>
#include <vector>

namespace {

using namespace vm;

// Sends one method with its parameters through control::handle to a Host with canned answers,
// checks the shape of the reply, then plays the events that the Host queued into an ImGui context.
// Host and feed are new for each input, while the context is built once and kept, so GUI state
// carries over from one input to the next.
constexpr std::array<std::string_view, 23> kMethods = {
    "ui.set",       "ui.inspect",     "ui.widgets",        "ui.move",          "ui.click",
    "ui.drag",      "ui.scroll",      "ui.zoom",           "ui.key",           "ui.text",
    "ui.pointer",   "ui.hoverWidget", "ui.clickWidget",    "ui.dragWidget",    "ui.resize",
    "ui.render",    "ui.screenshot",  "ui.menu.invoke",    "ui.dialog.cancel", "ui.nope",
    "ui.menu.list", "ui.menu.tree",   "ui.dialog.confirm",
};

// Answers with fixed values and does nothing on requests, so the outcome hangs on the method and
// its parameters. queue_input is the one override that changes state.
struct Host : ui::shell::ControlHost {
    std::vector<ui::kit::input::Event> queued;
    // The second widget has an all-zero rectangle, so a lookup can also find one without any area.
    ui::kit::widgets::Registry widgets{{"button:ok", {10, 20, 110, 60}}, {"slider:x", {0, 0, 0, 0}}};

    base::expected<json::Value, std::string> run(std::string_view, json::Value) override {
        return json::Value();
    }
    json::Value all_commands() override { return json::Value::array(); }
    json::Value menu_list() override { return json::Value::array(); }
    json::Value menu_tree() override { return json::Value::array(); }
    void request_quit() override {}
    std::optional<std::string> quit_refusal() override { return std::nullopt; }
    void request_repaint() override {}
    bool queue_input(std::vector<ui::kit::input::Event> events) override {
        // A batch goes in whole or not at all: with kMaxQueue - 1 events queued, one more fits,
        // while a batch of two is refused and leaves the queue as it was.
        if (queued.size() + events.size() > ui::shell::synthetic::kMaxQueue) return false;
        queued.insert(queued.end(), std::make_move_iterator(events.begin()),
                      std::make_move_iterator(events.end()));
        return true;
    }
    const ui::kit::widgets::Registry& last_widgets() const override { return widgets; }
    std::optional<ui::kit::Rect> image_rect() const override { return ui::kit::Rect{100, 100, 900, 700}; }
    json::Value inspect() override { return json::Value::object(); }
    base::expected<json::Value, std::string> set_ui(const json::Value&) override {
        return json::Value::object();
    }
    std::pair<float, float> window_scale() const override { return {1.0f, 1.0f}; }
    void resize_window(float, float) override {}
    base::expected<void, std::string> check_write_target(const std::string&) override { return {}; }
    base::expected<json::Value, std::string> render_photo(std::optional<std::uint64_t>, std::uint64_t,
                                                          const std::string*) override {
        return json::Value::object();
    }
    base::expected<json::Value, std::string> confirm_dialog() override {
        return base::unexpected(std::string("no dialog open"));
    }
    void cancel_dialog() override {}
};

ui::kit::toolkit::Context& context() {
    // Built on the first call and never freed, since the context made from it below also lasts as
    // long as the process. The fonts are installed and built before that context is created.
    static ImFontAtlas* atlas = [] {
        auto* a = new ImFontAtlas();
        ui::kit::fonts::install(*a);
        ui::kit::fonts::build_alpha(*a);
        return a;
    }();
    static auto* ctx = [] {
        auto* c = new ui::kit::toolkit::Context(atlas);
        ui::kit::input::InputFeed::configure_context();
        return c;
    }();
    return *ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The byte wraps round the 23 names: 0 and 23 both pick "ui.set", 19 and 42 both pick
    // "ui.nope".
    const std::string_view method = kMethods[data[0] % kMethods.size()];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto parsed = json::parse(text);
    // Text that parses is passed as the value it describes, so [1] arrives as an array; text that
    // does not, such as [1, arrives as a string. An input of one byte leaves the text empty.
    const json::Value params = parsed ? std::move(*parsed) : json::Value(std::string(text));

    Host host;
    const ui::shell::ControlOutcome outcome = ui::shell::control::handle(host, method, params);
    if (const auto* reply = std::get_if<json::Value>(&outcome)) {
        const json::Value* ok = reply->find("ok");
        if (ok == nullptr || !ok->is_bool()) std::abort();
        if (!ok->as_bool()) {
            const json::Value* error = reply->find("error");
            if (error == nullptr || !error->is_string()) std::abort();
        }
    } else if (method != "ui.screenshot") {
        // Only "ui.screenshot" may produce an outcome that is not a JSON reply.
        std::abort();
    }
    ui::kit::toolkit::Context& ctx = context();
    // ImGui calls act on the current context, so this must come before the frames below.
    ctx.make_current();
    ui::kit::input::InputFeed feed;
    for (const ui::kit::input::Event& e : host.queued) feed.push(e);
    // Each pass feeds once and then completes a frame, so events can be spread over several
    // frames. The loop ends only when the feed is empty, which relies on feed() making progress
    // each time; with nothing queued, no frame runs.
    while (!feed.empty()) {
        (void)feed.feed();
        ImGui::NewFrame();
        ImGui::Render();
    }
    return 0;
}
