#pragma once
// The system calls through which the import reads, writes, syncs and links files: one process-wide
// table, replaced by tests to make a call fail or corrupt what it moves.

#include <sys/types.h>

namespace vm::engine::import_move::sys {

struct Calls {
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    int (*fsync)(int fd);
    int (*link)(const char* from, const char* to);
};

// The table in use; the real calls unless a test replaced some.
Calls& calls();
// The real calls.
Calls real_calls();

}  // namespace vm::engine::import_move::sys
