/*
 * Gives the metadata tests access to sample files, external programs and exiftool's output.
 * tool_present and exiftool_tags both go through run, which forks a child and collects its
 * standard output through a pipe. A tool that fails shows up as nullopt, false or an empty map, so
 * the calling test decides whether to skip or to fail.
 */
#include "sample_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace vm::meta::testing {

namespace fs = std::filesystem;

std::optional<fs::path> samples_dir() {
    fs::path p = VM_SAMPLES_DIR;
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return std::nullopt;
    return p;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The POSIX calls are named from the global namespace: test sources built with this one in a unity batch
// define functions of the same names (read).
std::optional<std::string> run(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp needs a null pointer after the last argument. The other pointers refer to the
        // strings in argv, which outlives args.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its own write end first, otherwise read would never report the end of
    // the output. The pipe is emptied before waitpid, since a child blocked on a full pipe would
    // not exit.
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that could not be executed ends here too, through the child's exit status 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
    return out;
}

bool tool_present(const std::string& name, const std::string& version_flag) {
    return run({name, version_flag}).has_value();
}

TempDir::TempDir() {
    // mkdtemp writes the final name into this buffer. On failure path stays empty and the
    // destructor removes nothing.
    std::string tmpl = (fs::temp_directory_path() / "vm-meta-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

std::map<std::string, ToolTags> exiftool_tags(const std::vector<fs::path>& files) {
    std::map<std::string, ToolTags> out;
    std::vector<std::string> argv{"exiftool", "-args", "-a", "-n", "-G1", "-sep", "##", "-q", "-q"};
    for (const auto& f : files) argv.push_back(f.string());
    auto text = run(argv);
    if (!text) return out;
    std::vector<ToolTags> per_file;
    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t nl = text->find('\n', pos);
        if (nl == std::string::npos) nl = text->size();
        std::string line = text->substr(pos, nl - pos);
        pos = nl + 1;
        if (line.size() < 2 || line[0] != '-') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(1, eq - 1);
        // The version line comes first for each file, so it opens a new tag set. Lines before the
        // first one are ignored.
        if (key == "ExifTool:ExifToolVersion") per_file.emplace_back();
        if (per_file.empty()) continue;
        per_file.back().emplace(key, line.substr(eq + 1));
    }
    for (auto& tags : per_file) {
        auto dir_it = tags.find("System:Directory");
        auto name_it = tags.find("System:FileName");
        if (dir_it == tags.end() || name_it == tags.end()) continue;
        // Directory and name are joined again to give the key callers look up with path.string().
        fs::path p = fs::path(dir_it->second) / name_it->second;
        out[p.string()] = std::move(tags);
    }
    return out;
}

}  // namespace vm::meta::testing
