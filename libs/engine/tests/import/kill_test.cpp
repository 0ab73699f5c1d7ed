// Kills the engine driver while it prepares a copy or a move of real JPEGs, then runs the same
// preparation again: no final name ever holds a partial file and every original stays intact.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

extern char** environ;

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The driver with a pipe to its standard input and one from its standard output.
class Child {
  public:
    explicit Child(const fs::path& library) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string exe = (fs::read_symlink("/proc/self/exe").parent_path() / "engine_driver").string();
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

constexpr int kFiles = 24;
constexpr int kRoundsPerMode = 3;
constexpr int kLatestKillMs = 400;

TEST(ImportKill, KilledPreparationsLeaveNoPartialFileAndOriginalsIntact) {
    std::string pattern = (fs::temp_directory_path() / "vm-import-kill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    const std::string jpeg = file_bytes(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg");
    ASSERT_FALSE(jpeg.empty());
    std::set<std::string> originals;
    for (int i = 0; i < kFiles; ++i) {
        const std::string bytes = jpeg + fmt::format("trailer {}", i);
        fs::create_directories(base / "card");
        std::ofstream(base / "card" / fmt::format("IMG_{:04}.jpg", i), std::ios::binary) << bytes;
        originals.insert(bytes);
    }
    auto originals_intact = [&] {
        std::set<std::string> now;
        for (const auto& e : fs::directory_iterator(base / "card")) now.insert(file_bytes(e.path()));
        EXPECT_EQ(now, originals);
    };
    auto no_partial = [&](const fs::path& dest) {
        if (!fs::exists(dest)) return;
        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
            EXPECT_TRUE(originals.count(file_bytes(e.path()))) << "partial or foreign file: " << e.path();
        }
    };

    std::mt19937 random(41);
    std::uniform_int_distribution<int> delay(0, kLatestKillMs);
    for (const char* mode : {"copy", "move"}) {
        for (int round = 0; round < kRoundsPerMode; ++round) {
            const fs::path lib = base / fmt::format("lib-{}-{}", mode, round);
            const fs::path dest = base / fmt::format("dest-{}-{}", mode, round);
            const std::string line =
                fmt::format(R"({{"step":"importPrepare","paths":["{}"],"mode":"{}","destination":"{}"}})",
                            (base / "card").string(), mode, dest.string());
            {
                Child child(lib);
                child.send(line);
                std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
                child.kill_now();
            }
            no_partial(dest);
            originals_intact();
            Child again(lib);
            again.send(line);
            const std::string answer = again.answer();
            EXPECT_NE(answer.find("\"ok\""), std::string::npos) << answer;
            EXPECT_NE(answer.find("\"failed\":[]"), std::string::npos) << answer;
            no_partial(dest);
            originals_intact();
        }
    }
    fs::remove_all(base);
}

}  // namespace
}  // namespace vm::engine::import
