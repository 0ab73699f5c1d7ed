#include <fmt/format.h>
#include <unistd.h>

#include <base/regular_file.hpp>
#include <cerrno>
#include <cstring>
#include <formats/export/read_regular.hpp>

namespace vm::engine::exports {

namespace {

constexpr std::size_t kChunk = 1 << 20;

std::string system_error(int err) {
    return std::strerror(err);
}

}  // namespace

base::expected<std::string, std::string> read_regular_file(const std::string& path) {
    auto file = base::open_regular(path.c_str());
    if (!file) return base::unexpected(base::open_failure_text(path, file.error()));
    const int fd = file->fd.get();
    std::string out;
    out.reserve(static_cast<std::size_t>(file->size));
    std::string chunk(kChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::unexpected(fmt::format("{}: {}", path, system_error(errno)));
        }
        if (n == 0) break;
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace vm::engine::exports
