// The face and denoise pumps: the scan's pace from the window and the user, and the answers they keep
// with their rhythm.
#include <gtest/gtest.h>

#include <engine/session/session.hpp>
#include <ui/dialogs/settings/faces_tab.hpp>
#include <ui/panels/denoise/pump.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/faces/pump.hpp>

#include "app_frames.hpp"
#include "parsed_json.hpp"

namespace vm::ui::panels::faces {
namespace {

using testing::parsed;

struct PaceCase {
    faces::Activity window;
    double now;
    double input;
    double busy;
    bool own_view;
    const char* pace;
};

TEST(Pumps, PaceFromTheWindowAndTheUser) {
    const faces::Activity focused{};
    const faces::Activity away{false, false, false, false};
    const faces::Activity minimized{false, false, true, true};
    const double never = -1e9;
    const PaceCase cases[] = {
        {minimized, 10.0, 10.0, 10.0, true, "light"},  // minimized wins over everything
        {away, 10.0, 10.0, 10.0, true, "normal"},
        {focused, 10.0, 10.0, 9.7, false, "pause"},  // busy input 0.3 s ago
        {focused, 10.0, 10.0, 9.6, false, "light"},  // 0.4 s after: moving counts
        {focused, 10.0, 9.0, never, true, "light"},  // a move 1 s ago
        {focused, 10.0, 7.0, never, false, "normal"},
        {focused, 10.0, 7.0, never, true, "full"},
        {focused, 10.0, never, never, true, "full"},
    };
    for (const PaceCase& c : cases)
        EXPECT_EQ(faces::scan_pace(c.window, c.now, c.input, c.busy, c.own_view), c.pace)
            << c.now - c.input << " " << c.now - c.busy;
}

TEST(Pumps, AnswersKeptWithTheirRhythm) {
    testing::AppFrames f(std::make_unique<engine::Session>());
    VelmoraApp& app = f.app;
    faces::absorb(app, parsed(R"({"active":true,"pendingPhotos":120,"indexedFaces":7,"inFlight":2})"), 10.0);
    EXPECT_EQ(app.pending_peak, 120U);
    EXPECT_DOUBLE_EQ(app.next_face_pump_at, 10.05);
    faces::absorb(app, parsed(R"({"active":true,"pendingPhotos":80,"indexedFaces":9})"), 11.0);
    EXPECT_EQ(app.pending_peak, 120U);
    EXPECT_FLOAT_EQ(settings::faces_tab::scan_fraction(app.pending_photos, app.pending_peak), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(settings::faces_tab::scan_fraction(30, 120), 0.75f);
    EXPECT_FLOAT_EQ(settings::faces_tab::scan_fraction(5, 0), 0.0f);
    faces::absorb(app, parsed(R"({"active":true,"pendingPhotos":0,"indexedFaces":500,"inFlight":0})"), 12.0);
    EXPECT_EQ(app.pending_peak, 0U);
    EXPECT_DOUBLE_EQ(app.next_face_pump_at, 13.0) << "idle: the 1-second rhythm";
    faces::absorb(app, parsed(R"({"active":false,"pendingPhotos":"3"})"), 14.0);
    EXPECT_FALSE(app.faces_active);
    EXPECT_EQ(app.pending_photos, 0U);
    EXPECT_DOUBLE_EQ(app.next_face_pump_at, 14.0) << "dormant: asked again on the next frame";

    denoise::absorb(
        app, parsed(R"({"active":true,"generation":4,"queued":2,"running":{"done":3,"total":12}})"), 20.0);
    EXPECT_EQ(app.denoise().generation, 4U);
    ASSERT_TRUE(app.denoise().running);
    EXPECT_EQ(*app.denoise().running, (std::pair<std::uint64_t, std::uint64_t>{3, 12}));
    EXPECT_DOUBLE_EQ(app.denoise().next_pump_at, 20.1);
    denoise::absorb(app, parsed(R"({"active":true,"generation":4,"queued":0,"running":null})"), 21.0);
    EXPECT_FALSE(app.denoise().running);
    EXPECT_DOUBLE_EQ(app.denoise().next_pump_at, 21.5);
    denoise::absorb(app, parsed(R"({"active":false,"queued":0})"), 22.0);
    EXPECT_DOUBLE_EQ(app.denoise().next_pump_at, 23.0);
}

TEST(Pumps, ActivityFromTheFrames) {
    testing::AppFrames f(std::make_unique<engine::Session>());
    VelmoraApp& app = f.app;
    f.frames(2);
    f.feed.push(input::PointerMove{100, 100});
    f.frame();
    f.frame();
    EXPECT_EQ(app.face_pace, "light") << "a move gives light for 3 s";
    const double moved_at = app.last_input_at;
    EXPECT_LT(app.last_busy_input_at, moved_at);
    f.feed.push(input::PointerButton{0, true, 0});
    f.frame();
    const double pressed_at = app.last_busy_input_at;
    EXPECT_GT(pressed_at, moved_at);
    f.feed.push(input::PointerButton{0, false, 0});
    f.frames(1);
    // The face pump is dormant without a model: it runs each frame and keeps the last pace.
    EXPECT_EQ(app.face_pace, "pause");
    while (f.now - pressed_at < 3.2) f.frame();
    EXPECT_EQ(app.face_pace, "normal");
    app.state().view = ViewMode::people;
    f.frame();
    EXPECT_EQ(app.face_pace, "full");
    f.feed.push(input::Focus{false});
    f.frame();
    EXPECT_EQ(app.face_pace, "normal");
    EXPECT_FALSE(app.scan_focused);
    const json::Value scan = app.inspect().find("faceScan") ? *app.inspect().find("faceScan") : json::Value();
    EXPECT_EQ(json::to_string(scan), R"({"focused":false,"indexed":0,"pace":"normal","pending":0})");
}

}  // namespace
}  // namespace vm::ui::panels::faces
