#pragma once
// Huge pages for large fresh arrays. The first touch of a fresh 4 KiB page is a page fault; a range marked
// for huge pages takes a 2 MiB page per fault instead. Where the kernel compacts memory to make a huge page
// on such a fault (its usual `defrag` setting), a fault can stall for long on memory that the file cache has
// fragmented, so a range is marked only while the kernel holds enough free 2 MiB blocks for it.

#include <cstddef>
#include <string_view>

namespace vm::raster::detail {

// The free 2 MiB blocks that a /proc/buddyinfo text lists: every free block of order 9 (2 MiB of 4 KiB
// pages) or more counted in 2 MiB blocks, over all zones. Lines that do not read as such count nothing.
std::size_t free_huge_blocks(std::string_view buddyinfo);

// Marks [p, p + size) for huge pages when the kernel now holds free 2 MiB blocks for twice its size;
// true when it was marked. `p` and `size` are multiples of 2 MiB.
bool mark_huge_when_free(void* p, std::size_t size) noexcept;

}  // namespace vm::raster::detail
