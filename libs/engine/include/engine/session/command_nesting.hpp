#pragma once
// How deep the running command is nested, and what the running command asks of its changes' saving. A
// nested command's changes are saved by the outermost command around it, which takes what was asked once it
// has ended, leaving nothing asked for the next command.

#include <cstdint>
#include <utility>

namespace vm::engine {

class CommandNesting {
  public:
    // How deep the running command is nested (0: none runs).
    std::uint32_t depth() const { return depth_; }
    void enter() { ++depth_; }
    void leave() { --depth_; }

    // The changes of the running command rewrite no sidecars; nothing while no command runs.
    void keep_sidecars() {
        if (depth_ != 0) keep_sidecars_ = true;
    }
    bool sidecars_kept() const { return keep_sidecars_; }
    // The changes of the running command go to the journal in the background; only for the outermost
    // command (a nested one's changes are saved by the command around it).
    void write_in_background() {
        if (depth_ == 1) in_background_ = true;
    }
    // Whether the command that ended asked for each, leaving it unasked.
    bool take_sidecars_kept() { return std::exchange(keep_sidecars_, false); }
    bool take_in_background() { return std::exchange(in_background_, false); }

  private:
    std::uint32_t depth_ = 0;
    bool keep_sidecars_ = false;
    bool in_background_ = false;
};

}  // namespace vm::engine
