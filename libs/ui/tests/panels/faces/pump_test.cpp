// The face and denoise pumps: the scan's pace from the window and the user, and the reports they keep
// with their rhythm.
#include <gtest/gtest.h>

#include <engine/session/session.hpp>
#include <ui/dialogs/settings/faces_tab.hpp>
#include <ui/panels/denoise/pump.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/faces/pump.hpp>
#include <ui/panels/faces/scan.hpp>

#include "app_frames.hpp"

namespace vm::ui::panels::faces {
namespace {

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

using FaceReport = engine::cmd::face_recognize::indexing::PumpReport;
using DenoiseReport = engine::cmd::denoise::PumpReport;

FaceReport face_report(std::uint64_t in_flight, std::uint64_t indexed, std::uint64_t pending) {
    FaceReport report;
    report.active = true;
    report.in_flight = in_flight;
    report.indexed_faces = indexed;
    report.pending_photos = pending;
    return report;
}

DenoiseReport denoise_report(std::uint64_t generation, std::uint64_t queued,
                             std::optional<std::pair<std::uint64_t, std::uint64_t>> running) {
    DenoiseReport report;
    report.active = true;
    report.generation = generation;
    report.queued = queued;
    report.running = running;
    return report;
}

TEST(Pumps, ReportsKeptWithTheirRhythm) {
    testing::AppFrames f(std::make_unique<engine::Session>());
    VelmoraApp& app = f.app;
    const Scan& scan = app.face_scan();
    faces::take_report(app, face_report(2, 7, 120), 10.0);
    EXPECT_EQ(scan.pending_peak, 120U);
    EXPECT_DOUBLE_EQ(scan.next_step_at, 10.05);
    faces::take_report(app, face_report(0, 9, 80), 11.0);
    EXPECT_EQ(scan.pending_peak, 120U);
    EXPECT_FLOAT_EQ(settings::faces_tab::scan_fraction(scan.pending_photos, scan.pending_peak), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(settings::faces_tab::scan_fraction(30, 120), 0.75f);
    EXPECT_FLOAT_EQ(settings::faces_tab::scan_fraction(5, 0), 0.0f);
    faces::take_report(app, face_report(0, 500, 0), 12.0);
    EXPECT_EQ(scan.pending_peak, 0U);
    EXPECT_DOUBLE_EQ(scan.next_step_at, 13.0) << "idle: the 1-second rhythm";
    faces::take_report(app, face_report(0, 500, 3), 13.0);
    faces::take_report(app, FaceReport{}, 14.0);
    EXPECT_FALSE(scan.active);
    EXPECT_EQ(scan.pending_photos, 0U);
    EXPECT_EQ(scan.pending_peak, 0U);
    EXPECT_DOUBLE_EQ(scan.next_step_at, 14.0) << "dormant: asked again on the next frame";

    denoise::take_report(app, denoise_report(4, 2, std::pair<std::uint64_t, std::uint64_t>{3, 12}), 20.0);
    EXPECT_EQ(app.denoise().generation, 4U);
    ASSERT_TRUE(app.denoise().running);
    EXPECT_EQ(*app.denoise().running, (std::pair<std::uint64_t, std::uint64_t>{3, 12}));
    EXPECT_DOUBLE_EQ(app.denoise().next_pump_at, 20.1);
    denoise::take_report(app, denoise_report(4, 0, std::nullopt), 21.0);
    EXPECT_FALSE(app.denoise().running);
    EXPECT_DOUBLE_EQ(app.denoise().next_pump_at, 21.5);
    denoise::take_report(app, DenoiseReport{}, 22.0);
    EXPECT_DOUBLE_EQ(app.denoise().next_pump_at, 23.0);
}

TEST(Pumps, ActivityFromTheFrames) {
    testing::AppFrames f(std::make_unique<engine::Session>());
    VelmoraApp& app = f.app;
    f.frames(2);
    f.feed.push(kit::input::PointerMove{100, 100});
    f.frame();
    f.frame();
    EXPECT_EQ(app.face_scan().pace, "light") << "a move gives light for 3 s";
    const double moved_at = app.face_scan().last_input_at;
    EXPECT_LT(app.face_scan().last_busy_input_at, moved_at);
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.frame();
    const double pressed_at = app.face_scan().last_busy_input_at;
    EXPECT_GT(pressed_at, moved_at);
    f.feed.push(kit::input::PointerButton{0, false, 0});
    f.frames(1);
    // The face pump is dormant without a model: it runs each frame and keeps the last pace.
    EXPECT_EQ(app.face_scan().pace, "pause");
    while (f.now - pressed_at < 3.2) f.frame();
    EXPECT_EQ(app.face_scan().pace, "normal");
    app.state().view = ViewMode::people;
    f.frame();
    EXPECT_EQ(app.face_scan().pace, "full");
    f.feed.push(kit::input::Focus{false});
    f.frame();
    EXPECT_EQ(app.face_scan().pace, "normal");
    EXPECT_FALSE(app.face_scan().focused);
    const json::Value scan = app.inspect().find("faceScan") ? *app.inspect().find("faceScan") : json::Value();
    EXPECT_EQ(json::to_string(scan), R"({"focused":false,"indexed":0,"pace":"normal","pending":0})");
}

}  // namespace
}  // namespace vm::ui::panels::faces
