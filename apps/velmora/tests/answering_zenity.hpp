#pragma once
// A fake `zenity` for program tests: put its folder first on the program's PATH and every file dialog
// the program opens answers at once with the text of the "answer" file (an empty text cancels); the
// desktop's opener beside it does nothing. A `HeldZenity` keeps its choosers open until told.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop_stand_ins.hpp"

namespace vm::app::testing {

struct AnsweringZenity {
    std::filesystem::path bin;
    explicit AnsweringZenity(const std::filesystem::path& folder) : bin(folder / "bin") {
        std::filesystem::create_directories(bin);
        spit(bin / "zenity", "#!/bin/sh\nanswer=$(cat \"" + (bin / "answer").string() +
                                 "\")\n[ -n \"$answer\" ] || exit 1\nprintf '%s\\n' \"$answer\"\n");
        std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
        answer("");
        write_desktop_stand_ins(bin);
    }
    void answer(const std::string& text) const { spit(bin / "answer", text); }
};

// A fake `zenity` that stays open, as a person leaves a chooser up, until `close` (then it answers
// nothing, as a cancelled chooser does): put its folder first on the program's PATH.
struct HeldZenity {
    std::filesystem::path bin;
    explicit HeldZenity(const std::filesystem::path& folder) : bin(folder / "held-bin") {
        std::filesystem::create_directories(bin);
        spit(bin / "zenity", "#!/bin/sh\nwhile [ ! -e \"" + (bin / "closed").string() +
                                 "\" ]; do sleep 0.05; done\nexit 1\n");
        std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
        write_desktop_stand_ins(bin);
    }
    ~HeldZenity() { close(); }
    HeldZenity(const HeldZenity&) = delete;
    HeldZenity& operator=(const HeldZenity&) = delete;
    void close() const { spit(bin / "closed", ""); }
    // The next chooser stays open again until `close`.
    void reopen() const { std::filesystem::remove(bin / "closed"); }
};

// A `zenity` that runs the system's own (/usr/bin/zenity), a real chooser window, and notes its process
// id in "pid": put its folder first on the program's PATH; `close` ends the chooser by that id.
struct WindowedZenity {
    static constexpr const char* kSystem = "/usr/bin/zenity";
    std::filesystem::path bin;
    explicit WindowedZenity(const std::filesystem::path& folder) : bin(folder / "windowed-bin") {
        std::filesystem::create_directories(bin);
        // In a UTF-8 locale: the program's environment under test sets none, and the system's chooser
        // refuses a title it cannot convert ("…").
        spit(bin / "zenity", "#!/bin/sh\necho $$ > \"" + (bin / "pid").string() + "\"\nLC_ALL=C.UTF-8 exec " +
                                 kSystem + " \"$@\" 2>/dev/null\n");
        std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
        write_desktop_stand_ins(bin);
    }
    ~WindowedZenity() { close(); }
    WindowedZenity(const WindowedZenity&) = delete;
    WindowedZenity& operator=(const WindowedZenity&) = delete;
    static bool available() { return ::access(kSystem, X_OK) == 0; }
    // The chooser's process id once it started, else 0.
    pid_t pid() const {
        std::ifstream in(bin / "pid");
        long id = 0;
        in >> id;
        return static_cast<pid_t>(id);
    }
    void close() const {
        if (const pid_t id = pid(); id > 0) ::kill(id, SIGTERM);
    }
};

}  // namespace vm::app::testing
