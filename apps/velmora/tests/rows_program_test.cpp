// The interface's commands as their rows say, on the built program: Escape ("view.back") closes an open
// dialog before it clears the tool, Enter ("tool.done") changes nothing while a dialog is open, Export
// with Previous is enabled once an export is remembered, and "engine.commands" gives a row's menu text
// whole. Over the control channel without a window, and again in the real window under Xvfb, where the
// keys are pressed on the X server.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <ui/kit/png_read.hpp>
#include <ui/kit/softpaint.hpp>
#include <vector>

#include "driven_library.hpp"
#include "ui_remote.hpp"
#include "x_input.hpp"

namespace vm::app::rows_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;

constexpr const char* kTitle = "Orvane Kestrane Ruzidav";

struct RowsRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    std::unique_ptr<testing::XInput> x;

    bool dialog_open() { return rect_of("dialog:window").has_value(); }
    std::string ui_field(std::string_view key) { return json::to_string(at(ui(), {key})); }
    // Escape or Enter: pressed on the X server in the window run, run as its row's command otherwise.
    void press(std::string_view key, std::string_view command_id) {
        if (x) {
            x->key(key);
        } else {
            ok("command", fmt::format(R"({{"command":"{}","params":{{}}}})", command_id));
        }
        settle(4);
    }
    // The row of `id` in "engine.commands".
    json::Value listed(std::string_view id) {
        const json::Value all = ok("engine.commands");
        if (all.is_array())
            for (const auto& row : all.as_array())
                if (at(row, {"id"}) == json::Value(id)) return row;
        return json::Value();
    }
};

std::unique_ptr<RowsRemote> start(testing::DrivenLibrary& lib, std::string_view settings,
                                  std::string_view language = "en") {
    auto r = std::make_unique<RowsRemote>(lib.start_ui(testing::window_run(), language));
    if (!r->client) return r;
    r->ok("ui.set", settings);
    r->settle(4);
    if (testing::window_run()) {
        r->x = testing::XInput::open(kTitle);
        EXPECT_TRUE(r->x) << "no XTest input to the window";
    }
    return r;
}

// With a tool armed and a dialog open, Escape closes the dialog and keeps the tool; the next Escape
// clears the tool. Enter over an open dialog leaves the crop tool on; once the dialog is closed it ends
// it. A New Album dialog closed by Escape creates no album when a confirm comes after it. The command
// "view.back" itself answers the same way in both runs.
TEST(RowsProgram, EscapeClosesTheDialogFirstAndEnterWaitsForIt) {
    testing::SamplePairLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = start(lib, R"({"view":"detail","right":"crop","tool":"straighten"})");
    ASSERT_TRUE(r->client);
    if (testing::window_run()) {
        ASSERT_TRUE(r->x);
    }

    r->command("app.about");
    ASSERT_TRUE(r->wait_for("dialog:window")) << "About opened no dialog";
    r->press("Return", "tool.done");
    r->shot(lib, "rows-enter-over-about");
    EXPECT_EQ(r->ui_field("right"), "\"crop\"") << "Enter ended the crop tool behind the dialog";
    EXPECT_EQ(r->ui_field("tool"), "\"straighten\"");
    r->press("Escape", "view.back");
    EXPECT_FALSE(r->dialog_open()) << "Escape left the dialog open";
    EXPECT_EQ(r->ui_field("tool"), "\"straighten\"") << "the first Escape cleared the tool, not the dialog";
    r->shot(lib, "rows-escape-closed-about");
    r->press("Escape", "view.back");
    EXPECT_EQ(r->ui_field("tool"), "\"\"") << "the second Escape kept the tool";
    EXPECT_EQ(r->ui_field("view"), "\"detail\"");
    r->press("Return", "tool.done");
    EXPECT_EQ(r->ui_field("right"), "\"edit\"") << "Enter without a dialog did not end the crop tool";

    // The command over the control channel, in both runs: the dialog it closes is not confirmed later.
    r->ok("ui.set", R"({"tool":"brush"})");
    r->command("dialog.newAlbum", R"({"name":"Discarded"})");
    ASSERT_TRUE(r->wait_for("dialog:window"));
    r->command("view.back");
    EXPECT_EQ(json::to_string(at(r->call("ui.dialog.confirm"), {"error"})), R"("no dialog open")")
        << "view.back left the New Album dialog open";
    EXPECT_EQ(r->ui_field("tool"), "\"brush\"");
    const json::Value albums = r->command("albums.list");
    EXPECT_EQ(json::to_string(albums).find("Discarded"), std::string::npos) << json::to_string(albums);
}

