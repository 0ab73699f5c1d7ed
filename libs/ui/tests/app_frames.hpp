#pragma once
// Frames of the whole application in a GUI context without a window, driven by input events: the
// widget list of the last frame finds what to click, and the session holds what changed.

#include <imgui.h>

#include <algorithm>
#include <engine/session/session.hpp>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/locale.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <vector>

#include "gui_fixture.hpp"

namespace vm::ui::testing {

struct AppFrames {
    Gui gui;
    kit::input::InputFeed feed;
    std::shared_ptr<shell::FrameWaker> waker = std::make_shared<shell::FrameWaker>();
    shell::VelmoraApp app;
    double now = 0.0;

    explicit AppFrames(std::unique_ptr<engine::Session> session)
        : app(std::move(session), grid_state(), waker) {
        kit::i18n::set_language(kit::Locale::En);
        app.state().language = kit::Locale::En;
        frames(2);  // fonts and theme ready
    }
    // The grid view: no full-size render of the active photo is started.
    static shell::UiState grid_state() {
        shell::UiState state = shell::UiState::make_default();
        state.view = shell::ViewMode::photoGrid;
        return state;
    }
    engine::Session& s() { return app.session(); }

    // One frame; `close` is a close request of the window.
    void frame(bool close = false) {
        gui.ctx.make_current();
        ImGui::GetIO().DisplaySize = ImVec2(1600, 1000);
        now += 0.05;
        kit::input::FrameInput in = feed.feed();
        in.close_requested = close;
        app.logic(now, in);
        gui.frame([&] { app.ui(); });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    void settle() {
        do frame();
        while (!feed.empty());
        frame();
    }
    void open(dialogs::Dialog d) {
        open_dialog(app.state(), std::move(d));
        settle();
    }
    const dialogs::Dialog* dialog() const { return dialogs::open_dialog_of(app.state()); }
    std::optional<kit::Rect> rect(std::string_view name) const {
        const auto* e = kit::widgets::find(app.widgets(), name);
        return e ? std::optional<kit::Rect>(e->rect) : std::nullopt;
    }
    void click_at(float x, float y) {
        feed.push(kit::input::PointerMove{x, y});
        feed.push(kit::input::PointerButton{0, true, 0});
        feed.push(kit::input::PointerButton{0, false, 0});
        settle();
    }
    // A click on the widget registered as `name`, after two frames: a window fitted to its content
    // takes its place in its second frame.
    void click(std::string_view name) {
        frames(2);
        const auto r = rect(name);
        ASSERT_TRUE(r) << name;
        click_at((r->min_x + r->max_x) / 2, (r->min_y + r->max_y) / 2);
    }
    void key(int code) {
        feed.push(kit::input::Key{code, 0, true, false, 0});
        feed.push(kit::input::Key{code, 0, false, false, 0});
        settle();
    }
    void type(std::string_view text) {
        for (const char c : text) feed.push(kit::input::Text{static_cast<char32_t>(c)});
        settle();
    }
    std::size_t deleted() {
        const auto& photos = app.session().catalog().photos;
        return static_cast<std::size_t>(
            std::count_if(photos.begin(), photos.end(), [](const auto& p) { return p.second->deleted; }));
    }
    std::vector<std::string> album_names() {
        std::vector<std::string> names;
        for (const auto& [id, album] : app.session().catalog().albums) names.push_back(album.name);
        return names;
    }
    std::string library_state() { return app.session().catalog().to_snapshot(); }
    catalog::PhotoId photo(std::size_t i) {
        auto it = app.session().catalog().photos.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(i));
        return it->first;
    }
    // The parameters {"ids": [the ids of the photos at these places], …more} as JSON.
    json::Value ids_params(std::initializer_list<std::size_t> which, std::string_view more = "") {
        std::string ids;
        for (auto i : which) ids += (ids.empty() ? "" : ",") + std::to_string(photo(i).value);
        auto v = json::parse("{\"ids\":[" + ids + "]" + std::string(more) + "}");
        EXPECT_TRUE(v);
        return v ? std::move(*v) : json::Value::object();
    }
    void select(std::initializer_list<std::size_t> which) {
        const auto selected = app.run("library.select", ids_params(which));
        EXPECT_TRUE(selected.has_value()) << selected.error();
    }
};

}  // namespace vm::ui::testing
