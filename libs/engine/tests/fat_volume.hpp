// A folder for tests on real volumes: a plain temporary folder, or the root of a FAT image mounted
// through FUSE (names compared without case, no hard links, no RENAME_NOREPLACE, and a different inode
// number for each spelling of a name).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::test_volumes {

// Runs a program with its arguments (no shell), output discarded; its exit status.
inline int run_quiet(std::vector<std::string> args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        null = std::freopen("/dev/null", "w", stderr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder to rename in: a plain temporary folder, or the root of a FUSE-mounted FAT image.
class Volume {
  public:
    static std::unique_ptr<Volume> plain() { return std::unique_ptr<Volume>(new Volume(make_temp())); }
    // Nothing, with the reason in `why`, where the image cannot be made or mounted.
    static std::unique_ptr<Volume> fat(std::string& why) {
        auto v = std::unique_ptr<Volume>(new Volume(make_temp()));
        const std::string image = (v->base_ / "fat.img").string();
        v->root_ = v->base_ / "mnt";
        std::filesystem::create_directory(v->root_);
        { std::ofstream(image).close(); }
        std::filesystem::resize_file(image, std::uintmax_t{16} << 20);
        if (run_quiet({"mkfs.vfat", image}) != 0) {
            why = "mkfs.vfat (dosfstools) is not available";
            return nullptr;
        }
        // The kernel keeps a FUSE name for a second by default, and takes "IMG.jpg" and "img.jpg" for two
        // names: without the timeouts at 0 a case variant would seem to outlive a rename of the other.
        if (run_quiet({"fusefat", "-o", "rw+,entry_timeout=0,negative_timeout=0,attr_timeout=0", image,
                       v->root_.string()}) != 0) {
            why = "fusefat could not mount the image (FUSE refused or fusefat missing)";
            return nullptr;
        }
        v->mounted_ = true;
        return v;
    }
    ~Volume() {
        if (mounted_) (void)run_quiet({"fusermount", "-u", root_.string()});
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    std::string put(const std::string& name, std::string_view bytes) const {
        std::ofstream(root_ / name, std::ios::binary) << bytes;
        return at(name);
    }
    std::string at(const std::string& name) const { return (root_ / name).string(); }
    const std::filesystem::path& root() const { return root_; }
    // The names the folder lists, as spelled, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(root_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(root_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

  private:
    explicit Volume(std::filesystem::path base) : base_(base), root_(std::move(base)) {}
    static std::filesystem::path make_temp() {
        char name[] = "/tmp/vm-rename-XXXXXX";
        return ::mkdtemp(name);
    }
    std::filesystem::path base_;
    std::filesystem::path root_;
    bool mounted_ = false;
};

}  // namespace vm::engine::test_volumes
