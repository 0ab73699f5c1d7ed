#include <fmt/format.h>
#include <imgui.h>

#include <base/utf8.hpp>
#include <cctype>
#include <ui/dialogs/about/about.hpp>
#include <ui/dialogs/about/credits.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/kit/brand.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/fonts.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/keys/keymap.hpp>
#include <ui/shell/links.hpp>
#include <ui/shell/render/render.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::about {
namespace {

constexpr float kNotesHeight = 460.0f;
constexpr float kHeading2Gap = 8.0f;
constexpr float kHeading3Gap = 6.0f;
constexpr float kHeading2Size = 14.0f;
constexpr float kHeading3Size = 12.5f;
constexpr float kMarkSide = 56.0f;
constexpr float kMarkGap = 8.0f;
constexpr float kNameDrop = 6.0f;
constexpr float kNameSize = 20.0f;
constexpr float kNameGap = 6.0f;
constexpr float kMireHeight = 4.0f;
constexpr float kAfterMire = 8.0f;
constexpr float kBeforeNote = 6.0f;
constexpr float kBeforeButton = 10.0f;
const ImVec2 kWebsiteButton{300.0f, 34.0f};
constexpr float kWebsiteTextSize = 14.0f;
constexpr float kTabGap = 4.0f;
constexpr std::uint64_t kTabKey = kit::memory_key("about_tab");
constexpr std::string_view kTabKeys[] = {"about", "contributors", "models"};
constexpr std::string_view kTabLabels[] = {"About", "Contributors", "Models"};

constexpr std::string_view kNotes =
    "# What's new in Orvane Kestrane Ruzidav\n"
    "\n"
    "## Version 0.1\n"
    "\n"
    "- The first version of Orvane Kestrane Ruzidav, the photo library and development application of the "
    "Orvane suite: a camera-raw library and developer for photographers who keep their own files.\n"
    "- French and English interface, French by default (Settings \u25b8 Language).\n"
    "- A library is saved as a .vmlx library.\n"
    "- Photo \u25b8 Edit in Orvane Tamsel Ruzidav (Shift+Cmd+E): a developed 16-bit TIFF copy opens in "
    "Tamsel Ruzidav and comes back stacked with the original.\n"
    "- A new library starts empty: no demo photos.\n";

// A line of the notes with each shortcut it names ("Shift+Cmd+E") written as the menus show that
// shortcut on this platform ("Ctrl+Shift+E").
std::string shortcuts_shown(std::string_view line) {
    const auto chord_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+';
    };
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (!chord_char(line[i]) || (i > 0 && chord_char(line[i - 1]))) {
            out += line[i++];
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && chord_char(line[end])) ++end;
        const std::string_view run = line.substr(i, end - i);
        const auto chord = run.find('+') != std::string_view::npos ? shell::keymap::parse(run) : std::nullopt;
        const auto canonical = chord ? shell::keymap::format(chord->mods, chord->key) : std::nullopt;
        out += canonical ? kit::key_text::shortcut_text(*canonical, false) : std::string(run);
        i = end;
    }
    return out;
}

std::string without_backticks(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (c != '`') out.push_back(c);
    return out;
}

