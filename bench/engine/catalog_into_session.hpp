// A whole catalog built by a benchmark (a synthetic library, say) put into a session through its own
// changes, for the benchmarks of commands on a library held in memory.
#pragma once

#include <catalog/catalog.hpp>

namespace vm::engine {
class Session;
}

namespace vm::bench {

// Adds every photo, album and stack of `catalog` and its label names to `session` as one change that
// is not undoable; albums and stacks are added as they stood (their parents and photo lists are not
// checked again). False when the session refused it.
bool add_catalog(engine::Session& session, catalog::Catalog catalog);

}  // namespace vm::bench
