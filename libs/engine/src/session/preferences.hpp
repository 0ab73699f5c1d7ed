#pragma once
// The library's develop presets and profile lists ("presets.json"), as the preset commands change them; the
// session writes the file after each command. Over a const session it only reads. The preferences
// ("prefs.json") change only through Session::edit_prefs, which writes them.

#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <vector>

#include "session/held_by.hpp"

namespace vm::engine {

template <class S>
class Preferences {
    static_assert(kIsSession<S>);

  public:
    explicit Preferences(S& session) : s_(session) {}

    // Built-in looks first, then the user's presets.
    HeldBy<S, std::vector<develop::Preset>>& presets() const { return s_.presets_; }
    HeldBy<S, std::vector<std::string>>& profile_favorites() const { return s_.profile_favorites_; }
    // The latest first.
    HeldBy<S, std::vector<std::string>>& profile_recent() const { return s_.profile_recent_; }

  private:
    S& s_;
};

}  // namespace vm::engine
