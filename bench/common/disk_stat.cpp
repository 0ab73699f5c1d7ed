/*
 * Finds how much has been written to the disk under a folder by matching the folder's device
 * number against the lines of /proc/diskstats. A folder that cannot be examined and a device
 * without a line both give none, so a caller need not tell the two apart.
 */
#include "disk_stat.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vm::bench {

namespace {

constexpr double kSectorBytes = 512.0;  // /proc/diskstats counts 512-byte sectors on every device
constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

std::optional<double> disk_written_mib(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    std::ifstream in("/proc/diskstats");
    std::string line;
    while (std::getline(in, line)) {
        // major minor name reads merged sectors-read ms-reading writes merged sectors-written …
        std::istringstream fields(line);
        unsigned major_id = 0, minor_id = 0;
        std::string name;
        unsigned long long reads = 0, reads_merged = 0, read_sectors = 0, read_ms = 0, writes = 0,
                           writes_merged = 0, written_sectors = 0;
        if (!(fields >> major_id >> minor_id >> name >> reads >> reads_merged >> read_sectors >> read_ms >>
              writes >> writes_merged >> written_sectors))
            continue;
        // The kernel's count is a running total, so the writes of one job are the difference
        // between two calls. 4096 sectors come out as 2 MiB.
        if (major_id == major(st.st_dev) && minor_id == minor(st.st_dev))
            return static_cast<double>(written_sectors) * kSectorBytes / kMiB;
    }
    return std::nullopt;
}

}  // namespace vm::bench
