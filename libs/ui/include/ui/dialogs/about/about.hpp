#pragma once
// The What's New and About dialogs, their kinds and bodies: the built-in release notes drawn from a small
// Markdown subset, and the program's About page with its Contributors and Models tabs.

#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/commands/area.hpp>
#include <vector>

namespace vm::ui::dialogs::about {

struct WhatsNew {
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const WhatsNew&, const WhatsNew&) = default;
};

struct About {
    dialogs::ButtonRow buttons() const;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const About&, const About&) = default;
};

}  // namespace vm::ui::dialogs::about

namespace vm::ui::dialogs::about::whats_new {

// The release notes built into the program.
std::string_view notes() noexcept;

// One line of the notes as drawn: headings of level 2 and 3, bullets and plain text; the top-level
// heading and empty lines draw nothing and are left out.
struct Line {
    enum class Kind : std::uint8_t { Heading2, Heading3, Bullet, Text };
    Kind kind;
    std::string text;  // as written, with backticks removed from bullets and plain text
    friend bool operator==(const Line&, const Line&) = default;
};
std::vector<Line> lines(std::string_view markdown);

void body(const kit::Tokens& tokens, std::string_view markdown = notes());

}  // namespace vm::ui::dialogs::about::whats_new

namespace vm::ui::dialogs::about {

inline constexpr float kMinWidth = 680.0f;

// The tab shown: 0 About, 1 Contributors, 2 Models, kept in toolkit memory under "about_tab".
void body(shell::VelmoraApp& app, const kit::Tokens& tokens);

// The dialog's rows, its opener among them, as its folder registers them with the command table.
shell::commands::Area about_area();

}  // namespace vm::ui::dialogs::about
