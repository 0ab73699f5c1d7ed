#pragma once
// Sets a session up for a test or a benchmark as its commands would have left it, without running them:
// the one way code outside the engine reaches the session's state past its commands.

#include <catalog/sort.hpp>
#include <develop/presets.hpp>
#include <engine/session/session.hpp>
#include <engine/view/view.hpp>
#include <preview/probe.hpp>
#include <string>
#include <unordered_map>
#include <vector>

namespace vm::engine::testing {

// The browser's source and sort.
void set_source(Session& session, LibrarySource source);
void set_sort(Session& session, catalog::Sort sort);

// The develop presets: one listed last, and the user's presets dropped (the built-in looks stay).
void add_preset(Session& session, develop::Preset preset);
void drop_user_presets(Session& session);
// The creative profiles marked as favourites and those used lately, the latest first.
void set_profile_lists(Session& session, std::vector<std::string> favorites, std::vector<std::string> recent);

// The last import scan's probe results while they wait for an import (null: none wait), and results kept
// in their place for the import that follows.
using ScanResults = std::unordered_map<std::string, preview::ProbeInfo>;
const ScanResults* scan_results(const Session& session);
void keep_scan_results(Session& session, ScanResults results);

// The open library counts as opened anew: work bound to the opening it started with sees another one.
void mark_reopened(Session& session);

}  // namespace vm::engine::testing
