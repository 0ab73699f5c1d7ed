#pragma once
// The changes the session applied and holds for the journal's next append, and what the running command
// asks of their saving. Command areas make changes through Session::commit and apply_system; through
// here they read the queue and say how the running command's changes are saved. Over a const session it
// only reads.

#include <catalog/op.hpp>
#include <catalog/settings_texts.hpp>
#include <cstddef>
#include <cstdint>
#include <engine/session/session.hpp>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "session/view_of.hpp"

namespace vm::engine {

template <class S>
class ChangeQueue {
    static_assert(kIsSession<S>);
    static constexpr bool kChanges = !std::is_const_v<S>;

  public:
    explicit ChangeQueue(S& session) : s_(session) {}

    // The queued changes, the oldest first.
    const std::vector<catalog::Op>& ops() const { return s_.pending_.ops(); }
    std::size_t size() const { return s_.pending_.size(); }
    // Copies of the changes queued after the first `mark` of them (none when no more are queued): what was
    // queued since size() gave `mark`.
    std::vector<catalog::Op> since(std::size_t mark) const;
    // Saves the queued changes at once, for what must follow them on disk (a copy taking its name, a moved
    // original removed); `then` is given the save's outcome. The sidecars of the changes queued since
    // `mark`, where the library writes them and the running command does not keep them, are written after
    // `then` once the changes are saved; after a failed save they stay queued with the changes.
    void save_before(std::size_t mark,
                     const std::function<void(const Expected<void>& saved)>& then) const requires kChanges;
    // Drops the queued changes unwritten (a session held in memory, whose changes go nowhere).
    void clear() const requires kChanges;
    // Drops the undo and redo steps, so that the history starts afresh from the catalog as it is.
    void forget_steps() const requires kChanges;
    // The settings text of the latest changes, shared by their check and their journal record: the text
    // kept for `settings`, if any, and a text to keep for settings made from it (a stroke added).
    std::optional<catalog::SettingsTexts::Text> settings_text(const catalog::SettingsHandle& settings) const {
        return s_.settings_texts_.find(settings);
    }
    void keep_settings_text(catalog::SettingsHandle settings, std::string text,
                            std::size_t levels) const requires kChanges {
        s_.settings_texts_.keep(std::move(settings), std::move(text), levels);
    }

    // The changes of the running command rewrite no sidecars; nothing while no command runs. The outermost
    // run clears it.
    void keep_sidecars() const requires kChanges { s_.nesting_.keep_sidecars(); }
    bool sidecars_kept() const { return s_.nesting_.sidecars_kept(); }
    // The changes of the running command go to the journal in the background, as nobody is told they are
    // saved; only for the outermost command (a nested one's changes are saved by the command around it).
    // The outermost run clears it.
    void write_in_background() const requires kChanges { s_.nesting_.write_in_background(); }
    // How deep the running command is nested (0: none runs).
    std::uint32_t depth() const { return s_.nesting_.depth(); }

  private:
    S& s_;
};

extern template class ChangeQueue<Session>;
extern template class ChangeQueue<const Session>;

}  // namespace vm::engine
