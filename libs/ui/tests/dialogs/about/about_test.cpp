// What's New from the Markdown subset, and About's tabs and width, on GL-less frames.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <engine/session/session.hpp>
#include <ui/dialogs/about/about.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>

#include "widget_frames.hpp"

namespace vm::ui::dialogs::about {
namespace {

using Kind = whats_new::Line::Kind;
using whats_new::Line;

TEST(WhatsNewLines, TheMarkdownSubset) {
    struct Case {
        std::string_view markdown;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"# Title\n", {}},
        {"\n\n  \n", {}},
        {"## Version 0.1\r\n", {{Kind::Heading2, "Version 0.1"}}},
        {"### Fixes  \n", {{Kind::Heading3, "Fixes"}}},
        {"- use `vmlx` files\n", {{Kind::Bullet, "use vmlx files"}}},
        {"#x is text\n", {{Kind::Text, "#x is text"}}},
        {"#\n", {{Kind::Text, "#"}}},
        {"   plain `code` line   ", {{Kind::Text, "plain code line"}}},
        {"-not a bullet", {{Kind::Text, "-not a bullet"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(whats_new::lines(c.markdown), c.lines) << c.markdown;
}

// Every line of the built-in notes reads in French too: the catalogue holds each one's text.
TEST(WhatsNewLines, TheBuiltInNotesAreAllTranslated) {
    const auto lines = whats_new::lines(whats_new::notes());
    ASSERT_FALSE(lines.empty());
    const auto& entries = kit::i18n::french().entries();
    for (const Line& line : lines)
        EXPECT_TRUE(std::ranges::any_of(entries, [&](const auto& e) { return e.first == line.text; }))
            << line.text;
}

struct AboutWindow {
    shell::VelmoraApp app{std::make_unique<engine::Session>(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>()};
    testing::WidgetFrames w;
    float width = 0.0f;
    AboutWindow() {
        kit::i18n::set_language(kit::Locale::En);
        w.panel_width = 300.0f;  // narrower than About: the content still takes its minimum width
        w.body = [this] {
            dialogs::about::body(app, kit::Tokens::get());
            // How wide the body laid its content out.
            const ImGuiWindow* window = ImGui::GetCurrentWindow();
            width = window->DC.CursorMaxPos.x - window->DC.CursorStartPos.x;
        };
        w.frames(2);
    }
    void click(std::string_view name) {
        ASSERT_TRUE(w.has(name)) << name;
        w.click(testing::WidgetFrames::centre(w.rect(name)));
    }
};

float width_now(AboutWindow& a) {
    a.width = 0.0f;
    a.w.frame();
    return a.width;
}

TEST(AboutBody, TheTabIsRememberedAndTheContentIsAtLeastItsMinimumWide) {
    AboutWindow a;
    EXPECT_TRUE(a.w.has("button:aboutWebsite")) << "the About tab first";
    EXPECT_GE(a.w.rect("button:aboutWebsite").width(), 300.0f);
    const kit::Rect& models = a.w.rect("button:aboutTab-models");
    const kit::Rect& about = a.w.rect("button:aboutTab-about");
    EXPECT_LT(about.min_x, models.min_x);
    a.click("button:aboutTab-models");
    EXPECT_FALSE(a.w.has("button:aboutWebsite"));
    EXPECT_GE(width_now(a), kMinWidth);
    // Closing and opening again: the body is drawn afresh in the same context and keeps the tab.
    auto body = a.w.body;
    a.w.body = [] {};
    a.w.frames(2);
    a.w.body = body;
    a.w.frames(2);
    EXPECT_FALSE(a.w.has("button:aboutWebsite"));
    EXPECT_TRUE(a.w.has("button:aboutTab-about"));
    a.click("button:aboutTab-about");
    EXPECT_TRUE(a.w.has("button:aboutWebsite"));
    EXPECT_GE(width_now(a), kMinWidth);
}
}  // namespace
}  // namespace vm::ui::dialogs::about
