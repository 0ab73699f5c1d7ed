/*
 * Runs the whole application in frames without a window and checks what it draws, answers and
 * keeps in its state. Each test builds its own application, steps a made-up clock, and reads the
 * result from ImGui's windows, the state or a reply channel. The first frame only readies the
 * fonts, so tests that look at drawn windows run two. Screenshot and command requests travel over
 * a control channel and are answered from within the frames. The last two tests leave drawing
 * aside: one compares the worker count with the processors allowed, the other compares typed
 * engine calls with the same commands sent by name.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <engine/commands/develop/develop.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/commands/masks/masks.hpp>
#include <engine/session/session.hpp>
#include <memory>
#include <one_core.hpp>
#include <preview/pool.hpp>
#include <stdexcept>
#include <thread>
#include <ui/kit/memory.hpp>
#include <ui/kit/softpaint.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/commands/engine_hooks.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/pick.hpp>
#include <ui/shell/render/render.hpp>
#include <vector>

#include "gui_fixture.hpp"

namespace vm::ui::shell {
namespace {

// One application with an empty session and a clock of its own. Members are built in this order
// and destroyed in reverse, so the Gui exists before the application and outlives it.
struct AppFixture {
    testing::Gui gui;
    std::shared_ptr<FrameWaker> waker = std::make_shared<FrameWaker>();
    VelmoraApp app{std::make_unique<engine::Session>(), UiState::make_default(), waker};
    double now = 0.0;

    // One turn of the program: the clock moves on 0.1 seconds, the logic runs, then the interface
    // is drawn. Requests and state changes handled by the logic are thus visible in the same
    // frame's drawing.
    void frame() {
        now += 0.1;
        app.logic(now);
        gui.frame([&] { app.ui(); });
    }
    // The place of a window by name, or an empty rectangle if ImGui does not know it. ImGui
    // remembers a window after it stops being drawn, so a missing name means never drawn, not
    // merely hidden now.
    static kit::Rect window_rect(const char* name) {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        if (w == nullptr) return {};
        return kit::Rect{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
    }
};

TEST(VelmoraAppFrames, NothingDrawnUntilTheFontsAreReadyButRequestsAreAnswered) {
    AppFixture f;
    // The test keeps the sending end and the application takes the receiving one, as an outside
    // controller would be connected.
    auto [tx, rx] = base::channel<ControlRequest>();
    f.app.with_control(std::move(rx));
    auto [request, reply] = ControlRequest::make("engine.commands", json::Value::object());
    ASSERT_TRUE(tx.send(std::move(request)));
    f.frame();
    EXPECT_FALSE(f.app.fonts_ready());
    EXPECT_EQ(ImGui::FindWindowByName("vm-topbar"), nullptr);
    // try_recv does not wait, so the answer must already have been given by the single frame
    // above.
    const auto answer = reply.try_recv();  // answered in the first frame
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer->value.find("ok"), json::Value(true));
    EXPECT_TRUE(f.waker->take_due());  // and the next frame is asked for at once
    f.frame();
    EXPECT_TRUE(f.app.fonts_ready());
    EXPECT_EQ(AppFixture::window_rect("vm-topbar"), (kit::Rect{0, 0, 1600, 42}));
    EXPECT_EQ(AppFixture::window_rect("vm-bottombar").height(), 48.0f);
}

TEST(VelmoraAppFrames, FullScreenDrawsTheCentralViewAlone) {
    AppFixture f;
    // Set before the first frame. Had the top bar been drawn even once, ImGui would still find it,
    // and the null check below could not pass.
    f.app.state().fullscreen = true;
    f.frame();
    // The second frame is the first one that draws, since the fonts are ready by then.
    f.frame();
    EXPECT_EQ(AppFixture::window_rect("vm-central"), (kit::Rect{0, 0, 1600, 1000}));
    EXPECT_EQ(ImGui::FindWindowByName("vm-topbar"), nullptr);
    f.app.state().fullscreen = false;
    f.frame();
    EXPECT_EQ(AppFixture::window_rect("vm-central").min_y, 42.0f);
}

// Each frame sets the thread's interface language to the app's; once the app ends, the thread speaks the
// language it spoke before, whichever that was.
TEST(VelmoraAppFrames, OnceTheAppEndsItsThreadSpeaksItsFormerLanguageAgain) {
    // Both orders are tried: with English alone as the former language, an application that simply
    // reset the thread to English would pass.
    for (const kit::Locale before : {kit::Locale::En, kit::Locale::Fr}) {
        const kit::Locale app_language = before == kit::Locale::En ? kit::Locale::Fr : kit::Locale::En;
        // Must come before the fixture is built, so that this is the language the application
        // finds.
        kit::i18n::set_language(before);
        {
            AppFixture f;
            f.app.state().language = app_language;
            f.frame();
            EXPECT_EQ(kit::locale_code(kit::i18n::language()), kit::locale_code(app_language));
        }
        // The inner scope has ended and the application is gone; only then is the former language
        // due back.
        EXPECT_EQ(kit::locale_code(kit::i18n::language()), kit::locale_code(before));
    }
    // The last round leaves the thread in French, which would leak into later tests.
    kit::i18n::set_language(kit::Locale::En);
}

TEST(VelmoraAppFrames, ToastsReplaceEachOtherAndExpire) {
    AppFixture f;
    f.frame();
    // The shorter toast goes first, so the end time checked below can only be the error's own 6
    // seconds and not a remainder of these 1.4.
    f.app.toast_for("first", 1.4);
    f.app.toast_error("second");
    EXPECT_EQ(f.app.state().toast->text, "second");
    EXPECT_DOUBLE_EQ(f.app.state().toast->until, f.now + 6.0);
    // A command that does not exist fails through the return value and also leaves its message in
    // the status text.
    auto failed = f.app.run("no.such", json::Value::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(f.app.state().status, "unknown command `no.such`");
}

TEST(VelmoraAppFrames, ACloseRequestOfTheWindowEndsTheProgram) {
    AppFixture f;
    f.frame();
    EXPECT_FALSE(f.app.quit_requested());
    kit::input::FrameInput in;
    in.close_requested = true;
    // The close request reaches the application through the logic step alone; no drawing is needed
    // for it to take effect.
    f.app.logic(f.now + 0.1, in);
    EXPECT_TRUE(f.app.quit_requested());
}

TEST(VelmoraAppFrames, SecondWindowCloseTurnsTheSettingOff) {
    AppFixture f;
    f.frame();
    f.frame();
    f.app.state().secondWindow = true;
    // The second window gets a Gui of its own, apart from the one that draws the main window.
    testing::Gui second;
    // The argument tells whether the window was asked to close: false leaves the setting on, true
    // turns it off.
    second.frame([&] { f.app.ui_second_window(false); });
    EXPECT_TRUE(f.app.state().secondWindow);
    second.frame([&] { f.app.ui_second_window(true); });
    EXPECT_FALSE(f.app.state().secondWindow);
}

// A file-dialog answer is the window's: a frame drawn without the window for a screenshot leaves it to
// the window's frame, so that what the answer's follow-up keeps in the toolkit's memory is kept there.
TEST(VelmoraAppFrames, AHeadlessScreenshotLeavesFileDialogAnswersToTheWindow) {
    // The follow-up's mark in the toolkit's memory. Its place shows which frame ran the follow-up:
    // the window's, or the one drawn for the screenshot.
    constexpr std::uint64_t kAnsweredKey = kit::memory_key("app-test-answered");
    AppFixture f;
    // Holds the sending end of the open dialog, so the test decides when the answer arrives. The
    // service below captures it by reference, so it has to stay alive while the application can
    // still ask.
    std::optional<base::Sender<std::vector<std::string>>> dialog;
    HostServices services;
    services.file_dialog =
        [&](PickRequest) -> base::expected<base::Receiver<std::vector<std::string>>, std::string> {
        auto [tx, rx] = base::channel<std::vector<std::string>>();
        dialog = std::move(tx);
        return std::move(rx);
    };
    f.app.set_services(std::move(services));
    auto [control, requests] = base::channel<ControlRequest>();
    f.app.with_control(std::move(requests));
    f.frame();
    f.frame();
    ASSERT_TRUE(f.app.fonts_ready());
    // Asks for a folder and parks the command until the answer comes. The chosen path then goes to
    // local.hide as "path", and the last argument runs as the follow-up.
    const auto asked =
        shell::pick::ask(f.app, "local.hide", json::Value::object(), "path", PickRequest::folder("Choose"),
                         {}, [](VelmoraApp&, const json::Value&, const json::Value&) {
                             kit::toolkit::memory().insert(kAnsweredKey, true);
                         });
    ASSERT_TRUE(std::holds_alternative<shell::pick::Waiting>(asked));
    // The answer is sent before the screenshot is asked for, so both are waiting when the next
    // frame starts and that one frame has to give each to the right side.
    ASSERT_TRUE(dialog && dialog->send({"/hidden/place"}));
    // The screenshot's first step draws a frame without the window, before the window's own frame.
    json::Value headless = json::Value::object();
    headless.set("headless", true);
    auto [request, reply] = ControlRequest::make("ui.screenshot", std::move(headless));
    ASSERT_TRUE(control.send(std::move(request)));
    f.frame();
    EXPECT_EQ(f.app.state().hiddenLocations, std::vector<std::string>{"/hidden/place"});
    EXPECT_TRUE(f.app.pending_picks().empty());
    // A null result here means the mark was not kept in the window's memory, even if the command
    // itself ran.
    const bool* answered = kit::toolkit::memory().find<bool>(kAnsweredKey);
    EXPECT_TRUE(answered != nullptr && *answered) << "the follow-up wrote into the headless frame's copy";
}

// A fault in a band of the software painter is the headless screenshot's error; the program goes on
// answering, and the next screenshot is painted.
TEST(VelmoraAppFrames, AFaultInAPainterBandIsTheScreenshotsError) {
    AppFixture f;
    auto [control, requests] = base::channel<ControlRequest>();
    f.app.with_control(std::move(requests));
    f.frame();
    f.frame();
    // Takes the hook out however the test ends, including an early return from a failed check;
    // otherwise later painting would still call it.
    struct Unhook {
        ~Unhook() { kit::softpaint::detail::set_before_band({}); }
    } unhook;
    // Just the band that starts at row 0 throws; the others paint normally.
    kit::softpaint::detail::set_before_band([](std::uint32_t row) {
        if (row == 0) throw std::runtime_error("the first band broke");
    });
    // Asks for one headless screenshot and runs frames until the reply comes. With 500 tries and
    // 10 milliseconds of real time between them, it gives up after at least 5 seconds and returns
    // a text that matches neither expected answer.
    const auto shoot = [&] {
        json::Value headless = json::Value::object();
        headless.set("headless", true);
        auto [request, reply] = ControlRequest::make("ui.screenshot", std::move(headless));
        // EXPECT and not ASSERT: the lambda returns a string, and ASSERT needs a function that
        // returns nothing.
        EXPECT_TRUE(control.send(std::move(request)));
        for (int i = 0; i < 500; ++i) {
            f.frame();
            if (auto answer = reply.try_recv()) return json::to_string(answer->value);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string("no answer");
    };
    EXPECT_EQ(shoot(), R"({"error":"the screenshot could not be painted: the first band broke","ok":false})");
    // The same application takes the second screenshot, so its success shows that the fault did
    // not outlast the first.
    kit::softpaint::detail::set_before_band({});
    EXPECT_EQ(shoot(), R"({"ok":true,"result":{"height":1000,"width":1600}})");
}

// The renderer's workers are counted from the processors the program may run on, not the machine's:
// on two processors of a larger machine, six workers decoding the import dialog's thumbnails crowded out
// the interface's frames.
TEST(VelmoraAppRenderer, OneWorkerFewerThanTheProcessorsItMayRunOn) {
    // A machine with fewer processors than a round needs skips that round.
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
        std::unique_ptr<AppFixture> f;
        {
            // The confinement lasts for the inner scope alone. The application is built inside it
            // and checked after it, so the worker count must have been settled during
            // construction.
            const test_support::FirstProcessors only(count);
            if (!only.enough()) continue;
            ASSERT_TRUE(only.confined());
            f = std::make_unique<AppFixture>();
        }
        EXPECT_EQ(f->app.renderer().workers(), preview::render_workers(static_cast<unsigned>(count)))
            << count << " processors";
    }
}

// The commands the drags call by their typed calls: `run` adds nothing to them (no host row, family or
// hook), and `answer` gives a typed call's refusal as `run` gives the command's, status included.
TEST(VelmoraAppTypedCalls, AnsweredAsRunAnswersTheCommand) {
    namespace develop = engine::cmd::develop;
    namespace masks = engine::cmd::masks;
    // A command by name with its JSON parameters, next to the typed call that should be answered
    // alike.
    struct Row {
        std::string_view name;
        std::string_view params;
        std::function<engine::CommandResult(engine::Session&)> typed;
    };
    // The typed values need not mirror the JSON everywhere: mask.update names a sky shape but
    // passes a default one. Where the lack of a photo refuses the command, the values never come
    // into play.
    const Row rows[] = {
        {"develop.beginInteraction", R"({"label":"Crop"})",
         [](engine::Session& s) { return develop::begin_interaction(s, {"Crop"}); }},
        {"develop.endInteraction", "{}",
         [](engine::Session& s) { return develop::end_interaction(s, develop::InteractionEnd{}); }},
        {"mask.update", R"({"component":0,"shape":{"kind":"sky"}})",
         [](engine::Session& s) {
             return masks::update(s, {std::nullopt, 0, vm::develop::MaskShape{}});
         }},
        {"mask.brushStroke", R"({"points":[],"erase":false,"autoMask":false})",
         [](engine::Session& s) { return masks::brush_stroke(s, masks::Stroke{}); }},
        {"spot.update", R"({"size":0.05})",
         [](engine::Session& s) {
             masks::SpotEdit edit;
             edit.size = 0.05;
             return masks::spot_update(s, edit);
         }},
        {"crop.drag", R"({"handle":8,"from":[0.5,0.5],"to":[0.6,0.6]})",
         [](engine::Session& s) {
             return develop::crop_drag(s, {geom::CropHandle::Move, {0.5, 0.5}, {0.6, 0.6}, std::nullopt});
         }},
        {"crop.straighten", R"({"angle":2.0})",
         [](engine::Session& s) { return develop::crop_straighten(s, develop::Straighten{2.0}); }},
        {"mask.adjust", R"({"values":{"exposure":1.0}})",
         [](engine::Session& s) {
             return masks::adjust(s, {std::nullopt, {{"exposure", 1.0}}});
         }},
        {"mask.refine", R"({"value":20.0})",
         [](engine::Session& s) {
             return masks::refine(s, {std::nullopt, 20.0});
         }},
        {"mask.component", R"({"component":0,"action":"invert"})",
         [](engine::Session& s) { return masks::component(s, masks::ComponentEdit{}); }},
        {"library.select", R"({"ids":[7]})",
         [](engine::Session& s) { return engine::cmd::library::select(s, {{catalog::PhotoId{7}}}); }},
        {"photo.rate", R"({"rating":9})",
         [](engine::Session& s) { return engine::cmd::library::rate(s, {9}); }},
        {"develop.curve", R"({"channel":"master","points":[]})",
         [](engine::Session& s) { return develop::curve(s, develop::CurvePoints{}); }},
    };
    for (const Row& row : rows) {
        const engine::CommandSpec* spec = shell::commands::find_command(row.name);
        ASSERT_NE(spec, nullptr) << row.name;
        EXPECT_EQ(spec->host, nullptr) << row.name;
        EXPECT_EQ(shell::commands::prefix_handler(row.name), nullptr) << row.name;
        // A command that gained a hook, a host row or a prefix handler would do more by name than
        // by its typed call, so a drag would silently skip that part.
        const shell::commands::EngineHook hook = shell::commands::engine_hook(spec);
        EXPECT_EQ(hook.instead, nullptr) << row.name;
        EXPECT_EQ(hook.after, nullptr) << row.name;
        EXPECT_EQ(hook.on_failure, nullptr) << row.name;
        // With no photo, each is refused.
        std::string answers[2];
        // Indexed by the loop's flag: 0 holds the result of the command by name, 1 that of the
        // typed call.
        std::string statuses[2];
        for (const bool typed : {false, true}) {
            // A new application for each way of calling, so that the first call cannot change what
            // the second one meets.
            AppFixture f;
            // Emptied so that a text left from the start cannot pass for the command's own
            // message.
            f.app.state().status.clear();
            auto params = json::parse(row.params);
            ASSERT_TRUE(params) << row.params;
            const auto r = typed ? f.app.answer(row.name, row.typed(f.app.session()))
                                 : f.app.run(row.name, std::move(*params));
            // The "error " prefix keeps a refusal from ever equalling a successful answer with the
            // same text.
            answers[typed] = r ? json::to_string(*r) : "error " + r.error();
            statuses[typed] = f.app.state().status;
        }
        EXPECT_EQ(answers[1], answers[0]) << row.name;
        EXPECT_EQ(statuses[1], statuses[0]) << row.name;
        // The bracket's end is always available and a selection refuses the photo it does not find; a
        // rating wants photos selected.
        if (row.name == "library.select") {
            EXPECT_EQ(statuses[0], "no such photo PhotoId(7)");
        } else if (row.name == "photo.rate") {
            // The rating of 9 plays no part here: the missing selection is reported first.
            EXPECT_EQ(statuses[0], "command `photo.rate` is not available right now: no photos selected");
        } else if (row.name != "develop.endInteraction") {
            EXPECT_EQ(statuses[0],
                      fmt::format("command `{}` is not available right now: no photo selected", row.name));
        }
    }
}

}  // namespace
}  // namespace vm::ui::shell
