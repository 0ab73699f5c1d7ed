/*
 * Drives the shell's control commands against a fake host and compares JSON replies, queued input
 * events and recorded sizes with tables of expected values. A command goes in as a method name and
 * JSON parameters; reply() gives the answer as text, and the effect is then read from the
 * FakeHost, with events_text turning its queue into one comparable string. The table loops build a
 * new host for each row, so events of one row cannot leak into the next. The later tests call the
 * viewport size checks and the screenshot functions directly and pass the time in as a number, so
 * nothing really waits.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <json/value.hpp>
#include <limits>
#include <string>
#include <ui/shell/control.hpp>
#include <ui/shell/screenshot.hpp>
#include <ui/shell/synthetic.hpp>
#include <ui/shell/viewport.hpp>
#include <variant>
#include <vector>

#include "fake_host.hpp"

namespace vm::ui::shell {
namespace {

using testing::FakeHost;
using testing::reply;

// The queued events in a short text form: "m(x,y)", "p0", "r0" (press and release of a button, with
// "+mods" when any), "k{code}", "K{code}" (key down, up), "M{mods}" (the modifiers held from then on),
// "t{code point}", "w(dx,dy)", "z{factor}".
std::string events_text(const std::vector<kit::input::Event>& events) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += ' ';
        if (const auto* m = std::get_if<kit::input::PointerMove>(&e)) {
            out += fmt::format("m({},{})", m->x, m->y);
        } else if (const auto* b = std::get_if<kit::input::PointerButton>(&e)) {
            out += fmt::format("{}{}", b->pressed ? 'p' : 'r', b->button);
            // In the tables below the bits are 1 for shift, 2 for ctrl or cmd and 4 for alt; zero
            // is left out to keep plain clicks short.
            if (b->mods != 0) out += fmt::format("+{}", b->mods);
        } else if (const auto* k = std::get_if<kit::input::Key>(&e)) {
            out += fmt::format("{}{}", k->pressed ? 'k' : 'K', k->logical);
            if (k->mods != 0) out += fmt::format("+{}", k->mods);
        } else if (const auto* t = std::get_if<kit::input::Text>(&e)) {
            // The cast makes the code point print as a number: é gives t233.
            out += fmt::format("t{}", static_cast<std::uint32_t>(t->code_point));
        } else if (const auto* w = std::get_if<kit::input::Wheel>(&e)) {
            out += fmt::format("w({},{})", w->dx, w->dy);
        } else if (const auto* z = std::get_if<kit::input::Zoom>(&e)) {
            out += fmt::format("z{}", z->factor);
        } else if (const auto* mods = std::get_if<kit::input::Modifiers>(&e)) {
            out += fmt::format("M{}", mods->mods);
        } else {
            // An event kind not handled above still leaves a mark, so it breaks the comparison
            // instead of going unnoticed.
            out += '?';
        }
    }
    return out;
}

TEST(SyntheticInput, MethodsQueueTheirEvents) {
    struct Row {
        const char* method;
        const char* params;
        const char* reply;
        const char* events;
    };
    constexpr const char* kNull = R"({"ok":true,"result":null})";
    // A reply gives x, y, width and height, while the host keeps the edges: {10, 20, 110, 60} is
    // answered as 10, 20, 100, 40.
    constexpr const char* kRect = R"({"ok":true,"result":{"rect":[10.0,20.0,100.0,40.0]}})";
    // Missing coordinates count as 0. A drag moves in equal steps: 0 to 9 in 3 steps visits 3, 6
    // and 9, and steps 0 still jumps to the end. A count or step number above its limit is refused
    // whole, with nothing queued. After a command with modifiers a final M0 releases them. Widget
    // commands aim at the centre of the rect, (10+110)/2 = 60 and (20+60)/2 = 40, unless fx and fy
    // say otherwise: 0 and 1 pick the left and bottom edges. An absolute toX wins over dx.
    const Row rows[] = {
        {"ui.move", R"({"x":5,"y":6.5})", kNull, "m(5,6.5)"},
        {"ui.move", "[]", kNull, "m(0,0)"},
        {"ui.click", R"({"x":1,"y":2})", kNull, "m(1,2) p0 r0"},
        {"ui.click", R"({"x":1,"y":2,"count":2,"button":"right","shift":true})", kNull,
         "m(1,2) p1+1 r1+1 p1+1 r1+1 M0"},
        {"ui.click", R"({"count":0,"button":"middle"})", kNull, "m(0,0)"},
        {"ui.click", R"({"count":-1,"cmd":true})", kNull, "m(0,0) p0+2 r0+2 M0"},  // not a count: the default
        {"ui.click", R"({"count":2.0})", kNull, "m(0,0) p0 r0"},
        {"ui.click", R"({"count":101})", R"({"error":"ui.click: `count` must be at most 100","ok":false})",
         ""},
        {"ui.drag", R"({"x":0,"y":0,"toX":10,"toY":20,"steps":0})", kNull, "m(0,0) p0 m(10,20) r0"},
        {"ui.drag", R"({"x":0,"y":0,"toX":9,"steps":3,"alt":true})", kNull,
         "m(0,0) p0+4 m(3,0) m(6,0) m(9,0) r0+4 M0"},
        {"ui.drag", R"({"x":4,"y":4,"steps":2})", kNull, "m(4,4) p0 m(2,2) m(0,0) r0"},
        {"ui.drag", R"({"steps":1001})", R"({"error":"ui.drag: `steps` must be at most 1000","ok":false})",
         ""},
        {"ui.scroll", R"({"dy":-120})", kNull, "w(0,-120)"},
        {"ui.zoom", R"({"factor":1})", kNull, "z1"},
        {"ui.zoom", R"({"factor":1e-40})", kNull, "z1e-40"},
        {"ui.text", R"({"text":"aé€"})", kNull, "t97 t233 t8364"},
        {"ui.text", "{}", kNull, ""},
        {"ui.key", R"({"key":"Escape"})", kNull, "k256 K256"},
        {"ui.key", R"({"key":"ESC","ctrl":true})", kNull, "k256+2 K256+2 M0"},
        {"ui.key", R"({"key":"A"})", kNull, "k65 K65"},
        {"ui.key", R"({"key":"F12"})", kNull, "k301 K301"},
        {"ui.key", R"({"key":"Delete"})", kNull, "k261 K261"},
        {"ui.key", R"({"key":"delete"})", kNull, "k259 K259"},  // the alias is Backspace
        {"ui.key", R"({"key":"/"})", kNull, "k47 K47"},
        {"ui.hoverWidget", R"({"id":"button:ok"})", kRect, "m(60,40)"},
        {"ui.clickWidget", R"({"id":"button:ok","fx":0,"fy":1,"count":2})", kRect, "m(10,60) p0 r0 p0 r0"},
        {"ui.dragWidget", R"({"id":"button:ok","dx":100,"steps":1})", kRect, "m(60,40) p0 m(160,40) r0"},
        {"ui.dragWidget", R"({"id":"button:ok","dx":100,"toX":5,"dy":-10,"steps":1})", kRect,
         "m(60,40) p0 m(5,30) r0"},
        {"ui.pointer", R"({"events":[{"kind":"down","x":0,"y":0},{"x":1,"y":1},{"kind":"up"}]})",
         R"({"ok":true,"result":{"events":3}})", "m(0,0) p0 m(200,100) r0"},
        {"ui.pointer", R"({"events":[]})", R"({"ok":true,"result":{"events":0}})", ""},
    };
    for (const Row& r : rows) {
        FakeHost host;
        // Two entries share one id. Taking the first would aim at 0.5, 0.5, so the expected points
        // show which one was used.
        host.widgets = {{"button:ok", {0, 0, 1, 1}},
                        {"button:ok", {10, 20, 110, 60}}};  // the last one counts
        // ui.pointer takes positions as fractions of this rect: (1,1) becomes (200,100). Its reply
        // counts the 3 entries passed in, not the 4 events they queue: a down with a position
        // moves and presses, an entry without a kind only moves, and an up without a position only
        // releases.
        host.image = kit::Rect{0, 0, 200, 100};
        EXPECT_EQ(reply(host, r.method, r.params), r.reply) << r.method << " " << r.params;
        EXPECT_EQ(events_text(host.queued), r.events) << r.method << " " << r.params;
    }
}

TEST(SyntheticInput, RefusalsQueueNothing) {
    struct Row {
        const char* method;
        const char* params;
        const char* error;
    };
    // Zoom has no default factor, so missing and unusable values share one message; 1e39 is among
    // them because it does not fit a float. A key name with a trailing blank is not trimmed, and
    // widget ids must match in case. An object in place of the event array counts as missing.
    const Row rows[] = {
        {"ui.zoom", "{}", "ui.zoom: factor must be a finite positive number (1 = unchanged)"},
        {"ui.zoom", R"({"factor":0})", "ui.zoom: factor must be a finite positive number (1 = unchanged)"},
        {"ui.zoom", R"({"factor":-2})", "ui.zoom: factor must be a finite positive number (1 = unchanged)"},
        {"ui.zoom", R"({"factor":1e39})", "ui.zoom: factor must be a finite positive number (1 = unchanged)"},
        {"ui.key", "{}", "unknown or missing `key`"},
        {"ui.key", R"({"key":"NoSuchKey"})", "unknown or missing `key`"},
        {"ui.key", R"({"key":"escape "})", "unknown or missing `key`"},
        {"ui.key", R"({"key":7})", "unknown or missing `key`"},
        {"ui.clickWidget", "{}", "missing `id`"},
        {"ui.clickWidget", R"({"id":"button:gone"})", "no widget `button:gone` on screen (see ui.widgets)"},
        {"ui.hoverWidget", R"({"id":"button:OK"})", "no widget `button:OK` on screen (see ui.widgets)"},
        {"ui.pointer", R"({"events":{}})", "missing `events`"},
    };
    for (const Row& r : rows) {
        FakeHost host;
        host.widgets = {{"button:ok", {10, 20, 110, 60}}};
        host.image = kit::Rect{0, 0, 200, 100};
        // Doubled braces are fmt's escape for the single ones in the JSON text.
        EXPECT_EQ(reply(host, r.method, r.params), fmt::format(R"({{"error":"{}","ok":false}})", r.error))
            << r.method << " " << r.params;
        // A refusal has to come before the first event is queued; a command cut off halfway could
        // leave a press without its release.
        EXPECT_TRUE(host.queued.empty()) << r.method;
    }
    // Without an image even an empty event list is refused, though the same list succeeds once
    // there is one.
    FakeHost host;  // no photo on screen
    // The delimiter j is needed because the text has a closing parenthesis right before a quote,
    // which would end a plain raw string.
    EXPECT_EQ(reply(host, "ui.pointer", R"({"events":[]})"),
              R"j({"error":"no image on screen (switch to Detail view)","ok":false})j");
}

TEST(SyntheticInput, NumbersBeyondTheFloatRangeCountAsMissing) {
    FakeHost host;
    // A pointer sent to +infinity would pin sliders to an end: it falls back to the default instead.
    EXPECT_EQ(reply(host, "ui.drag", R"({"x":1e39,"y":-1e300,"toX":5,"toY":1e39,"steps":1})"),
              R"({"ok":true,"result":null})");
    // x, y and toY each fall back to 0, which leaves a drag from (0,0) to (5,0).
    EXPECT_EQ(events_text(host.queued), "m(0,0) p0 m(5,0) r0");
}

TEST(SyntheticInput, TheQueueIsCapped) {
    FakeHost host;
    // Room for exactly one drag of 7 steps: a move, a press, 7 moves and a release make 10. The
    // 4096 in the refusal below does not follow this number.
    host.queue_room = 10;
    EXPECT_EQ(reply(host, "ui.drag", R"({"steps":7})"), R"({"ok":true,"result":null})");  // 10 events
    EXPECT_EQ(
        reply(host, "ui.move", "{}"),
        R"({"error":"the synthetic input queue is full (4096 events wait at most); wait for a frame and retry","ok":false})");
    EXPECT_EQ(host.queued.size(), 10U);
    // One repaint serves the whole drag, and the refused move adds none.
    EXPECT_EQ(host.repaints, 1);
}

TEST(ControlWindow, WidgetsResizeRenderAndScreenshot) {
    FakeHost host;
    host.widgets = {{"slider:exposure", {0, 0, 10, 5}}, {"button:ok", {1, 2, 4, 6}}};
    EXPECT_EQ(reply(host, "ui.widgets", "{}"),
              R"({"ok":true,"result":[{"id":"slider:exposure","rect":[0.0,0.0,10.0,5.0]},)"
              R"({"id":"button:ok","rect":[1.0,2.0,3.0,4.0]}]})");
    EXPECT_EQ(reply(host, "ui.widgets", R"({"filter":"slider:"})"),
              R"({"ok":true,"result":[{"id":"slider:exposure","rect":[0.0,0.0,10.0,5.0]}]})");
    // The filter is case-sensitive, and finding nothing gives an empty list, not an error.
    EXPECT_EQ(reply(host, "ui.widgets", R"({"filter":"Slider"})"), R"({"ok":true,"result":[]})");

    struct Row {
        const char* params;
        const char* reply;
        std::optional<std::pair<float, float>> resized;
    };
    // Sides that are missing default to 1600 and 1000, but one that is present with the wrong
    // type, null included, is refused. Unlike a pointer position, 1e39 does not count as missing
    // here. 16000 x 16000 keeps both edges below 16384 and fails on the area of 256,000,000
    // pixels.
    const Row rows[] = {
        {"{}", R"({"ok":true,"result":null})", std::pair{1600.0f, 1000.0f}},
        {R"({"width":800.5,"height":600})", R"({"ok":true,"result":null})", std::pair{800.5f, 600.0f}},
        {R"({"width":"800"})", R"({"error":"ui.resize: width must be a number","ok":false})", std::nullopt},
        {R"({"height":null})", R"({"error":"ui.resize: height must be a number","ok":false})", std::nullopt},
        {R"({"width":0.5})",
         R"({"error":"resize dimensions must be at least one finite logical point with a positive zoom","ok":false})",
         std::nullopt},
        {R"({"width":1e39})",
         R"({"error":"resize dimensions must be at least one finite logical point with a positive zoom","ok":false})",
         std::nullopt},
        {R"({"width":16385,"height":10})",
         R"({"error":"scaled viewport edges must be between 1 and 16384 pixels","ok":false})", std::nullopt},
        {R"({"width":16000,"height":16000})",
         R"({"error":"scaled viewport exceeds 64000000 pixels","ok":false})", std::nullopt},
    };
    for (const Row& r : rows) {
        // With a new host, resized stays empty unless this very row has set it, which shows that
        // refused sizes never reach the window.
        FakeHost h;
        EXPECT_EQ(reply(h, "ui.resize", r.params), r.reply) << r.params;
        EXPECT_EQ(h.resized, r.resized) << r.params;
    }

    // The fake host answers with the arguments it received; with none given these are "active" for
    // the id, size 1600 and a dash for the path.
    EXPECT_EQ(reply(host, "ui.render", "{}"), R"({"ok":true,"result":"render active 1600 -"})");
    EXPECT_EQ(reply(host, "ui.render", R"({"id":4,"size":300,"path":"/t/a.png"})"),
              R"({"ok":true,"result":"render 4 300 /t/a.png"})");
    EXPECT_EQ(reply(host, "ui.render", R"({"size":16385})"),
              R"({"error":"ui.render: `size` must be at most 16384","ok":false})");

    host.refused_path = "/lib/IMG_1.CR3";
    EXPECT_EQ(reply(host, "ui.screenshot", R"({"path":"/lib/IMG_1.CR3"})"),
              R"({"error":"refused /lib/IMG_1.CR3","ok":false})");
    // An accepted screenshot yields a request to be carried out later instead of a finished reply,
    // so handle is called directly and its variant inspected.
    const ControlOutcome shot =
        shell::control::handle(host, "ui.screenshot", *json::parse(R"({"path":"/t/s.png","headless":1})"));
    // ASSERT ends the test here on a mismatch; std::get on another alternative would throw.
    ASSERT_TRUE(std::holds_alternative<ScreenshotRequest>(shot));
    EXPECT_EQ(std::get<ScreenshotRequest>(shot),
              (ScreenshotRequest{"/t/s.png", false}));  // a flag must be true
}

TEST(HeadlessViewport, SizeChecks) {
    using shell::headless::native_viewport_pixels;
    struct Row {
        float w, h, d;
        const char* expect;  // "WxH" or the error
    };
    // The limits apply to the scaled size and include their end values. An edge of 16384 passes
    // and 16385 fails; 8000 x 8000 is exactly 64,000,000 pixels and passes, while 8000 x 8001 is
    // 64,008,000 and fails. Zero, infinite and NaN inputs get their own message.
    const Row rows[] = {
        {1600, 1000, 1, "1600x1000"},
        {800, 500, 2, "1600x1000"},
        {100.25f, 10, 2, "201x20"},  // 200.5 rounds away from zero
        {0.4f, 10, 1, "scaled viewport edges must be between 1 and 16384 pixels"},
        {16384, 1, 1, "16384x1"},
        {16385, 1, 1, "scaled viewport edges must be between 1 and 16384 pixels"},
        {8000, 8001, 1, "scaled viewport exceeds 64000000 pixels"},
        {8000, 8000, 1, "8000x8000"},
        {0, 10, 1, "viewport dimensions and scale must be finite and positive"},
        {10, 10, 0, "viewport dimensions and scale must be finite and positive"},
        {10, std::numeric_limits<float>::infinity(), 1,
         "viewport dimensions and scale must be finite and positive"},
        {10, std::numeric_limits<float>::quiet_NaN(), 1,
         "viewport dimensions and scale must be finite and positive"},
    };
    for (const Row& r : rows) {
        const auto px = native_viewport_pixels(r.w, r.h, r.d);
        EXPECT_EQ(px ? fmt::format("{}x{}", px->first, px->second) : px.error(), r.expect)
            << r.w << "x" << r.h;
    }
    // The last argument multiplies both sides, 800 x 600 by 2 giving 1600 x 1200; with 0 there is
    // no usable size.
    EXPECT_EQ(shell::headless::resized_viewport(800, 600, 1, 2).value(), (std::pair{1600.0f, 1200.0f}));
    EXPECT_FALSE(shell::headless::resized_viewport(800, 600, 1, 0).has_value());
}

TEST(Screenshots, WaitingRules) {
    using screenshot::Step;
    // Keeps only the sending half of the channel; the test looks at the returned steps and reads
    // no reply.
    auto sender = [] { return base::channel<ControlReply>().first; };
    // A compositor request: three frames and 120 ms, then a capture; no capture in 2 s turns it
    // headless with a fresh 3 s deadline.
    auto shot = screenshot::PendingShot::make(sender(), std::nullopt, 1, false, 1000.0);
    // Each call stands for one frame at the given time in milliseconds; the last argument tells
    // whether the shell is busy. Time and frame count must both be reached, so the calls cannot be
    // merged or reordered.
    EXPECT_EQ(screenshot::advance(shot, 1000.0, false), Step::Keep);
    EXPECT_EQ(screenshot::advance(shot, 1010.0, false), Step::Keep);
    EXPECT_EQ(screenshot::advance(shot, 1100.0, false), Step::Keep);  // three frames, 100 ms
    EXPECT_EQ(screenshot::advance(shot, 1120.0, false), Step::Capture);
    // The 2 s run from the capture at 1120, so 3119 still waits and 3120 gives up. The new
    // deadline counts from that moment: 3120 + 3000 = 6120.
    EXPECT_EQ(screenshot::advance(shot, 3119.0, false), Step::Keep);
    EXPECT_EQ(screenshot::advance(shot, 3120.0, false), Step::Paint);
    EXPECT_TRUE(shot.headless);
    EXPECT_EQ(shot.deadline, 6120.0);

    // Busy: a compositor request waits up to its deadline; a headless one settles until then.
    auto busy = screenshot::PendingShot::make(sender(), std::nullopt, 2, false, 0.0);
    // Created at 0, the request has its deadline at 3000, and a time equal to it still waits. The
    // later 3000.5 captures although the shell is still busy.
    for (double t : {0.0, 200.0, 400.0, 3000.0})
        EXPECT_EQ(screenshot::advance(busy, t, true), Step::Keep) << t;
    EXPECT_EQ(screenshot::advance(busy, 3000.5, true), Step::Capture);
    auto headless = screenshot::PendingShot::make(sender(), std::nullopt, 3, true, 0.0);
    // At 130 the three frames and 120 ms are over, yet being busy keeps the request settling; only
    // a time past the deadline forces the paint.
    for (double t : {0.0, 50.0, 130.0, 3000.0})
        EXPECT_EQ(screenshot::advance(headless, t, true), Step::Settle) << t;
    EXPECT_EQ(screenshot::advance(headless, 3001.0, true), Step::Paint);
    auto idle = screenshot::PendingShot::make(sender(), std::nullopt, 4, true, 0.0);
    // These are the first two frames and the call at 119 is the third: enough frames, but 1 ms
    // short.
    for (double t : {0.0, 1.0}) EXPECT_EQ(screenshot::advance(idle, t, false), Step::Settle);
    EXPECT_EQ(screenshot::advance(idle, 119.0, false), Step::Settle);
    EXPECT_EQ(screenshot::advance(idle, 120.0, false), Step::Paint);
}

TEST(Screenshots, SavedAnswers) {
    // One row of two pixels with four bytes each, 8 bytes in total.
    const std::vector<std::uint8_t> px(2 * 1 * 4, 200);
    EXPECT_EQ(json::to_string(screenshot::save(2, 1, px, std::nullopt)),
              R"({"ok":true,"result":{"height":1,"width":2}})");
    // 3 x 1 pixels need 12 bytes and px holds 8. The answer names the buffer, not the path, so a
    // wrong size is reported ahead of a problem with the file.
    EXPECT_EQ(json::to_string(screenshot::save(3, 1, px, std::string("/nonexistent/x.png"))),
              R"({"error":"bad screenshot buffer","ok":false})");
    // The process id keeps test runs at the same time out of each other's directory.
    const std::string dir = fmt::format("{}/vm-shot-{}", ::testing::TempDir(), ::getpid());
    const std::string path = dir + "/sub/s.png";
    // Neither the directory nor sub is created by the test, so save has to make them. The answer
    // repeats the path it was given.
    EXPECT_EQ(json::to_string(screenshot::save(2, 1, px, path)),
              fmt::format(R"({{"ok":true,"result":{{"height":1,"path":"{}","width":2}}}})", path));
    std::error_code ec;
    // The PNG signature alone takes 8 bytes, so the file must hold more than that.
    EXPECT_GT(std::filesystem::file_size(path, ec), 8U);
    // With ec a failed cleanup is reported there instead of thrown, so it does not fail the test.
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vm::ui::shell
