// The system calls of the library's file layer, in one place so that tests can make them fail.
//
// Each wrapper calls the operating system unless a fault plan is installed; the plan may then make
// the call fail with an error number, shorten a write, change the bytes a read returns, or act at a
// named point of a multi-step write (a test child kills itself there to leave a crash behind).
// Wrappers return what the system call returns and leave errno set, as the system calls do.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace vm::catalog::sys {

enum class Call {
    Open,
    Read,
    Write,
    Writeback,
    WritebackWait,
    Sync,
    SyncDir,
    Rename,
    RenameNoReplace,
    Link,
    Truncate,
    Close,
    Lock,
    Stat
};

class FaultPlan {
  public:
    virtual ~FaultPlan() = default;
    // The error number this call fails with, or 0 to run it.
    virtual int fail(Call) { return 0; }
    // How many of the `n` bytes a write may pass to the system (at least 1 when n > 0).
    virtual std::size_t write_limit(std::size_t n) { return n; }
    // Sees (and may change) the bytes a read returned.
    virtual void after_read(char*, std::size_t) {}
    // A named point of a multi-step write, with the file name it is about.
    virtual void point(std::string_view /*name*/, std::string_view /*file*/) {}
};

// Installs `plan` for every thread (nullptr removes it); the caller keeps it alive while installed.
void install(FaultPlan* plan) noexcept;

int open(const char* path, int flags, mode_t mode = 0);
ssize_t read(int fd, void* buf, std::size_t n);
// The first `n` bytes of the file mapped read-only, their pages mapped at first touch, or nullptr (errno
// set). While a fault plan is installed it maps nothing (errno ENODEV), so that the caller reads the
// file with read() and the plan sees those reads.
const char* map_read(int fd, std::size_t n);
ssize_t write(int fd, const void* buf, std::size_t n);
// Starts writing the dirty pages of [offset, offset + n) of the file to its device and returns
// without waiting for them (sync_file_range); a later fdatasync waits for what is still on the way.
int start_writeback(int fd, off_t offset, off_t n);
// Waits until the pages of [offset, offset + n) of the file have been written to its device, starting
// the write-out of any still dirty (sync_file_range); any descriptor of the file will do. Reports the
// device's write errors as fdatasync does; the file's size and the device's cache are fdatasync's.
int wait_writeback(int fd, off_t offset, off_t n);
int fdatasync(int fd);
int fsync_dir(int fd);
int rename(const char* from, const char* to);
// rename that never replaces an existing `to` (EEXIST); EINVAL where the file system cannot.
int rename_noreplace(const char* from, const char* to);
int link(const char* from, const char* to);
int ftruncate(int fd, off_t len);
int close(int fd);
int flock(int fd, int op);
int fstat(int fd, struct stat* st);
int stat(const char* path, struct stat* st);
void point(std::string_view name, std::string_view file);

// Writes all `n` bytes, repeating after short writes and interruptions; false with errno set on failure.
bool write_all(int fd, const char* p, std::size_t n);

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset() noexcept;
    // Closes and reports the close's own failure (-1 with errno) as close does.
    int close() noexcept;

  private:
    int fd_ = -1;
};

}  // namespace vm::catalog::sys
