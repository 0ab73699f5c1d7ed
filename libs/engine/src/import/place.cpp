/*
 * Places files in an import folder under a free name, by copying or for a move, without replacing
 * what is already there. Content that has to be copied is written under a temporary name, synced
 * and compared before take_name gives it the final one. copy_new serves copies; place serves moves
 * and leaves the original where it is, which finish removes in a later call after checking both
 * files again. With a placer, a ticket's plan is made before the file and is retargeted whenever
 * the next candidate name is tried. The read blocks are shared by the functions running on one
 * thread.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <base/utf8.hpp>
#include <catalog/safe_file.hpp>
#include <cerrno>
#include <engine/import/options.hpp>
#include <engine/import/place.hpp>
#include <engine/import/stale_temps.hpp>
#include <utility>

#include "file_calls.hpp"

namespace vm::engine::import_move {

namespace sys {

Calls real_calls() {
    return Calls{
        .read = ::read,
        .write = ::write,
        .fsync = ::fsync,
        .link = ::link,
    };
}

// One table for the whole process, given out by reference: an entry replaced through it applies to
// all later calls made through it, on every thread. Nothing guards it, so it may be changed only
// while no transfer runs.
Calls& calls() {
    static Calls table = real_calls();
    return table;
}

}  // namespace sys

namespace {

// The process's umask is taken off these modes: with 022, files get 0644 and folders 0755.
constexpr mode_t kFileMode = 0666;
constexpr mode_t kFolderMode = 0777;
constexpr std::size_t kSidecarExtensionLength = 3;
constexpr const char* kDiffersFromRead =
    "the copy differs from the original as it was read for the import (a bad copy, or the file changed "
    "meanwhile)";
constexpr const char* kDiffers = "the copy differs from the original";
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kReadsBack = "the written file reads back different (failing drive or connection?)";

std::string text(const fs::path& path) {
    return base::utf8_lossy(path.native());
}

// Takes the error number as an argument because a later call may overwrite errno; callers that do
// more work first keep a copy.
IoFail sys_fail(int err) {
    const std::error_code code(err, std::generic_category());
    return IoFail{code, code.message()};
}

IoFail fail_with(std::errc code, std::string message) {
    return IoFail{std::make_error_code(code), std::move(message)};
}

// An open descriptor, closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    // The source is left with -1, so that the descriptor is closed once only.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swaps instead of closing: the descriptor held before passes to `other` and is closed when
    // that object goes.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Opens a regular file for reading. A FIFO, device or folder is refused without waiting on it: the
// descriptor is opened non-blocking and its type checked on the descriptor itself.
IoResult<Fd> open_regular(const fs::path& path) {
    // A symbolic link is followed, so a link to a regular file opens its target.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return base::unexpected(sys_fail(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return base::unexpected(sys_fail(errno));
    if (!S_ISREG(st.st_mode)) return base::unexpected(fail_with(std::errc::invalid_argument, kNotRegular));
    return fd;
}

// A write may take fewer bytes than it was offered: if 60 of 100 go out, the next turn offers the
// last 40. An interrupted write is repeated, and a size of zero succeeds without a call.
IoResult<void> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = sys::calls().write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::unexpected(sys_fail(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Follows symbolic links: the size is that of the target.
IoResult<std::uint64_t> size_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return base::unexpected(sys_fail(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

// Makes the folder and its missing parents; each folder made is synced into its parent.
IoResult<void> make_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    // Climbs to the nearest folder that exists, noting the missing ones deepest first. For
    // "/p/2024/2024-05" with only "/p" present, it notes "/p/2024/2024-05" and then "/p/2024". A
    // relative path ends at an empty parent, an absolute one at the root, which is its own parent.
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return base::unexpected(sys_fail(ENOTDIR));
            break;
        }
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    // Backwards through the list, so that a parent is made before its child. EEXIST is accepted,
    // as another thread or program may have made the folder since the look above.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST)
            return base::unexpected(sys_fail(errno));
        catalog::safe_file::sync_dir(it->parent_path().empty() ? fs::path(".") : it->parent_path());
    }
    return {};
}

// The calling thread's read block `which` (0 or 1) of kBlock bytes, kept for the thread's later files
// and freed with it. The program maps a block this large apart from its heap, so a block made afresh for
// each file is a fresh mapping that faults in and zeroes every page of it again.
std::vector<char>& read_block(std::size_t which) {
    // Between uses a block keeps the bytes of the file before, so only the count given by fill
    // says what is valid. Functions on the same thread share these two: same_bytes overwrites both
    // and verify_hash the first, so a caller must be done with its block before calling them.
    thread_local std::array<std::vector<char>, 2> blocks;
    std::vector<char>& block = blocks.at(which);
    if (block.size() != kBlock) block.resize(kBlock);
    return block;
}

// A bare file name has an empty parent path, which can be neither opened nor listed; "." stands
// for the current folder.
fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// The counter is shared by all threads, so two files of this process get different numbers. The
// temporary file lies in the final folder because neither a link nor a rename can cross file
// systems.
fs::path temp_name(const fs::path& folder) {
    static std::atomic<std::uint64_t> counter{0};
    return folder / placer_temp_name(counter.fetch_add(1));
}

// Hashes the whole file from its start, wherever the descriptor stood, and leaves the position
// moved.
IoResult<void> verify_hash(int fd, const preview::Hash128& expected) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return base::unexpected(sys_fail(errno));
    std::vector<char>& buffer = read_block(0);
    preview::Hasher128 hasher;
    for (;;) {
        auto n = fill(fd, buffer);
        if (!n) return base::unexpected(n.error());
        if (*n == 0) break;
        hasher.update(std::string_view(buffer.data(), *n));
        // fill stops short only at the end of the file, so a block that is not full was the last
        // one and needs no further read.
        if (*n < buffer.size()) break;
    }
    if (hasher.finish() != expected)
        return base::unexpected(fail_with(std::errc::io_error, kDiffersFromRead));
    return {};
}

// Copies `from` into `to` created new, synced and compared; used where the file system has neither
// links nor renames that refuse to replace.
IoResult<void> copy_exclusive(const fs::path& from, const fs::path& to) {
    auto in = open_regular(from);
    if (!in) return base::unexpected(in.error());
    // O_EXCL refuses a name where anything exists. `undo` comes after this check, so it can only
    // unlink a file that was created here.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
    if (out.get() < 0) return base::unexpected(sys_fail(errno));
    auto undo = [&](IoFail fail) -> IoResult<void> {
        ::unlink(to.c_str());
        return base::unexpected(std::move(fail));
    };
    std::vector<char>& buffer = read_block(0);
    for (;;) {
        auto n = fill(in->get(), buffer);
        if (!n) return undo(n.error());
        if (*n == 0) break;
        if (auto w = write_all(out.get(), buffer.data(), *n); !w) return undo(w.error());
        if (*n < buffer.size()) break;
    }
    if (sys::calls().fsync(out.get()) != 0) return undo(sys_fail(errno));
    auto same = same_bytes(from, to);
    if (!same) return undo(same.error());
    if (!*same) return undo(fail_with(std::errc::io_error, kDiffers));
    return {};
}

// A file at a candidate name that no photo records, of the source's size and exactly the content the
// import read: the copy of an earlier run of the same import, killed before its commit.
bool left_by_earlier_run(const fs::path& source, const fs::path& candidate, const struct stat& st,
                         const preview::Hash128& expected, const RecordedPaths& recorded) {
    // The tests go from cheap to costly: the candidate is read and hashed only when its type, the
    // recorded paths and its size all allow it. A symbolic link fails at once, as the callers fill
    // `st` with lstat.
    if (!S_ISREG(st.st_mode)) return false;
    // Looked up both as spelled and in normal form, so that a record matches in either spelling.
    if (recorded.contains(candidate.native()) || recorded.contains(candidate.lexically_normal().native()))
        return false;
    auto size = size_of(source);
    if (!size || *size != static_cast<std::uint64_t>(st.st_size)) return false;
    auto fd = open_regular(candidate);
    return fd && verify_hash(fd->get(), expected).has_value();
}

}  // namespace

// On success `temp` holds a synced and compared copy of `source`; on failure it is removed again,
// unless it existed before, which is refused with EEXIST and left alone. With `expected` the copy
// is checked against that hash; without it, source and copy are read again and compared byte by
// byte.
IoResult<void> stage_copy(const fs::path& source, const fs::path& temp,
                          const std::optional<preview::Hash128>& expected) {
    auto in = open_regular(source);
    if (!in) return base::unexpected(in.error());
    // Opened for reading as well, since verify_hash reads the copy back through this descriptor.
    Fd out(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
    if (out.get() < 0) return base::unexpected(sys_fail(errno));
    auto undo = [&](IoFail fail) -> IoResult<void> {
        ::unlink(temp.c_str());
        return base::unexpected(std::move(fail));
    };

    std::vector<char>& buffer = read_block(0);
    for (;;) {
        auto n = fill(in->get(), buffer);
        if (!n) return undo(n.error());
        if (*n == 0) break;
        if (auto w = write_all(out.get(), buffer.data(), *n); !w) return undo(w.error());
        if (*n < buffer.size()) break;
    }
    // The sync has to come before the advice to drop the cached pages: pages not yet written stay
    // in memory, and the check would then read those instead of the disk.
    if (sys::calls().fsync(out.get()) != 0) return undo(sys_fail(errno));
    struct stat st {};
    if (::fstat(in->get(), &st) == 0) {
        // Set after the last write, because writing moves the modification time to the present.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)::futimens(out.get(),
                         times);  // the modification time is a courtesy; the copy stands without it
    }
    (void)::posix_fadvise(out.get(), 0, 0,
                          POSIX_FADV_DONTNEED);  // only advice: a refusal verifies from the cache

    // The hash tells more than a comparison with the source: it also catches a source that changed
    // after the import read it.
    if (expected) {
        if (auto v = verify_hash(out.get(), *expected); !v) return undo(v.error());
    } else {
        auto same = same_bytes(source, temp);
        if (!same) return undo(same.error());
        if (!*same) return undo(fail_with(std::errc::io_error, kDiffers));
    }
    return {};
}

// The counterpart of stage_copy for content held in memory: `temp` is written, synced and read
// back, and removed again if any step after its creation fails.
IoResult<void> stage_bytes(const fs::path& temp, std::string_view bytes) {
    Fd out(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
    if (out.get() < 0) return base::unexpected(sys_fail(errno));
    auto undo = [&](IoFail fail) -> IoResult<void> {
        ::unlink(temp.c_str());
        return base::unexpected(std::move(fail));
    };
    if (auto w = write_all(out.get(), bytes.data(), bytes.size()); !w) return undo(w.error());
    if (sys::calls().fsync(out.get()) != 0) return undo(sys_fail(errno));
    (void)::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
    // Read back from the disk against the bytes.
    if (::lseek(out.get(), 0, SEEK_SET) != 0) return undo(sys_fail(errno));
    std::vector<char>& buffer = read_block(0);
    std::size_t at = 0;
    for (;;) {
        auto n = fill(out.get(), buffer);
        if (!n) return undo(n.error());
        if (*n == 0) break;
        // The length is tested first so that std::equal stays within `bytes`. A file that reads
        // back too long fails here, one too short after the loop.
        if (at + *n > bytes.size() ||
            !std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at)))
            return undo(fail_with(std::errc::io_error, kReadsBack));
        at += *n;
        if (*n < buffer.size()) break;
    }
    if (at != bytes.size()) return undo(fail_with(std::errc::io_error, kReadsBack));
    return {};
}

// Tries three ways that each refuse to replace a file: a hard link, a rename with
// RENAME_NOREPLACE, then an exclusive copy. After a link or a copy `temp` still exists beside the
// new name, after a rename it is gone; removing it is left to the caller. EEXIST is passed on as
// such, because callers answer it by trying another name.
IoResult<void> take_name(const fs::path& temp, const fs::path& to) {
    if (sys::calls().link(temp.c_str(), to.c_str()) != 0) {
        const int link_error = errno;
        if (link_error == EEXIST) return base::unexpected(sys_fail(EEXIST));
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            const int rename_error = errno;
            if (rename_error == EEXIST) return base::unexpected(sys_fail(EEXIST));
            // These errors mean that this kind of rename isn't available here, so a copy is still
            // worth trying. Others, such as a missing permission, are final.
            if (rename_error != EINVAL && rename_error != ENOSYS && rename_error != ENOTSUP)
                return base::unexpected(sys_fail(rename_error));
            if (auto copied = copy_exclusive(temp, to); !copied) return copied;
        }
    }
    // The new name is an entry of the folder, so the folder is synced as well: syncing the file
    // alone need not keep its name through a power loss.
    catalog::safe_file::sync_dir(folder_of(to));
    return {};
}

// The number goes before the last extension: "a.jpg" with 2 gives "a-2.jpg", and "a.tar.gz" with 1
// gives "a.tar-1.gz". Names without an extension, and those whose only dot comes first, get it at
// the end: ".scan" becomes ".scan-1". Number 0 is the name itself.
std::string candidate_name(const std::string& name, unsigned n) {
    if (n == 0) return name;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        return fmt::format("{}-{}{}", std::string_view(name).substr(0, dot), n,
                           std::string_view(name).substr(dot));
    return fmt::format("{}-{}", name, n);
}

// Reads on until the buffer is full or the file ends, and gives the bytes read. A single read may
// return fewer in the middle of a file; the callers rely on a short count meaning the end, and
// same_bytes on both its blocks covering the same range.
IoResult<std::size_t> fill(int fd, std::span<char> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = sys::calls().read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::unexpected(sys_fail(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

IoResult<bool> same_bytes(const fs::path& a, const fs::path& b) {
    auto size_a = size_of(a);
    if (!size_a) return base::unexpected(size_a.error());
    auto size_b = size_of(b);
    if (!size_b) return base::unexpected(size_b.error());
    // Files of different sizes are told apart without opening either.
    if (*size_a != *size_b) return false;
    auto fa = open_regular(a);
    if (!fa) return base::unexpected(fa.error());
    auto fb = open_regular(b);
    if (!fb) return base::unexpected(fb.error());
    std::vector<char>& block_a = read_block(0);
    std::vector<char>& block_b = read_block(1);
    for (;;) {
        auto na = fill(fa->get(), block_a);
        if (!na) return base::unexpected(na.error());
        auto nb = fill(fb->get(), block_b);
        if (!nb) return base::unexpected(nb.error());
        // The counts are compared again for each block, as a file may grow or shrink after its
        // size was taken.
        if (*na != *nb ||
            !std::equal(block_a.begin(), block_a.begin() + static_cast<std::ptrdiff_t>(*na), block_b.begin()))
            return false;
        // Both files ended together with no difference found; two empty files get here in the
        // first turn and are equal.
        if (*na == 0) return true;
    }
}

IoResult<void> copy_verified(const fs::path& source, const fs::path& destination,
                             const std::optional<preview::Hash128>& expected) {
    struct stat st {};
    // lstat also sees a dangling link. This early look only spares a useless copy: take_name still
    // refuses if something appears at the name in the meantime.
    if (::lstat(destination.c_str(), &st) == 0) return base::unexpected(sys_fail(EEXIST));
    const fs::path temp = temp_name(folder_of(destination));
    if (auto staged = stage_copy(source, temp, expected); !staged) return staged;
    // Whatever the outcome, the temporary name is unlinked next. After a link it is a second name
    // of the placed file, after a rename there is nothing left to remove.
    auto taken = take_name(temp, destination);
    ::unlink(temp.c_str());
    return taken;
}

// A hard link puts the file at its final name at once, with no bytes copied. If linking fails for
// another reason than a taken name, for example across volumes, the file is copied. A taken name
// is reported as EEXIST, so that the caller can go on to the next candidate.
IoResult<void> link_or_copy(const fs::path& source, const fs::path& destination) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) == 0) {
        // On Linux, link() would place the symbolic link itself; the copy reads through it and
        // places the content.
        if (S_ISLNK(st.st_mode)) return copy_verified(source, destination, std::nullopt);
        // A FIFO or device would be linked as it is and read by no one: only regular files are placed.
        if (!S_ISREG(st.st_mode))
            return base::unexpected(fail_with(std::errc::invalid_argument, kNotRegular));
    }
    if (sys::calls().link(source.c_str(), destination.c_str()) != 0) {
        if (errno == EEXIST) return base::unexpected(sys_fail(EEXIST));
        return copy_verified(source, destination, std::nullopt);
    }
    // Both names should now lead to the same file. If the sizes differ or one can't be read, the
    // new name is taken away again.
    auto from = size_of(source);
    auto to = size_of(destination);
    if (!from || !to) {
        ::unlink(destination.c_str());
        return base::unexpected(!from ? from.error() : to.error());
    }
    if (*from != *to) {
        ::unlink(destination.c_str());
        return base::unexpected(fail_with(std::errc::io_error, "the link doesn't match the original"));
    }
    catalog::safe_file::sync_dir(folder_of(destination));
    return {};
}

// Tries `name`, then "name-1", "name-2" and so on until one is free. Without a placer each try is
// a complete copy_verified. With one, the content is staged once and only the plan and the name
// change between tries. With `keep_temp` the file stays under its temporary name, and naming it is
// up to whoever holds the ticket.
base::expected<NewCopy, std::string> copy_new(const fs::path& source, const fs::path& folder,
                                              const std::string& name,
                                              const std::optional<preview::Hash128>& expected,
                                              const RecordedPaths* recorded, const Planning& planning,
                                              bool keep_temp) {
    if (auto made = make_folders(folder); !made)
        return base::unexpected(fmt::format("{}: {}", text(folder), made.error().text));
    auto failed = [&](const std::string& why) {
        return base::unexpected(fmt::format(
            "copy {}: {} (nothing was imported from it; the original is untouched)", text(source), why));
    };
    sweep_stale_temps_once(folder);
    std::shared_ptr<placing::Ticket> ticket;
    bool staged = false;
    for (unsigned n = 0; n <= kMaxNameNumber; ++n) {
        const fs::path candidate = folder / candidate_name(name, n);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) == 0) {
            // An earlier run's file is accepted only while this call holds no ticket, and is
            // returned without one, as nothing was made for it here.
            if (!ticket && expected && recorded &&
                left_by_earlier_run(source, candidate, st, *expected, *recorded))
                return NewCopy{candidate, nullptr};
            continue;
        }
        if (!planning.placer) {
            auto copied = copy_verified(source, candidate, expected);
            if (copied) return NewCopy{candidate, nullptr};
            // Only a name taken in the meantime leads to the next number; any other error would
            // meet the next name too and ends the copy.
            if (!copied.error().exists()) return failed(copied.error().text);
            continue;
        }
        // The plan is on disk before the file exists.
        if (!ticket && planning.ahead) {
            ticket = planning.ahead;
            // The plan made ahead holds the name that was free at that time. If another one is
            // tried now, the plan is changed before any file is made under it.
            if (ticket->final_name() != candidate)
                if (auto again = ticket->retarget(candidate, {}); !again) return failed(again.error());
        } else if (!ticket) {
            auto planned = planning.placer->plan(candidate, planning.waits);
            if (!planned) return failed(planned.error());
            ticket = std::make_shared<placing::Ticket>(std::move(*planned));
        } else if (auto again = ticket->retarget(candidate, {}); !again) {
            return failed(again.error());
        }
        // Staged for the first candidate only. A take_name that fails with EEXIST leaves the
        // temporary file in place, so later turns use it again; this relies on retarget keeping
        // the ticket's temporary path.
        if (!staged) {
            if (auto made = stage_copy(source, ticket->temp(), expected); !made)
                return failed(made.error().text);
            staged = true;
        }
        // The name was free when looked at but isn't held: it can still be taken before the caller
        // names the file.
        if (keep_temp) return NewCopy{candidate, std::move(ticket)};
        auto taken = take_name(ticket->temp(), candidate);
        if (taken) {
            ticket->took_name();
            return NewCopy{candidate, std::move(ticket)};
        }
        if (!taken.error().exists()) return failed(taken.error().text);
    }
    return base::unexpected(fmt::format("copy {}: no free name in {}", text(source), text(folder)));
}

// Finds the ".xmp" files beside the source, their extension in any case. For "a.dng", "a.dng.xmp"
// is named after the whole file and "a.xmp" after the stem only, which the flag records. A folder
// that can't be listed gives none.
std::vector<Sidecar> sidecars_of(const fs::path& source) {
    std::vector<Sidecar> found;
    const std::string full = source.filename().native();
    const std::string stem = source.stem().native();
    std::error_code ec;
    fs::directory_iterator it(folder_of(source), ec);
    if (ec) return found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().native();
        const auto dot = name.rfind('.');
        // Counts the characters after the last dot: "a.xmp" has 5 - 1 - 1 = 3.
        if (dot == std::string::npos || name.size() - dot - 1 != kSidecarExtensionLength) continue;
        if (!(base::to_ascii_lower(std::string_view(name).substr(dot + 1)) == "xmp")) continue;
        const std::string_view base_name = std::string_view(name).substr(0, dot);
        // Tested first, so that for a source without an extension, where name and stem are the
        // same, the sidecar counts as named after the whole file.
        if (base_name == full)
            found.push_back({it->path(), false});
        else if (base_name == stem)
            found.push_back({it->path(), true});
    }
    // A folder is listed in no fixed order; sorting gives the same sequence each time, which
    // same_plan needs as it compares by position.
    std::sort(found.begin(), found.end(), [](const Sidecar& a, const Sidecar& b) { return a.path < b.path; });
    return found;
}

// Removes the placed file and the sidecars made with it, but not those that were already there.
// Only a failure to remove the file itself is reported. The source is not touched.
IoResult<void> rollback(const Placed& placed) {
    for (const auto& sidecar : placed.sidecars)
        if (sidecar.made) ::unlink(sidecar.to.c_str());
    if (::unlink(placed.path.c_str()) != 0) return base::unexpected(sys_fail(errno));
    return {};
}

namespace {

std::optional<SourceStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return SourceStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Device and inode show that it is still the same file, size and times that it wasn't altered. The
// change time also moves when the modification time is set back by hand.
bool unchanged(const SourceStamp& was, const struct stat& now) {
    return was.device == now.st_dev && was.inode == now.st_ino && was.size == now.st_size &&
           same_time(was.modified, now.st_mtim) && same_time(was.changed, now.st_ctim);
}

// Reads the placed file back against the content the import probed.
IoResult<void> placed_as_probed(const fs::path& path, const preview::Hash128& expected) {
    auto fd = open_regular(path);
    if (!fd) return base::unexpected(fd.error());
    return verify_hash(fd->get(), expected);
}

}  // namespace

namespace {

// Where a sidecar of the source goes beside the placed file `at`.
fs::path sidecar_beside(const Sidecar& sidecar, const fs::path& at) {
    // The extension is taken without its dot, which both branches add again. For a file placed as
    // "b.dng", the stem sidecar "a.xmp" becomes "b.xmp" and "a.dng.xmp" becomes "b.dng.xmp". The
    // extension is never empty, since sidecars_of accepts only names that have one.
    const std::string ext = sidecar.path.extension().native().substr(1);
    fs::path to = at;
    if (sidecar.stem)
        to.replace_extension(ext);
    else
        to += "." + ext;
    return to;
}

// The temporary names are left empty: place reads them from the ticket's entry, and without a
// ticket it uses none.
std::vector<placing::PlannedSidecar> planned_sidecars(const std::vector<Sidecar>& sidecars,
                                                      const fs::path& at) {
    std::vector<placing::PlannedSidecar> out;
    for (const auto& s : sidecars) out.push_back({s.path, sidecar_beside(s, at), {}, s.stem});
    return out;
}

// The sidecars a plan carries along.
std::vector<Sidecar> planned_from(const placing::Ticket& ticket) {
    std::vector<Sidecar> out;
    for (const auto& s : ticket.entry().sidecars) out.push_back({s.from, s.stem});
    return out;
}

// The plan names the file at `at` with these sidecars (their temporary names aside).
bool same_plan(const placing::Entry& e, const fs::path& at,
               const std::vector<placing::PlannedSidecar>& sidecars) {
    if (e.final_name != at || e.sidecars.size() != sidecars.size()) return false;
    for (std::size_t i = 0; i < sidecars.size(); ++i)
        if (e.sidecars[i].from != sidecars[i].from || e.sidecars[i].to != sidecars[i].to ||
            e.sidecars[i].stem != sidecars[i].stem)
            return false;
    return true;
}

// The original (or its sidecar) at the new file `temp`: a hard link on the same volume, else a verified
// copy. Only regular files are placed (a FIFO or device would be linked as it is and read by no one).
IoResult<void> stage_original(const fs::path& source, const fs::path& temp) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return base::unexpected(sys_fail(errno));
    // A symbolic link skips the hard link and has its target's content copied. A regular file that
    // can't be linked, for example because it lies on another volume, is copied too.
    if (S_ISREG(st.st_mode) && sys::calls().link(source.c_str(), temp.c_str()) == 0) {
        struct stat placed {};
        if (::lstat(temp.c_str(), &placed) != 0 || placed.st_size != st.st_size) {
            ::unlink(temp.c_str());
            return base::unexpected(fail_with(std::errc::io_error, "the link doesn't match the original"));
        }
        return {};
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return base::unexpected(fail_with(std::errc::invalid_argument, kNotRegular));
    return stage_copy(source, temp, std::nullopt);
}

}  // namespace

// Puts the source and its sidecars under their new names and leaves the originals for finish to
// remove. The file comes first, as the sidecars are named after the name it gets; then it is
// checked against `expected`, and the sidecars follow. Any failure leaves the original in place.
base::expected<Placed, std::string> place(const fs::path& source, const fs::path& folder,
                                          const std::string& name,
                                          const std::optional<preview::Hash128>& expected,
                                          const RecordedPaths* recorded, const Planning& planning) {
    if (auto made = make_folders(folder); !made)
        return base::unexpected(fmt::format("{}: {}", text(folder), made.error().text));
    sweep_stale_temps_once(folder);
    auto kept = [&](const std::string& why) {
        return base::unexpected(fmt::format("move {}: {} (the original is kept)", text(source), why));
    };
    // A plan made ahead names the sidecars found then.
    const std::vector<Sidecar> sidecars =
        planning.ahead ? planned_from(*planning.ahead) : sidecars_of(source);
    std::shared_ptr<placing::Ticket> ticket;
    std::optional<fs::path> at;
    bool verified = false;
    bool staged = false;
    for (unsigned n = 0; n <= kMaxNameNumber && !at; ++n) {
        const fs::path candidate = folder / candidate_name(name, n);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) == 0) {
            // left_by_earlier_run has just hashed this file, so `verified` spares a second read
            // after the loop.
            if (expected && recorded && left_by_earlier_run(source, candidate, st, *expected, *recorded)) {
                at = candidate;
                verified = true;
            } else {
                continue;
            }
        }
        if (!planning.placer) {
            if (at) break;
            auto linked = link_or_copy(source, candidate);
            if (linked)
                at = candidate;
            else if (!linked.error().exists())
                return kept(linked.error().text);
            // Reached after a success too, where `at` is set and ends the loop; otherwise the name
            // was taken and the next number is tried.
            continue;
        }
        // The plan (the file, its sidecars, the original to remove once saved) is on disk first.
        auto plan_sidecars = planned_sidecars(sidecars, candidate);
        if (!ticket && planning.ahead) {
            ticket = planning.ahead;
            // A plan made ahead that still names this file and these sidecars is used unchanged.
            if (!same_plan(ticket->entry(), candidate, plan_sidecars))
                if (auto again = ticket->retarget(candidate, std::move(plan_sidecars)); !again)
                    return kept(again.error());
        } else if (!ticket) {
            auto planned = planning.placer->plan(candidate, planning.waits, source, std::move(plan_sidecars));
            if (!planned) return kept(planned.error());
            ticket = std::make_shared<placing::Ticket>(std::move(*planned));
        } else if (auto again = ticket->retarget(candidate, std::move(plan_sidecars)); !again) {
            return kept(again.error());
        }
        // Left only once the plan covers this name: the sidecars are still to be placed, under the
        // temporary names the plan gives them.
        if (at) break;  // an earlier run's copy, taken as it is
        if (!staged) {
            if (auto made = stage_original(source, ticket->temp()); !made) return kept(made.error().text);
            staged = true;
        }
        // If another file took the name since the lstat above, `at` stays empty; the next turn
        // moves the plan to the next number and names the same staged file.
        auto taken = take_name(ticket->temp(), candidate);
        if (taken) {
            ticket->took_name();
            at = candidate;
        } else if (!taken.error().exists()) {
            return kept(taken.error().text);
        }
    }
    if (!at) return base::unexpected(fmt::format("move {}: no free name in {}", text(source), text(folder)));
    // It must also come after the naming: where the placed file is a hard link to the source, each
    // link made or removed changes the source's change time, and finish would take the source for
    // altered.
    const auto stamp = stamp_of(source);  // before the read-back, so that a change during it shows
    // Linking or copying shows at most that the file matches the source as it is now; the hash
    // shows whether that is still the content the import probed.
    if (expected && !verified) {
        if (auto checked = placed_as_probed(*at, *expected); !checked) {
            ::unlink(at->c_str());  // placed by this run, and not the original as probed
            return kept(checked.error().text);
        }
    }

    Placed placed{source, *at, {}, stamp, ticket};
    // Without a plan, what this placement made is undone on failure here.
    const auto undo = [&](std::string message) -> base::expected<Placed, std::string> {
        if (!ticket) (void)rollback(placed);
        return base::unexpected(std::move(message));
    };
    // With a ticket the list comes from its entry, which holds the sidecars' temporary names.
    const std::vector<placing::PlannedSidecar> planned =
        ticket ? ticket->entry().sidecars : planned_sidecars(sidecars, *at);
    for (const auto& sidecar : planned) {
        struct stat st {};
        if (::lstat(sidecar.to.c_str(), &st) != 0) {
            if (!ticket) {
                if (auto linked = link_or_copy(sidecar.from, sidecar.to); !linked)
                    return undo(fmt::format("move {}: {} (the original is kept)", text(sidecar.from),
                                            linked.error().text));
                // Marked as made here, so that rollback removes it; a sidecar found in place is
                // entered with false and stays.
                placed.sidecars.push_back({sidecar.from, sidecar.to, true, sidecar.stem});
                continue;
            }
            if (auto made = stage_original(sidecar.from, sidecar.temp); !made)
                return base::unexpected(
                    fmt::format("move {}: {} (the original is kept)", text(sidecar.from), made.error().text));
            if (auto taken = take_name(sidecar.temp, sidecar.to); !taken)
                return base::unexpected(fmt::format("move {}: {} (the original is kept)", text(sidecar.from),
                                                    taken.error().text));
            placed.sidecars.push_back({sidecar.from, sidecar.to, true, sidecar.stem});
            continue;
        }
        // Something is already at the sidecar's name. The same bytes are accepted as they are;
        // other content fails the placement, since the sidecar's name follows from the photo's and
        // can't be numbered on its own.
        auto same = same_bytes(sidecar.from, sidecar.to);
        if (!same)
            return undo(fmt::format("{}: {} (the original is kept)", text(sidecar.to), same.error().text));
        if (!*same)
            return undo(
                fmt::format("a different sidecar is already at {} (the original is kept)", text(sidecar.to)));
        placed.sidecars.push_back({sidecar.from, sidecar.to, false, sidecar.stem});
    }
    return placed;
}

// Works out the placement to plan before any transfer. With "a.jpg" and "a-1.jpg" present it
// settles on "a-2.jpg". Nothing is reserved by this, so copy_new and place look again and retarget
// if needed. Were all the names taken, the last one tried would remain in the request.
placing::Request plan_ahead(const fs::path& source, const fs::path& folder, const std::string& name,
                            bool moving, placing::Waits waits) {
    placing::Request r;
    r.waits = waits;
    for (unsigned n = 0; n <= kMaxNameNumber; ++n) {
        r.final_name = folder / candidate_name(name, n);
        struct stat st {};
        if (::lstat(r.final_name.c_str(), &st) != 0) break;
    }
    // A copy's request has no source and no sidecars, as its original stays.
    if (!moving) return r;
    r.source = source;
    r.sidecars = planned_sidecars(sidecars_of(source), r.final_name);
    return r;
}

// Removes the original and then its sidecars. Up to the removal of the original, any failure
// returns an error with everything still in place. After it the move counts as done: a sidecar
// that can't be removed, or shouldn't be, is listed in the result with the reason.
base::expected<std::vector<import::Kept>, std::string> finish(const Placed& placed) {
    const auto missing = fmt::format("{} is missing or changed: the original is kept", text(placed.path));
    struct stat from {};
    struct stat to {};
    // The photo's content is not read again here: type, size and the stamp taken by place decide.
    // Without a stamp, only type and size are compared.
    if (::stat(placed.source.c_str(), &from) != 0 || ::stat(placed.path.c_str(), &to) != 0 ||
        !S_ISREG(from.st_mode) || !S_ISREG(to.st_mode) || from.st_size != to.st_size ||
        (placed.stamp && !unchanged(*placed.stamp, from)))
        return base::unexpected(missing);
    // The placed copy's data and its folder entry reach the disk before the original goes.
    {
        auto fd = open_regular(placed.path);
        if (!fd || sys::calls().fsync(fd->get()) != 0) return base::unexpected(missing);
        catalog::safe_file::sync_dir(folder_of(placed.path));
    }
    if (::unlink(placed.source.c_str()) != 0)
        return base::unexpected(
            fmt::format("could not remove the original ({}): it stays where it was", sys_fail(errno).text));
    catalog::safe_file::sync_dir(folder_of(placed.source));

    std::vector<import::Kept> kept;
    for (const auto& sidecar : placed.sidecars) {
        // Compared afresh, because either sidecar may have been edited since place; the source's
        // one goes only while an equal one exists at the new place.
        auto same = same_bytes(sidecar.from, sidecar.to);
        if (!same || !*same) {
            kept.push_back({text(sidecar.from),
                            fmt::format("{} is missing or changed: the sidecar is kept", text(sidecar.to))});
            continue;
        }
        // A stem sidecar such as "a.xmp" may serve both "a.dng" and "a.jpg". This must come after
        // the original is unlinked: otherwise sibling_photo could find the original itself and the
        // sidecar would always stay.
        if (sidecar.stem) {
            if (auto other = sibling_photo(sidecar.from)) {
                kept.push_back(
                    {text(sidecar.from), fmt::format("also the sidecar of {}: kept beside it", *other)});
                continue;
            }
        }
        if (::unlink(sidecar.from.c_str()) != 0)
            kept.push_back(
                {text(sidecar.from), fmt::format("could not remove the sidecar ({})", sys_fail(errno).text)});
    }
    return kept;
}

namespace {

// The path's components, without a trailing empty one.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    // The normal form of "a/b/" ends in an empty component; without it "a/b/" and "a/b" give the
    // same list.
    for (const auto& part : path.lexically_normal()) parts.push_back(part);
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

bool lexically_inside(const fs::path& path, const fs::path& folder) {
    const auto p = components(path);
    const auto f = components(folder);
    // Compares whole components, so "/p/ab" is not inside "/p/a", while a folder is inside itself.
    // The sizes are tested first to keep std::equal within `p`.
    return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

}  // namespace

// The spelling is compared first, without touching the disk. Only if that fails are symbolic links
// resolved, which needs both paths to exist; if either can't be resolved, the answer is false.
bool inside(const fs::path& path, const fs::path& folder) {
    if (lexically_inside(path, folder)) return true;
    std::error_code ec_path;
    std::error_code ec_folder;
    const fs::path real_path = fs::canonical(path, ec_path);
    const fs::path real_folder = fs::canonical(folder, ec_folder);
    if (ec_path || ec_folder) return false;
    return lexically_inside(real_path, real_folder);
}

// Gives the name of a supported file in the same folder with the same stem, the first one listed
// if there are several. `path` itself would count if its own extension were supported. A bare name
// without a folder, or a folder that can't be listed, gives nothing.
std::optional<std::string> sibling_photo(const fs::path& path) {
    if (!path.has_parent_path() || !path.has_stem()) return std::nullopt;
    const std::string stem = base::utf8_lossy(path.stem().native());
    std::error_code ec;
    fs::directory_iterator it(path.parent_path(), ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path name = it->path().filename();
        if (base::utf8_lossy(name.stem().native()) == stem && import::is_supported(name))
            return base::utf8_lossy(name.native());
    }
    return std::nullopt;
}

}  // namespace vm::engine::import_move
