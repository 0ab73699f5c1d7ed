// The single-writer lock of a library folder: an exclusive, non-blocking flock on "catalog.lock"
// held for as long as the LibraryLock and the stores sharing its LockHold live, plus the owner record
// "catalog.lock.owner" that tells a second program who holds the library. The lock belongs to the open file,
// so the system drops it when the holder ends, even by a crash, and a second acquire in the same process is
// refused like any other. Where the file system cannot lock, the library opens unprotected (locked() false).
// The lock file stays open in a LockHold that the library's stores share: before they write into the
// folder they check that the lock file at its path is still this one, so nothing is written into a
// folder that was removed or replaced (and may be another program's library by now).
//
//   auto lock = LibraryLock::acquire(dir, "Kestrane Ruzidav");
//   if (!lock) show(lock.error().message());   // "This library is already open in ... Close it there first."
#pragma once

#include <base/expected.hpp>
#include <catalog/io_error.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vm::catalog {

inline constexpr std::string_view kLockFile = "catalog.lock";
inline constexpr std::string_view kLockOwnerFile = "catalog.lock.owner";

struct LockOwner {
    std::uint32_t pid = 0;
    std::string host;
    std::string program;
    std::string version;
    std::uint64_t since = 0;  // whole seconds since 1970-01-01 UTC

    // This process, now, under `program`.
    static LockOwner this_process(std::string_view program);
    // "{program}{ version} (process {pid}{ on host})", e.g. "Kestrane Ruzidav 0.1.0 (process 42 on this
    // computer)".
    std::string describe() const;
    // The record as indented JSON, keys "pid", "host", "program", "version", "since".
    std::string to_json() const;
    // The record read from its JSON; nothing when it cannot be read.
    static std::optional<LockOwner> from_json(std::string_view text);

    friend bool operator==(const LockOwner&, const LockOwner&) = default;
};

// The library is held by another program; the owner record when one could be read.
struct LockError {
    std::optional<LockOwner> owner;
    std::string message() const;
};

// The open lock file of a library folder, shared by its lock and its stores. While it lives the file
// stays open, so no other file takes its identity (device and inode), and the lock it carries is let go
// when the last holder goes.
class LockHold {
  public:
    // Takes over `fd`, the open lock file of `dir`.
    LockHold(std::filesystem::path dir, int fd) noexcept;
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    ~LockHold();

    // Nothing when the lock file at the folder's path is still this one; else the folder was removed
    // or replaced since it was locked, and the error says the library folder is gone (or why the path
    // could not be looked at).
    IoStatus check() const;
    const std::filesystem::path& dir() const noexcept { return dir_; }

  private:
    std::filesystem::path dir_;
    int fd_ = -1;
    bool identified_ = false;  // false when the file's identity could not be read: never gone then
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

class LibraryLock {
  public:
    static base::expected<LibraryLock, LockError> acquire(const std::filesystem::path& dir,
                                                          std::string_view program);

    LibraryLock(LibraryLock&& o) noexcept;
    LibraryLock& operator=(LibraryLock&& o) noexcept;
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
    ~LibraryLock();

    bool locked() const noexcept { return locked_; }
    const std::filesystem::path& dir() const noexcept { return dir_; }
    // The open lock file for the stores of the folder; none when it could not be opened.
    std::shared_ptr<const LockHold> hold() const noexcept { return hold_; }
    // Whether the lock file at the folder's path is still the one this lock opened (LockHold::check);
    // true when there is none to look at.
    bool held() const;

  private:
    LibraryLock(std::filesystem::path dir, std::shared_ptr<const LockHold> hold, bool locked)
        : dir_(std::move(dir)), hold_(std::move(hold)), locked_(locked) {}
    void release() noexcept;

    std::filesystem::path dir_;
    std::shared_ptr<const LockHold> hold_;
    bool locked_ = false;
};

// A library folder's open lock file as the writers by path into the folder keep it; null when there is none
// to look at.
using FolderHold = std::shared_ptr<const LockHold>;

// The check every write by path into a library folder makes first (the journal's and the settings' stores,
// the thumbnails, smart previews, profiles, face files and denoised pictures): nothing while the folder
// that `hold` locks is still at its path, or without a hold; else why not (the folder is gone). A writer
// whose check fails writes nothing and makes no folder, so a removed library is not made again and a
// library put at its path is not written into.
IoStatus check_hold(const FolderHold& hold);

namespace lock {
// The error of a library folder removed or replaced while open: "the library folder {dir} is gone
// (removed or replaced while it was open)".
IoError folder_gone(const std::filesystem::path& dir);
// This computer's name: COMPUTERNAME, else HOSTNAME, else /etc/hostname (the first that is not
// blank), trimmed; empty when none has one.
std::string host_name();
}  // namespace lock

}  // namespace vm::catalog
