#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <catalog/file_store.hpp>
#include <catalog/safe_file.hpp>
#include <cerrno>

#include "file_out.hpp"
#include "sys_calls.hpp"

namespace vm::catalog {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kFileMode = 0666;
constexpr std::string_view kTempSuffix = ".tmp";

// Store names are plain file names inside the folder.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

IoError not_a_name(std::string_view name) {
    return IoError::make(IoErrorKind::InvalidInput, fmt::format("{} is not a file name", name));
}

}  // namespace

FsStore::FsStore(fs::path dir) : dir_(std::move(dir)) {}

FsStore::~FsStore() {
    close_appender();
}

fs::path FsStore::path_of(std::string_view name) const {
    return dir_ / fs::path(std::string(name));
}

void FsStore::close_appender() noexcept {
    if (appender_fd_ >= 0) ::close(appender_fd_);
    appender_fd_ = -1;
    appender_name_.clear();
}

void FsStore::close_appender_of(std::string_view name) noexcept {
    if (appender_fd_ >= 0 && appender_name_ == name) close_appender();
}

void FsStore::sync_dir() const noexcept {
    safe_file::sync_dir(dir_);
}

IoResult<std::optional<std::string>> FsStore::read(std::string_view name) {
    if (!plain_name(name)) return io_fail(not_a_name(name));
    const fs::path path = path_of(name);
    sys::Fd fd(sys::open(path.c_str(), O_RDONLY));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return io_fail(IoError::from_errno(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_fail(IoError::from_errno(errno));
    if (S_ISDIR(st.st_mode)) return io_fail(IoError::from_errno(EISDIR));
    std::string out;
    // The size is a hint: the file may still grow or shrink while it is read.
    std::size_t cap = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    out.resize(cap);
    std::size_t len = 0;
    for (;;) {
        if (len == out.size()) out.resize(out.size() * 2);
        ssize_t r = sys::read(fd.get(), out.data() + len, out.size() - len);
        if (r < 0) {
            if (errno == EINTR) continue;
            return io_fail(IoError::from_errno(errno));
        }
        if (r == 0) break;
        len += static_cast<std::size_t>(r);
    }
    out.resize(len);
    return std::optional<std::string>(std::move(out));
}

IoResult<std::uint64_t> FsStore::replace(std::string_view name, const Writer& writer) {
    if (!plain_name(name)) return io_fail(not_a_name(name));
    close_appender_of(name);
    const fs::path target = path_of(name);
    const fs::path temp = path_of(std::string(name) + std::string(kTempSuffix));
    sys::Fd fd(sys::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, kFileMode));
    if (!fd) return io_fail(IoError::from_errno(errno));
    auto fail_removing = [&](IoError e) -> IoResult<std::uint64_t> {
        fd.reset();
        ::unlink(temp.c_str());
        return io_fail(std::move(e));
    };
    std::uint64_t count = 0;
    {
        FileOut out(fd.get());
        if (auto st = writer(out); !st) return fail_removing(std::move(st).error());
        if (auto st = out.flush(); !st) return fail_removing(std::move(st).error());
        count = out.count();
    }
    if (sys::fdatasync(fd.get()) != 0) return fail_removing(IoError::from_errno(errno));
    if (fd.close() != 0) return fail_removing(IoError::from_errno(errno));
    sys::point("temp-written", name);
    if (sys::rename(temp.c_str(), target.c_str()) != 0) return io_fail(IoError::from_errno(errno));
    sys::point("renamed", name);
    sync_dir();
    return count;
}

IoStatus FsStore::write_atomic(std::string_view name, std::string_view bytes) {
    auto r = replace(name, [bytes](OutStream& out) { return out.write(bytes); });
    if (!r) return io_fail(std::move(r).error());
    return {};
}

IoResult<std::uint64_t> FsStore::write_atomic_with(std::string_view name, const Writer& writer) {
    return replace(name, writer);
}

IoStatus FsStore::append(std::string_view name, std::string_view bytes) {
    if (!plain_name(name)) return io_fail(not_a_name(name));
    if (appender_fd_ < 0 || appender_name_ != name) {
        close_appender();
        const fs::path path = path_of(name);
        struct stat st {};
        const bool existed = ::lstat(path.c_str(), &st) == 0;
        int fd = sys::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, kFileMode);
        if (fd < 0) return io_fail(IoError::from_errno(errno));
        appender_fd_ = fd;
        appender_name_ = std::string(name);
        if (!existed) sync_dir();
    }
    if (!sys::write_all(appender_fd_, bytes.data(), bytes.size()) || sys::fdatasync(appender_fd_) != 0) {
        IoError e = IoError::from_errno(errno);
        close_appender();
        return io_fail(std::move(e));
    }
    return {};
}

IoStatus FsStore::truncate(std::string_view name, std::uint64_t length) {
    if (!plain_name(name)) return io_fail(not_a_name(name));
    close_appender_of(name);
    const fs::path path = path_of(name);
    sys::Fd fd(sys::open(path.c_str(), O_WRONLY | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT) return {};
        return io_fail(IoError::from_errno(errno));
    }
    if (sys::ftruncate(fd.get(), static_cast<off_t>(length)) != 0 || sys::fdatasync(fd.get()) != 0)
        return io_fail(IoError::from_errno(errno));
    if (fd.close() != 0) return io_fail(IoError::from_errno(errno));
    return {};
}

std::string FsStore::describe() const {
    return dir_.string();
}

std::unique_ptr<Store> FsStore::background_writer() {
    return std::make_unique<FsStore>(dir_);
}

}  // namespace vm::catalog
