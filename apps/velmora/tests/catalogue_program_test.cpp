// One language at a time: the built program in French on a library of sample photos, walked through its
// views, cards, dialogs and menus over the control channel. Every text it draws (each text of the frame's
// draw lists, as the inspection reads them back: labels, hints, painted texts, widgets) and every text its
// widgets report is French: a French entry of the message catalogue (with or without a count in brackets),
// or a text (a French format filled in, a name, a value) with no word that only the English texts of the
// catalogue use, and never an English entry shown as it stands; a text without words (numbers, symbols)
// passes, and so do the texts and words the interface keeps as they stand, listed below by name.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <json/value.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <ui/kit/embedded.hpp>
#include <vector>

#include "ui_remote.hpp"

// Xlib last: its macros (None, Status…) would clash with the names above.
#include "x_input.hpp"
#undef None
#undef Status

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
    // The top bar's Export tooltip: the French word is the same.
    "Export",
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
    // A key's name in the menus' shortcut column (Delete Photos).
    "Delete",
    // The Compare view's tile labels, drawn as given.
    "Select",
    "Candidate",
    // The hints of the label-name fields: the labels' English names.
    "Red",
    "Yellow",
    "Green",
    "Blue",
    "Purple",
    // Names the library stores as they were made: a new mask's, the preset group Create Preset offers.
    "Mask 1",
    "Color Range",
    "User Presets",
    // The mask overlay mode shown in the masking card.
    "Color Overlay",
};

// Words kept as they stand inside French texts: the key names of shortcuts and the unit of file sizes.
const std::set<std::string, std::less<>> kKeptWords = {"ctrl", "shift", "alt", "kb"};

constexpr std::string_view kWindowTitle = "Orvane Kestrane Ruzidav";

// The dialog that lists the file's own tags: names and values as the file's metadata gives them.
constexpr std::string_view kFileTags = "dialog.allMetadata";

// Windows this walk leaves out: the keyboard shortcut editor (command ids among its rows) and the merges
// (their progress and engine reasons) still show English.
const std::set<std::string, std::less<>> kUnwalked = {"dialog.mergeHdr", "dialog.mergePanorama",
                                                      "dialog.mergeHdrPanorama"};

// Views drawn in English in both languages: the face panels (the People view).
const std::set<std::string, std::less<>> kEnglishViews = {"people"};

// Collapses each run of blanks to one and trims the ends (a wrapped text is read back with one blank
// where it was broken).
std::string normalised(std::string_view s) {
    std::string out;
    for (const char c : s) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The words of a text: runs of letters (ASCII or not), two or more long.
std::vector<std::string> words_of(std::string_view s) {
    std::vector<std::string> out;
    std::string word;
    const auto end_word = [&] {
        if (word.size() >= 2) out.push_back(word);
        word.clear();
    };
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u) != 0 || u >= 0x80)
            word += static_cast<char>(std::tolower(u));
        else
            end_word();
    }
    end_word();
    return out;
}

struct Catalogue {
    std::map<std::string, std::string, std::less<>> english_to_french;  // both normalised
    std::set<std::string, std::less<>> french_words;
    std::set<std::string, std::less<>> french;
    std::set<std::string, std::less<>> english_words;  // words of English members that no French text has

    Catalogue() {
        const auto parsed = json::parse(ui::kit::embedded::catalog_fr());
        EXPECT_TRUE(parsed);
        if (!parsed || !parsed->is_object()) return;
        for (const auto& [english, text] : parsed->as_object()) {
            if (!text.is_string()) continue;
            const std::string fr = normalised(text.as_string());
            english_to_french.emplace(normalised(english), fr);
            french.insert(fr);
            for (auto& w : words_of(fr)) french_words.insert(std::move(w));
            for (auto& w : words_of(english)) english_words.insert(std::move(w));
        }
        for (const auto& w : french_words) english_words.erase(w);
    }
    // The French of an English member, or empty.
    std::string of(std::string_view english) const {
        const auto it = english_to_french.find(normalised(english));
        return it == english_to_french.end() ? std::string() : it->second;
    }
};

