#include "peer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vm::raw::test {

std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string samples_dir() {
    return VM_SAMPLES_DIR;
}

std::optional<std::vector<std::uint8_t>> sample(const std::string& relative) {
    return read_file(samples_dir() + "/" + relative);
}

bool have_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p(path);
    std::size_t start = 0;
    while (start <= p.size()) {
        const std::size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> run(const std::vector<std::string>& argv, const std::string& dir) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // Peers run single-threaded: LibRaw's OpenMP decoders (compressed RAF among them) are not reliable
    // with several threads on a loaded machine, and the comparison must not depend on the load.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).substr(0, 16) != "OMP_NUM_THREADS=") env_text.emplace_back(*e);
    env_text.emplace_back("OMP_NUM_THREADS=1");
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::optional<Pnm> parse_pnm(const std::vector<std::uint8_t>& b) {
    std::size_t p = 0;
    auto token = [&]() -> std::optional<std::size_t> {
        while (p < b.size() && (std::isspace(b[p]) || b[p] == '#')) {
            if (b[p] == '#')
                while (p < b.size() && b[p] != '\n') ++p;
            else
                ++p;
        }
        std::size_t v = 0;
        bool any = false;
        while (p < b.size() && std::isdigit(b[p])) {
            v = v * 10 + (b[p++] - '0');
            any = true;
        }
        return any ? std::optional(v) : std::nullopt;
    };
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return std::nullopt;
    Pnm img;
    img.channels = b[1] == '5' ? 1 : 3;
    p = 2;
    const auto w = token(), h = token(), max = token();
    if (!w || !h || !max) return std::nullopt;
    ++p;  // the single white-space byte after the maximum
    img.width = *w;
    img.height = *h;
    const std::size_t n = img.width * img.height * img.channels, bytes = *max > 255 ? 2 : 1;
    if (b.size() < p + n * bytes) return std::nullopt;
    img.samples.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        img.samples[i] =
            bytes == 2 ? static_cast<std::uint16_t>((b[p + 2 * i] << 8) | b[p + 2 * i + 1]) : b[p + i];
    return img;
}

const char* peer_name(Peer peer) {
    return peer == Peer::libraw ? "LibRaw" : "dcraw";
}

bool have_peer(Peer peer) {
    return have_tool(peer == Peer::libraw ? "unprocessed_raw" : "dcraw");
}

std::optional<Pnm> peer_samples(Peer peer, const std::vector<std::uint8_t>& file, const std::string& ext) {
    TempDir dir;
    if (dir.path().empty()) return std::nullopt;
    const std::string name = "synthetic." + ext, path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (peer == Peer::dcraw) {
        const auto out = run({"dcraw", "-D", "-4", "-c", name}, dir.path());
        return out ? parse_pnm(*out) : std::nullopt;
    }
    if (!run({"unprocessed_raw", name}, dir.path())) return std::nullopt;
    const auto pgm = read_file(path + ".pgm");
    return pgm ? parse_pnm(*pgm) : std::nullopt;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vmraw.XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

}  // namespace vm::raw::test