void about_tab(shell::VelmoraApp& app, const kit::Tokens& tokens) {
    ImFont* regular = kit::widgets::paint::regular();
    ImFont* semibold = kit::widgets::paint::semibold();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (kit::TextureLayer* layer = app.renderer().texture_layer())
        kit::brand::paint_mark(*layer, *ImGui::GetWindowDrawList(),
                               kit::Rect{at.x, at.y, at.x + kMarkSide, at.y + kMarkSide});
    ImGui::Dummy(ImVec2(kMarkSide, kMarkSide));
    ImGui::SameLine(0.0f, kMarkGap);
    ImGui::BeginGroup();
    ImGui::Dummy(ImVec2(0.0f, kNameDrop));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kNameGap, ImGui::GetStyle().ItemSpacing.y));
    kit::widgets::paint::text_item(semibold, kNameSize, tokens.text_strong, "Orvane");
    ImGui::SameLine(0.0f, kNameGap);
    kit::widgets::paint::text_item(regular, kNameSize, tokens.text, "Kestrane Ruzidav");
    ImGui::PopStyleVar();
    ImGui::TextUnformatted(kit::i18n::tr("Version 0.1.0").data());
    ImGui::EndGroup();

    const ImVec2 strip = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, kMinWidth);
    kit::theme::paint_mire(*ImGui::GetWindowDrawList(),
                           kit::Rect{strip.x, strip.y, strip.x + width, strip.y + kMireHeight});
    ImGui::Dummy(ImVec2(width, kMireHeight));
    ImGui::Dummy(ImVec2(0.0f, kAfterMire));
    kit::widgets::paint::text_item(
        regular, ImGui::GetFontSize(), tokens.text,
        kit::i18n::tr(
            "A photo library and camera-raw development application, made for photographers who keep "
            "and develop their own files."));
    kit::widgets::paint::text_item(
        regular, ImGui::GetFontSize(), tokens.text,
        kit::i18n::tr("© Orvane. The licence comes with the source code on the Orvane page."));
    ImGui::Dummy(ImVec2(0.0f, kBeforeNote));
    kit::widgets::paint::text_item(
        regular, ImGui::GetFontSize(), tokens.text_muted,
        kit::i18n::tr(
            "Kestrane Ruzidav is written from its own design, under the licence of its source code; "
            "the people who "
            "made it are listed in the Contributors tab."));
    const std::string fonts = kit::i18n::format("Fonts: {} (OFL). Icons: original.", kit::fonts::credits());
    kit::widgets::paint::text_item(regular, ImGui::GetFontSize(), tokens.text_muted, fonts);
    ImGui::Dummy(ImVec2(0.0f, kBeforeButton));

    const std::string label = std::string(kit::i18n::tr("Orvane page: downloads and source code"));
    const ImVec2 text = kit::widgets::paint::text_size(semibold, kWebsiteTextSize, label);
    const ImVec2 size{std::max(kWebsiteButton.x, text.x + 2.0f * ImGui::GetStyle().FramePadding.x),
                      kWebsiteButton.y};
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("aboutWebsite", size);
    const kit::Rect r{min.x, min.y, min.x + size.x, min.y + size.y};
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(min, ImVec2(r.max_x, r.max_y), tokens.accent.packed(), ImGui::GetStyle().FrameRounding);
    kit::widgets::paint::text_centred(dl, semibold, kWebsiteTextSize, r, label, kit::Rgba{255, 255, 255});
    kit::widgets::add(std::string("button:aboutWebsite"), r);
    const std::optional<std::string_view> url = shell::links::url_of("app.website");
    if (ImGui::IsItemHovered() && url) ImGui::SetTooltip("%.*s", static_cast<int>(url->size()), url->data());
    if (clicked && url)
        (void)shell::links::open(app.services().open_link, *url);  // a failure to open is ignored
}

}  // namespace

