#include "message_box.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace vm::app {

bool show_error_box(const std::string& title, const std::string& body) {
    const std::string title_arg = "--title=" + title;
    const std::string text_arg = "--text=" + body;
    std::vector<char*> argv{const_cast<char*>("zenity"),         const_cast<char*>("--error"),
                            const_cast<char*>("--no-markup"),    const_cast<char*>(title_arg.c_str()),
                            const_cast<char*>(text_arg.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "zenity", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace vm::app
