/*
 * Reads and writes named settings files in one folder through POSIX calls, returning failures as
 * text. A write fills a temporary file beside the target, syncs it and renames it over the target,
 * so a reader meets the old bytes or the new, not a half-written file.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <engine/settings_store.hpp>

namespace vm::engine {

namespace {

std::string os_error(int err) {
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives up ownership, so the destructor will not close the number a second time.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

void sync_dir(const std::filesystem::path& dir) {
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Makes the rename durable where possible; a failure is ignored because the new file is
    // already in place.
    if (d.get() >= 0) (void)::fsync(d.get());
}

}  // namespace

base::expected<std::optional<std::string>, std::string> FolderStore::read(std::string_view name) {
    auto path = dir_ / name;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing file is a success with no value, distinct from an empty file, which gives an
        // empty string.
        if (errno == ENOENT) return std::optional<std::string>();
        return base::unexpected(os_error(errno));
    }
    struct stat st {};
    // The check is on the opened descriptor, so a path swapped in the meantime cannot change the
    // answer.
    if (::fstat(fd.get(), &st) != 0) return base::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return base::unexpected(std::string("not a regular file"));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::unexpected(os_error(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(out));
}

base::expected<void, std::string> FolderStore::write_atomic(std::string_view name, std::string_view bytes) {
    auto target = dir_ / name;
    auto tmp = dir_ / fmt::format("{}.tmp", name);
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return base::unexpected(os_error(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::unexpected(os_error(errno));
        }
        // A write may take fewer bytes than asked; the loop goes on from there.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return base::unexpected(os_error(errno));
    // Closing can report a late write error, so it is checked before the rename replaces the good
    // file.
    if (::close(fd.release()) != 0) return base::unexpected(os_error(errno));
    if (::rename(tmp.c_str(), target.c_str()) != 0) return base::unexpected(os_error(errno));
    sync_dir(dir_);
    return {};
}

}  // namespace vm::engine
