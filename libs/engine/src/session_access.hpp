#pragma once
// The session's state as the engine's own command areas change it. Everything above the engine reads
// the session through its const views and changes it through its commits and commands; only engine
// sources and the engine's tests include this header.

#include <engine/session.hpp>

namespace vm::engine {

struct SessionAccess {
    static catalog::Catalog& catalog(Session& s) { return s.catalog_; }
    static Selection& selection(Session& s) { return s.selection_; }
    static std::deque<UndoEntry>& undo(Session& s) { return s.undo_; }
    static std::vector<UndoEntry>& redo(Session& s) { return s.redo_; }
};

}  // namespace vm::engine
