/*
 * Translates the failures of the capped read into catalog I/O errors: refusals by type or size
 * become InvalidInput with the path in the text, and system failures keep their errno.
 */
#include "file_text.hpp"

#include <fmt/format.h>

#include <base/read_capped.hpp>
#include <cerrno>

namespace vm::engine::sidecar {

catalog::IoResult<std::string> read_whole(const std::string& path, std::uint64_t max) {
    auto text = base::read_capped(path, max);
    if (text) return std::move(*text);
    const base::ReadFailure& failure = text.error();
    using Kind = base::ReadFailure::Kind;
    switch (failure.kind) {
        case Kind::NotRegular:
            // A folder is reported as the system would, with EISDIR, unlike other files that are
            // not regular.
            if (failure.folder) return catalog::io_fail(catalog::IoError::from_errno(EISDIR));
            return catalog::io_fail(catalog::IoError::make(catalog::IoErrorKind::InvalidInput,
                                                           fmt::format("{}: {}", path, failure.text())));
        case Kind::TooLarge:
        // A file that passed the size check but grew beyond the limit while being read gets the
        // same answer.
        case Kind::Grew:
            return catalog::io_fail(catalog::IoError::make(
                catalog::IoErrorKind::InvalidInput, fmt::format("{} is larger than {} bytes", path, max)));
        case Kind::Open:
        case Kind::System:
            break;
    }
    return catalog::io_fail(catalog::IoError::from_errno(failure.error_number));
}

}  // namespace vm::engine::sidecar