// "app.exportPrevious" is enabled only with an active photo and a remembered export, in the command list
// and in the File menu; a row's menu is the row's text as one element, the menu list splits it.
TEST(RowsProgram, ExportWithPreviousIsEnabledOnceAnExportIsRemembered) {
    testing::SamplePairLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = start(lib, R"({"view":"photoGrid"})");
    ASSERT_TRUE(r->client);
    EXPECT_EQ(at(r->listed("app.exportPrevious"), {"enabled"}), json::Value(false));
    EXPECT_EQ(json::to_string(at(r->listed("app.language.french"), {"menu"})), R"(["Edit>Language"])");
    EXPECT_EQ(json::to_string(at(r->listed("view.detail"), {"menu"})), R"(["View"])");
    bool split = false;
    const json::Value entries = r->ok("ui.menu.list");
    for (const auto& e : entries.as_array())
        if (at(e, {"id"}) == json::Value("app.language.french"))
            split = json::to_string(at(e, {"menu"})) == R"(["Edit","Language"])";
    EXPECT_TRUE(split) << "ui.menu.list does not split the language rows' menu";

    const fs::path out = lib.home.path / "out";
    fs::create_directories(out);
    r->command("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg"}})", out.string()));
    r->until([&] { return at(r->listed("app.exportPrevious"), {"enabled"}); },
             [](const json::Value& v) { return v == json::Value(true); });
    EXPECT_EQ(at(r->listed("app.exportPrevious"), {"enabled"}), json::Value(true))
        << "Export with Previous stays greyed out after an export";
    bool enabled_in_menu = false;
    const json::Value after = r->ok("ui.menu.list");
    for (const auto& e : after.as_array())
        if (at(e, {"id"}) == json::Value("app.exportPrevious"))
            enabled_in_menu = at(e, {"enabled"}) == json::Value(true);
    EXPECT_TRUE(enabled_in_menu);
    // No active photo: greyed out again.
    r->command("library.select", R"({"ids":[]})");
    r->settle(2);
    EXPECT_EQ(at(r->listed("app.exportPrevious"), {"enabled"}), json::Value(false));
}

// A search typed in the box outlives a restart with its filter: the box shows the text and the grid shows
// only the photos it finds.
TEST(RowsProgram, TheSearchBoxIsRestoredWithItsFilter) {
    testing::SamplePairLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    {
        auto r = start(lib, R"({"view":"photoGrid"})");
        ASSERT_TRUE(r->client);
        ASSERT_TRUE(r->wait_for("thumb:2"));
        const auto field = r->wait_for("field:search");
        ASSERT_TRUE(field);
        if (r->x) {
            r->x->click((*field)[0] + (*field)[2] / 2, (*field)[1] + (*field)[3] / 2);
            r->settle(2);
            for (const char* c : {"5", "9", "1", "0"}) r->x->key(c);
        } else {
            r->click("field:search");
            r->settle(2);
            r->ok("ui.text", R"({"text":"5910"})");
        }
        r->settle(6);
        ASSERT_EQ(r->ui_field("search"), "\"5910\"");
        r->until([&] { return r->rect_of("thumb:2").has_value(); }, [](bool shown) { return !shown; });
        ASSERT_FALSE(r->rect_of("thumb:2")) << "typing in the box did not filter the grid";
        EXPECT_TRUE(r->client->call(R"({"method":"app.quit"})"));
        EXPECT_EQ(r->program->wait(), 0) << r->program->err();
    }
    auto r = start(lib, "{}");
    ASSERT_TRUE(r->client);
    EXPECT_EQ(r->ui_field("search"), "\"5910\"");
    ASSERT_TRUE(r->wait_for("thumb:1"));
    r->settle(4);
    EXPECT_FALSE(r->rect_of("thumb:2")) << "the restored search is not applied: the grid shows every photo";
}

// The window's pixels (RGBA) as "ui.screenshot" writes them, kept under the artifacts folder as `name`.
ui::kit::softpaint::Image picture(RowsRemote& r, const testing::DrivenLibrary& lib, std::string_view name) {
    r.settle(4);
    const fs::path path = lib.home.path / fmt::format("{}.png", name);
    r.ok("ui.screenshot", fmt::format(R"({{"path":"{}"}})", path.string()));
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto image = ui::kit::read_png_rgba(bytes);
    EXPECT_TRUE(image) << path;
    if (const char* dir = std::getenv("VM_ARTIFACT_DIR")) {
        fs::create_directories(dir);
        fs::copy_file(path,
                      fs::path(dir) / fmt::format("{}{}.png", name, testing::window_run() ? "-window" : ""),
                      fs::copy_options::overwrite_existing);
    }
    return image ? std::move(*image) : ui::kit::softpaint::Image{};
}

