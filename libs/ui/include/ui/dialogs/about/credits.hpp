#pragma once
// The credits views: the people who wrote the code base with their statistics (a wrapped flow of
// names or a sortable table) and the AI coding models with their share of the commits, from tables
// built into the program (possibly empty).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/shell/links.hpp>
#include <vector>

namespace vm::ui::dialogs::about::credits {

struct Contributor {
    std::string_view user;
    std::string_view first_commit;  // YYYY-MM-DDThh:mm:ssZ, may be empty
    std::string_view last_commit;
    std::optional<std::string_view> display_name;
    std::optional<std::string_view> real_name;
    std::uint64_t merged_prs = 0;
    std::uint64_t commits = 0;
    std::uint64_t lines_added = 0;
    std::uint64_t lines_deleted = 0;
    std::uint64_t binaries_added = 0;
    std::uint64_t binaries_removed = 0;

    // "@{}: {} PRs, {} commits, …" in the current language.
    std::string summary() const;
};

struct ModelRow {
    std::string_view company;
    std::string_view model;
    std::string_view version;
    std::uint64_t commits = 0;
    std::uint64_t lines_added = 0;
    std::uint64_t lines_deleted = 0;
};

enum class NameMode : std::uint8_t { User, Display, Real };
enum class Layout : std::uint8_t { GrabBag, Table };

inline constexpr std::size_t kSortKeys = 10;
struct SortKeyText {
    std::string_view label;   // menu entry and hover text
    std::string_view column;  // table header
};
// Name, merged PRs, commits, lines added, lines deleted, line delta, binaries added, binaries
// removed, first commit, last commit.
extern const std::array<SortKeyText, kSortKeys> SORT_KEYS;

struct View {
    bool ascending = true;
    Layout layout = Layout::GrabBag;
    NameMode names = NameMode::User;
    std::size_t key = 8;  // "First commit"
};

// The built-in tables and totals.
std::span<const Contributor> contributors();
std::span<const ModelRow> models();
std::uint64_t all_commits();
std::uint64_t models_total();

// The name shown: the display or real name when the mode asks for it and the row has one, else
// "@" and the user name.
std::string shown_name(const Contributor& c, NameMode mode);
// <0, 0, >0 under one key (ascending order).
int compare(const Contributor& a, const Contributor& b, NameMode mode, std::size_t key);
// Stable; ties broken by the name key, then the user names, always ascending.
std::vector<const Contributor*> sorted(std::span<const Contributor> rows, NameMode mode, std::size_t key,
                                       bool ascending);
// The direction a newly chosen key starts with: ascending for the name and the two dates.
bool default_ascending(std::size_t key) noexcept;
// The date part of a time text ("—" when empty).
std::string date_of(std::string_view time);

// The views. `open_link` opens a contributor's profile page.
void contributors_ui(const shell::LinkOpener& open_link, std::span<const Contributor> rows = contributors(),
                     std::uint64_t commits = all_commits());
void models_ui(std::span<const ModelRow> rows = models(), std::uint64_t total_a = all_commits(),
               std::uint64_t total_b = models_total());

}  // namespace vm::ui::dialogs::about::credits
