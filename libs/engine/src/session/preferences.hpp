#pragma once
// The library's preferences ("prefs.json") and its develop presets and profile lists ("presets.json"), as
// the settings and preset commands change them; the session writes the files after each command. Over a const
// session it only reads.

#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <engine/store/prefs.hpp>
#include <string>
#include <vector>

#include "session/held_by.hpp"

namespace vm::engine {

template <class S>
class Preferences {
    static_assert(kIsSession<S>);

  public:
    explicit Preferences(S& session) : s_(session) {}

    HeldBy<S, PrefsFile>& file() const { return s_.prefs_; }
    // Built-in looks first, then the user's presets.
    HeldBy<S, std::vector<develop::Preset>>& presets() const { return s_.presets_; }
    HeldBy<S, std::vector<std::string>>& profile_favorites() const { return s_.profile_favorites_; }
    // The latest first.
    HeldBy<S, std::vector<std::string>>& profile_recent() const { return s_.profile_recent_; }

  private:
    S& s_;
};

}  // namespace vm::engine
