/*
 * Runs the outside programs that the tests compare against and moves data to and from them through
 * files and standard output. The script helpers all start their program through run_program, which
 * waits for it to end. An empty optional means failure from run_program, ort_modules and run_ort,
 * but success from make_models and face_reference, whose value is an error text.
 */
#include "model_peer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace vm::onnx_test {

std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& extra_env) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes into the pipe; the child's error output still reaches the test's
    // own.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The extra entries go first, so a lookup that stops at the first match prefers them to an
    // inherited entry of the same name.
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    // Pointers are taken only once env_text is complete, as its growth would move the strings.
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    // End of file comes only when every write end is closed, which is why the parent has closed
    // its own. The output is drained before waitpid, because a child blocked on a full pipe would
    // never exit.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed too, and its output is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

bool have_python_onnx() {
    return run_program({"/usr/bin/python3", "-c", "import onnx, numpy"}).has_value();
}

std::optional<std::string> make_models(const std::string& what, const std::string& dir, bool bench) {
    std::vector<std::string> argv{"/usr/bin/python3", VM_ONNX_MODELS_DIR "/make_models.py", what, dir};
    if (bench) argv.push_back("--bench");
    std::vector<std::string> env;
    if (const char* s = std::getenv("VM_SAMPLES_DIR")) env.push_back(std::string("VM_SAMPLES_DIR=") + s);
    if (!run_program(argv, env)) return "make_models.py " + what + " failed";
    return std::nullopt;
}

std::optional<std::string> face_reference(const std::string& what, const std::string& dir) {
    std::vector<std::string> env;
    if (const char* s = std::getenv("VM_SAMPLES_DIR")) env.push_back(std::string("VM_SAMPLES_DIR=") + s);
    if (!run_program({"/usr/bin/python3", VM_ONNX_MODELS_DIR "/face_reference.py", what, dir}, env))
        return "face_reference.py " + what + " failed";
    return std::nullopt;
}

std::optional<std::string> ort_modules() {
    std::string dir;
    // A variable that is set but empty still wins here and leads to an empty result, whereas an
    // empty XDG_CACHE_HOME falls through to HOME.
    if (const char* m = std::getenv("VM_ORT_NODE_MODULES")) {
        dir = m;
    } else if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c) {
        dir = std::string(c) + "/velmora-peers/node_modules";
    } else if (const char* h = std::getenv("HOME")) {
        dir = std::string(h) + "/.cache/velmora-peers/node_modules";
    }
    if (dir.empty() || !std::filesystem::exists(dir + "/onnxruntime-node")) return std::nullopt;
    // Running node shows both that PATH finds it and that it starts.
    if (!run_program({"node", "--version"})) return std::nullopt;
    return dir;
}

std::optional<std::string> run_ort(const std::string& modules, const std::string& jobs, int repeats) {
    std::vector<std::string> argv{"node", VM_ONNX_MODELS_DIR "/ort_run.js", jobs};
    if (repeats > 0) {
        argv.push_back("--time");
        argv.push_back(std::to_string(repeats));
    }
    // NODE_PATH lets the script load packages from this folder although it lies elsewhere.
    return run_program(argv, {"NODE_PATH=" + modules});
}

std::vector<float> read_floats(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(f)), {});
    // The division drops a trailing partial value: 10 bytes give 2 floats. A file that cannot be
    // opened gives an empty vector.
    std::vector<float> v(b.size() / sizeof(float));
    std::memcpy(v.data(), b.data(), v.size() * sizeof(float));
    return v;
}

std::vector<std::uint64_t> read_sizes(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    std::vector<std::uint64_t> sizes;
    std::stringstream s(line);
    for (std::string part; std::getline(s, part, ',');) {
        // Only the first line counts, and an empty one gives no sizes, as for a scalar. stoull
        // throws on a part that does not start with a number.
        if (!part.empty()) sizes.push_back(std::stoull(part));
    }
    return sizes;
}

void write_floats(const std::string& path, const std::vector<float>& values) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
}

std::string make_temp_dir() {
    std::string t = (std::filesystem::temp_directory_path() / "vm-onnx-XXXXXX").string();
    // mkdtemp replaces the X characters inside t itself, so t then holds the real path; failure
    // gives an empty string.
    return ::mkdtemp(t.data()) ? t : std::string();
}

void remove_dir(const std::string& dir) {
    std::error_code ec;
    // The empty name from a failed make_temp_dir is ignored, and errors go to ec instead of being
    // thrown.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

}  // namespace vm::onnx_test