// On a narrow portrait thumbnail (about 70 to 80 pixels wide) the five stars, the edit badge and
// the colour-label dot are all drawn, inside the tile, and the dot covers no star: read from the window's
// pixels, the bright marks of the badge band are five separate stars inside the tile, none of them under
// the dot (nor the edit badge among them).
TEST(RowsProgram, OnANarrowThumbnailTheBadgesNeverOverlap) {
    testing::DrivenLibrary lib;
    static constexpr std::array<const char*, 2> kPhotos{"jpeg/orientation/libvips_rotation_1.jpg",
                                                        "jpeg/IMG_5910.jpg"};
    if (!testing::fill_samples(lib, kPhotos))
        GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = start(
        lib, R"({"view":"photoGrid","thumbSize":90,"right":"none","settings":{"gridBadges":"always"}})");
    ASSERT_TRUE(r->client);
    r->command("photo.rate", R"({"ids":[1],"rating":5})");
    r->command("photo.label", R"({"ids":[1],"label":"red"})");
    r->command("develop.set", R"({"ids":[1],"control":"light.exposure","value":0.5})");
    r->command("library.select", R"({"ids":[2]})");
    const auto cell = r->wait_for("thumb:1");
    ASSERT_TRUE(cell);
    const auto [cx, cy, cw, ch] = *cell;
    EXPECT_LE(cw, 90.0) << "the portrait tile is not narrow";
    const ui::kit::softpaint::Image shot = picture(*r, lib, "rows-narrow-badges");
    ASSERT_GT(shot.width, 0u);
    const double scale = at(r->ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    const auto near = [](const std::uint8_t* px, std::array<int, 3> c, int tolerance) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(int{px[i]} - c[i]) > tolerance) return false;
        return true;
    };
    // The band darkens the picture under it to about half; the stars (224, 222, 214) stay brighter than
    // anything else there.
    constexpr std::uint8_t kBright = 170;
    constexpr std::array<int, 3> kRed{222, 72, 72};
    // The dot is looked for in the tile's two bottom bands; the stars in the bottom band (dimmed, so the
    // picture under it does not pass for a star), a little wider than the tile to see one drawn outside it.
    constexpr double kBand = 24.0;
    constexpr double kOutside = 3.0;
    const auto x0 = static_cast<std::uint32_t>(std::max(0.0, (cx - kOutside) * scale));
    const auto x1 = static_cast<std::uint32_t>(std::min<double>(shot.width, (cx + cw + kOutside) * scale));
    const auto y0 = static_cast<std::uint32_t>((cy + ch - 2 * kBand) * scale);
    const auto band = static_cast<std::uint32_t>((cy + ch - kBand) * scale);
    const auto y1 = static_cast<std::uint32_t>(std::min<double>(shot.height, (cy + ch) * scale));
    std::vector<bool> star_columns(x1 - x0, false);
    std::uint32_t dot_min_x = x1, dot_max_x = 0, dot_min_y = y1, dot_max_y = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::uint8_t* px = &shot.rgba[(std::size_t{y} * shot.width + x) * 4];
            if (near(px, kRed, 24)) {
                dot_min_x = std::min(dot_min_x, x), dot_max_x = std::max(dot_max_x, x);
                dot_min_y = std::min(dot_min_y, y), dot_max_y = std::max(dot_max_y, y);
            }
        }
    ASSERT_LT(dot_min_x, dot_max_x) << "no label dot drawn";
    std::size_t under_dot = 0;
    for (std::uint32_t y = band; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::uint8_t* px = &shot.rgba[(std::size_t{y} * shot.width + x) * 4];
            if (std::min({px[0], px[1], px[2]}) < kBright) continue;
            star_columns[x - x0] = true;
            EXPECT_GE(x, cx * scale) << "a star left of the tile";
            EXPECT_LT(x, (cx + cw) * scale) << "a star right of the tile";
            if (x + 2 >= dot_min_x && x <= dot_max_x + 2 && y + 2 >= dot_min_y && y <= dot_max_y + 2)
                ++under_dot;
        }
    EXPECT_EQ(under_dot, 0u) << "star pixels next to or under the label dot";
    std::size_t marks = 0;
    for (std::size_t i = 0; i < star_columns.size(); ++i)
        if (star_columns[i] && (i == 0 || !star_columns[i - 1])) ++marks;
    EXPECT_EQ(marks, 5u) << "the five stars are not five separate marks";
}

