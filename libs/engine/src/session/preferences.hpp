#pragma once
// The library's preferences ("prefs.json") and its develop presets and profile lists ("presets.json"), as
// the settings and preset commands change them; the session writes the files after each command.

#include <develop/presets.hpp>
#include <engine/prefs.hpp>
#include <engine/session.hpp>
#include <string>
#include <vector>

namespace vm::engine {

class Preferences {
  public:
    explicit Preferences(Session& session) : s_(session) {}

    PrefsFile& file() { return s_.prefs_; }
    // Built-in looks first, then the user's presets.
    std::vector<develop::Preset>& presets() { return s_.presets_; }
    std::vector<std::string>& profile_favorites() { return s_.profile_favorites_; }
    // The latest first.
    std::vector<std::string>& profile_recent() { return s_.profile_recent_; }

  private:
    Session& s_;
};

}  // namespace vm::engine
