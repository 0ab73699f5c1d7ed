#pragma once
// The engine session: the root object every command runs against.
//
// Session::execute(name, params) is the single road into the engine: it finds the command's
// CommandSpec by exact name, asks its availability predicate and runs its handler through
// run_command, which guards the handler against internal faults and, for the outermost call
// only, records the command in the command journal. Handlers may call execute again; nested
// calls do none of the follow-up work.
//
// The session lives on one thread (the UI thread) and is never shared.

#include <catalog/ids.hpp>
#include <cstdint>
#include <deque>
#include <engine/command.hpp>
#include <engine/error.hpp>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {

// The selected photos and the one active photo.
struct Selection {
    std::vector<catalog::PhotoId> ids;  // in the order they were added; no id twice
    std::optional<catalog::PhotoId> active;
};

// One entry of the in-memory command journal.
struct JournalEntry {
    std::string command;
    json::Value params;
};

class Session {
  public:
    // The command journal keeps at most this many entries between appends; the append that
    // goes past it removes the oldest kTrim.
    static constexpr std::size_t kJournalMax = 10'000;
    static constexpr std::size_t kJournalTrim = 1'000;

    using Body = std::function<CommandResult(Session&)>;

    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Runs the named command with its parameters (null counts as an empty object).
    CommandResult execute(std::string_view name, json::Value params);

    // Runs an ad-hoc step like a command already found and checked; `journal_params`, when
    // given, is what the command journal records after a successful outermost run.
    CommandResult run_command(std::string_view name, std::optional<json::Value> journal_params,
                              const Body& body);

    // One CommandInfo per command, in table order, describing the session as it is now.
    std::vector<CommandInfo> commands() const;

    // The selection's active photo.
    std::optional<catalog::PhotoId> active() const { return selection.active; }

    // --- State. Fields are public: command areas read and change them through their handlers.
    std::uint64_t library_gen = 0;
    Selection selection;
    std::optional<json::Value> settings_clipboard;
    std::deque<JournalEntry> command_journal;
    std::optional<catalog::PhotoId> last_active;
    std::uint32_t depth = 0;
    bool skip_sidecars_once = false;
};

// The process-wide counter of library loads and session constructions (starts at 1).
std::uint64_t next_library_gen() noexcept;

}  // namespace vm::engine
