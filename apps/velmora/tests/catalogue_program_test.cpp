// One language at a time: the built program in French on a library of sample photos, walked through its
// views, cards, dialogs and menus over the control channel. Every text its widgets report to the
// inspection (buttons, rows, menu items, dialog controls) is a French entry of the message catalogue
// (with or without a count in brackets), a text without words (numbers, symbols) or one of the texts the
// interface keeps as they stand, listed below by name.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <json/value.hpp>
#include <set>
#include <string>
#include <string_view>
#include <ui/embedded.hpp>
#include <vector>

#include "ui_remote.hpp"

namespace vm::app::catalogue_program_test {
namespace {

using testing::at;

// Texts shown as they stand in both languages.
const std::set<std::string, std::less<>> kKeptInEnglish = {
    // File formats and colour spaces of the Export dialog.
    "AVIF",
    "Adobe RGB",
    "DNG",
    "JPEG",
    "PNG",
    "ProPhoto",
    "Rec.2020",
    "TIFF",
    "WebP",
    "sRGB",
    // The top bar's tooltips, shown as written.
    "Activity",
    "Export",
    "Keyboard shortcuts",
    "Filter bar",
    "Local library \u2014 no cloud account needed",
    // Colour label sets, named as the library stores them.
    "Colors",
    "Review",
    // The sample library's files.
    "IMG_5910.jpg",
    "tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
    // Names of controls that draw no text (the stars, flags and the thumbnail size slider), reported only
    // to accessibility.
    "bottom 1",
    "bottom 2",
    "bottom 3",
    "bottom 4",
    "bottom 5",
    "info 1",
    "info 2",
    "info 3",
    "info 4",
    "info 5",
    "flag:pick",
    "flag:reject",
    "flag:unflag",
    "Thumbnail size",
    // French texts made with a value: the click zoom ratio, the count of named versions.
    "Clic 1:1",
    "Nomm\u00e9s (0)",
};

// The French texts of the catalogue built into the program.
std::set<std::string, std::less<>> french_texts() {
    std::set<std::string, std::less<>> out;
    const auto parsed = json::parse(ui::embedded::catalog_fr());
    EXPECT_TRUE(parsed);
    if (parsed && parsed->is_object())
        for (const auto& [english, french] : parsed->as_object())
            if (french.is_string()) out.insert(french.as_string());
    return out;
}

// Whether a text holds a word: two ASCII letters in a row.
bool has_word(std::string_view s) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (std::isalpha(static_cast<unsigned char>(s[i])) != 0 &&
            std::isalpha(static_cast<unsigned char>(s[i + 1])) != 0)
            return true;
    return false;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// The text without a count in brackets at its end ("Auto (0)" is "Auto").
std::string_view without_count(std::string_view s) {
    if (!s.ends_with(')')) return s;
    const auto open = s.rfind(" (");
    if (open == std::string_view::npos) return s;
    const std::string_view inside = s.substr(open + 2, s.size() - open - 3);
    const bool digits = !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    return digits ? s.substr(0, open) : s;
}

struct Walk : testing::UiRemote {
    using UiRemote::UiRemote;
    std::set<std::string> seen;  // "where: text"
    std::set<std::string, std::less<>> texts;
    void look(std::string_view where) {
        frames(3);
        const json::Value nodes = at(ok("ui.inspect"), {"accessNodes"});
        if (!nodes.is_array()) return;
        for (const auto& n : nodes.as_array()) {
            if (!at(n, {"label"}).is_string()) continue;
            const std::string label = trimmed(at(n, {"label"}).as_string());
            if (texts.insert(label).second) seen.insert(fmt::format("{}: {}", where, label));
        }
    }
};

TEST(CatalogueProgram, EveryTextOfTheFrenchInterfaceIsFrench) {
    testing::SamplePairLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    Walk r(lib.start_ui(testing::window_run(), "fr"));
    ASSERT_TRUE(r.client);
    for (const char* view : {"photoGrid", "squareGrid", "detail", "compare", "survey", "people"}) {
        r.ok("ui.set", fmt::format(R"({{"view":"{}","right":"none"}})", view));
        r.look(view);
    }
    r.ok("ui.set", R"({"view":"detail"})");
    for (const char* card :
         {"edit", "crop", "remove", "masking", "redEye", "versions", "activity", "keywords", "info"}) {
        r.ok("ui.set", fmt::format(R"({{"right":"{}"}})", card));
        r.look(card);
    }
    r.ok("ui.set", R"({"view":"photoGrid","right":"none"})");
    for (const char* dialog :
         {"dialog.newAlbum", "dialog.newFolder", "dialog.smartAlbum", "dialog.allMetadata",
          "dialog.newSmartAlbum", "dialog.createPreset", "dialog.autoStack", "dialog.copySettings",
          "dialog.pasteSettings", "dialog.export", "app.settings", "app.about", "dialog.cull",
          "dialog.rename", "dialog.labelNames", "dialog.captureTime"}) {
        (void)r.call("command", fmt::format(R"({{"command":"{}","params":{{}}}})", dialog));
        r.look(dialog);
        r.ok("ui.dialog.cancel");
    }
    for (const std::string_view title : {"File", "Edit", "View", "Photo", "Window", "Help"}) {
        r.ok("ui.clickWidget", fmt::format(R"({{"id":"menu:{}"}})", title));
        r.look(title);
        r.ok("ui.key", R"({"key":"Escape"})");
        r.ok("ui.click", R"({"x":1000,"y":700})");
    }
    const auto french = french_texts();
    std::vector<std::string> english;
    for (const auto& where_text : r.seen) {
        const std::string text = where_text.substr(where_text.find(": ") + 2);
        if (!has_word(text) || french.contains(without_count(text)) || kKeptInEnglish.contains(text))
            continue;
        english.push_back(where_text);
    }
    EXPECT_TRUE(english.empty()) << english.size() << " texts not in French:\n"
                                 << fmt::format("{}", fmt::join(english, "\n"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::catalogue_program_test
