#pragma once
// The Rename Keyword, Merge Keywords and Auto-Stack by Capture Time dialogs: their bodies and the texts
// they show.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/shell/commands/area.hpp>
#include <vector>

namespace vm::catalog {
class Catalog;
}

namespace vm::ui::dialogs::organise {

struct RenameKeyword {
    std::string from;
    std::string to;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const RenameKeyword&, const RenameKeyword&) = default;
};

struct MergeKeywords {
    std::vector<std::string> keywords;
    std::string into;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const MergeKeywords&, const MergeKeywords&) = default;
};

struct AutoStack {
    float gap = 60.0f;  // seconds
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const AutoStack&, const AutoStack&) = default;
};

}  // namespace vm::ui::dialogs::organise

namespace vm::ui::dialogs::organise {

// The gap of the auto-stack slider as text: "45 s", "1 min 30 s", "1 h", "1 h 30 min", "1 day".
std::string fmt_gap(float seconds);

// How many photo records carry `keyword` or a keyword below it, whatever their state.
std::size_t keyword_use_count(const catalog::Catalog& catalog, std::string_view keyword);

// "Renames “{}” on {} photo{} (keywords below it too). …" in the interface language.
std::string rename_keyword_note(std::string_view keyword, std::size_t photos);
// "Replace “A”, “B” with:" in the interface language.
std::string merge_line(std::span<const std::string> keywords);
// "Creates {} stacks from {} of {}", naming the selected photos when `selection` holds two or more.
std::string auto_stack_line(std::uint64_t stacks, std::uint64_t photos, std::size_t selection);

void rename_keyword_body(shell::VelmoraApp& app, dialogs::organise::RenameKeyword& dialog, Flags& flags,
                         const kit::Tokens& tokens);
void merge_keywords_body(shell::VelmoraApp& app, dialogs::organise::MergeKeywords& dialog, Flags& flags,
                         const kit::Tokens& tokens);
void auto_stack_body(shell::VelmoraApp& app, dialogs::organise::AutoStack& dialog, const kit::Tokens& tokens);

// The row that opens Auto-Stack by Capture Time, as this folder registers it with the command table.
shell::commands::Area organise_area();

}  // namespace vm::ui::dialogs::organise
