#pragma once
// One entry of the in-memory command journal, which "journal.list" shows to a person.
//
// An entry keeps the command name and a bounded copy of its parameters: a text longer than
// kJournalTextMax bytes keeps its first bytes (never a split character) followed by "…", and once a
// copy has used about kJournalParamsBudget bytes, each list and object still open ends with a "…"
// element (a "…" key in an object). Parameters within both bounds are kept exactly.

#include <cstddef>
#include <json/value.hpp>
#include <string>
#include <string_view>

namespace vm::engine {

inline constexpr std::size_t kJournalTextMax = 200;
inline constexpr std::size_t kJournalParamsBudget = 1024;
inline constexpr std::string_view kJournalEllipsis = "\u2026";

struct JournalEntry {
    std::string command;
    json::Value params;
};

// The copy of `params` a journal entry keeps.
json::Value journal_params(const json::Value& params);

}  // namespace vm::engine
