#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/spawn.hpp>
#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <catalog/lock.hpp>
#include <catalog/safe_file.hpp>
#include <cerrno>

#include "file_out.hpp"
#include "read_back.hpp"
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

// Passes everything on to the file and keeps the CRC-32 of what was written.
class ChecksummedOut final : public OutStream {
  public:
    explicit ChecksummedOut(OutStream& inner) : inner_(inner) {}
    IoStatus write(std::string_view bytes) override {
        if (auto st = inner_.write(bytes); !st) return st;
        crc_ = journal::crc32(bytes, crc_);
        return {};
    }
    std::uint64_t count() const noexcept override { return inner_.count(); }
    std::uint32_t crc() const noexcept { return crc_; }

  private:
    OutStream& inner_;
    std::uint32_t crc_ = 0;
};

// A replaced file at least this long is let go on a thread of its own: its last close frees its pages
// and its blocks, which for a snapshot of hundreds of megabytes takes a good part of a second.
constexpr off_t kReleaseAsideBytes = off_t{16} << 20;
constexpr std::string_view kReleaseThread = "vm-release";
constexpr std::size_t kReleaseStackBytes = std::size_t{256} << 10;

// The file at `path`, held open when it is a long regular file, so that a rename over it does not
// free it on the renaming thread; an empty handle otherwise.
sys::Fd hold_if_long(const fs::path& path) {
    sys::Fd held(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!held || ::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kReleaseAsideBytes)
        return {};
    return held;
}

// Closes `held` on a thread of its own (on this one when no thread can be started).
void release_aside(sys::Fd held) {
    if (!held) return;
    const int fd = held.release();
    if (!base::spawn_guarded_detached(kReleaseThread, kReleaseStackBytes, [fd] { ::close(fd); })) ::close(fd);
}

IoError not_a_name(std::string_view name) {
    return IoError::make(IoErrorKind::InvalidInput, fmt::format("{} is not a file name", name));
}

}  // namespace

FsStore::FsStore(fs::path dir, std::shared_ptr<const LockHold> hold)
    : dir_(std::move(dir)), hold_(std::move(hold)) {}

FsStore::~FsStore() {
    close_appender();
}

fs::path FsStore::path_of(std::string_view name) const {
    return dir_ / fs::path(std::string(name));
}

fs::path FsStore::temp_of(std::string_view name) const {
    return path_of(std::string(name) + std::string(kTempSuffix));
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

IoStatus FsStore::check_folder() const {
    return check_hold(hold_);
}

IoStatus FsStore::check_appender(const fs::path& path) const {
    struct stat st {};
    if (sys::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return io_fail(lock::folder_gone(dir_));
        return io_fail(IoError::from_errno(err));
    }
    // The open appender keeps its identity from passing to another file.
    if (st.st_dev != appender_device_ || st.st_ino != appender_inode_)
        return io_fail(lock::folder_gone(dir_));
    return {};
}

namespace {

// The file open on `fd`, whose status is `st`, read to its end.
IoResult<std::string> read_to_end(const sys::Fd& fd, const struct stat& st) {
    // The size is a hint: the file may still grow or shrink while it is read. The buffer is not
    // cleared first: a 500 MB snapshot would be written twice.
    std::string out;
    std::size_t len = 0;
    int read_error = 0;
    auto fill = [&](std::size_t cap) {
        out.resize_and_overwrite(cap, [&](char* p, std::size_t n) {
            while (len < n) {
                ssize_t r = sys::read(fd.get(), p + len, n - len);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    read_error = errno;
                    break;
                }
                if (r == 0) break;
                len += static_cast<std::size_t>(r);
            }
            return len;
        });
    };
    std::size_t cap = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    for (;;) {
        fill(cap);
        if (read_error != 0) return io_fail(IoError::from_errno(read_error));
        if (len < cap) break;  // the end of the file was reached
        cap *= 2;
    }
    return out;
}

}  // namespace

IoResult<std::optional<std::string>> FsStore::read(std::string_view name) {
    auto bytes = read_or_map(name, false);
    if (!bytes) return io_fail(std::move(bytes).error());
    if (!*bytes) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(**bytes).take_copy());
}

