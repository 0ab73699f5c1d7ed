#pragma once
// One notice waiting for the user: what kind of problem it reports, which names the notices window's
// title, and its text as it is shown.

#include <cstdint>
#include <string>

namespace vm::ui::shell {

enum class NoticeKind : std::uint8_t {
    SettingsFile,  // the app settings file could not be read or saved
    Library,       // a library warning: a damaged library file, a lock not taken, moves interrupted
    Import,        // a file or folder given at launch was not imported
    Gpu,           // the start-up guard switched GPU rendering off
    Export,        // an export left photos out
};

struct Notice {
    NoticeKind kind = NoticeKind::SettingsFile;
    std::string text;
};

}  // namespace vm::ui::shell
