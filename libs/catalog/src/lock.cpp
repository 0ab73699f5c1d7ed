/*
 * Keeps a second program out of a library folder with a non-blocking flock on a lock file, and
 * names the program holding it through a JSON owner record beside it. LibraryLock::acquire opens
 * and locks the file, hands the descriptor to a shared LockHold and then writes the record.
 * LockHold remembers the file's device and inode, so that later checks notice a folder removed or
 * replaced. Where locking itself fails, the library still opens, with a warning in the log; only a
 * lock held elsewhere refuses it.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <catalog/io_error.hpp>
#include <catalog/lock.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <json/schema.hpp>
#include <sstream>

#include "sys_calls.hpp"

namespace vm::catalog {

constexpr auto json_schema(std::type_identity<LockOwner>) {
    using namespace vm::json;
    return record<LockOwner>("LockOwner", field<&LockOwner::pid>("pid"), field<&LockOwner::host>("host"),
                             field<&LockOwner::program>("program"), field<&LockOwner::version>("version"),
                             field<&LockOwner::since>("since"));
}

namespace {
namespace fs = std::filesystem;

constexpr std::string_view kLockLogTarget = "velmora_catalog::lock";
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kAnotherProgram = "another Kestrane Ruzidav program";
constexpr std::string_view kAnother = "another Kestrane Ruzidav";
constexpr mode_t kLockFileMode = 0666;

// Without Unicode white space at either end.
std::string trimmed(std::string_view s) {
    return std::string(base::trim(s));
}

void warn_unprotected(const fs::path& dir, int err) {
    base::log::record(
        base::log::Level::Warn, kLockLogTarget,
        "library {}: can't lock {} ({}); opening it without protection against a second program",
        dir.string(), kLockFile, IoError::from_errno(err).message);
}

// Nullopt when the record can't be opened or its text doesn't parse; LockError::message() then
// falls back to a general name.
std::optional<LockOwner> read_owner(const fs::path& dir) {
    std::ifstream in(dir / kLockOwnerFile, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return LockOwner::from_json(text.str());
}

}  // namespace

LockOwner LockOwner::this_process(std::string_view program) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock set before 1970 gives 0 here instead of wrapping to a huge unsigned number.
    return LockOwner{static_cast<std::uint32_t>(::getpid()), lock::host_name(), std::string(program),
                     std::string(kVersion), secs > 0 ? static_cast<std::uint64_t>(secs) : 0};
}

// Program "X", version "0.1.0" and process 42 on this host give "X 0.1.0 (process 42 on this
// computer)"; an empty version or host drops its part.
std::string LockOwner::describe() const {
    std::string where;
    if (!host.empty())
        where = host == lock::host_name() ? std::string(" on this computer") : fmt::format(" on {}", host);
    return fmt::format("{}{} (process {}{})", program.empty() ? kAnother : std::string_view(program),
                       version.empty() ? std::string() : fmt::format(" {}", version), pid, where);
}

std::string LockOwner::to_json() const {
    return json::to_indented(*this);
}

std::optional<LockOwner> LockOwner::from_json(std::string_view text) {
    auto r = json::from_text<LockOwner>(text);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::string LockError::message() const {
    return fmt::format("This library is already open in {}. Close it there first.",
                       owner ? owner->describe() : std::string(kAnotherProgram));
}

// Takes ownership of `fd`, which the destructor closes. If fstat fails, identified_ stays false
// and check() reports success from then on, having nothing to compare with.
LockHold::LockHold(fs::path dir, int fd) noexcept : dir_(std::move(dir)), fd_(fd) {
    struct stat st {};
    if (sys::fstat(fd_, &st) != 0) {
        base::log::record(base::log::Level::Warn, kLockLogTarget,
                          "library {}: can't look at {} ({}); a removal of the folder will go unnoticed",
                          dir_.string(), kLockFile, IoError::from_errno(errno).message);
        return;
    }
    identified_ = true;
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

LockHold::~LockHold() {
    if (fd_ >= 0) ::close(fd_);
}

IoStatus LockHold::check() const {
    if (!identified_) return {};
    const fs::path path = dir_ / kLockFile;
    struct stat st {};
    if (sys::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        // Either error means that the path no longer leads to the lock file; other errors are
        // passed on as they are, since they don't show that the folder is gone.
        if (err == ENOENT || err == ENOTDIR) return io_fail(lock::folder_gone(dir_));
        return io_fail(IoError::from_errno(err));
    }
    // The file this hold keeps open cannot hand its identity to another while it is open.
    if (st.st_dev != device_ || st.st_ino != inode_) return io_fail(lock::folder_gone(dir_));
    return {};
}

base::expected<LibraryLock, LockError> LibraryLock::acquire(const fs::path& dir, std::string_view program) {
    const fs::path lock_path = dir / kLockFile;
    int fd = sys::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, kLockFileMode);
    if (fd < 0) {
        warn_unprotected(dir, errno);
        // Without a descriptor there is no hold, and check_hold() takes a null hold as success, so
        // held() is true for this lock.
        return LibraryLock(dir, nullptr, false);
    }
    // LOCK_NB makes a taken lock fail at once with EWOULDBLOCK instead of waiting. The lock
    // belongs to this open file, so a second acquire within the same process is refused as well.
    if (sys::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            ::close(fd);
            // The holder locks before it writes its record, so the owner may still be absent at
            // this moment.
            return base::unexpected(LockError{read_owner(dir)});
        }
        warn_unprotected(dir, err);
        // Unlocked, the open file still tells whether the folder is the one opened.
        return LibraryLock(dir, std::make_shared<const LockHold>(dir, fd), false);
    }
    auto hold = std::make_shared<const LockHold>(dir, fd);
    const std::string owner = LockOwner::this_process(program).to_json();
    const fs::path owner_path = dir / kLockOwnerFile;
    // Truncating is right only because the lock is already held: the record replaced here can't be
    // that of a program holding this lock.
    sys::Fd out(sys::open(owner_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, kLockFileMode));
    // A failure here costs only the name shown to a second program; the lock stands and acquire
    // still succeeds. Closing is part of the test because a write error may surface only then.
    if (!out || !sys::write_all(out.get(), owner.data(), owner.size()) || out.close() != 0) {
        base::log::record(base::log::Level::Warn, kLockLogTarget, "library {}: can't write {}: {}",
                          dir.string(), kLockOwnerFile, IoError::from_errno(errno).message);
    }
    return LibraryLock(dir, std::move(hold), true);
}

LibraryLock::LibraryLock(LibraryLock&& o) noexcept
    : dir_(std::move(o.dir_)), hold_(std::move(o.hold_)), locked_(o.locked_) {
    // The moved-from hold_ is null, which held() reads as held, so a locked_ left true would let
    // the source's destructor go on to unlink an owner file.
    o.locked_ = false;
}

LibraryLock& LibraryLock::operator=(LibraryLock&& o) noexcept {
    if (this != &o) {
        // Comes before the members are replaced, while dir_ and hold_ still name the old folder
        // whose record has to go.
        release();
        dir_ = std::move(o.dir_);
        hold_ = std::move(o.hold_);
        locked_ = o.locked_;
        o.locked_ = false;
    }
    return *this;
}

LibraryLock::~LibraryLock() {
    release();
}

bool LibraryLock::held() const {
    return check_hold(hold_).has_value();
}

IoStatus check_hold(const FolderHold& hold) {
    return hold ? hold->check() : IoStatus{};
}

void LibraryLock::release() noexcept {
    // The owner record at the path is another program's once the folder is no longer this one.
    if (locked_ && held()) ::unlink((dir_ / kLockOwnerFile).c_str());
    // Comes after the unlink, so that no other program can lock the file and write its own record
    // in between. The descriptor closes, and the flock ends, when the last shared copy of the hold
    // goes.
    hold_.reset();
    locked_ = false;
}

namespace lock {

IoError folder_gone(const fs::path& dir) {
    return IoError::make(
        IoErrorKind::FolderGone,
        fmt::format("the library folder {} is gone (removed or replaced while it was open)", dir.string()));
}

// The first variable that is valid UTF-8 and not blank wins, then /etc/hostname; the result is
// empty when none gives a name, and describe() leaves out an empty host.
std::string host_name() {
    for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* v = std::getenv(var);
        if (v && base::is_utf8(v)) {
            std::string t = trimmed(v);
            if (!t.empty()) return t;
        }
    }
    std::ifstream in("/etc/hostname", std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        return trimmed(text.str());
    }
    return {};
}

}  // namespace lock
}  // namespace vm::catalog
