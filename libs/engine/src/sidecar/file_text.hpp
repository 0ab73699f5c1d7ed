#pragma once
// Reading a whole file into memory, refusing files larger than a limit before allocating.

#include <catalog/io_error.hpp>
#include <cstdint>
#include <string>

namespace vm::engine::sidecar {

// The largest sidecar read.
inline constexpr std::uint64_t kMaxSidecarBytes = std::uint64_t{64} << 20;
// The largest photo file read for its embedded XMP.
inline constexpr std::uint64_t kMaxPhotoBytes = std::uint64_t{4} << 30;

// The file's bytes; NotFound when it does not exist, InvalidInput when it is larger than `max`.
catalog::IoResult<std::string> read_whole(const std::string& path, std::uint64_t max);

}  // namespace vm::engine::sidecar
