#pragma once
// The Keywords card: the entry that adds keywords typed with commas, the photo's keywords as removable
// chips with their menu, the keyword-set section with its nine quick keywords, the keyword painter and
// the suggestions. Every change is a command run on the usual targets.

#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog {
struct Photo;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::keywords {

void keywords(shell::VelmoraApp& app, const catalog::Photo& photo);
// The keyword-set section: chooser, the grid of the current set's keywords (or the hint).
void keyword_set(shell::VelmoraApp& app, const std::vector<std::string>& photo_keywords);

// The typed text split at commas, each piece trimmed, empty pieces dropped, in order.
std::vector<std::string> split_keywords(std::string_view text);
// The text after the last comma, trimmed: what the suggestions are asked for.
std::string_view suggestion_prefix(std::string_view text);
// A stored keyword with its level separator "|" shown as " › ".
std::string shown_keyword(std::string_view keyword);
// The keyword's last level: the text after its last "|".
std::string_view last_level(std::string_view keyword);
// The width of a column of the set's grid in `available` points: max(floor((available − 8) / 3), 40).
float set_column_width(float available);

}  // namespace vm::ui::panels::keywords