IoResult<std::optional<FileBytes>> FsStore::read_bytes(std::string_view name) {
    return read_or_map(name, true);
}

IoResult<std::optional<FileBytes>> FsStore::read_or_map(std::string_view name, bool may_map) {
    if (!plain_name(name)) return io_fail(not_a_name(name));
    const fs::path path = path_of(name);
    sys::Fd fd(sys::open(path.c_str(), O_RDONLY));
    if (!fd) {
        if (errno == ENOENT) return std::optional<FileBytes>{};
        return io_fail(IoError::from_errno(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_fail(IoError::from_errno(errno));
    if (S_ISDIR(st.st_mode)) return io_fail(IoError::from_errno(EISDIR));
    const auto size = static_cast<std::size_t>(st.st_size);
    if (may_map && S_ISREG(st.st_mode) && size >= kMapAtLeast) {
        if (const char* at = sys::map_read(fd.get(), size))
            return std::optional<FileBytes>(FileBytes::adopt_mapping(at, size));
    }
    auto copy = read_to_end(fd, st);
    if (!copy) return io_fail(std::move(copy).error());
    return std::optional<FileBytes>(FileBytes(std::move(*copy)));
}

IoResult<Store::Prepared> FsStore::write_temp(std::string_view name, const Writer& writer) {
    if (!plain_name(name)) return io_fail(not_a_name(name));
    if (auto st = check_folder(); !st) return io_fail(std::move(st).error());
    const fs::path temp = temp_of(name);
    sys::Fd fd(sys::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, kFileMode));
    if (!fd) return io_fail(IoError::from_errno(errno));
    auto fail_removing = [&](IoError e) -> IoResult<Prepared> {
        fd.reset();
        ::unlink(temp.c_str());
        return io_fail(std::move(e));
    };
    // The file is read back before it takes the name, a long one stretch by stretch while it is
    // written.
    ReadBack read_back(temp);
    Prepared written;
    {
        FileOut file(fd.get(), [&read_back](std::uint64_t end) { read_back.written_out(end); });
        ChecksummedOut out(file);
        if (auto st = writer(out); !st) return fail_removing(std::move(st).error());
        if (auto st = file.flush(); !st) return fail_removing(std::move(st).error());
        written.length = file.count();
        written.crc = out.crc();
    }
    if (sys::fdatasync(fd.get()) != 0) return fail_removing(IoError::from_errno(errno));
    if (fd.close() != 0) return fail_removing(IoError::from_errno(errno));
    if (auto st = read_back.finish(written.length, written.crc); !st)
        return fail_removing(std::move(st).error());
    return written;
}

IoStatus FsStore::rename_temp(std::string_view name) {
    const fs::path temp = temp_of(name);
    sys::point("temp-written", name);
    // The folder checked again once the file is written, which may have taken long: the temporary file
    // at the path is another's when the folder went meanwhile.
    if (auto st = check_folder(); !st) return io_fail(std::move(st).error());
    sys::Fd replaced = hold_if_long(path_of(name));
    if (sys::rename(temp.c_str(), path_of(name).c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return io_fail(IoError::from_errno(error));
    }
    sys::point("renamed", name);
    sync_dir();
    release_aside(std::move(replaced));
    return {};
}

IoResult<std::uint64_t> FsStore::replace(std::string_view name, const Writer& writer) {
    if (!plain_name(name)) return io_fail(not_a_name(name));
    close_appender_of(name);
    auto written = write_temp(name, writer);
    if (!written) return io_fail(std::move(written).error());
    if (auto st = rename_temp(name); !st) return io_fail(std::move(st).error());
    return written->length;
}

IoResult<Store::Prepared> FsStore::prepare_replace(std::string_view name, std::string_view bytes) {
    return write_temp(name, [bytes](OutStream& out) { return out.write(bytes); });
}

namespace {

// Adds `more` to the prepared file at `temp`, synced; the prepared part was read back when it was
// written, and the whole length and the added part are checked here.
IoStatus add_to_prepared(const fs::path& temp, const Store::Prepared& prepared, std::string_view more) {
    if (!more.empty()) {
        sys::Fd fd(sys::open(temp.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW));
        if (!fd) return io_fail(IoError::from_errno(errno));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return io_fail(IoError::from_errno(errno));
        if (static_cast<std::uint64_t>(st.st_size) != prepared.length)
            return io_fail(IoError::make(IoErrorKind::Other, "the prepared file changed size"));
        if (!sys::write_all(fd.get(), more.data(), more.size()) || sys::fdatasync(fd.get()) != 0)
            return io_fail(IoError::from_errno(errno));
        if (fd.close() != 0) return io_fail(IoError::from_errno(errno));
    }
    return check_read_back(temp, prepared.length + more.size(), journal::crc32(more), prepared.length);
}

}  // namespace

IoResult<Store::Prepared> FsStore::extend_prepared(std::string_view name, const Prepared& prepared,
                                                   std::string_view more) {
    if (!plain_name(name)) return io_fail(not_a_name(name));
    if (auto st = check_folder(); !st) return io_fail(std::move(st).error());
    const fs::path temp = temp_of(name);
    if (auto st = add_to_prepared(temp, prepared, more); !st) {
        ::unlink(temp.c_str());
        return io_fail(std::move(st).error());
    }
    return Prepared{prepared.length + more.size(), journal::crc32(more, prepared.crc)};
}

IoStatus FsStore::complete_replace(std::string_view name, const Prepared& prepared, std::string_view more) {
    if (!plain_name(name)) return io_fail(not_a_name(name));
    close_appender_of(name);
    if (auto st = check_folder(); !st) return io_fail(std::move(st).error());
    const fs::path temp = temp_of(name);
    if (auto st = add_to_prepared(temp, prepared, more); !st) {
        ::unlink(temp.c_str());
        return io_fail(std::move(st).error());
    }
    return rename_temp(name);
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
    const fs::path path = path_of(name);
    if (appender_fd_ < 0 || appender_name_ != name) {
        close_appender();
        if (auto st = check_folder(); !st) return io_fail(std::move(st).error());
        struct stat st {};
        const bool existed = ::lstat(path.c_str(), &st) == 0;
        int fd = sys::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, kFileMode);
        if (fd < 0) return io_fail(IoError::from_errno(errno));
        if (sys::fstat(fd, &st) != 0) {
            IoError e = IoError::from_errno(errno);
            ::close(fd);
            return io_fail(std::move(e));
        }
        appender_fd_ = fd;
        appender_name_ = std::string(name);
        appender_device_ = st.st_dev;
        appender_inode_ = st.st_ino;
        appender_size_ = static_cast<std::uint64_t>(st.st_size);
        if (!existed) sync_dir();
    }
    if (!sys::write_all(appender_fd_, bytes.data(), bytes.size()) || sys::fdatasync(appender_fd_) != 0) {
        IoError e = IoError::from_errno(errno);
        close_appender();
        return io_fail(std::move(e));
    }
    // Written and synced, but only acknowledged while the file is still the one at its path: one that
    // was removed or moved away with its folder would lose the bytes at the next crash, or keep them
    // where this library is no more. They are cut from that file again through its descriptor (never by
    // name: the name is another file's now).
    if (auto st = check_appender(path); !st) {
        if (st.error().kind == IoErrorKind::FolderGone &&
            sys::ftruncate(appender_fd_, static_cast<off_t>(appender_size_)) == 0)
            (void)sys::fdatasync(appender_fd_);
        close_appender();
        return io_fail(std::move(st).error());
    }
    appender_size_ += bytes.size();
    return {};
}

IoStatus FsStore::truncate(std::string_view name, std::uint64_t length) {
    if (!plain_name(name)) return io_fail(not_a_name(name));
    close_appender_of(name);
    if (auto st = check_folder(); !st) return io_fail(std::move(st).error());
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
    return std::make_unique<FsStore>(dir_, hold_);
}

}  // namespace vm::catalog
