#include "storage_fixtures.hpp"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <base/log.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vm::catalog::testing {

ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "vm-store-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct LogCapture::State {
    std::mutex mutex;
    std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    auto state = state_;
    base::log::set_sink({[](base::log::Level, std::string_view) { return true; },
                         [state](base::log::Level level, std::string_view, std::string_view message) {
                             std::lock_guard<std::mutex> hold(state->mutex);
                             state->lines.push_back(std::string(base::log::level_name(level)) + " " +
                                                    std::string(message));
                         }});
}

LogCapture::~LogCapture() {
    base::log::set_sink({});
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->lines;
}

int ScriptedFaults::fail(sys::Call call) {
    if (before_call) before_call(call);
    std::lock_guard<std::mutex> hold(mutex_);
    const int index = seen_[call]++;
    auto it = rules_.find(call);
    if (it == rules_.end()) return 0;
    for (const Rule& r : it->second) {
        if (index >= r.nth && index < r.nth + r.times) return r.err;
    }
    return 0;
}

namespace {

class KillAt final : public sys::FaultPlan {
  public:
    KillAt(std::string_view name, std::string_view file) : name_(name), file_(file) {}
    void point(std::string_view name, std::string_view file) override {
        if (name == name_ && (file_.empty() || file == file_)) ::kill(::getpid(), SIGKILL);
    }

  private:
    std::string name_;
    std::string file_;
};

}  // namespace

bool run_child_killed_at(std::string_view name, std::string_view file, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        KillAt plan(name, file);
        sys::install(&plan);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int run_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool mount_small_tmpfs(const fs::path& dir, std::size_t bytes, std::string& why) {
    const std::string opts = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
        why = std::string("mounting a tmpfs is refused here: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void unmount(const fs::path& dir) {
    ::umount2(dir.c_str(), MNT_DETACH);
}

}  // namespace vm::catalog::testing