namespace whats_new {

std::string_view notes() noexcept {
    return kNotes;
}

std::vector<Line> lines(std::string_view markdown) {
    std::vector<Line> out;
    while (!markdown.empty()) {
        const auto cut = markdown.find('\n');
        std::string_view line = markdown.substr(0, cut);
        markdown.remove_prefix(cut == std::string_view::npos ? markdown.size() : cut + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = base::trim_end(line);
        if (line.empty() || line.starts_with("# ")) continue;
        if (line.starts_with("## "))
            out.push_back(Line{Line::Kind::Heading2, std::string(line.substr(3))});
        else if (line.starts_with("### "))
            out.push_back(Line{Line::Kind::Heading3, std::string(line.substr(4))});
        else if (line.starts_with("- "))
            out.push_back(Line{Line::Kind::Bullet, without_backticks(line.substr(2))});
        else
            out.push_back(Line{Line::Kind::Text, without_backticks(base::trim(line))});
    }
    return out;
}

void body(const kit::Tokens& tokens, std::string_view markdown) {
    ImGui::BeginChild("whats-new", ImVec2(0.0f, kNotesHeight), false);
    ImFont* regular = kit::widgets::paint::regular();
    ImFont* semibold = kit::widgets::paint::semibold();
    for (const Line& line : lines(markdown)) {
        switch (line.kind) {
            case Line::Kind::Heading2:
                ImGui::Dummy(ImVec2(0.0f, kHeading2Gap));
                kit::widgets::paint::text_item(semibold, kHeading2Size, tokens.text_strong,
                                               kit::i18n::tr(line.text));
                break;
            case Line::Kind::Heading3:
                ImGui::Dummy(ImVec2(0.0f, kHeading3Gap));
                kit::widgets::paint::text_item(semibold, kHeading3Size, tokens.text_strong,
                                               kit::i18n::tr(line.text));
                break;
            case Line::Kind::Bullet:
                kit::widgets::paint::text_item(
                    regular, ImGui::GetFontSize(), tokens.text,
                    fmt::format("\u2022  {}", shortcuts_shown(without_backticks(kit::i18n::tr(line.text)))));
                break;
            case Line::Kind::Text:
                kit::widgets::paint::text_item(regular, ImGui::GetFontSize(), tokens.text,
                                               shortcuts_shown(without_backticks(kit::i18n::tr(line.text))));
                break;
        }
    }
    ImGui::EndChild();
}

}  // namespace whats_new

void body(shell::VelmoraApp& app, const kit::Tokens& tokens) {
    ImGui::Dummy(ImVec2(kMinWidth, 0.0f));
    std::uint32_t& tab = kit::toolkit::memory().get_or_default<std::uint32_t>(kTabKey);
    if (tab >= std::size(kTabKeys)) tab = 0;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kTabGap, ImGui::GetStyle().ItemSpacing.y));
    for (std::uint32_t i = 0; i < std::size(kTabKeys); ++i) {
        if (i > 0) ImGui::SameLine(0.0f, kTabGap);
        if (kit::widgets::text_button(fmt::format("aboutTab-{}", kTabKeys[i]), kTabLabels[i], tab == i)
                .clicked)
            tab = i;
    }
    ImGui::PopStyleVar();
    const std::uint32_t shown = tab;  // the tab drawn below, already the new one
    ImGui::Separator();
    if (shown == 1)
        credits::contributors_ui(app.services().open_link);
    else if (shown == 2)
        credits::models_ui();
    else
        about_tab(app, tokens);
}

}  // namespace vm::ui::dialogs::about

namespace vm::ui::dialogs::about {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

UiAnswer app_about(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), dialogs::Dialog{dialogs::about::About{}});
    return Done{};
}

UiAnswer app_whats_new(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), dialogs::Dialog{dialogs::about::WhatsNew{}});
    json::Value v = json::Value::object();
    v.set("text", std::string(dialogs::about::whats_new::notes()));
    return Done{std::move(v)};
}

constexpr UiCommandRow kAboutRows[] = {
    {.id = "app.about",
     .label = "About Orvane Kestrane Ruzidav",
     .menu = "Help",
     .run = app_handler<&app_about>},
    {.id = "app.whatsNew", .label = "What's New", .menu = "Help", .run = app_handler<&app_whats_new>},
};

}  // namespace

shell::commands::Area about_area() {
    return {.rows = kAboutRows};
}

}  // namespace vm::ui::dialogs::about

namespace vm::ui {

std::string dialogs::about::WhatsNew::window_title() const {
    return "What's New";
}

void dialogs::about::WhatsNew::body(shell::VelmoraApp&, dialogs::Flags&, const kit::Tokens& tokens) {
    dialogs::about::whats_new::body(tokens);
}

std::string dialogs::about::About::window_title() const {
    return "About Orvane Kestrane Ruzidav";
}

void dialogs::about::About::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens& tokens) {
    dialogs::about::body(app, tokens);
}

dialogs::Answer dialogs::about::WhatsNew::confirm(shell::VelmoraApp&) const {
    return json::Value();
}

dialogs::ButtonRow dialogs::about::About::buttons() const {
    return dialogs::ButtonRow::close_only();
}

dialogs::Answer dialogs::about::About::confirm(shell::VelmoraApp&) const {
    return json::Value();
}

}  // namespace vm::ui
