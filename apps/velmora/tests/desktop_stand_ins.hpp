#pragma once
// Stand-ins for the desktop's openers (`xdg-open`, `gio`) that do nothing and succeed: a program under
// test that opens a folder, a file or a link reaches no application of the machine (on a desktop, each
// click on "Show in Files" would start one and leave it running after the test).

#include <filesystem>

#include "temp_dir.hpp"

namespace vm::app::testing {

// Writes the stand-ins into `folder`.
inline void write_desktop_stand_ins(const std::filesystem::path& folder) {
    for (const char* name : {"xdg-open", "gio"}) {
        spit(folder / name, "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
    }
}

// A folder of this test process's own holding the stand-ins.
inline const std::filesystem::path& desktop_stand_ins() {
    static const TempDir dir;
    static const bool written = (write_desktop_stand_ins(dir.path), true);
    (void)written;
    return dir.path;
}

}  // namespace vm::app::testing
