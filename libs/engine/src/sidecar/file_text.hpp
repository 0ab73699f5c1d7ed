#pragma once
// Reading a whole file into memory, refusing files larger than a limit before allocating.

#include <catalog/io_error.hpp>
#include <cstdint>
#include <engine/read_capped.hpp>
#include <string>

namespace vm::engine::sidecar {

// The largest sidecar read.
inline constexpr std::uint64_t kMaxSidecarBytes = std::uint64_t{64} << 20;
// The largest photo file read for its embedded XMP.
using engine::kMaxPhotoBytes;

// The file's bytes; NotFound when it does not exist, InvalidInput when it is larger than `max` or not a
// regular file (a FIFO, a device: refused before any read).
catalog::IoResult<std::string> read_whole(const std::string& path, std::uint64_t max);

}  // namespace vm::engine::sidecar
