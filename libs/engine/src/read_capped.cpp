#include <fmt/format.h>
#include <unistd.h>

#include <base/regular_file.hpp>
#include <cerrno>
#include <cstring>
#include <engine/read_capped.hpp>

namespace vm::engine {

base::expected<std::string, std::string> read_capped(const std::filesystem::path& path, std::uint64_t max) {
    auto file = base::open_regular(path.c_str());
    if (!file) return base::unexpected(file.error().text());
    if (file->size > max) return base::unexpected(fmt::format("larger than {} bytes", max));
    std::string out(static_cast<std::size_t>(file->size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(file->fd.get(), out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::unexpected(std::string(std::strerror(errno)));
        }
        if (n == 0) break;  // the file shrank while being read
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

}  // namespace vm::engine
