#pragma once
// An application over a library in a temporary folder, with a "card" folder of real JPEG samples, and
// frames of its logic step run until a condition holds.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <engine/session/session.hpp>
#include <filesystem>
#include <functional>
#include <thread>
#include <ui/dialogs/long_ops.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "gui_fixture.hpp"

namespace vm::ui::testing {

struct ImportApp {
    // Seconds of the app's clock between two frames.
    static constexpr double kFrameStep = 0.05;
    Gui gui;
    std::shared_ptr<shell::FrameWaker> waker = std::make_shared<shell::FrameWaker>();
    shell::VelmoraApp app{std::make_unique<engine::Session>(), shell::UiState::make_default(), waker};
    std::filesystem::path base;
    std::filesystem::path card;
    std::vector<std::filesystem::path> files;
    double now = 0.0;

    // `count` JPEG samples (all of them when 0) are copied into the card.
    explicit ImportApp(std::size_t count = 0) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "vm-import-ui-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        base = pattern;
        card = base / "card";
        fs::create_directories(card);
        std::vector<fs::path> samples;
        for (const auto& e : fs::directory_iterator(fs::path(VM_SAMPLES_DIR) / "jpeg"))
            if (e.path().extension() == ".jpg") samples.push_back(e.path());
        std::sort(samples.begin(), samples.end());
        for (const auto& s : samples) {
            if (count != 0 && files.size() == count) break;
            fs::copy_file(s, card / s.filename());
            fs::permissions(card / s.filename(), fs::perms::owner_write, fs::perm_options::add);
            files.push_back(card / s.filename());
        }
        gui.ctx.make_current();
        if (!app.session().open_library(base / "lib.vmlx")) throw std::runtime_error("open_library");
    }
    ~ImportApp() {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }

    // A frame `step` seconds of the app's clock after the last.
    void frame(double step = kFrameStep) {
        gui.ctx.make_current();
        now += step;
        app.logic(now);
    }
    // Frames until `done` holds or 20 s of real time passed; whether it holds. A `step` of 0 keeps the app's
    // clock where it is, so that nothing timed (the auto import's listing) starts while waiting.
    bool frames_until(const std::function<bool()>& done, double step = kFrameStep) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            frame(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::string toast() const { return app.state().toast ? app.state().toast->text : std::string(); }
};

}  // namespace vm::ui::testing
