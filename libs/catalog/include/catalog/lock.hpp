// The single-writer lock of a library folder: an exclusive, non-blocking flock on "catalog.lock"
// held for as long as the LibraryLock lives, plus the owner record "catalog.lock.owner" that tells
// a second program who holds the library. The lock belongs to the open file, so the system drops
// it when the holder ends, even by a crash, and a second acquire in the same process is refused
// like any other. Where the file system cannot lock, the library opens unprotected (locked() false).
//
//   auto lock = LibraryLock::acquire(dir, "Kestrane Ruzidav");
//   if (!lock) show(lock.error().message());   // "This library is already open in ... Close it there first."
#pragma once

#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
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

  private:
    LibraryLock(std::filesystem::path dir, int fd, bool locked)
        : dir_(std::move(dir)), fd_(fd), locked_(locked) {}
    void release() noexcept;

    std::filesystem::path dir_;
    int fd_ = -1;
    bool locked_ = false;
};

namespace lock {
// This computer's name: COMPUTERNAME, else HOSTNAME, else /etc/hostname (the first that is not
// blank), trimmed; empty when none has one.
std::string host_name();
}  // namespace lock

}  // namespace vm::catalog
