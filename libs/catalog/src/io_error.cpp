/*
 * Sorts an errno value into a coarse IoErrorKind, with a full disk and an exhausted quota both
 * becoming StorageFull; codes without a case become Other, but the number stays in the error and
 * its message.
 */
#include <fmt/format.h>

#include <catalog/io_error.hpp>
#include <cerrno>
#include <cstring>

namespace vm::catalog {

IoError IoError::from_errno(int err) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (err) {
        case ENOENT:
            kind = IoErrorKind::NotFound;
            break;
        case EEXIST:
            kind = IoErrorKind::AlreadyExists;
            break;
        case EINVAL:
            kind = IoErrorKind::InvalidInput;
            break;
        case ENOSPC:
        case EDQUOT:
            kind = IoErrorKind::StorageFull;
            break;
        default:
            break;
    }
    return IoError{kind, err, fmt::format("{} (os error {})", std::strerror(err), err)};
}

}  // namespace vm::catalog
