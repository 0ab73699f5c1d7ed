// The recently used keywords of the library's preference file.

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/keywords.hpp>
#include <engine/commands/organise/keywords_recent.hpp>
#include <engine/session/session.hpp>
#include <span>
#include <string_view>
#include <utility>

namespace vm::engine::cmd::keywords {

namespace {

bool held(std::span<const std::string> list, std::string_view k) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& e) { return base::eq_ignore_ascii_case(e, k); });
}

}  // namespace

Expected<void> note_recent(Session& session, const std::vector<std::string>& keywords) {
    const std::vector<std::string>& recent = session.prefs().recent_keywords;
    // The first spelling of each keyword in the order given, then the earlier entries none of them
    // replaces; only the first kRecentMax are kept, so the given list is read no further than that.
    std::vector<std::string> next;
    next.reserve(kRecentMax);
    for (const std::string& given : keywords) {
        if (next.size() == kRecentMax) break;
        std::string k = catalog::keywords::clean(given);
        if (!k.empty() && !held(next, k)) next.push_back(std::move(k));
    }
    // Fewer than kRecentMax: every given keyword is among them, so an earlier entry stays unless it is one.
    const std::size_t given_count = next.size();
    for (const std::string& e : recent) {
        if (next.size() == kRecentMax) break;
        if (!held(std::span<const std::string>(next).first(given_count), e)) next.push_back(e);
    }
    // A refused save leaves the list as the preferences file keeps it.
    return session.edit_prefs([&](PrefsFile& p) { p.recent_keywords = std::move(next); });
}

}  // namespace vm::engine::cmd::keywords
