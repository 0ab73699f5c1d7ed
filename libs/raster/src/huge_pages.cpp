#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <raster/detail/huge_pages.hpp>

namespace vm::raster::detail {
namespace {

// The order of a 2 MiB block of 4 KiB pages, and the highest order the kernel lists.
constexpr std::size_t kHugeOrder = 9;
constexpr std::size_t kMaxOrder = 16;
constexpr std::size_t kHugeBytes = std::size_t{2} << 20;
// A range is marked when the free blocks cover this many times its size, so that other processes taking
// blocks meanwhile leave enough for it.
constexpr std::size_t kHeadroom = 2;
// /proc/buddyinfo holds a line per memory zone; this is ample.
constexpr std::size_t kBuddyInfoBytes = 8192;

}  // namespace

std::size_t free_huge_blocks(std::string_view text) {
    std::size_t total = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // "Node 0, zone   Normal   c0 c1 ... cN": the counts follow the zone's name.
        const std::size_t zone = line.find("zone");
        if (zone == std::string_view::npos) continue;
        line.remove_prefix(zone + 4);
        const std::size_t name = line.find_first_not_of(' ');
        if (name == std::string_view::npos) continue;
        line.remove_prefix(name);
        line.remove_prefix(std::min(line.size(), line.find(' ')));
        std::size_t line_total = 0;
        std::size_t order = 0;
        bool valid = true;
        while (true) {
            const std::size_t at = line.find_first_not_of(' ');
            if (at == std::string_view::npos) break;
            line.remove_prefix(at);
            std::size_t count = 0;
            const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), count);
            if (ec != std::errc{} || order > kMaxOrder || (ptr != line.data() + line.size() && *ptr != ' ')) {
                valid = false;
                break;
            }
            line.remove_prefix(static_cast<std::size_t>(ptr - line.data()));
            if (order >= kHugeOrder) line_total += count << (order - kHugeOrder);
            ++order;
        }
        if (valid) total += line_total;
    }
    return total;
}

bool mark_huge_when_free(void* p, std::size_t size) noexcept {
    const int fd = ::open("/proc/buddyinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<char, kBuddyInfoBytes> buffer;
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const std::size_t needed = (size + kHugeBytes - 1) / kHugeBytes;
    if (free_huge_blocks({buffer.data(), got}) < kHeadroom * needed) return false;
    return ::madvise(p, size, MADV_HUGEPAGE) == 0;
}

}  // namespace vm::raster::detail
