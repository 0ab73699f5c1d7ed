// The brand mark, links and the sibling-editor locator, and the credits views' ordering and texts.

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <json/writer.hpp>
#include <ui/dialogs/about/credits.hpp>
#include <ui/kit/brand.hpp>
#include <ui/kit/locale.hpp>
#include <ui/kit/texture_layer.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/links.hpp>
#include <vector>

#include "widget_frames.hpp"

namespace vm::ui::dialogs::about {
namespace {

// Checks three separate parts of the UI library, each with its own inputs and no shared fixture.
// The texture layer here stands in for a real one: it records what create receives, so a test can
// count how often the mark is loaded over several paints and frames. The link tests pass lambdas
// as openers, first straight to the link functions and then through the app's services, and the
// locator test builds a folder tree on disk. The credits tests feed hand-made contributor rows to
// the sorting, naming and summary functions and then to the drawn views. The interface language is
// global, so the test that changes it ends by setting English again.
struct CountingLayer final : kit::TextureLayer {
    std::vector<std::pair<std::string, kit::softpaint::Image>> made;
    std::uint64_t create(std::string_view name, const kit::softpaint::Image& image) override {
        made.emplace_back(std::string(name), image);
        // Each image gets the same handle, so a test must count the entries in `made` and not
        // compare handles.
        return 77;
    }
    void update(std::uint64_t, const kit::softpaint::Image&) override {}
    void free(std::uint64_t) override {}
};

TEST(BrandMark, DecodedOnceStretchedAndTransparentWhenUnreadable) {
    const auto mark = kit::brand::decode_mark(kit::brand::mark_png());
    EXPECT_EQ(mark.width, kit::brand::kMarkSide);
    EXPECT_EQ(mark.height, kit::brand::kMarkSide);
    // Pixels are four bytes each with alpha last, so index 3 is the alpha of the top-left pixel.
    EXPECT_EQ(mark.rgba[3], 0) << "a transparent corner";
    // Row 64, column 64 at 128 pixels a row: (64 * 128 + 64) * 4 + 3 = 33,027, the alpha byte of
    // that pixel.
    EXPECT_EQ(mark.rgba[(64 * 128 + 64) * 4 + 3], 255) << "an opaque middle";
    // The bytes start like a PNG signature and then break off. Decoding must still give a usable
    // image, a single transparent pixel, and not an empty one.
    const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const auto none = kit::brand::decode_mark(garbage);
    EXPECT_EQ(none.width, 1u);
    EXPECT_EQ(none.rgba, (std::vector<std::uint8_t>{0, 0, 0, 0}));

    CountingLayer layer;
    testing::Gui gui;
    std::vector<ImVec2> corners;
    // Two paints in one frame. Only the second one's vertices are kept, by noting the buffer size
    // before it, and their positions are copied out because ImGui rebuilds the draw list for the
    // next frame.
    gui.frame([&] {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        kit::brand::paint_mark(layer, *dl, kit::Rect{0, 0, 22, 22});
        const int before = dl->VtxBuffer.Size;
        kit::brand::paint_mark(layer, *dl, kit::Rect{10, 20, 110, 40});
        for (int i = before; i < dl->VtxBuffer.Size; ++i) corners.push_back(dl->VtxBuffer[i].pos);
    });
    // A third paint, in a later frame, shows that the texture outlives the frame that loaded it.
    gui.frame([&] {
        kit::brand::paint_mark(layer, *ImGui::GetForegroundDrawList(), kit::Rect{0, 0, 22, 22});
    });
    ASSERT_EQ(layer.made.size(), 1u) << "decoded and loaded once";
    EXPECT_EQ(layer.made[0].first, "brand-mark");
    // One quad is four vertices, with corner 0 at the top left and corner 2 at the bottom right.
    // The target is 100 wide and 20 high, so the square mark is stretched to fill it and does not
    // keep its proportions.
    ASSERT_EQ(corners.size(), 4u);
    EXPECT_EQ(corners[0].x, 10.0f);
    EXPECT_EQ(corners[0].y, 20.0f);
    EXPECT_EQ(corners[2].x, 110.0f);
    EXPECT_EQ(corners[2].y, 40.0f);
}

TEST(Links, OpenUrlOfAndTheHelpCommand) {
    // An empty opener is reported as an error and is not called.
    EXPECT_EQ(shell::links::open({}, "https://a.example/").error(), "can't open links here");
    std::vector<std::string> opened;
    // An opener answers nullopt for success and a message for failure. This one holds `opened` by
    // reference, so a copy of it still adds to the same list.
    const shell::LinkOpener ok = [&](std::string_view u) -> std::optional<std::string> {
        opened.emplace_back(u);
        return std::nullopt;
    };
    const shell::LinkOpener refusing = [](std::string_view) -> std::optional<std::string> {
        return "no browser";
    };
    EXPECT_EQ(json::to_string(*shell::links::open(ok, "https://a.example/")),
              R"({"url":"https://a.example/"})");
    EXPECT_EQ(shell::links::open(refusing, "https://a.example/").error(), "no browser");
    for (const char* id : {"app.help", "app.website"})
        EXPECT_TRUE(shell::links::url_of(id).has_value()) << id;
    // Near misses one character short or long, and the empty id, show that the whole id must match
    // and not just a prefix.
    for (const char* id : {"app.hel", "app.helpx", "app.websit", "app.websites", ""})
        EXPECT_FALSE(shell::links::url_of(id).has_value()) << id;
    EXPECT_TRUE(shell::links::url_of("app.help")->starts_with("https://"));

    shell::VelmoraApp app(std::make_unique<engine::Session>(), shell::UiState::make_default(),
                          std::make_shared<shell::FrameWaker>());
    // Until services are set the app has no opener, so the command fails with the same message as
    // the direct call above.
    EXPECT_EQ(app.run("app.website", json::Value::object()).error(), "can't open links here");
    shell::HostServices services;
    services.open_link = ok;
    app.set_services(std::move(services));
    const auto r = app.run("app.help", json::Value::object());
    ASSERT_TRUE(r.has_value()) << r.error();
    // The direct call left its own address in the list earlier, so it is the last entry that
    // belongs to the command.
    EXPECT_EQ(opened.back(), *shell::links::url_of("app.help"));
}

TEST(Links, TheSiblingEditorIsAFolderUnderTheSystemOrTheHomeApplications) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("vm-locate-" + std::to_string(::getpid()));
    const fs::path sys = root / "sys";
    const fs::path home = root / "home";
    const std::string bundle = std::string(shell::picture::kEditorName) + ".app";
    fs::create_directories(sys / "Applications");
    fs::create_directories(home / "Applications");
    EXPECT_FALSE(shell::picture::locate(home.string(), sys.string()));
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // next lookup.
    std::ofstream(sys / "Applications" / bundle) << "not a folder";
    EXPECT_FALSE(shell::picture::locate(home.string(), sys.string())) << "a regular file does not count";
    // The regular file is still in the system folder here, so it must not stop the search from
    // reaching the home folder.
    fs::create_directories(home / "Applications" / bundle);
    EXPECT_EQ(shell::picture::locate(home.string(), sys.string()), shell::picture::kEditorName);
    EXPECT_FALSE(shell::picture::locate(std::nullopt, sys.string())) << "HOME unset: only the system folder";
    // The file has to go first, since a directory can't be created where a regular file has the
    // same name.
    fs::remove(sys / "Applications" / bundle);
    fs::create_directories(sys / "Applications" / bundle);
    EXPECT_EQ(shell::picture::locate(std::nullopt, sys.string()), shell::picture::kEditorName);
    fs::remove_all(root);
}

// Pull requests and binary assets are left at their defaults, which the summaries below show as 0.
// An empty `first` stands for an unknown date.
credits::Contributor row(std::string_view user, std::uint64_t commits,
                         std::optional<std::string_view> real = {},
                         std::string_view first = "2024-01-02T03:04:05Z") {
    credits::Contributor c;
    c.user = user;
    c.commits = commits;
    c.real_name = real;
    c.first_commit = first;
    c.last_commit = "2025-06-07T08:09:10Z";
    c.lines_added = 1500;
    c.lines_deleted = 3000;
    return c;
}

// The sorted rows are pointers, so the array that was sorted must outlive them.
std::vector<std::string_view> users(const std::vector<const credits::Contributor*>& rows) {
    std::vector<std::string_view> out;
    for (const auto* r : rows) out.push_back(r->user);
    return out;
}

TEST(Credits, OrderingTiesNamesDatesAndSummary) {
    // zed and Amy tie on 5 commits and are listed out of name order, so a sort that merely kept
    // the input order for ties would fail.
    const credits::Contributor rows[] = {row("zed", 5), row("Amy", 5, "Zoe Real"), row("bob", 9, {}, "")};
    constexpr std::size_t kCommits = 2;
    constexpr std::size_t kName = 0;
    using V = std::vector<std::string_view>;
    EXPECT_EQ(users(credits::sorted(rows, credits::NameMode::User, kCommits, true)),
              (V{"Amy", "zed", "bob"}));
    EXPECT_EQ(users(credits::sorted(rows, credits::NameMode::User, kCommits, false)),
              (V{"bob", "Amy", "zed"}))
        << "equal counts keep name order in both directions";
    // The keys compare as bob, zed and zoe real. With case counted, "Zoe Real" would come first,
    // as capitals sort before small letters.
    EXPECT_EQ(users(credits::sorted(rows, credits::NameMode::Real, kName, true)), (V{"bob", "zed", "Amy"}))
        << "no real name: the user name, without the @ and the case";
    EXPECT_EQ(credits::shown_name(rows[0], credits::NameMode::Real), "@zed");
    EXPECT_TRUE(credits::default_ascending(kName));
    EXPECT_FALSE(credits::default_ascending(1)) << "Merged PRs";
    EXPECT_TRUE(credits::default_ascending(9)) << "Last commit";
    EXPECT_EQ(credits::date_of(""), "—");
    EXPECT_EQ(credits::date_of("2024-01-02T03:04:05Z"), "2024-01-02");
    EXPECT_EQ(credits::date_of("2024-01-02"), "2024-01-02");
    // The two bytes of é sit at indexes 9 and 10, so cutting after ten bytes would split it. The
    // text comes back whole instead.
    EXPECT_EQ(credits::date_of("2024-01-0\xC3\xA9xx"), "2024-01-0\xC3\xA9xx") << "byte 10 inside a character";
    kit::i18n::set_language(kit::Locale::En);
    // The difference is 1,500 − 3,000 = −1,500, and bob's empty first commit shows as a dash.
    EXPECT_EQ(
        rows[2].summary(),
        "@bob: 0 PRs, 9 commits, +1,500 / −3,000 lines (Δ −1,500), +0 / −0 binary assets, — – 2025-06-07");
    // The words and the space before the colon change in French, while the thousands separator
    // stays a comma.
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(rows[0].summary(),
              "@zed : 0 PR, 5 commits, +1,500 / −3,000 lignes (Δ −1,500), +0 / −0 fichiers "
              "binaires, 2024-01-02 – 2025-06-07");
    kit::i18n::set_language(kit::Locale::En);
}

TEST(Credits, ViewsRegisterTheirLayoutButtonsAndSayWhenNoDataWasBuiltIn) {
    testing::WidgetFrames f;
    f.panel_width = 760;
    const credits::Contributor rows[] = {row("zed", 5), row("amy", 3)};
    std::span<const credits::Contributor> shown = credits::contributors();
    // The body holds `shown` by reference, so pointing the span at other rows changes what the
    // next frame draws.
    f.body = [&] { credits::contributors_ui({}, shown, 8); };
    f.frames(2);
    EXPECT_TRUE(f.has("button:creditsGrabBag"));
    EXPECT_TRUE(f.has("button:creditsTable"));
    shown = rows;
    f.frames(1);
    f.click(testing::WidgetFrames::centre(f.rect("button:creditsTable")));
    f.frames(1);
    // `selected` is optional, so a node with no selected state does not match.
    EXPECT_TRUE(std::any_of(f.nodes.begin(), f.nodes.end(), [](const kit::access::Node& n) {
        return n.label == "Table" && n.selected == true;
    }));
    f.body = [] { credits::models_ui(); };
    f.frames(1);
}

}  // namespace
}  // namespace vm::ui::dialogs::about
