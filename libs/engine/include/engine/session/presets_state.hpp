#pragma once
// The session's develop presets and creative profile lists, as "presets.json" holds them: the preset list
// (built-in looks first, then the user's presets), the favourite and the recently used profiles, the file
// last made from them with its text, and the file as the library last read or wrote it. The session writes
// the file; this state keeps the lists' rules and knows what the file of the lists as they are now holds.

#include <develop/presets.hpp>
#include <engine/store/presets_file.hpp>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {

class PresetsState {
  public:
    // Whether an id names a creative profile the library knows.
    using KnownProfile = std::function<bool(std::string_view)>;

    // The built-in looks and no profile choices.
    PresetsState();

    // Built-in looks first, then the user's presets.
    const std::vector<develop::Preset>& presets() const { return presets_; }
    const std::vector<std::string>& profile_favorites() const { return profile_favorites_; }
    // The latest first.
    const std::vector<std::string>& profile_recent() const { return profile_recent_; }

    void set_presets(std::vector<develop::Preset> presets);
    // Lists `preset` last.
    void add_preset(develop::Preset preset);
    // Appends presets from outside to the preset list and returns the ids of those added, in order. A
    // preset with the name, group and settings of one already listed (or added before it) is dropped;
    // a preset keeps its id unless it is blank, begins with "vm." or is taken, else it gets the first
    // free of "user.{slug of group-name}", then "-2", "-3", ...; each added preset is not built in.
    std::vector<std::string> add_presets(std::vector<develop::Preset> incoming);
    // Removes the first preset of that id; false when none has it.
    bool remove_preset(std::string_view id);
    // Each sets one field of the first preset of that id; false when none has it.
    bool set_preset_favorite(std::string_view id, bool favorite);
    bool rename_preset(std::string_view id, std::string name);
    bool set_preset_group(std::string_view id, std::string group);
    bool set_preset_settings(std::string_view id, json::Value settings);
    void set_profile_favorites(std::vector<std::string> ids);
    void set_profile_recent(std::vector<std::string> ids);
    // Moves `id` to the front of the recently used profiles, keeping at most kProfileRecentMax.
    void note_profile_used(std::string_view id);

    // Leaves the built-in looks alone, none of them a favourite, and no profile choices: the preset state
    // a library starts from, and goes back to before its saved presets are read again.
    void builtin_looks_only();
    // Merges a presets file into the lists: the favourite marks of the built-in looks, the user presets
    // whose ids are not listed yet, and the profile lists' ids that `known` knows (the recent ones up to
    // kProfileRecentMax).
    void load(const PresetsFile& file, const KnownProfile& known);
    // The presets file of the lists as they are now.
    PresetsFile file() const;
    // Whether file() would give `file`, found without making it.
    bool file_is(const PresetsFile& file) const;

    // The text of the presets file of the lists as they are now; made again only when the lists no longer
    // give the file it was last made from.
    const std::string& made_text();
    // The file made_text() last gave is now the one the library holds.
    void saved_made();
    // The lists as they are now are what the library holds (just read at opening).
    void saved_now();
    // The lists go back to what the file the library holds gives (a refused write).
    void restore_saved(const KnownProfile& known);

  private:
    template <class T>
    bool set_field(std::string_view id, T develop::Preset::*field, T value);
    std::vector<develop::Preset>::iterator find(std::string_view id);

    std::vector<develop::Preset> presets_;
    std::vector<std::string> profile_favorites_;
    std::vector<std::string> profile_recent_;
    // The presets file last made for the check after each command, with its text: while the lists are the
    // ones it was made from, the text is not made again.
    struct Made {
        PresetsFile file;
        std::string text;
    };
    std::optional<Made> made_;
    // The presets file as last read or written: what a refused write of the presets goes back to.
    PresetsFile saved_;
};

// The first of `base`, `base`-2, `base`-3… that no preset of `list` has: preset ids stay unique (a library
// drops a preset whose id is already listed when it opens).
std::string free_preset_id(const std::vector<develop::Preset>& list, std::string base);

}  // namespace vm::engine
