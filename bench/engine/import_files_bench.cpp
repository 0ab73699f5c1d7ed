// Scanning and copying N distinct real JPEGs (IMG_5910.jpg, each with its own trailer after the end
// marker) into a library folder: the probe phase against exiftool, and the whole verified copy against
// `cp -r` + `sync` and a create-new + fsync + read-back floor. Wall and processor time, one run each.
// Each copy is removed after its lap, so the tree and one copy are on the disk at a time.
//   bench_engine_import_files [N]   (the cores are those the process may run on: use taskset)
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <engine/import/job.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <preview/fs_hooks.hpp>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vm::engine;

namespace {

constexpr std::size_t kDefaultFiles = 1000;
constexpr std::size_t kBlock = std::size_t{1} << 20;

double cpu_seconds() {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto sec = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return sec(self.ru_utime) + sec(self.ru_stime) + sec(children.ru_utime) + sec(children.ru_stime);
}

struct Lap {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpu_seconds();
    void report(const char* what, std::size_t files) const {
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        fmt::print("{:<34} {:8.3f} s wall {:8.3f} s cpu {:9.0f} files/s\n", what, w, cpu_seconds() - cpu,
                   static_cast<double>(files) / w);
    }
};

void drop_caches() {
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3";  // only as root; otherwise the cache stays warm
}

// The floor: create new, write, fsync, drop from the cache, read back and compare, per file.
void fsync_floor(const std::vector<fs::path>& files, const fs::path& to) {
    fs::create_directories(to);
    std::vector<char> a(kBlock), b(kBlock);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        const fs::path out = to / f.filename();
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0)
            std::abort();
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        std::string back(bytes.size(), '\0');
        if (::pread(fd, back.data(), back.size(), 0) != static_cast<ssize_t>(back.size()) || back != bytes)
            std::abort();
        ::close(fd);
    }
}

// True when djpeg decodes the file (the trailer after the end marker must not stop a decoder).
bool djpeg_decodes(const fs::path& file) {
    const std::string cmd = fmt::format("djpeg -outfile /dev/null '{}' 2>/dev/null", file.string());
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::stoul(argv[1]) : kDefaultFiles;
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof(set), &set);
    const unsigned cores = static_cast<unsigned>(CPU_COUNT(&set));
    const fs::path sample =
        fs::path(std::getenv("VM_SAMPLES_DIR") ? std::getenv("VM_SAMPLES_DIR") : VM_SAMPLES_DIR) / "jpeg" /
        "IMG_5910.jpg";
    std::string pattern = (fs::temp_directory_path() / "vm-import-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path base = pattern;
    std::ifstream in(sample, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < n; ++i) {
        files.push_back(base / "src" / fmt::format("d{:03}", i / 1000) / fmt::format("IMG_{:05}.jpg", i));
        fs::create_directories(files.back().parent_path());
        std::ofstream(files.back(), std::ios::binary) << jpeg << fmt::format("unique trailer {}", i);
    }
    fmt::print("{} files of {} bytes, {} cores\n", n, jpeg.size() + 20, cores);
    if (!djpeg_decodes(files.front()) || !djpeg_decodes(files.back()))
        fmt::print("djpeg does not decode the files (or is missing)\n");

    const import::Prober prober = vm::preview::files::fs_hooks().prober;
    drop_caches();
    {
        Lap lap;
        import::ScanProgress progress;
        const auto results = import::probe_all(&prober, files, progress, cores);
        lap.report("probe_all", n);
        for (const auto& r : results)
            if (!r) std::abort();
    }
    drop_caches();
    {
        Lap lap;
        const std::string cmd =
            fmt::format("exiftool -r -fast2 -json '{}' > /dev/null", (base / "src").string());
        if (std::system(cmd.c_str()) != 0) fmt::print("exiftool failed\n");
        lap.report("exiftool -r -fast2 -json", n);
    }
    drop_caches();
    {
        Lap lap;
        import::ImportJob job;
        job.mode = import::ImportMode::Copy;
        job.options.mode = import::ImportMode::Copy;
        job.options.organize = import::Organize{import::Organize::Kind::Flat, {}};
        job.destination = base / "lib";
        job.probe = prober;
        job.cores = cores;
        const std::atomic<bool> cancel{false};
        const auto prepared = import::ImportJob::prepare_files(job, files, cancel);
        lap.report("scan + verified copy (import)", n);
        std::size_t ready = 0;
        for (const auto& item : prepared.items)
            ready += std::holds_alternative<std::unique_ptr<import::ReadyFile>>(item);
        if (ready != n) fmt::print("only {} of {} copied\n", ready, n);
    }
    fs::remove_all(base / "lib");
    drop_caches();
    {
        Lap lap;
        const std::string cmd =
            fmt::format("cp -r '{}' '{}' && sync", (base / "src").string(), (base / "cp").string());
        if (std::system(cmd.c_str()) != 0) fmt::print("cp failed\n");
        lap.report("cp -r + sync", n);
    }
    fs::remove_all(base / "cp");
    drop_caches();
    {
        Lap lap;
        fsync_floor(files, base / "floor");
        lap.report("O_EXCL + fsync + read-back floor", n);
    }
    fs::remove_all(base);
    return 0;
}
