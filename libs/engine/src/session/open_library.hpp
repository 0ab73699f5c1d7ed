#pragma once
// The session's open library as the engine's own areas reach it: its record (engine/session/library.hpp), its
// folder, the background journal writer and the marks of the opening the session is at. Over a const
// session it only reads.

#include <cstdint>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <memory>
#include <type_traits>

#include "session/held_by.hpp"

namespace vm::engine {

template <class S>
class OpenLibrary {
    static_assert(kIsSession<S>);

  public:
    explicit OpenLibrary(S& session) : s_(session) {}

    // The open library's record; null for a session held in memory only.
    HeldBy<S, Library>* record() const { return s_.library_.get(); }
    // The open library's folder; only while one is open.
    const std::filesystem::path& dir() const { return s_.library_->dir; }
    // The background journal writer; null before the first background append.
    HeldBy<S, JournalWriter>* journal_writer() const { return s_.journal_writer_.get(); }
    // The mark of the opening the session is at (see LibraryInstance).
    const std::shared_ptr<const LibraryInstance>& instance() const { return s_.library_instance_; }
    // The library counts as opened anew: work bound to the opening it started with sees another one.
    void mark_reopened() const requires(!std::is_const_v<S>) { s_.library_gen_ = next_library_gen(); }

  private:
    S& s_;
};

}  // namespace vm::engine
