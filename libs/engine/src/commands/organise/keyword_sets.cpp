// Keyword sets: the current nine, the sets' answer and the commands that choose, save and delete sets.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/keywords.hpp>
#include <engine/commands/organise/keywords.hpp>
#include <engine/commands/organise/keywords_recent.hpp>
#include <engine/session/session.hpp>

#include "keyword_handlers.hpp"

namespace vm::engine::cmd::keywords {

namespace {

// The recent keywords are not stored among the sets, so their name is reserved and has to be
// recognised before a search by name.
bool is_recent_name(std::string_view name) {
    return base::eq_ignore_ascii_case(name, kRecentSetName);
}

json::Value text_array(const std::vector<std::string>& texts) {
    json::Value out = json::Value::array();
    for (const auto& t : texts) out.push_back(t);
    return out;
}

json::Value set_json(std::string_view name, const std::vector<std::string>& keywords) {
    json::Value set = json::Value::object();
    set.set("name", std::string(name));
    set.set("keywords", text_array(keywords));
    return set;
}

// The keyword sets as `edit` leaves them, once the preferences file holds them.
template <class Edit>
CommandResult saved_answer(Session& s, Edit&& edit) {
    if (auto r = s.edit_prefs(std::forward<Edit>(edit)); !r) return base::unexpected(r.error());
    return keyword_sets_json(s);
}

}  // namespace

// A lone string counts as a list of one, and array elements that are not strings are dropped:
// `["a", 3, "b"]` gives a and b. A missing key or another type gives an empty list.
std::vector<std::string> strs(const json::Value& params, std::string_view key) {
    std::vector<std::string> out;
    const json::Value* v = params.find(key);
    if (v == nullptr) return out;
    if (v->is_string()) {
        out.push_back(v->as_string());
    } else if (v->is_array()) {
        for (const auto& e : v->as_array())
            if (e.is_string()) out.push_back(e.as_string());
    }
    return out;
}

// Starts from the recent keywords and replaces them only if the chosen set is found, so a choice
// naming no stored set falls back to the recent ones.
std::vector<std::string> current_keywords(const Session& s) {
    std::vector<std::string> out = s.prefs().recent_keywords;
    if (s.prefs().keyword_set) {
        for (const auto& set : s.prefs().keyword_sets) {
            if (base::eq_ignore_ascii_case(set.name, *s.prefs().keyword_set)) {
                out = set.keywords;
                break;
            }
        }
    }
    // The size test matters: resizing a shorter list would pad it with empty keywords.
    if (out.size() > kRecentMax) out.resize(kRecentMax);
    return out;
}

json::Value keyword_sets_json(const Session& s) {
    json::Value sets = json::Value::array();
    // The recent set comes first and in full, while `keywords` below holds the current set cut to
    // the maximum.
    sets.push_back(set_json(kRecentSetName, s.prefs().recent_keywords));
    for (const auto& set : s.prefs().keyword_sets) sets.push_back(set_json(set.name, set.keywords));
    json::Value out = json::Value::object();
    out.set("sets", std::move(sets));
    out.set("current", s.prefs().keyword_set.value_or(std::string(kRecentSetName)));
    out.set("keywords", text_array(current_keywords(s)));
    return out;
}

CommandResult sets(Session& s, const json::Value&) {
    return keyword_sets_json(s);
}

CommandResult use_set(Session& s, const json::Value& p) {
    std::string name(kRecentSetName);
    if (auto given = str_param(p, "name")) name = std::string(base::trim(*given));
    return saved_answer(s, [&](PrefsFile& prefs) -> Expected<void> {
        // Choosing the recent set is stored as no choice at all; a missing or blank name does the
        // same.
        if (name.empty() || is_recent_name(name)) {
            prefs.keyword_set.reset();
            return {};
        }
        const auto& all = prefs.keyword_sets;
        auto it = std::ranges::find_if(
            all, [&](const KeywordSet& k) { return base::eq_ignore_ascii_case(k.name, name); });
        if (it == all.end())
            return base::unexpected(bad("keyword.useSet", fmt::format("no keyword set `{}`", name)));
        // Keeps the set's own spelling, not the caller's: `travel` given for a set named `Travel`
        // stores `Travel`.
        prefs.keyword_set = it->name;
        return {};
    });
}

CommandResult save_set(Session& s, const json::Value& p) {
    auto given = str_param(p, "name");
    const std::string name = given ? std::string(base::trim(*given)) : std::string();
    // A set saved under the reserved name could never be chosen, as choosing that name clears the
    // choice instead.
    if (name.empty() || is_recent_name(name))
        return base::unexpected(bad("keyword.saveSet", "missing or reserved `name`"));
    std::vector<std::string> keywords;
    // Presence decides, not content: an empty `keywords` array saves an empty set, while leaving
    // the key out saves the current keywords.
    if (p.find("keywords") != nullptr) {
        for (const auto& k : strs(p, "keywords")) {
            std::string clean = catalog::keywords::clean(k);
            // Keywords that clean to nothing are dropped before the cut below, so they don't use
            // up places.
            if (!clean.empty()) keywords.push_back(std::move(clean));
        }
    } else {
        keywords = current_keywords(s);
    }
    if (keywords.size() > kRecentMax) keywords.resize(kRecentMax);
    return saved_answer(s, [&](PrefsFile& prefs) {
        auto& all = prefs.keyword_sets;
        auto it = std::ranges::find_if(
            all, [&](const KeywordSet& k) { return base::eq_ignore_ascii_case(k.name, name); });
        // An existing set is replaced where it stands and takes the new spelling. The keywords are
        // moved out here, so the edit can run once only.
        if (it != all.end())
            *it = KeywordSet{name, std::move(keywords)};
        else
            all.push_back(KeywordSet{name, std::move(keywords)});
        // A saved set also becomes the current one, whether it is new or replaced.
        prefs.keyword_set = name;
    });
}

CommandResult delete_set(Session& s, const json::Value& p) {
    auto name = str_param(p, "name");
    if (!name) return base::unexpected(bad("keyword.deleteSet", "missing `name`"));
    return saved_answer(s, [&](PrefsFile& prefs) -> Expected<void> {
        const auto removed = std::erase_if(prefs.keyword_sets, [&](const KeywordSet& k) {
            return base::eq_ignore_ascii_case(k.name, *name);
        });
        // Nothing erased means no set had the name, the recent set included unless one is stored
        // under it.
        if (removed == 0)
            return base::unexpected(bad("keyword.deleteSet", fmt::format("no keyword set `{}`", *name)));
        // Deleting the current set clears the choice, which makes the recent keywords current
        // again; deleting another set leaves the choice alone.
        if (prefs.keyword_set && base::eq_ignore_ascii_case(*prefs.keyword_set, *name))
            prefs.keyword_set.reset();
        return {};
    });
}

}  // namespace vm::engine::cmd::keywords