// Whether a text holds a word: two ASCII letters in a row.
bool has_word(std::string_view s) {
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (std::isalpha(static_cast<unsigned char>(s[i])) != 0 &&
            std::isalpha(static_cast<unsigned char>(s[i + 1])) != 0)
            return true;
    return false;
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

// Why a text shown in French is not French, or empty when it is. A path (the library's, an export
// folder) and a template tag are shown as they stand.
std::string not_french(const Catalogue& catalogue, const std::string& text) {
    if (!has_word(text) || kKeptInEnglish.contains(text)) return {};
    if (text.starts_with('/') || (text.starts_with('{') && text.ends_with('}'))) return {};
    if (catalogue.french.contains(text) || catalogue.french.contains(without_count(text))) return {};
    for (const std::string_view t : {std::string_view(text), without_count(text)}) {
        const std::string french = catalogue.of(t);
        if (!french.empty() && french != t) return fmt::format("the English member (French: {})", french);
    }
    std::vector<std::string> english;
    for (auto& w : words_of(text))
        if (catalogue.english_words.contains(w) && !kKeptWords.contains(w)) english.push_back(std::move(w));
    if (english.empty()) return {};
    return fmt::format("English words: {}", fmt::join(english, " "));
}

struct Walk : testing::UiRemote {
    using UiRemote::UiRemote;
    std::map<std::string, std::string> first_seen;  // text → where it was first seen
    std::vector<json::Value> drawn;                 // the drawn texts of the last look
    std::unique_ptr<testing::XInput> x;             // the real pointer, in the run under Xvfb
    double scale = 1.0;                             // window pixels per point

    // A click on the widget: with the real pointer when there is a window, else over the channel.
    void press(std::string_view name) {
        if (!x) return click(name);
        const auto box = wait_for(name);
        ASSERT_TRUE(box) << name;
        const auto& [left, top, width, height] = *box;
        x->click((left + width / 2) * scale, (top + height / 2) * scale);
        settle(4);
    }

    void look(std::string_view where) {
        frames(3);
        const json::Value inspection = ok("ui.inspect");
        const auto note = [&](const json::Value& text) {
            if (text.is_string() && !kEnglishViews.contains(where))
                first_seen.try_emplace(normalised(text.as_string()), std::string(where));
        };
        if (const json::Value nodes = at(inspection, {"accessNodes"}); nodes.is_array())
            for (const auto& n : nodes.as_array()) note(at(n, {"label"}));
        drawn.clear();
        if (const json::Value texts = at(inspection, {"texts"}); texts.is_array())
            for (const auto& t : texts.as_array()) {
                note(at(t, {"text"}));
                drawn.push_back(t);
            }
    }
    // The drawn text that starts inside the widget `name` in the last look, or empty.
    std::string drawn_in(std::string_view name) {
        const auto box = rect_of(name);
        if (!box) return {};
        const auto& [x, y, w, h] = *box;
        for (const auto& t : drawn) {
            const double tx = at(t, {"x"}).number_as_f64();
            const double ty = at(t, {"y"}).number_as_f64();
            if (tx >= x && tx < x + w && ty >= y - 1 && ty < y + h)
                return normalised(at(t, {"text"}).as_string());
        }
        return {};
    }
};

TEST(CatalogueProgram, EveryTextOfTheFrenchInterfaceIsFrench) {
    testing::SamplePairLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    // A folder to import from, beside the library.
    const std::filesystem::path folder = lib.home.path / "DCIM100";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(testing::sample_dir() / testing::SamplePairLibrary::kJpeg,
                               folder / "IMG_0001.jpg");
    Walk r(lib.start_ui(testing::window_run(), "fr"));
    ASSERT_TRUE(r.client);
    if (testing::window_run()) {
        r.x = testing::XInput::open(kWindowTitle);
        ASSERT_TRUE(r.x) << "no XTest input to the window";
        r.scale = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    }
    // A virtual copy shows its name in the grid, the compare tiles and the information card.
    r.command("photo.virtualCopy", R"({"ids":[1]})");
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
    // The colour-range mask's sampler: its own word, not the pick flag's.
    r.command("mask.add", R"({"kind":"colorRange"})");
    r.ok("ui.set", R"({"right":"masking"})");
    r.look("masking: colour range");
    const Catalogue catalogue;
    const std::string sampler = r.drawn_in("button:colorPick0");
    EXPECT_FALSE(sampler.empty());
    EXPECT_NE(sampler, catalogue.of("Pick")) << "the colour sampler's button reads as the pick flag";
    // An empty source: the filmstrip and the grid say so.
    r.command("library.source", R"({"kind":"recentlyDeleted"})");
    r.look("detail: empty source");
    r.ok("ui.set", R"({"view":"photoGrid","right":"none"})");
    r.look("photoGrid: empty source");
    r.command("library.source", R"({"kind":"all"})");
    // Every dialog of the command table ("dialog.…" rows), and the application's own windows.
    std::vector<std::string> dialogs = {"app.settings", "app.about", "app.whatsNew", "app.systemInfo"};
    if (const json::Value rows = r.ok("engine.commands"); rows.is_array())
        for (const auto& row : rows.as_array())
            if (const json::Value id = at(row, {"id"}); id.is_string() &&
                                                        id.as_string().starts_with("dialog.") &&
                                                        !kUnwalked.contains(id.as_string()))
                dialogs.push_back(id.as_string());
    EXPECT_GT(dialogs.size(), 15u) << "the command table lists no dialogs";
    for (const std::string& dialog : dialogs) {
        r.command("library.select", R"({"ids":[1,2],"active":1})");
        (void)r.call("command", fmt::format(R"({{"command":"{}","params":{{}}}})", dialog));
        r.look(dialog);
        if (dialog == "app.whatsNew") {
            // The notes name a shortcut as the Photo menu shows it here.
            std::string notes;
            for (const auto& t : r.drawn) notes += at(t, {"text"}).as_string() + "\n";
            EXPECT_NE(notes.find("Ctrl+Shift+E"), std::string::npos) << notes;
            EXPECT_EQ(notes.find("Cmd"), std::string::npos) << notes;
        }
        (void)r.call("ui.dialog.cancel");
    }
    // The import dialog over a folder, in each of its three modes.
    r.command("file.addFolder", fmt::format(R"({{"path":"{}"}})", folder.string()));
    ASSERT_TRUE(r.wait_for("button:dialogOk"));
    r.look("import: add in place");
    std::set<std::string> mode_hints{r.drawn_in("label:importModeHelp")};
    for (const char* mode : {"importCopy", "importMove"}) {
        r.press(fmt::format("button:{}", mode));
        r.look(mode);
        mode_hints.insert(r.drawn_in("label:importModeHelp"));
    }
    EXPECT_EQ(mode_hints.size(), 3u) << "each mode shows its own hint";
    EXPECT_FALSE(mode_hints.contains(""));
    r.ok("ui.dialog.cancel");
    for (const std::string_view title : {"File", "Edit", "View", "Photo", "Window", "Help"}) {
        r.ok("ui.clickWidget", fmt::format(R"({{"id":"menu:{}"}})", title));
        r.look(title);
        r.ok("ui.key", R"({"key":"Escape"})");
        r.ok("ui.click", R"({"x":1000,"y":700})");
    }
    std::vector<std::string> english;
    for (const auto& [text, where] : r.first_seen)
        if (const std::string why = not_french(catalogue, text); !why.empty() && where != kFileTags)
            english.push_back(fmt::format("{}: {} ({})", where, text, why));
    EXPECT_TRUE(english.empty()) << english.size() << " texts not in French:\n"
                                 << fmt::format("{}", fmt::join(english, "\n"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::catalogue_program_test
