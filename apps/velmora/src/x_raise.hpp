#pragma once
// Brings other programs' windows in front on the X display: the windows of a process are found by the
// process id they announce (_NET_WM_PID), raised above their siblings and handed to the window manager
// to activate (_NET_ACTIVE_WINDOW).
//
//   x_raise::windows_of({dialog_pid});

#include <sys/types.h>

#include <vector>

namespace vm::app::x_raise {

// Raises the top-level windows of the processes `pids` on the display of the environment; nothing
// without a display or such windows.
void windows_of(const std::vector<pid_t>& pids);

}  // namespace vm::app::x_raise
