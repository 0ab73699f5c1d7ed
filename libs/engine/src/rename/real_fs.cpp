// The real file system of moves.

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/regular_file.hpp>
#include <base/utf8.hpp>
#include <cerrno>
#include <cstdio>
#include <engine/import/options.hpp>
#include <engine/rename/folded_case.hpp>
#include <engine/rename/moves.hpp>
#include <engine/rename/plan.hpp>
#include <filesystem>
#include <formats/rename/template.hpp>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vm::engine::rename {

using formats::rename::split_name;

namespace {

using catalog::IoError;
using catalog::IoStatus;

// The process umask takes bits away from this when the file is created.
constexpr mode_t kNewFileMode = 0666;
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

IoError already_exists(const std::string& path) {
    return IoError::make(catalog::IoErrorKind::AlreadyExists, fmt::format("{} already exists", path));
}

// The volume does not offer the operation (as opposed to refusing this one call).
bool unsupported(int err) {
    // EINVAL is included because renameat2 reports it when the file system does not know the flag
    // it was given.
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

struct DirCloser {
    void operator()(DIR* d) const noexcept { (void)closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct FdCloser {
    int fd = -1;
    // Copying is ruled out because two owners would close the same descriptor twice.
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    explicit FdCloser(int f) : fd(f) {}
    ~FdCloser() {
        if (fd >= 0) (void)::close(fd);
    }
};

// std::rename replaces an existing target on POSIX systems, so the caller must first check that
// the name is free.
IoStatus plain_rename(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return catalog::io_fail(IoError::from_errno(errno));
    return {};
}

// link refuses an existing target by itself, which makes it a rename that cannot overwrite. If the
// old name cannot be removed, the new link is taken away again so that the file does not end up
// with two names.
IoStatus link_then_unlink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) {
            // Saved before the next unlink, which may change errno.
            const int err = errno;
            (void)::unlink(to.c_str());
            return catalog::io_fail(IoError::from_errno(err));
        }
        return {};
    }
    const int err = errno;
    if (err == EEXIST) return catalog::io_fail(already_exists(to));
    // No links on this volume (or two volumes): a plain rename, after checking the name is still free.
    if (real_exists(to)) return catalog::io_fail(already_exists(to));
    return plain_rename(from, to);
}

}  // namespace

bool is_photo_file_name(std::string_view name) {
    return import::is_supported(std::filesystem::path(std::string(name)));
}

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// occupying the name.
bool real_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Equal device and inode numbers settle it, which also makes two hard links the same file. The
// folder listing is consulted after that, for volumes where two spellings of one entry report
// different inode numbers.
bool real_same_file(const std::string& a, const std::string& b) {
    if (same_path(a, b)) return true;
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    return same_entry_folded(a, b);
}

// Tells one entry reached by two spellings from two files whose names differ in case. Both names
// must open on the same device, and the folder must not list both: if "IMG.JPG" and "img.jpg" both
// open but only one is listed, they are one entry.
bool same_entry_folded(const std::string& a, const std::string& b) {
    const std::filesystem::path pa(a);
    const std::filesystem::path pb(b);
    const std::string name_a = pa.filename().string();
    const std::string name_b = pb.filename().string();
    // Equal names are left to the caller's other tests; this one is only about differing
    // spellings, so it ends before any disk access.
    if (name_a.empty() || name_a == name_b || folded(name_a) != folded(name_b)) return false;
    if (!same_path(pa.parent_path().string(), pb.parent_path().string())) return false;
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_dev != sb.st_dev) return false;
    std::string folder = pa.parent_path().string();
    if (folder.empty()) folder = ".";
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return false;
    bool listed_a = false;
    bool listed_b = false;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view n = e->d_name;
        listed_a = listed_a || n == name_a;
        listed_b = listed_b || n == name_b;
    }
    return !(listed_a && listed_b);
}

// The photo files of one folder by stem, in listing order.
struct RealFs::FolderIndex {
    std::unordered_map<std::string, std::vector<std::string>> by_stem;
};

RealFs::RealFs() : folders_(std::make_unique<std::map<std::string, std::unique_ptr<FolderIndex>>>()) {}
// Defined after FolderIndex because destroying the unique_ptrs in the map needs the complete type.
RealFs::~RealFs() = default;

// Reads a folder at its first use and answers from memory afterwards, which spares a listing per
// photo in a large batch. A folder that could not be opened is stored as null and is not tried
// again.
RealFs::FolderIndex* RealFs::index_of(const std::string& folder) {
    auto it = folders_->find(folder);
    if (it != folders_->end()) return it->second.get();
    DirHandle dir(::opendir(folder.c_str()));
    std::unique_ptr<FolderIndex> index;
    if (dir) {
        index = std::make_unique<FolderIndex>();
        while (const dirent* e = ::readdir(dir.get())) {
            const std::string_view n = e->d_name;
            if (is_photo_file_name(n)) index->by_stem[std::string(split_name(n).first)].emplace_back(n);
        }
    }
    return folders_->emplace(folder, std::move(index)).first->second.get();
}

