#pragma once
// The library's recently used keywords.

#include <engine/session/error.hpp>
#include <string>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::cmd::keywords {

// The most recently used keywords the library keeps.
inline constexpr std::size_t kRecentMax = 9;

// Puts the keywords, cleaned, at the front of the recent list (the first given ends up first; an
// entry equal without regard to ASCII case is replaced; a keyword that cleans to nothing is
// skipped), keeps kRecentMax of them and saves the preference file. A failed save is the result, and
// the recent list is then left as it was.
Expected<void> note_recent(Session& session, const std::vector<std::string>& keywords);

}  // namespace vm::engine::cmd::keywords
