#pragma once
// Labels shown on screen for texts the catalog and the engine give in English or as machine keys,
// in the calling thread's language.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::catalog {
class Catalog;
struct RuleSet;
struct Filter;
enum class ColorLabel : std::uint8_t;
}  // namespace vm::catalog

namespace vm::engine {
struct LibrarySource;
}

namespace vm::ui::kit::i18n {

// The English text of the action that shows a file in the system's file browser, as this system names
// it: "Show in Finder" on macOS, "Show in Explorer" on Windows, "Show in File Manager" elsewhere.
std::string_view reveal_label();
// The English name of the command `id` wherever it is listed (a menu, the shortcut editor), given its
// row's `label`: the reveal command takes this platform's name (reveal_label), every other its label.
std::string_view command_name(std::string_view id, std::string_view label);

// A date group ("2024", "2024-03", "2024-03-15"): English "March 2024" / "Friday, 15 March 2024"
// (short: "March", "Friday, 15"); French "3 2024" / "vendredi 15 3 2024" (short: "3", "vendredi 15").
// A key that does not read shows the translated English label ("Date inconnue" for other lengths).
std::string date_group_label(std::string_view key, bool short_form);

// A date key of the library filter ("2024", "2024-03", "2024-03-15") as its chip names it: English as the
// engine words it ("March 15, 2024"), French as date_group_label.
std::string filter_date_label(std::string_view key);

// A bound of the capture-date range ("2024-01-02") as its chip names it: English as written, French as
// date_group_label.
std::string range_date_label(std::string_view text);

// A capture or edit time in the catalog's ISO form: French "mercredi 30 9 2026 14:05:00"; English
// and unreadable texts as the catalog writes them.
std::string display_time(std::string_view iso);

// The same in a short line: English "Sep 30, 2026, 9:05 AM" (the month cut to three letters, no
// seconds), French as display_time; a text that holds no date as it is.
std::string short_time(std::string_view iso);

// The library's own name for the label, else the standard name translated.
std::string color_label(const catalog::Catalog& catalog, catalog::ColorLabel label);

// A library source's name: an existing album's name as the user wrote it, any other name translated.
std::string source_label(const engine::LibrarySource& source, const catalog::Catalog& catalog);

// A virtual copy's name: one the program gave ("Copy 3") in the calling thread's language ("Copie 3"),
// one the user gave as it was written.
std::string copy_name_label(std::string_view name);

// A profile's name: a built-in profile's translated, a profile the user added as it is.
std::string_view profile_label(std::string_view key, std::string_view name);

// A develop-history label: "Preset: {}" (a built-in preset's name translated, a user's kept),
// "Reset {}", "Quick Develop: {}", else the label translated. `presets`: (name, built-in).
std::string history_label(std::string_view label, const std::vector<std::pair<std::string, bool>>& presets);

}  // namespace vm::ui::kit::i18n

namespace vm::ui::kit::rules_label {

// A smart album's rules in one line, in the calling thread's language: "Rating is ≥ 3 and Pick Flag
// is pick"; with match mode none "none of (… or …)"; groups in parentheses, 16 levels at most.
std::string describe(const catalog::RuleSet& rules, unsigned depth = 0);

// The rules as a filter chip names them: English as the engine words them ("rating is ≥ 3 and pick flag
// is pick"), French as describe.
std::string chip_text(const catalog::RuleSet& rules);

}  // namespace vm::ui::kit::rules_label
