#pragma once
// A stand-in for the desktop's opener (`xdg-open`) that does nothing and succeeds: a program under test
// that opens a folder, a file or a link reaches no application of the machine (on a desktop, each click
// on "Show in Files" would start one and leave it running after the test). An application the user chose
// (`gio launch` of a desktop entry) still starts.

#include <filesystem>

#include "temp_dir.hpp"

namespace vm::app::testing {

// Writes the stand-in into `folder`.
inline void write_desktop_stand_ins(const std::filesystem::path& folder) {
    spit(folder / "xdg-open", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(folder / "xdg-open", std::filesystem::perms::owner_all);
}

// A folder of this test process's own holding the stand-in.
inline const std::filesystem::path& desktop_stand_ins() {
    static const TempDir dir;
    static const bool written = (write_desktop_stand_ins(dir.path), true);
    (void)written;
    return dir.path;
}

}  // namespace vm::app::testing
