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
#include <develop/presets.hpp>
#include <engine/command.hpp>
#include <engine/error.hpp>
#include <engine/library.hpp>
#include <engine/prefs.hpp>
#include <engine/presets_file.hpp>
#include <engine/view.hpp>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {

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

    static constexpr std::uint32_t kForgetLocalDaysDefault = 30;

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

    // --- Library settings files.
    // Writes "prefs.json" from the session's preferences. Succeeds without writing when no library
    // folder is open; refuses when the file could not be read at opening.
    Expected<void> save_prefs();
    // The preferences of a library being opened: the file's values, or the construction values
    // when the file yields nothing.
    void load_prefs(const std::optional<PrefsFile>& file);
    // Sets the thumbnail disk cache size (0: the default) and saves the preference file.
    Expected<void> set_cache_mb(std::uint32_t mb);
    // Merges a library's presets file into the preset list and profile lists.
    void load_presets(const PresetsFile& file);
    // The text of "presets.json" for the session's preset state.
    std::string presets_json() const;
    // Writes "presets.json" when its text changed since it was last read or written and the file
    // is not on the unreadable list. A failure is logged and retried at the next call.
    void write_presets_if_changed();
    // Installs `lib` as the open library after reading its settings files through its store:
    // "prefs.json" then "presets.json"; the warnings of both follow those already in `lib`.
    void install_library(Library lib);
    // The library warnings not handed out before.
    std::vector<std::string> take_library_warnings();
    // Whether an id names a creative profile the library knows (built in or imported).
    bool known_profile(std::string_view id) const;

    // --- State. Fields are public: command areas read and change them through their handlers.
    std::uint64_t library_gen = 0;
    Selection selection;
    std::optional<json::Value> settings_clipboard;
    std::deque<JournalEntry> command_journal;
    std::optional<catalog::PhotoId> last_active;
    std::uint32_t depth = 0;
    bool skip_sidecars_once = false;

    std::vector<develop::Preset> presets;  // built-in looks first, then the user's presets
    std::vector<std::string> profile_favorites;
    std::vector<std::string> profile_recent;

    // Library preferences ("prefs.json").
    XmpPrefs xmp;
    std::optional<json::Value> last_export;
    std::vector<ExportPreset> export_presets;
    std::vector<MetadataPreset> metadata_presets;
    std::vector<FilterPreset> filter_presets;
    std::vector<CurvePreset> curve_presets;
    std::vector<LabelSet> label_sets;
    std::vector<LutProfile> lut_profiles;
    std::vector<KeywordSet> keyword_sets;
    std::optional<std::string> keyword_set;
    std::vector<std::string> recent_keywords;
    ImportDefaults import_defaults;
    std::uint32_t cache_mb = 0;  // 0: the default of 2 GiB
    std::uint32_t forget_local_days = kForgetLocalDaysDefault;
    std::optional<std::string> smart_previews_dir;

    std::optional<Library> library;
};

// The process-wide counter of library loads and session constructions (starts at 1).
std::uint64_t next_library_gen() noexcept;

}  // namespace vm::engine
