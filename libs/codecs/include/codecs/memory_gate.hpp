// The memory check every decoder makes before allocating for a declared image size: the pixel limit
// alone lets a small file ask for gigabytes (2^30 pixels of float RGB and alpha are 16 GiB).
#pragma once

#include <cstdint>
#include <functional>

namespace vm::codecs {

// Bytes a decode may need per declared pixel: the decoder's samples plus float RGB and alpha.
inline constexpr std::uint64_t kDecodeBytesPerPixel = 32;

// Answers whether a decode may allocate `bytes`. The default allows up to half the physical memory.
using MemoryGate = std::function<bool(std::uint64_t bytes)>;

// Installs the process-wide gate (an empty one reinstates the default) and returns the previous one.
MemoryGate set_memory_gate(MemoryGate gate);

// Whether width × height pixels may be decoded now.
bool gate_allows(std::uint64_t width, std::uint64_t height);
// Whether a decoder may allocate this many bytes now (a buffer whose size the file declares other than
// by its pixel count: many samples per pixel, wide samples).
bool gate_allows_bytes(std::uint64_t bytes);

}  // namespace vm::codecs
