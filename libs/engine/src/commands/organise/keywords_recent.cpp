// The recently used keywords of the library's preference file.

#include <base/utf8.hpp>
#include <catalog/keywords.hpp>
#include <engine/commands/keywords_recent.hpp>
#include <engine/session.hpp>

#include "session_access.hpp"

namespace vm::engine::cmd::keywords {

Expected<void> note_recent(Session& session, const std::vector<std::string>& keywords) {
    auto& recent = SessionAccess::prefs(session).recent_keywords;
    std::vector<std::string> before = recent;
    for (auto it = keywords.rbegin(); it != keywords.rend(); ++it) {
        std::string k = catalog::keywords::clean(*it);
        if (k.empty()) continue;
        std::erase_if(recent, [&](const std::string& e) { return base::eq_ignore_ascii_case(e, k); });
        recent.insert(recent.begin(), std::move(k));
    }
    if (recent.size() > kRecentMax) recent.resize(kRecentMax);
    auto saved = session.save_prefs();
    if (!saved) recent = std::move(before);
    return saved;
}

}  // namespace vm::engine::cmd::keywords
