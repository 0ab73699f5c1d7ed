#pragma once
// A fake `zenity` for program tests: put its folder first on the program's PATH and every file dialog
// the program opens answers at once with the text of the "answer" file (an empty text cancels); the
// desktop's opener beside it does nothing.

#include <filesystem>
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

}  // namespace vm::app::testing
