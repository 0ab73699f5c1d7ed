// What a frame costs with a huge selection: the built program on two processors, each menu of the bar and
// the grid's context menu open over the grid and over the loupe (its bottom bar, inspector and filmstrip
// drawn), headless and, in the run under Xvfb (VM_TEST_WINDOW=1), in its window.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <json/value.hpp>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#include "one_core.hpp"
#include "ui_remote.hpp"

namespace vm::app::selection_frames_program_test {
namespace {

using testing::at;

constexpr int kPhotos = 100'000;
constexpr std::size_t kProcessors = 2;
constexpr int kSamples = 12;  // frames timed for each case: the fastest counts
// A frame with every photo selected may cost this much more than with one, and this many times as much:
// a walk of the selection through the catalog costs tens of milliseconds at this size.
constexpr double kSlackMs = 2.0;
constexpr double kTimes = 2.0;
constexpr int kFrameWaits = 200;
constexpr auto kFrameWait = std::chrono::milliseconds(10);

// A menu of the bar by its title, the photo menu a right click on the active photo's cell opens in the
// grid, or none (the view with its bars and panels).
enum class Opener { none, bar, photo };
struct MenuCase {
    Opener opener;
    std::string_view name;
};
constexpr MenuCase kMenus[] = {
    {Opener::none, "no menu"}, {Opener::bar, "File"},   {Opener::bar, "Edit"}, {Opener::bar, "View"},
    {Opener::bar, "Photo"},    {Opener::bar, "Window"}, {Opener::bar, "Help"}, {Opener::photo, "photo menu"},
};
constexpr std::string_view kViews[] = {"view.photoGrid", "view.detail"};

struct Remote : testing::UiRemote {
    using UiRemote::UiRemote;

    // The fastest of kSamples frames (the drawing, without the logic that answers these requests), each
    // drawn after a move of the pointer to one of two points beside (x, y).
    double fastest_frame(float x, float y) {
        double best = std::numeric_limits<double>::infinity();
        for (int i = 0; i < kSamples; ++i) {
            const double before = frames_drawn();
            ok("ui.move", fmt::format(R"({{"x":{},"y":{}}})", x + static_cast<float>(i % 2), y));
            for (int w = 0; w < kFrameWaits && frames_drawn() < before + 2; ++w)
                std::this_thread::sleep_for(kFrameWait);
            best = std::min(best, at(ok("ui.inspect"), {"perf", "frameMs"}).number_as_f64());
        }
        return best;
    }
    // Whether the widget is gone within a few seconds.
    bool gone(std::string_view name) {
        return !until([&] { return rect_of(name); }, [](const auto& rect) { return !rect.has_value(); });
    }
};

// With all 100,000 photos selected, every frame costs about what it costs with one photo selected: in the
// grid and the loupe, with no menu open and with each menu of the bar open. Nothing drawn each frame walks
// the selection; what the menus' rows need is kept as the selection changes. An open menu cost 53 to 66 ms
// a frame with 21,974 photos selected (1.7 to 3.2 ms with one).
TEST(SelectionFramesProgram, AHugeSelectionCostsAFrameWhatOnePhotoDoes) {
    testing::DrivenLibrary lib;
    const std::string added = lib.drive(fmt::format(R"({{"step":"addPhotos","count":{}}})", kPhotos) + "\n" +
                                        R"({"step":"select","ids":[1],"active":1})" + "\n");
    ASSERT_EQ(added.find("\"error\""), std::string::npos) << added.substr(0, 200);
    Remote r([&] {
        const test_support::FirstProcessors only(kProcessors);
        return lib.start_ui(testing::window_run());
    }());
    ASSERT_TRUE(r.client);
    ASSERT_TRUE(r.wait_for("menu:File"));
    const auto selection = [&] {
        const json::Value ids = at(r.command("library.state"), {"selection", "ids"});
        return ids.is_array() ? ids.as_array() : json::Array();
    };
    // The active photo is the last of the view, and so of the selection of all: the cells around it in
    // the grid and the filmstrip are at the selection's far end.
    r.command("library.selectAll");
    const json::Array all = selection();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kPhotos));
    const std::uint64_t last = all.back().as_u64();
    const auto select_one = [&] {
        r.command("library.select", fmt::format(R"({{"ids":[{0}],"active":{0}}})", last));
    };
    const auto select_all = [&] { r.command("library.selectAll"); };

    for (const std::string_view view : kViews) {
        r.command(view);
        r.settle(4);
        const json::Value window = at(r.ok("ui.inspect"), {"window"});
        // Right of the window's middle, on the central view, away from every menu.
        const float x = static_cast<float>(window.as_array()[0].number_as_f64()) * 0.7f;
        const float y = static_cast<float>(window.as_array()[1].number_as_f64()) * 0.6f;
        for (const MenuCase& menu : kMenus) {
            if (menu.opener == Opener::photo && view != "view.photoGrid") continue;
            SCOPED_TRACE(fmt::format("{} {}", view, menu.name));
            select_one();
            ASSERT_EQ(selection().size(), 1u);
            const std::string opened =
                menu.opener == Opener::bar ? "menu-level:1" : "photomenu:Open in Detail";
            if (menu.opener == Opener::bar) {
                r.ok("ui.clickWidget", fmt::format(R"({{"id":"menu:{}"}})", menu.name));
            } else if (menu.opener == Opener::photo) {
                const auto cell = r.wait_for(fmt::format("thumb:{}", last));
                ASSERT_TRUE(cell) << "the active photo's cell is not on screen";
                r.ok("ui.click", fmt::format(R"({{"x":{},"y":{},"button":"right"}})",
                                             (*cell)[0] + (*cell)[2] / 2, (*cell)[1] + (*cell)[3] / 2));
            }
            if (menu.opener != Opener::none) {
                ASSERT_TRUE(r.wait_for(opened));
            }
            const double one = r.fastest_frame(x, y);
            select_all();
            ASSERT_EQ(selection().size(), static_cast<std::size_t>(kPhotos));
            if (menu.opener != Opener::none) {
                ASSERT_TRUE(r.wait_for(opened)) << "the menu closed";
            }
            const double many = r.fastest_frame(x, y);
            std::printf("[ frames ] %s, %s: %.2f ms with one photo selected, %.2f ms with %d\n",
                        std::string(view).c_str(), std::string(menu.name).c_str(), one, many, kPhotos);
            EXPECT_LE(many, kTimes * one + kSlackMs);
            if (menu.opener != Opener::none) {
                r.ok("ui.key", R"({"key":"Escape"})");
                ASSERT_TRUE(r.gone(opened));
            }
        }
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::selection_frames_program_test
