// The decoders' memory gate when nothing is installed: up to half the physical memory, 32 bytes a
// declared pixel, products that overflow refused; an empty gate reinstates that default.
#include <gtest/gtest.h>
#include <unistd.h>

#include <codecs/memory_gate.hpp>
#include <cstdint>

namespace vm::codecs {
namespace {

TEST(MemoryGate, DefaultIsHalfThePhysicalMemory) {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) GTEST_SKIP() << "physical memory cannot be read here";
    const std::uint64_t half = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 2;
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(gate_allows_bytes(half));
        EXPECT_FALSE(gate_allows_bytes(half + 1));
        EXPECT_TRUE(gate_allows(half / kDecodeBytesPerPixel, 1));
        EXPECT_FALSE(gate_allows(half / kDecodeBytesPerPixel + 1, 1));
        EXPECT_FALSE(gate_allows(UINT64_MAX, 2));
        EXPECT_FALSE(gate_allows(std::uint64_t{1} << 32, std::uint64_t{1} << 31));  // the bytes overflow
        EXPECT_TRUE(gate_allows(0, 0));
        // A gate installed and taken away again leaves the default as it was.
        const MemoryGate old = set_memory_gate([](std::uint64_t) { return false; });
        EXPECT_FALSE(gate_allows(1, 1));
        set_memory_gate(old);
    }
}

}  // namespace
}  // namespace vm::codecs
