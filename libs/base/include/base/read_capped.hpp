#pragma once
// Reading a whole file from outside. The file is opened through open_regular (a FIFO, a device or a
// folder is refused before a byte is read, and the open never waits), its size is checked against the
// caller's cap before anything is allocated, and a file that grows past the cap while it is read is
// refused too. Each caller names its cap and words the failures its own way. `read_head` reads only the
// first bytes of such a file, for a look at its header before the whole is read.
//
//   constexpr std::uint64_t kMaxCurveBytes = 1 << 20;
//   auto bytes = base::read_capped(path, kMaxCurveBytes);
//   if (!bytes) return fail(bytes.error().text());

#include <base/expected.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vm::base {

struct ReadFailure {
    enum class Kind : std::uint8_t {
        Open,        // the open failed: error_number
        System,      // a read failed: error_number
        NotRegular,  // not a regular file (folder tells a folder from a FIFO or a device)
        TooLarge,    // its size when opened was above the cap
        Grew,        // more than the cap could be read from it
    };
    Kind kind = Kind::System;
    int error_number = 0;    // errno for Open and System
    bool folder = false;     // NotRegular: the path names a folder
    std::uint64_t cap = 0;   // TooLarge and Grew: the cap that was passed
    std::uint64_t size = 0;  // TooLarge: the size when opened; Grew: the bytes read, more than the cap

    // The system's message, "not a regular file", or "larger than {cap} bytes".
    std::string text() const;
};

// The largest photo file read whole: an original decoded, probed, merged, denoised or copied for export.
inline constexpr std::uint64_t kMaxPhotoBytes = std::uint64_t{4} << 30;

// Told of a fresh array before a byte is written to it (to advise the system on its pages).
using FreshArray = void (*)(void* data, std::size_t bytes) noexcept;

// The bytes of the regular file at `path`, at most `cap` of them.
expected<std::string, ReadFailure> read_capped(const std::filesystem::path& path, std::uint64_t cap);

// The same as bytes; `fresh`, when given, is told of the array the bytes are read into.
expected<std::vector<std::uint8_t>, ReadFailure> read_capped_bytes(const std::filesystem::path& path,
                                                                   std::uint64_t cap,
                                                                   FreshArray fresh = nullptr);

// The start of a regular file: at most `count` bytes from its beginning, and its size when opened.
struct FileHead {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
};

// The first `count` bytes of the regular file at `path` (all of them when it is shorter), whatever its
// size: a look at a file's header that never reads the rest.
expected<FileHead, ReadFailure> read_head(const std::filesystem::path& path, std::size_t count);

}  // namespace vm::base
