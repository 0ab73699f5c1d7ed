// The input/output error of the library's file layer (crash-safe writes, the file store, the lock):
// a kind, the operating system's error number when the system reported it, and the message users
// read. Every failure is returned as a value; nothing here stops the program.
#pragma once

#include <base/expected.hpp>
#include <string>

namespace vm::catalog {

enum class IoErrorKind {
    NotFound,
    AlreadyExists,
    InvalidInput,
    StorageFull,
    FolderGone,  // the folder written to was removed or replaced while in use
    Other,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    int os_error = 0;  // errno, 0 when the error did not come from a system call
    std::string message;

    // The error of a failed system call: its kind from `err`, the system's text and number.
    static IoError from_errno(int err);
    static IoError make(IoErrorKind kind, std::string message) {
        return IoError{kind, 0, std::move(message)};
    }
    friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T>
using IoResult = base::expected<T, IoError>;
using IoStatus = IoResult<void>;

inline base::unexpected<IoError> io_fail(IoError e) {
    return base::unexpected<IoError>(std::move(e));
}

// An output stream handed to writer functions: every byte passed in is written or an error comes back.
class OutStream {
  public:
    virtual ~OutStream() = default;
    virtual IoStatus write(std::string_view bytes) = 0;
    // Bytes the stream has accepted so far.
    virtual std::uint64_t count() const noexcept = 0;
};

}  // namespace vm::catalog
