#pragma once
// The session's open library as the engine's own areas reach it: its record (engine/session/library.hpp), its
// folder, the background journal writer and the marks of the opening the session is at. They read the record
// and the writer; what changes in them changes here. Over a const session it only reads.

#include <chrono>
#include <cstdint>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "session/view_of.hpp"

namespace vm::engine {

template <class S>
class OpenLibrary {
    static_assert(kIsSession<S>);
    static constexpr bool kChanges = !std::is_const_v<S>;

  public:
    explicit OpenLibrary(S& session) : s_(session) {}

    // The open library's record; null for a session held in memory only.
    const Library* record() const { return s_.library_.get(); }
    // The open library's folder; only while one is open.
    const std::filesystem::path& dir() const { return s_.library_->dir; }
    // The background journal writer; null before the first background append.
    const JournalWriter* journal_writer() const { return s_.journal_writer_.get(); }
    // Has the background journal writer call `notify` as each append ends (nothing: no longer); nothing
    // without a writer.
    void notify_journal_writes(std::function<void()> notify) const requires kChanges {
        if (s_.journal_writer_) s_.journal_writer_->set_notify(std::move(notify));
    }
    // The open library's failed append is retried once `when` has passed; only while one is open.
    void retry_append_at(std::chrono::steady_clock::time_point when) const requires kChanges {
        s_.library_->append_retry_at = when;
    }
    // The settings file `name` counts as unreadable at opening: it is not overwritten; only while a
    // library is open.
    void mark_unreadable(std::string name) const requires kChanges {
        s_.library_->unreadable.push_back(std::move(name));
    }
    // The mark of the opening the session is at (see LibraryInstance).
    const std::shared_ptr<const LibraryInstance>& instance() const { return s_.library_instance_; }
    // The library counts as opened anew: work bound to the opening it started with sees another one.
    void mark_reopened() const requires kChanges { s_.library_gen_ = next_library_gen(); }

  private:
    S& s_;
};

}  // namespace vm::engine