// Keeps an index already read in step with a name this file system added or removed.
void RealFs::noted(const std::string& path, bool present) {
    const std::filesystem::path p(path);
    std::string folder = p.parent_path().string();
    // Must match the key stem_sibling uses for a bare file name, or the update would miss the
    // index.
    if (folder.empty()) folder = ".";
    auto it = folders_->find(folder);
    // A folder not read yet needs no update, since its first listing will show the change.
    if (it == folders_->end() || !it->second) return;
    const std::string name = p.filename().string();
    if (!is_photo_file_name(name)) return;
    auto& names = it->second->by_stem[std::string(split_name(name).first)];
    // Removing the name first keeps it from being listed twice when it is added again.
    std::erase(names, name);
    if (present) names.push_back(name);
}

bool RealFs::exists(const std::string& path) {
    return real_exists(path);
}

// Unlike exists, this follows symbolic links: a link to a regular file passes, a folder or a
// dangling link does not.
bool RealFs::is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RealFs::same_file(const std::string& a, const std::string& b) {
    return real_same_file(a, b);
}

// RENAME_NOREPLACE lets the kernel check and rename in one step. Only when the volume lacks that
// operation does the link fallback run; other errors are returned as they are.
IoStatus RealFs::rename_no_replace(const std::string& from, const std::string& to) {
    if (real_exists(to)) return catalog::io_fail(already_exists(to));
    IoStatus done;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EEXIST) return catalog::io_fail(already_exists(to));
        if (!unsupported(err)) return catalog::io_fail(IoError::from_errno(err));
        done = link_then_unlink(from, to);
    }
    // The index is changed only after success, whichever of the two ways did the rename.
    if (done) {
        noted(from, false);
        noted(to, true);
    }
    return done;
}

// Reads the whole source into memory before creating the target, so a failed read leaves no new
// file behind. O_EXCL makes the creation fail if the name is taken.
IoStatus RealFs::copy_no_replace(const std::string& from, const std::string& to) {
    FdCloser in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return catalog::io_fail(IoError::from_errno(errno));
    std::string bytes;
    std::string chunk(kCopyChunk, '\0');
    while (true) {
        const ssize_t n = ::read(in.fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return catalog::io_fail(IoError::from_errno(errno));
        }
        if (n == 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    FdCloser out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
    if (out.fd < 0) {
        const int err = errno;
        if (err == EEXIST) return catalog::io_fail(already_exists(to));
        return catalog::io_fail(IoError::from_errno(err));
    }
    // Deletes the partial target. `err` is a copy of errno taken before unlink can change it.
    auto fail = [&](int err) {
        (void)::unlink(to.c_str());
        return catalog::io_fail(IoError::from_errno(err));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(out.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // write may accept fewer bytes than asked, so the loop goes on from the count reached.
        done += static_cast<std::size_t>(n);
    }
    // Success is reported only once the data has been flushed; if that fails, the copy is removed
    // like any other partial one.
    if (::fdatasync(out.fd) != 0) return fail(errno);
    noted(to, true);
    return {};
}

IoStatus RealFs::remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return catalog::io_fail(IoError::from_errno(errno));
    noted(path, false);
    return {};
}

// False also covers a file that cannot be opened or read, so callers treat unknown contents as
// different. Comparing sizes first avoids reading files that cannot match.
bool RealFs::same_contents(const std::string& a, const std::string& b) {
    auto first = base::open_regular(a.c_str());
    auto second = base::open_regular(b.c_str());
    if (!first || !second || first->size != second->size) return false;
    std::string x(kCopyChunk, '\0');
    std::string y(kCopyChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(first->fd.get(), x.data(), x.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // The first file has ended, so the second must have no byte left either, in case it grew
        // after its size was taken.
        if (n == 0) return ::read(second->fd.get(), y.data(), 1) == 0;
        std::size_t got = 0;
        // A read may return less than asked; the second buffer is filled to exactly n bytes before
        // the two are compared.
        while (got < static_cast<std::size_t>(n)) {
            const ssize_t m = ::read(second->fd.get(), y.data() + got, static_cast<std::size_t>(n) - got);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) return false;
            got += static_cast<std::size_t>(m);
        }
        if (x.compare(0, got, y, 0, got) != 0) return false;
    }
}

// Returns a photo in the same folder with the stem of `path`, other than `path` itself and
// `besides`. For a.xmp beside a.JPG and a.PNG, with a.JPG left out, the answer is a.PNG. Only the
// file name of `besides` is compared, not its folder.
std::optional<std::string> RealFs::stem_sibling(const std::string& path, const std::string& besides) {
    const std::filesystem::path p(path);
    std::string folder = p.parent_path().string();
    if (folder.empty()) folder = ".";
    const std::string name = p.filename().string();
    const FolderIndex* index = index_of(folder);
    if (!index) return std::nullopt;
    auto it = index->by_stem.find(std::string(split_name(name).first));
    if (it == index->by_stem.end()) return std::nullopt;
    const std::string other = std::filesystem::path(besides).filename().string();
    for (const auto& n : it->second)
        if (n != name && n != other) return n;
    return std::nullopt;
}

}  // namespace vm::engine::rename