// The times `part` occurs in `text`.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// An export through the dialog that leaves photos out keeps every one of them, once, with its reason, in
// a notice titled as an incomplete export that stays up after the toast until OK is clicked: here the
// original of one photo is gone. In English and in French.
TEST(RowsProgram, AnExportThatLeavesPhotosOutKeepsTheirListInANotice) {
    for (const auto& [language, title, head] :
         {std::tuple{"en", "Export incomplete", "Exported 1 of 2 photos"},
          std::tuple{"fr", "Export incomplet", "1 photos exportée(s) sur 2"}}) {
        SCOPED_TRACE(language);
        testing::SamplePairLibrary lib;
        if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
        const fs::path gone = lib.copy_sample(testing::SamplePairLibrary::kDng);
        auto r = start(lib, R"({"view":"photoGrid"})", language);
        ASSERT_TRUE(r->client);
        ASSERT_TRUE(r->wait_for("thumb:2"));
        fs::remove(gone);
        r->command("library.selectAll");
        r->command("dialog.export");
        const auto ok = r->wait_for("button:dialogOk");
        ASSERT_TRUE(ok);
        if (r->x) {
            r->x->click((*ok)[0] + (*ok)[2] / 2, (*ok)[1] + (*ok)[3] / 2);
        } else {
            r->click("button:dialogOk");
        }
        const json::Value ended = r->inspect_until([](const json::Value& v) {
            return !at(v, {"export", "last"}).is_null();
        });
        ASSERT_FALSE(at(ended, {"export", "last"}).is_null()) << "the export did not end";
        const json::Value notices = r->inspect_until([](const json::Value& v) {
            const json::Value n = at(v, {"notices"});
            return n.is_array() && !n.as_array().empty();
        });
        const json::Value list = at(notices, {"notices"});
        ASSERT_TRUE(list.is_array() && list.as_array().size() == 1u) << json::to_string(list);
        const std::string notice = list.as_array()[0].as_string();
        EXPECT_TRUE(notice.starts_with(head)) << notice;
        EXPECT_EQ(occurrences(notice, gone.stem().string()), 1u)
            << "the left-out photo is not named once: " << notice;
        EXPECT_NE(notice.find('\n'), std::string::npos) << "no line per left-out photo: " << notice;
        const auto button = r->wait_for("button:noticeOk");
        ASSERT_TRUE(button) << "the notice window is not shown";
        const std::string texts = json::to_string(at(r->ok("ui.inspect"), {"texts"}));
        EXPECT_NE(texts.find(fmt::format("\"{}\"", title)), std::string::npos)
            << "not titled " << title << ": " << texts;
        (void)picture(*r, lib, "rows-export-left-out");
        if (r->x) {
            r->x->click((*button)[0] + (*button)[2] / 2, (*button)[1] + (*button)[3] / 2);
        } else {
            r->click("button:noticeOk");
        }
        r->until([&] { return at(r->ok("ui.inspect"), {"notices"}).as_array().size(); },
                 [](std::size_t n) { return n == 0; });
        EXPECT_TRUE(at(r->ok("ui.inspect"), {"notices"}).as_array().empty()) << "OK did not close the notice";
    }
}

// Settings names the shortcut Edit in External Editor has, as the Photo menu does: none by default (the
// menu gives Ctrl+Shift+E to the suite's own editor), in English and French, and the one the user gives it.
TEST(RowsProgram, SettingsNamesTheExternalEditorsShortcutAsThePhotoMenuDoes) {
    testing::SamplePairLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    auto r = start(lib, R"({"view":"photoGrid"})");
    ASSERT_TRUE(r->client);
    const auto drawn = [&] {
        r->settle(4);
        return json::to_string(at(r->ok("ui.inspect"), {"texts"}));
    };
    for (const char* language : {"en", "fr"}) {
        SCOPED_TRACE(language);
        r->ok("ui.set", fmt::format(R"({{"language":"{}"}})", language));
        r->command("app.settings");
        ASSERT_TRUE(r->wait_for("field:externalEditor"));
        const std::string texts = drawn();
        EXPECT_NE(texts.find("TIFF"), std::string::npos) << "the external editor's hint is not drawn";
        EXPECT_EQ(texts.find("Ctrl+Shift+E"), std::string::npos) << texts;
        r->call("ui.dialog.cancel");
    }
    r->ok("ui.set", R"({"language":"en"})");
    r->command("app.setShortcut", R"({"id":"photo.editInExternal","shortcut":"Cmd+Alt+E"})");
    bool listed = false;
    const json::Value entries = r->ok("ui.menu.list");
    for (const auto& e : entries.as_array())
        if (at(e, {"id"}) == json::Value("photo.editInExternal"))
            listed = at(e, {"shortcut"}) == json::Value("Cmd+Alt+E");
    EXPECT_TRUE(listed) << "the Photo menu does not give the new shortcut";
    r->command("app.settings");
    ASSERT_TRUE(r->wait_for("field:externalEditor"));
    EXPECT_NE(drawn().find("Edit in External Editor (Ctrl+Alt+E)"), std::string::npos);
}

}  // namespace
}  // namespace vm::app::rows_program_test
