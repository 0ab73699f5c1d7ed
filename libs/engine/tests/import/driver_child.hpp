// The engine driver as a child process, with a pipe to its standard input and one from its standard
// output: a line sent, a line answered, and a kill at any moment.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

extern char** environ;

namespace vm::engine::test_driver {

// The driver with a pipe to its standard input and one from its standard output.
class Child {
  public:
    explicit Child(const std::filesystem::path& library) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string exe =
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "engine_driver").string();
        std::string dir = library.string();
        char* argv[] = {exe.data(), dir.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = ::fdopen(out[0], "r");
    }
    ~Child() {
        ::close(to_);
        std::fclose(from_);
        if (pid_ > 0) kill_now();
    }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        EXPECT_EQ(::write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    std::string answer() {
        std::string text;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, from_)) {
            text += buf;
            if (!text.empty() && text.back() == '\n') break;
        }
        return text;
    }
    void kill_now() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
};

}  // namespace vm::engine::test_driver
