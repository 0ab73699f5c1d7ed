/*
 * Offers the "journal.list" command, which returns the newest entries of the session's command
 * journal as an array of command and params. specs() supplies the table entry that ties the name
 * to journal_list.
 */
#include <engine/commands/query.hpp>
#include <engine/session.hpp>

namespace vm::engine::cmd::query {

namespace {

// "id", "offset" and "limit" count only as JSON integers from 0 to 2^64 - 1.
std::optional<std::uint64_t> whole_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (!v || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

constexpr std::uint64_t kJournalListDefault = 100;

// Keeps the journal's order and drops entries from the front: with 250 entries and the default
// limit, `first` is 150. A limit of 0 gives an empty array, and a negative or textual limit counts
// as unset.
CommandResult journal_list(Session& s, const json::Value& params) {
    std::uint64_t limit = whole_param(params, "limit").value_or(kJournalListDefault);
    const auto& journal = s.command_journal;
    std::size_t first = journal.size() > limit ? journal.size() - static_cast<std::size_t>(limit) : 0;
    json::Array out;
    out.reserve(journal.size() - first);
    for (std::size_t i = first; i < journal.size(); ++i) {
        json::Value e = json::Value::object();
        e.set("command", journal[i].command);
        e.set("params", journal[i].params);
        out.push_back(std::move(e));
    }
    return json::Value(std::move(out));
}

}  // namespace

std::vector<CommandSpec> specs() {
    return {
        {.name = "journal.list",
         .title = "Command Journal",
         .menu = {},
         .params = "{limit?}",
         .available = &always,
         .run = &journal_list,
         .shortcut = std::nullopt,
         .journal = false},
    };
}

}  // namespace vm::engine::cmd::query
