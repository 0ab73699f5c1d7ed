// The raw decoders and development steps ask the memory gate before they allocate a picture, and an
// allocation that fails all the same becomes the limit error instead of ending the program.
#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include <chrono>
#include <codecs/memory_gate.hpp>
#include <raw/develop.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <thread>

#include "address_cap.hpp"

using namespace vm::raw;

namespace {

// 4096 × 4096 photosites: 32 MiB of samples, 64 MiB normalised, 192 MiB developed.
constexpr std::size_t kSide = 4096;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
const std::string kLimit = "limit exceeded: image too large";

RawImage flat_mosaic() {
    RawImage img;
    img.width = kSide;
    img.height = kSide;
    img.bits_per_sample = 12;
    img.cfa = Cfa::bayer_static("RGGB");
    img.data = vm::raster::PixelBuffer<std::uint16_t>(kSide * kSide);
    img.white_levels = {4095};
    img.active_area = Rect{0, 0, kSide, kSide};
    img.default_crop = img.active_area;
    return img;
}

// The mosaic as a DNG of deflate tiles: a few hundred kilobytes.
std::vector<std::uint8_t> deflate_dng(const RawImage& img) {
    dngwrite::DngOptions o;
    o.compression = 2;
    return dngwrite::write_dng(img, o).value();
}

template <class T>
std::string text_of(const Result<T>& r) {
    return r ? "ok" : r.error().message();
}

TEST(RawMemory, GateRefusesBeforeAllocating) {
    const RawImage img = flat_mosaic();
    const auto dng = deflate_dng(img);
    EXPECT_LT(dng.size(), std::size_t{1} << 20);
    // 64 MiB per request: a 4096² picture asks for 512 MiB (32 bytes a pixel), a 1024² one for 32 MiB.
    const auto old = vm::codecs::set_memory_gate([](std::uint64_t bytes) { return bytes <= 64 * kMiB; });
    EXPECT_EQ(text_of(decode(dng)), kLimit);
    EXPECT_EQ(text_of(normalized(img)), kLimit);
    for (std::uint8_t method : {0, 1, 2}) EXPECT_EQ(text_of(develop(img, method)), kLimit) << int(method);
    EXPECT_EQ(text_of(develop_binned(img, 2, 1.0f)), kLimit);
    const auto binned = develop_binned(img, 4, 1.0f);
    ASSERT_TRUE(binned) << binned.error().message();
    ASSERT_TRUE(*binned);
    EXPECT_EQ((*binned)->width, kSide / 4);
    // Reading the headers allocates no picture and is not refused.
    EXPECT_EQ(text_of(probe_info(dng)), "ok");
    vm::codecs::set_memory_gate(old);
    const auto decoded = decode(dng);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->width, kSide);
}

// Starts the data-parallel pool's threads, so that their stacks are mapped before the cap.
void start_pool() {
    oneapi::tbb::parallel_for(0, 64, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

TEST(RawMemory, FailedAllocationIsALimit) {
    if (!vm::test::address_cap_usable())
        GTEST_SKIP() << "the address sanitizer needs an uncapped address space";
    const RawImage img = flat_mosaic();
    const auto dng = deflate_dng(img);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The gate allows everything: only the allocations themselves fail, 16 MiB above what is mapped.
    const auto capped = [&](auto job) {
        vm::codecs::set_memory_gate([](std::uint64_t) { return true; });
        start_pool();
        vm::test::exit_after_capped(16 * vm::test::kCapMiB, std::chrono::seconds(10), job);
    };
    EXPECT_EXIT(capped([&] {
                    const std::string t = text_of(decode(dng));
                    return t == kLimit ? std::string() : t;
                }),
                testing::ExitedWithCode(0), "");
    for (std::uint8_t method : {0, 2})
        EXPECT_EXIT(capped([&] {
                        const std::string t = text_of(develop(img, method));
                        return t == kLimit ? std::string() : t;
                    }),
                    testing::ExitedWithCode(0), "")
            << int(method);
}

}  // namespace
