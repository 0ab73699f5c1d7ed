#pragma once
// A repaint asked for by an open menu while it scrolls or switches, kept in the current context's
// memory until the application takes it at the end of the frame.

#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>

namespace vm::ui::shell {

inline constexpr std::uint64_t kMenuRepaintKey = kit::memory_key("vm-menu-repaint");

inline void request_menu_repaint() {
    kit::toolkit::memory().insert(kMenuRepaintKey, true);
}

// Whether a repaint was asked for since the last call.
inline bool take_menu_repaint() {
    bool* wanted = kit::toolkit::memory().find<bool>(kMenuRepaintKey);
    return wanted != nullptr && std::exchange(*wanted, false);
}

}  // namespace vm::ui::shell
