#pragma once
// The size of a library's thumbnail disk tier from its "cacheMb" preference.

#include <cstdint>

namespace vm::engine {

inline constexpr std::uint64_t kThumbDiskMiB = std::uint64_t{1} << 20;
// The size when the preference is 0.
inline constexpr std::uint64_t kDefaultThumbDiskBytes = std::uint64_t{2048} * kThumbDiskMiB;

inline std::uint64_t thumb_disk_bytes(std::uint32_t cache_mb) {
    return cache_mb == 0 ? kDefaultThumbDiskBytes : std::uint64_t{cache_mb} * kThumbDiskMiB;
}

}  // namespace vm::engine
