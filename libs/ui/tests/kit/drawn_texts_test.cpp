#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <ui/kit/drawn_texts.hpp>
#include <vector>

#include "../../src/kit/widget_paint.hpp"
#include "gui_fixture.hpp"

namespace vm::ui::kit {
namespace {

std::vector<std::string> drawn_in(testing::Gui& gui, const std::function<void()>& draw) {
    gui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
    });
    std::vector<std::string> out;
    for (const kit::drawn::Text& t : kit::drawn::texts(*ImGui::GetDrawData(), testing::shared_atlas()))
        out.push_back(t.text);
    return out;
}

TEST(DrawnTexts, ReadsBackEachTextAsDrawnWhateverItsRoute) {
    testing::Gui gui;
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    gui.frame();
    const std::string wrapped =
        "Copy: the files are copied to the folder below and the library uses the copies; the originals are "
        "left as they are.";
    const auto texts = drawn_in(gui, [&] {
        ImGui::TextUnformatted("Aucune photo");
        ImGui::SameLine();
        ImGui::TextUnformatted("Source");
        ImGui::PushTextWrapPos(200.0f);
        ImGui::TextUnformatted(wrapped.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Button("Déplacer  deux");
        kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::semibold(), 20.0f,
                                     10.0f, 280.0f, "Copie 1", Rgba{255, 255, 255});
        ImGui::Text("%d × %d", 1394, 930);
    });
    // Blanks inside a text come back, two texts beside each other stay two, a wrapped text is one, at any
    // face and size.
    EXPECT_EQ(texts, (std::vector<std::string>{"Aucune photo", "Source", wrapped, "Déplacer  deux", "Copie 1",
                                               "1394 × 930"}));
}

// A menu's rows stand one line apart, as the lines of a wrapped text do, and a row's clip rectangle cuts
// a letter that reaches below it (the g of "Strong"): each row is read back whole and as its own text.
TEST(DrawnTexts, ReadsEachRowOfAMenuWholeAndApart) {
    testing::Gui gui;
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    gui.frame();
    const std::vector<std::string> rows{"Linear", "Medium Contrast", "Strong Contrast", "Save Point Curve…"};
    std::vector<kit::Rect> controls;
    const auto menu = [&] {
        controls.clear();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
        for (const std::string& row : rows) {
            (void)ImGui::Selectable(row.c_str());
            controls.push_back(kit::Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                                         ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y});
        }
        ImGui::PopStyleVar();
        // A row whose clip rectangle ends just below the line's baseline.
        const ImVec2 at(10.0f, 200.0f);
        const float baseline = ImGui::GetFont()->Ascent * ImGui::GetFontSize() / ImGui::GetFont()->FontSize;
        const ImRect clip(at.x, at.y, at.x + 300.0f, at.y + baseline + 1.0f);
        ImGui::RenderTextClipped(at, clip.Max, "Strong", nullptr, nullptr, ImVec2(0.0f, 0.0f), &clip);
    };
    gui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
        menu();
        ImGui::End();
    });
    std::vector<std::string> texts;
    for (const kit::drawn::Text& t :
         kit::drawn::texts(*ImGui::GetDrawData(), testing::shared_atlas(), controls))
        texts.push_back(t.text);
    std::vector<std::string> wanted = rows;
    wanted.push_back("Strong");
    EXPECT_EQ(texts, wanted);
}

TEST(DrawnTexts, AFrameWithoutTextsHasNone) {
    testing::Gui gui;
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    gui.frame();
    const auto texts = drawn_in(gui, [] {
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), IM_COL32(255, 0, 0, 255));
        ImGui::GetWindowDrawList()->AddLine(ImVec2(0, 0), ImVec2(100, 80), IM_COL32(255, 255, 255, 255),
                                            2.0f);
    });
    EXPECT_TRUE(texts.empty()) << texts.front();
}

// The glyph table is kept between readings: a reading with another atlas (one without fonts: no glyph to
// match) finds none of the texts, and the next with the frame's own atlas finds them all again.
TEST(DrawnTexts, EachReadingMatchesTheGlyphsOfTheAtlasItIsGiven) {
    testing::Gui gui;
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    gui.frame();
    const std::vector<std::string> wanted{"Aucune photo", "Copie 1"};
    const auto texts = drawn_in(gui, [] {
        ImGui::TextUnformatted("Aucune photo");
        ImGui::TextUnformatted("Copie 1");
    });
    EXPECT_EQ(texts, wanted);
    const ImFontAtlas without_fonts;
    EXPECT_TRUE(kit::drawn::texts(*ImGui::GetDrawData(), without_fonts).empty());
    std::vector<std::string> again;
    for (const kit::drawn::Text& t : kit::drawn::texts(*ImGui::GetDrawData(), testing::shared_atlas()))
        again.push_back(t.text);
    EXPECT_EQ(again, wanted);
}

}  // namespace
}  // namespace vm::ui::kit
