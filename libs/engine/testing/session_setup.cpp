/*
 * Puts a session into a wanted state by wrapping it in the engine's internal accessors (browser,
 * preferences, work, open library) and making one or two calls on them. The accessors are
 * temporaries built around the session, so what they change stays on the session after they are
 * gone.
 */
#include "engine/testing/session_setup.hpp"

#include <utility>

#include "session/browser_state.hpp"
#include "session/open_library.hpp"
#include "session/preferences.hpp"
#include "session/work_state.hpp"

namespace vm::engine::testing {

void set_source(Session& session, LibrarySource source) {
    BrowserState{session}.set_source(std::move(source));
}

void set_sort(Session& session, catalog::Sort sort) {
    BrowserState{session}.set_sort(sort);
}

void add_preset(Session& session, develop::Preset preset) {
    Preferences{session}.add_preset(std::move(preset));
}

void drop_user_presets(Session& session) {
    // Works on a copy and hands the filtered list back whole, so the built-in presets keep their
    // order among themselves.
    std::vector<develop::Preset> kept = session.presets();
    std::erase_if(kept, [](const develop::Preset& p) { return !p.builtin; });
    Preferences{session}.set_presets(std::move(kept));
}

void set_profile_lists(Session& session, std::vector<std::string> favorites,
                       std::vector<std::string> recent) {
    Preferences{session}.set_profile_favorites(std::move(favorites));
    Preferences{session}.set_profile_recent(std::move(recent));
}

const ScanResults* scan_results(const Session& session) {
    return WorkState{session}.scan_results();
}

void keep_scan_results(Session& session, ScanResults results) {
    WorkState{session}.keep_scan_results(std::move(results));
}

void mark_reopened(Session& session) {
    OpenLibrary{session}.mark_reopened();
}

}  // namespace vm::engine::testing
