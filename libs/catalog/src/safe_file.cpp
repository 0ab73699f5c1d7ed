/*
 * Writes files by way of a temporary file, so that a name is given only once the contents are
 * complete. write_temp fills a temporary file beside the target, syncs it when asked and closes
 * it. From there replace_with renames it over the target, while write_new_unique reads it back
 * first and then offers it one name after another until one is free. A name already in use is no
 * error on that second path, just a reason to ask for the next. System errors travel through
 * errno, so each is turned into an IoError before another call can overwrite it.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/temp_file.hpp>
#include <catalog/safe_file.hpp>
#include <cerrno>
#include <memory>

#include "file_out.hpp"
#include "sys_calls.hpp"

namespace vm::catalog::safe_file {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kCandidateLimit = 100'000;
constexpr std::size_t kReadBack = std::size_t{1} << 20;
// The process umask is taken out of these bits at creation: with a umask of 022 the new file gets
// mode 0644.
constexpr mode_t kSafeFileMode = 0666;

// The replacement's steps run through the library's system-call seam.
constexpr base::FileCalls kCalls{
    .open = &sys::open,
    .write = &sys::write,
    .fdatasync = &sys::fdatasync,
    .close = &sys::close,
    .rename = &sys::rename,
    .fsync_dir = &sys::fsync_dir,
    .point = &sys::point,
};

// Only a System failure is described by its errno; the other two kinds bring a text of their own,
// which is moved out of `failure`.
IoError io_error_of(base::WriteFailure failure) {
    switch (failure.kind) {
        case base::WriteFailure::Kind::NotAFile:
            return IoError::make(IoErrorKind::InvalidInput, std::move(failure.text));
        case base::WriteFailure::Kind::NoFreeName:
            return IoError::make(IoErrorKind::AlreadyExists, std::move(failure.text));
        case base::WriteFailure::Kind::System:
            break;
    }
    return IoError::from_errno(failure.os_error);
}

void remove_quietly(const fs::path& p) noexcept {
    ::unlink(p.c_str());
}

struct Temp {
    base::TempFile file;
    std::uint64_t bytes = 0;
};

// A fresh temporary file beside `target`, written by `writer` through a 1 MiB buffer, synced when
// `sync`, and closed.
IoResult<Temp> write_temp(const fs::path& target, bool sync, const Writer& writer) {
    auto temp = base::TempFile::beside(target, kCalls);
    if (!temp) return io_fail(io_error_of(std::move(temp).error()));
    std::uint64_t count = 0;
    {
        FileOut out(temp->fd());
        if (auto st = writer(out); !st) return io_fail(std::move(st).error());
        // Flushed by hand so that a failed last write is reported. It must come before count() is
        // read and before finish() closes the descriptor, and the inner scope ends `out` ahead of
        // that close.
        if (auto st = out.flush(); !st) return io_fail(std::move(st).error());
        count = out.count();
    }
    if (auto finished = temp->finish(sync); !finished)
        return io_fail(io_error_of(std::move(finished).error()));
    return Temp{std::move(*temp), count};
}

IoResult<std::uint64_t> replace_with(const fs::path& target, bool sync, const Writer& writer) {
    auto temp = write_temp(target, sync, writer);
    if (!temp) return io_fail(std::move(temp).error());
    // A failed writer, flush or close has returned above, so the target still has its old contents
    // up to this rename.
    if (auto renamed = temp->file.rename_over_target(sync); !renamed)
        return io_fail(io_error_of(std::move(renamed).error()));
    return temp->bytes;
}

// The lambda keeps the view and no copy, so the caller's bytes must stay alive until the writer
// has run.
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
    // At least one byte: with empty `bytes` a buffer of 0 would make read() return 0 whatever the
    // file holds. For 10 bytes the buffer is 10, for 3 MiB it is 1 MiB.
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
        // A file that grew since fstat is caught here by its length, one that shrank by the total
        // after the loop.
        if (total + n > bytes.size() || bytes.compare(total, n, std::string_view(buf.get(), n)) != 0)
            return io_fail(differs);
        total += n;
    }
    if (total != bytes.size()) return io_fail(differs);
    return {};
}

// Taken is a result and not an error, so that the caller can go on to its next candidate name.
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
        // The errno is saved first because closing and unlinking may change it. Removing `to`
        // cannot hit a foreign file: O_EXCL has proved that this call created it.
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
    // link() can fail for another reason although the name exists. lstat does not follow links, so
    // a dangling symbolic link counts as taken too.
    if (::lstat(cand.c_str(), &st) == 0) return Place::Taken;
    if (sys::rename_noreplace(temp.c_str(), cand.c_str()) == 0) return Place::Done;
    if (errno == EEXIST) return Place::Taken;
    // These two errors mean that renaming without replacing is not supported here, so the bytes
    // are written again under the new name.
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
    // The first name has two uses: it decides the folder of the temporary file and it is the first
    // candidate.
    std::optional<fs::path> first = names();
    if (!first) return io_fail(IoError::make(IoErrorKind::InvalidInput, "no file name to write"));
    // The temporary file is removed when `temp` goes, after it was linked under its name.
    auto temp = write_temp(*first, true, bytes_writer(bytes));
    if (!temp) return io_fail(std::move(temp).error());
    const fs::path& written = temp->file.path();

    if (auto st = verify(written, bytes); !st) return io_fail(std::move(st).error());

    std::optional<fs::path> cand = first;
    for (std::uint64_t tried = 0; cand && tried < kCandidateLimit; ++tried) {
        auto placed = place(written, *cand, bytes);
        if (!placed) return io_fail(std::move(placed).error());
        if (*placed == Place::Done) {
            sync_dir(base::folder_of(*cand));
            return *cand;
        }
        // No name is drawn that would not be tried: with the one taken before the loop, names() is
        // called at most 100,000 times. A source that runs dry ends the loop earlier.
        if (tried + 1 < kCandidateLimit) cand = names();
    }
    return io_fail(
        IoError::make(IoErrorKind::AlreadyExists, fmt::format("{}: no free file name", first->string())));
}

// Syncs the folder entry but not the contents of `from`; a caller who needs those on disk must
// sync them before.
IoStatus rename_over(const fs::path& from, const fs::path& to) {
    if (sys::rename(from.c_str(), to.c_str()) != 0) return io_fail(IoError::from_errno(errno));
    sys::point("renamed", to.filename().native());
    sync_dir(base::folder_of(to));
    return {};
}

void sync_dir(const fs::path& dir) noexcept {
    // A bare file name has an empty folder path, which stands for the current directory.
    sys::Fd fd(sys::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (fd) (void)sys::fsync_dir(fd.get());  // best effort: the write itself already succeeded
}

// stat follows symbolic links, so a link and its target are the same file. If either path cannot
// be examined the answer is false, which therefore does not prove two different files.
bool same_file(const fs::path& a, const fs::path& b) noexcept {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vm::catalog::safe_file
