#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <catalog/safe_file.hpp>
#include <cerrno>
#include <memory>

#include "file_out.hpp"
#include "safe_file_internal.hpp"
#include "sys_calls.hpp"

namespace vm::catalog::safe_file {
namespace fs = std::filesystem;
namespace {

constexpr int kTempAttempts = 1000;
constexpr std::uint64_t kCandidateLimit = 100'000;
constexpr std::size_t kReadBack = std::size_t{1} << 20;
constexpr mode_t kSafeFileMode = 0666;

std::atomic<std::uint64_t> g_temp_counter{0};

struct Temp {
    fs::path path;
    std::uint64_t bytes = 0;
};

// The folder a target lives in: its parent, or "." when it has none.
fs::path folder_of(const fs::path& target) {
    fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The target with any trailing separators removed, when it names a file; nothing otherwise.
std::optional<fs::path> file_target(const fs::path& target) {
    std::string text = target.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    fs::path p(text);
    fs::path name = p.filename();
    if (name.empty() || name == "." || name == ".." || text == "/") return std::nullopt;
    return p;
}

void remove_quietly(const fs::path& p) noexcept {
    ::unlink(p.c_str());
}

// A fresh temporary file beside `target`, written by `writer` and optionally synced.
IoResult<Temp> write_temp(const fs::path& target, bool sync, const Writer& writer) {
    std::optional<fs::path> file = file_target(target);
    if (!file)
        return io_fail(
            IoError::make(IoErrorKind::InvalidInput, fmt::format("{} is not a file path", target.string())));
    const fs::path dir = folder_of(*file);
    const auto pid = static_cast<unsigned long>(::getpid());
    sys::Fd fd;
    fs::path temp;
    for (int attempt = 0; attempt < kTempAttempts && !fd; ++attempt) {
        temp = dir /
               fmt::format(".velmora-{}-{}.tmp", pid, g_temp_counter.fetch_add(1, std::memory_order_relaxed));
        int f = sys::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kSafeFileMode);
        if (f >= 0) {
            fd = sys::Fd(f);
        } else if (errno != EEXIST) {
            return io_fail(IoError::from_errno(errno));
        }
    }
    if (!fd)
        return io_fail(IoError::make(IoErrorKind::AlreadyExists,
                                     fmt::format("no free temp file name in {}", dir.string())));

    auto fail_removing = [&](IoError e) -> IoResult<Temp> {
        fd.reset();
        remove_quietly(temp);
        return io_fail(std::move(e));
    };
    std::uint64_t count = 0;
    {
        FileOut out(fd.get());
        if (auto st = writer(out); !st) return fail_removing(std::move(st).error());
        if (auto st = out.flush(); !st) return fail_removing(std::move(st).error());
        count = out.count();
    }
    if (sync && sys::fdatasync(fd.get()) != 0) return fail_removing(IoError::from_errno(errno));
    if (fd.close() != 0) return fail_removing(IoError::from_errno(errno));
    sys::point("temp-written", file->filename().native());
    return Temp{std::move(temp), count};
}

IoResult<std::uint64_t> replace_with(const fs::path& target, bool sync, const Writer& writer) {
    auto temp = write_temp(target, sync, writer);
    if (!temp) return io_fail(std::move(temp).error());
    const fs::path file = *file_target(target);
    if (sys::rename(temp->path.c_str(), file.c_str()) != 0) {
        IoError e = IoError::from_errno(errno);
        remove_quietly(temp->path);
        return io_fail(std::move(e));
    }
    sys::point("renamed", file.filename().native());
    if (sync) sync_dir(folder_of(file));
    return temp->bytes;
}

Writer bytes_writer(std::string_view bytes) {
    return [bytes](OutStream& out) { return out.write(bytes); };
}

// The file at `path` holds exactly `bytes`; read back through one buffer of at most 1 MiB.
IoStatus verify(const fs::path& path, std::string_view bytes) {
    sys::Fd fd(sys::open(path.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!fd) return io_fail(IoError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_fail(IoError::from_errno(errno));
    const IoError differs = IoError::make(
        IoErrorKind::Other, "the written file reads back different (failing drive or connection?)");
    if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return io_fail(differs);
    const std::size_t cap = std::min(kReadBack, std::max<std::size_t>(bytes.size(), 1));
    std::unique_ptr<char[]> buf(new char[cap]);
    std::size_t total = 0;
    for (;;) {
        ssize_t r = sys::read(fd.get(), buf.get(), cap);
        if (r < 0) {
            if (errno == EINTR) continue;
            return io_fail(IoError::from_errno(errno));
        }
        if (r == 0) break;
        const auto n = static_cast<std::size_t>(r);
        if (total + n > bytes.size() || bytes.compare(total, n, std::string_view(buf.get(), n)) != 0)
            return io_fail(differs);
        total += n;
    }
    if (total != bytes.size()) return io_fail(differs);
    return {};
}

enum class Place { Done, Taken };

// Writes `bytes` as a new file `to` that nobody else can have created: exclusive creation, then a
// synced copy. Used where the file system neither links nor renames without replacing.
IoResult<Place> copy_exclusive(const fs::path& to, std::string_view bytes) {
    sys::Fd fd(sys::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kSafeFileMode));
    if (!fd) {
        if (errno == EEXIST) return Place::Taken;
        return io_fail(IoError::from_errno(errno));
    }
    if (!sys::write_all(fd.get(), bytes.data(), bytes.size()) || sys::fdatasync(fd.get()) != 0 ||
        fd.close() != 0) {
        IoError e = IoError::from_errno(errno);
        fd.reset();
        remove_quietly(to);
        return io_fail(std::move(e));
    }
    return Place::Done;
}

// Gives the verified temporary file the name `cand` without replacing anything.
IoResult<Place> place(const fs::path& temp, const fs::path& cand, std::string_view bytes) {
    if (sys::link(temp.c_str(), cand.c_str()) == 0) return Place::Done;
    if (errno == EEXIST) return Place::Taken;
    struct stat st {};
    if (::lstat(cand.c_str(), &st) == 0) return Place::Taken;
    if (sys::rename_noreplace(temp.c_str(), cand.c_str()) == 0) return Place::Done;
    if (errno == EEXIST) return Place::Taken;
    if (errno == EINVAL || errno == ENOSYS) return copy_exclusive(cand, bytes);
    return io_fail(IoError::from_errno(errno));
}

}  // namespace

IoStatus write_atomic(const fs::path& target, std::string_view bytes) {
    auto r = replace_with(target, true, bytes_writer(bytes));
    if (!r) return io_fail(std::move(r).error());
    return {};
}

IoResult<std::uint64_t> write_atomic_with(const fs::path& target, const Writer& writer) {
    return replace_with(target, true, writer);
}

IoStatus write_atomic_nosync(const fs::path& target, std::string_view bytes) {
    auto r = replace_with(target, false, bytes_writer(bytes));
    if (!r) return io_fail(std::move(r).error());
    return {};
}

IoResult<fs::path> write_new_unique(std::string_view bytes, const NameSource& names) {
    std::optional<fs::path> first = names();
    if (!first) return io_fail(IoError::make(IoErrorKind::InvalidInput, "no file name to write"));
    auto temp = write_temp(*first, true, bytes_writer(bytes));
    if (!temp) return io_fail(std::move(temp).error());
    struct RemoveTemp {
        const fs::path& p;
        ~RemoveTemp() { remove_quietly(p); }
    } remove_temp{temp->path};

    if (auto st = verify(temp->path, bytes); !st) return io_fail(std::move(st).error());

    std::optional<fs::path> cand = first;
    for (std::uint64_t tried = 0; cand && tried < kCandidateLimit; ++tried) {
        auto placed = place(temp->path, *cand, bytes);
        if (!placed) return io_fail(std::move(placed).error());
        if (*placed == Place::Done) {
            sync_dir(folder_of(*cand));
            return *cand;
        }
        if (tried + 1 < kCandidateLimit) cand = names();
    }
    return io_fail(
        IoError::make(IoErrorKind::AlreadyExists, fmt::format("{}: no free file name", first->string())));
}

IoStatus rename_over(const fs::path& from, const fs::path& to) {
    if (sys::rename(from.c_str(), to.c_str()) != 0) return io_fail(IoError::from_errno(errno));
    sys::point("renamed", to.filename().native());
    sync_dir(folder_of(to));
    return {};
}

std::uint64_t next_temp_number() noexcept {
    return g_temp_counter.load(std::memory_order_relaxed);
}

void sync_dir(const fs::path& dir) noexcept {
    sys::Fd fd(sys::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (fd) (void)sys::fsync_dir(fd.get());  // best effort: the write itself already succeeded
}

bool same_file(const fs::path& a, const fs::path& b) noexcept {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vm::catalog::safe_file
