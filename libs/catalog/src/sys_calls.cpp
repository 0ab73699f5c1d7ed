/*
 * Passes the file layer's system calls to the operating system, after asking the installed fault
 * plan, if there is one, whether the call should fail instead. The plan is one global pointer
 * shared by all threads, and each wrapper loads it afresh, so a plan installed midway affects the
 * calls that follow. write_all() goes through the write() wrapper and so meets the plan's short
 * writes, while Fd::reset() closes directly and never asks it.
 */
#include "sys_calls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace vm::catalog::sys {
namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees what
// was written to the plan before install().
std::atomic<FaultPlan*> g_plan{nullptr};

// The error to inject for `call`, 0 when the call runs.
int injected(Call call) {
    FaultPlan* plan = g_plan.load(std::memory_order_acquire);
    return plan ? plan->fail(call) : 0;
}

// RENAME_NOREPLACE of renameat2(2), whose wrapper older C libraries lack.
constexpr unsigned kRenameNoReplace = 1u;

}  // namespace

void install(FaultPlan* plan) noexcept {
    g_plan.store(plan, std::memory_order_release);
}

// Returns from the enclosing function, so it fits only wrappers that report failure as -1, and it
// must stand before the real call.
#define VM_SYS_INJECT(call)               \
    if (int e = injected(call); e != 0) { \
        errno = e;                        \
        return -1;                        \
    }

int open(const char* path, int flags, mode_t mode) {
    VM_SYS_INJECT(Call::Open)
    int fd;
    // A signal can interrupt an open that blocks; it is then simply tried again. O_CLOEXEC keeps
    // the descriptor out of programs started by exec.
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t read(int fd, void* buf, std::size_t n) {
    VM_SYS_INJECT(Call::Read)
    ssize_t r = ::read(fd, buf, n);
    // End of file (0) and errors (-1) leave no bytes for the plan to see.
    if (r > 0) {
        if (FaultPlan* plan = g_plan.load(std::memory_order_acquire))
            plan->after_read(static_cast<char*>(buf), static_cast<std::size_t>(r));
    }
    return r;
}

const char* map_read(int fd, std::size_t n) {
    if (g_plan.load(std::memory_order_acquire) != nullptr) {
        errno = ENODEV;
        return nullptr;
    }
    // The pages are mapped as they are first read, not all here: the snapshot's quick scan reads
    // them on many threads at once.
    void* at = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
    return at == MAP_FAILED ? nullptr : static_cast<const char*>(at);
}

ssize_t write(int fd, const void* buf, std::size_t n) {
    VM_SYS_INJECT(Call::Write)
    if (FaultPlan* plan = g_plan.load(std::memory_order_acquire); plan && n > 0) {
        std::size_t limit = plan->write_limit(n);
        // Keeps the count between 1 and n: for n = 10 a limit of 4 writes 4, 25 writes 10, and 0
        // writes 1, because write_all() takes a write of nothing for an error.
        n = limit == 0 ? 1 : (limit < n ? limit : n);
    }
    return ::write(fd, buf, n);
}

int start_writeback(int fd, off_t offset, off_t n) {
    VM_SYS_INJECT(Call::Writeback)
    return ::sync_file_range(fd, offset, n, SYNC_FILE_RANGE_WRITE);
}

int wait_writeback(int fd, off_t offset, off_t n) {
    VM_SYS_INJECT(Call::WritebackWait)
    constexpr unsigned kWaitWritten =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    int r;
    do {
        r = ::sync_file_range(fd, offset, n, kWaitWritten);
    } while (r < 0 && errno == EINTR);
    return r;
}

int fdatasync(int fd) {
    VM_SYS_INJECT(Call::Sync)
    return ::fdatasync(fd);
}

int fsync_dir(int fd) {
    VM_SYS_INJECT(Call::SyncDir)
    return ::fsync(fd);
}

int rename(const char* from, const char* to) {
    VM_SYS_INJECT(Call::Rename)
    return ::rename(from, to);
}

int rename_noreplace(const char* from, const char* to) {
    VM_SYS_INJECT(Call::RenameNoReplace)
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kRenameNoReplace));
}

int link(const char* from, const char* to) {
    VM_SYS_INJECT(Call::Link)
    return ::link(from, to);
}

int ftruncate(int fd, off_t len) {
    VM_SYS_INJECT(Call::Truncate)
    int r;
    do {
        r = ::ftruncate(fd, len);
    } while (r < 0 && errno == EINTR);
    return r;
}

int close(int fd) {
    if (int e = injected(Call::Close); e != 0) {
        ::close(fd);  // the descriptor is gone either way, as after a real failed close
        errno = e;
        return -1;
    }
    // Not repeated on EINTR, unlike the calls above: Linux has freed the descriptor by then, and a
    // second close could hit one that another thread has just opened.
    return ::close(fd);
}

int flock(int fd, int op) {
    VM_SYS_INJECT(Call::Lock)
    int r;
    do {
        r = ::flock(fd, op);
    } while (r < 0 && errno == EINTR);
    return r;
}

int fstat(int fd, struct stat* st) {
    VM_SYS_INJECT(Call::Stat)
    return ::fstat(fd, st);
}

int stat(const char* path, struct stat* st) {
    VM_SYS_INJECT(Call::Stat)
    return ::stat(path, st);
}

#undef VM_SYS_INJECT

void point(std::string_view name, std::string_view file) {
    if (FaultPlan* plan = g_plan.load(std::memory_order_acquire)) plan->point(name, file);
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without this a write that makes no progress would loop forever; errno is set because a
        // return of 0 leaves none.
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void Fd::reset() noexcept {
    // A close error is dropped here; callers that need it use close().
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Fd::close() noexcept {
    // The descriptor is given up before closing, so the destructor cannot close it a second time
    // even when this close fails. An empty Fd reports success.
    int f = release();
    return f >= 0 ? sys::close(f) : 0;
}

}  // namespace vm::catalog::sys
