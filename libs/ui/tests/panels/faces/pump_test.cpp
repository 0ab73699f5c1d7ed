// The face and denoise work: the scan's pace from the window and the user, the reports the panels keep,
// and the two jobs the application's driver steps.
#include <gtest/gtest.h>

#include <engine/commands/denoise/denoise_work.hpp>
#include <engine/commands/faces/face_scan.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <tuple>
#include <ui/dialogs/settings/faces_tab.hpp>
#include <ui/panels/denoise/pump.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/faces/pump.hpp>
#include <ui/panels/faces/scan.hpp>

#include "app_frames.hpp"

namespace vm::ui::panels::faces {
namespace {

// The three times are moments on one clock in seconds, not durations: the pace follows from now -
// input and now - busy. A row with now 10.0 and input 7.0 therefore means three seconds without
// input.
struct PaceCase {
    faces::Activity window;
    double now;
    double input;
    double busy;
    // Matters only once the input is old enough: with the last input 3 s back, a focused window
    // gets "full" when this is true and "normal" when it is false.
    bool own_view;
    const char* pace;
};

// The rows run from the strongest rule to the weakest: minimized, then a window without focus,
// then recent busy input, then recent input of the other kind, and last the view. The first two
// have input at this very moment (10.0 - 10.0 = 0) and still get "light" and "normal", so the
// window is judged before the user.
TEST(Pumps, PaceFromTheWindowAndTheUser) {
    const faces::Activity focused{};
    const faces::Activity away{false, false, false, false};
    const faces::Activity minimized{false, false, true, true};
    // So far before now that the elapsed time, about 1e9 s, is beyond every time limit of the
    // pace.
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

// Hands reports straight to take_report, without stepping a job, and reads back what the panels
// would see. A second, default-made report follows each filled one to show that old values are
// replaced and not merged.
TEST(Pumps, ReportsKeptForThePanels) {
    testing::AppFrames f(std::make_unique<engine::Session>());
    shell::VelmoraApp& app = f.app;
    // A reference to the kept state: the checks after the second face report read through it again
    // without fetching it anew.
    const Scan& scan = panels::faces::scan(app);
    engine::cmd::face_recognize::ScanReport face;
    face.active = true;
    face.indexed_faces = 9;
    face.pending_photos = 80;
    face.pending_peak = 120;
    faces::take_report(app, face);
    EXPECT_EQ(std::tuple(scan.active, scan.indexed_faces, scan.pending_photos, scan.pending_peak),
              std::tuple(true, std::uint64_t{9}, std::uint64_t{80}, std::uint64_t{120}));
    // The fraction is the part already done, not the part left: (120 - 80) / 120 = 1/3, and below
    // (120 - 30) / 120 = 0.75.
    EXPECT_FLOAT_EQ(dialogs::settings::faces_tab::scan_fraction(scan.pending_photos, scan.pending_peak),
                    1.0f / 3.0f);
    EXPECT_FLOAT_EQ(dialogs::settings::faces_tab::scan_fraction(30, 120), 0.75f);
    // With a peak of zero there is nothing to divide by, and the fraction is 0 whatever is
    // pending.
    EXPECT_FLOAT_EQ(dialogs::settings::faces_tab::scan_fraction(5, 0), 0.0f);
    faces::take_report(app, engine::cmd::face_recognize::ScanReport{});
    EXPECT_EQ(std::tuple(scan.active, scan.pending_photos, scan.pending_peak),
              std::tuple(false, std::uint64_t{0}, std::uint64_t{0}));

    engine::cmd::denoise::PumpReport pumped;
    pumped.active = true;
    pumped.generation = 4;
    pumped.queued = 2;
    pumped.running = std::pair<std::uint64_t, std::uint64_t>{3, 12};
    denoise::take_report(app, pumped);
    EXPECT_EQ(std::tuple(panels::denoise::work(app).active, panels::denoise::work(app).generation,
                         panels::denoise::work(app).queued),
              std::tuple(true, std::uint64_t{4}, std::uint64_t{2}));
    // The pair is optional, so it has to be present before the next line dereferences it.
    ASSERT_TRUE(panels::denoise::work(app).running);
    EXPECT_EQ(*panels::denoise::work(app).running, (std::pair<std::uint64_t, std::uint64_t>{3, 12}));
    denoise::take_report(app, engine::cmd::denoise::PumpReport{});
    EXPECT_FALSE(panels::denoise::work(app).running);
}

// The face scan and the denoise work are jobs of the application's driver, started on the first frame and
// stepped by the driver's step of each frame at their rhythm: the resting face scan every frame, the
// denoise work without a model once a second.
TEST(Pumps, TheWorkIsStartedOnceAndSteppedByTheDriver) {
    // Both jobs are already there once the fixture is built, before the test asks for a frame of
    // its own.
    testing::AppFrames f(std::make_unique<engine::Session>());
    shell::VelmoraApp& app = f.app;
    const auto* scan = app.jobs().job<engine::cmd::face_recognize::FaceScan>();
    const auto* work = app.jobs().job<engine::cmd::denoise::DenoiseWork>();
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(work, nullptr);
    // Steps may have been counted before this point, so the test compares differences from here
    // and not totals.
    const std::uint64_t scan_steps = scan->report().steps;
    const std::uint64_t work_steps = work->report().steps;
    const double started = f.now;
    f.frames(50);  // 2.5 s of frame time
    // The same address after 50 frames means that no frame has replaced the job by a new one.
    EXPECT_EQ(app.jobs().job<engine::cmd::face_recognize::FaceScan>(), scan) << "the same job throughout";
    EXPECT_EQ(app.jobs().job<engine::cmd::denoise::DenoiseWork>(), work);
    EXPECT_EQ(scan->report().steps - scan_steps, 50U);
    EXPECT_EQ(panels::faces::scan(app).seen_steps, scan->report().steps) << "the panels took each step";
    const auto denoise_steps = work->report().steps - work_steps;
    // 2.5 s of one-second beats hold two or three steps, depending on how far the current second
    // had run when the count began.
    EXPECT_GE(denoise_steps, 2U) << f.now - started;
    EXPECT_LE(denoise_steps, 3U) << f.now - started;
    EXPECT_EQ(panels::denoise::work(app).seen_steps, work->report().steps);
}

// Sends input through the feed and follows the pace from frame to frame. The steps build on each
// other: each expected pace depends on how long ago the earlier move or press was, so they cannot
// be reordered freely.
TEST(Pumps, ActivityFromTheFrames) {
    testing::AppFrames f(std::make_unique<engine::Session>());
    shell::VelmoraApp& app = f.app;
    f.frames(2);
    f.feed.push(kit::input::PointerMove{100, 100});
    f.frame();
    f.frame();
    EXPECT_EQ(panels::faces::scan(app).pace, "light") << "a move gives light for 3 s";
    const double moved_at = panels::faces::scan(app).last_input_at;
    // A move renews last_input_at alone. The busy moment stays behind it until the button press
    // below.
    EXPECT_LT(panels::faces::scan(app).last_busy_input_at, moved_at);
    f.feed.push(kit::input::PointerButton{0, true, 0});
    f.frame();
    const double pressed_at = panels::faces::scan(app).last_busy_input_at;
    EXPECT_GT(pressed_at, moved_at);
    f.feed.push(kit::input::PointerButton{0, false, 0});
    // One frame is 0.05 s, so the press is still recent enough for "pause" after the release.
    f.frames(1);
    // The face pump is dormant without a model: it runs each frame and keeps the last pace.
    EXPECT_EQ(panels::faces::scan(app).pace, "pause");
    while (f.now - pressed_at < 3.2) f.frame();
    // The wait of 3.2 s outlasts the 3 s of "light" and leaves room for the release, which came a
    // frame after the press. The people view is not open yet, hence "normal" and not "full".
    EXPECT_EQ(panels::faces::scan(app).pace, "normal");
    app.state().view = shell::ViewMode::people;
    f.frame();
    EXPECT_EQ(panels::faces::scan(app).pace, "full");
    // Losing the focus outweighs the open people view, so the pace falls from "full" back to
    // "normal".
    f.feed.push(kit::input::Focus{false});
    f.frame();
    EXPECT_EQ(panels::faces::scan(app).pace, "normal");
    EXPECT_FALSE(panels::faces::scan(app).focused);
    // Falls back to an empty value when the key is missing, so that the comparison below fails
    // with a readable text instead of dereferencing null.
    const json::Value scan = app.inspect().find("faceScan") ? *app.inspect().find("faceScan") : json::Value();
    EXPECT_EQ(json::to_string(scan), R"({"focused":false,"indexed":0,"pace":"normal","pending":0})");
}

}  // namespace
}  // namespace vm::ui::panels::faces
