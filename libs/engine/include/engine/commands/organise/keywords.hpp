#pragma once
// The keyword area: the library's keyword tree, suggestions, renaming, merging and deleting keywords
// on every photo, and the keyword sets whose nine keywords ⌥1–⌥9 apply.

#include <engine/commands/command.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::cmd::keywords {

inline constexpr std::string_view kRecentSetName = "Recent Keywords";

std::vector<CommandSpec> specs();

// A parameter as a list of texts: a string gives itself, an array its strings; anything else nothing.
std::vector<std::string> strs(const json::Value& params, std::string_view key);

// The current nine: the current set's keywords, else the recent keywords; at most nine.
std::vector<std::string> current_keywords(const Session& session);

// {"sets": [{name, keywords}], "current", "keywords"}: the built-in set first, then the user's.
json::Value keyword_sets_json(const Session& session);

// Typed calls for in-process callers (the keyword dialogs). Each runs as the JSON command named beside it,
// given its parameters in the JSON form that command reads: the same availability, checks, undo step,
// reply and command journal record; the JSON command reads its parameters into the record and runs the
// same call.

// "keyword.rename" {"from", "to"}: on every photo, the keywords below it too. Gives {"changed": n}.
struct KeywordRename {
    std::string from{};
    std::string to{};
};
CommandResult rename_keyword(Session& s, const KeywordRename& call);

// "keyword.merge" {"from": [keyword], "into"}: each keyword of `from` becomes `into` on every photo.
// Gives {"changed": n}.
struct KeywordMerge {
    std::vector<std::string> from{};
    std::string into{};
};
CommandResult merge_keywords(Session& s, const KeywordMerge& call);

}  // namespace vm::engine::cmd::keywords
