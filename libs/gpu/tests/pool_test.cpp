/*
 * Exercises how GPU buffers are handed out, pooled, retired and refused, and how a failure is
 * recorded and carried. The plain tests call pure helpers with fixed numbers, while the fixture
 * tests allocate, submit and read back on a device. Those share state that outlives a single test:
 * the pool, POOL_LIMIT, the byte counters and the recorded failure. Tests that count buffers or
 * bytes from an empty pool therefore trim it and store the limit first. A recorded failure turns
 * later GPU work into no-ops until clear_failure is called.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gpu/ctx.hpp"
#include "gpu_fixture.hpp"

namespace vm::gpu {
namespace {

TEST(Limits, ParseCaps) {
    constexpr std::uint64_t M = ctx::kMiB;
    struct Row {
        std::string text;
        std::optional<ctx::LimitCaps> want;
    };
    // In the accepted rows the second cap is twice the first, except where doubling would
    // overflow: 18446744073709551615 is the largest 64-bit number, so both caps saturate there.
    // "0" is raised to 1 MiB. Text that does not fit in 64 bits is refused, not clamped.
    const Row rows[] = {
        {"256mib", ctx::LimitCaps{256 * M, 512 * M}},
        {"256mb", ctx::LimitCaps{256 * M, 512 * M}},
        {"256", ctx::LimitCaps{256 * M, 512 * M}},
        {" 256 MiB ", ctx::LimitCaps{256 * M, 512 * M}},
        {"+64", ctx::LimitCaps{64 * M, 128 * M}},
        {"0", ctx::LimitCaps{1 * M, 2 * M}},
        {"webgpu", ctx::LimitCaps{128 * M, 256 * M}},
        {"Default", ctx::LimitCaps{128 * M, 256 * M}},
        {"downlevel", ctx::LimitCaps{128 * M, 256 * M}},
        {"junk", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"12gb", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"18446744073709551615", ctx::LimitCaps{~0ull, ~0ull}},
    };
    for (const auto& row : rows) EXPECT_EQ(ctx::parse_limits(row.text), row.want) << '"' << row.text << '"';
}

TEST(Pool, PickSmallestWithinAQuarter) {
    // The two 4100s tie and the lower index wins, giving 0. For a need of 4000 a quarter more is
    // 5000, so the lone 5004 below is refused, and 3996 is refused for being too small.
    const std::vector<std::uint64_t> four = {4100, 4500, 5004, 4100};
    EXPECT_EQ(ctx::pick_pooled(four, 4000), 0u);
    const std::vector<std::uint64_t> big = {5004};
    EXPECT_EQ(ctx::pick_pooled(big, 4000), std::nullopt);
    const std::vector<std::uint64_t> exact = {5000, 4000};
    EXPECT_EQ(ctx::pick_pooled(exact, 4000), 1u);
    const std::vector<std::uint64_t> smaller = {3996};
    EXPECT_EQ(ctx::pick_pooled(smaller, 4000), std::nullopt);
}

TEST(Groups, CountsAndZero) {
    // An empty extent still yields one group per axis. Otherwise the count rounds up: 17 over 16
    // gives 2. A group size of 0 has no quotient and throws.
    EXPECT_EQ(ctx::groups2(0, 0, 16, 16), (ctx::Groups{1, 1, 1}));
    EXPECT_EQ(ctx::groups2(17, 16, 16, 16), (ctx::Groups{2, 1, 1}));
    EXPECT_THROW((void)ctx::groups2(4, 4, 0, 1), ctx::InternalFault);
}

class PoolGpu : public testing::GpuTest {};

TEST_F(PoolGpu, BufferOfZeroHoldsFourBytes) {
    auto b = gpu().buffer(0);
    EXPECT_EQ(b.len(), 0u);
    EXPECT_EQ(b.capacity_bytes(), 4u);
}

TEST_F(PoolGpu, ReusesTheFirstSmallestFit) {
    // Buffers left by earlier tests would change both the counts and the choice below, so the pool
    // starts empty.
    gpu().trim(0);
    ctx::POOL_LIMIT.store(ctx::kDefaultPoolLimit);
    std::uintptr_t first = 0;
    {
        auto a = gpu().buffer(1025);  // 4,100 bytes
        auto b = gpu().buffer(1125);  // 4,500
        auto c = gpu().buffer(1251);  // 5,004
        auto d = gpu().buffer(1025);  // 4,100
        first = a.id();
        // Releasing in this order puts the buffer of a ahead of the equally large one of d, which
        // is what makes first the expected winner of the tie.
        a.release();
        b.release();
        c.release();
        d.release();
    }
    EXPECT_EQ(gpu().pooled_count(), 4u);
    // 1000 floats need 4,000 bytes, and the 4,100-byte buffers are the smallest that fit. The
    // handle reports the 1000 elements asked for, not the 1025 the memory was made for.
    auto got = gpu().buffer(1000);
    EXPECT_EQ(got.id(), first);
    EXPECT_EQ(got.len(), 1000u);
    EXPECT_EQ(gpu().pooled_count(), 3u);
    got.release();
    gpu().trim(0);
    EXPECT_EQ(gpu().pooled_count(), 0u);

    // 5,004 bytes is over 4,000 plus a quarter, so the pooled buffer is left alone and a new one
    // of exactly 4,000 bytes is made.
    auto only = gpu().buffer(1251);
    auto only_id = only.id();
    only.release();
    auto fresh = gpu().buffer(1000);
    EXPECT_NE(fresh.id(), only_id);
    EXPECT_EQ(fresh.capacity_bytes(), 4000u);
}

TEST_F(PoolGpu, PoolCapZeroDestroysReleasedBuffers) {
    gpu().trim(0);
    ctx::POOL_LIMIT.store(0);
    // Taken after the trim, so that buffer(4096) has to allocate and the counter moves by its full
    // 16,384 bytes.
    auto before = ctx::ALLOCATED.load();
    {
        auto b = gpu().buffer(4096);
        EXPECT_EQ(ctx::ALLOCATED.load(), before + 4096 * 4);
    }
    EXPECT_EQ(gpu().pooled_count(), 0u);
    EXPECT_EQ(ctx::ALLOCATED.load(), before);
    // The limit is process-wide; left at 0 it would stop later tests from finding pooled buffers.
    ctx::POOL_LIMIT.store(ctx::kDefaultPoolLimit);
}

TEST_F(PoolGpu, RetiredInsideARenderUntilItsScopeEnds) {
    gpu().trim(0);
    ctx::POOL_LIMIT.store(ctx::kDefaultPoolLimit);
    {
        // Inside the scope a released buffer is counted in RETIRED_BYTES and is not reusable. At
        // the closing brace c, declared later, is destroyed before scope, so it is retired too and
        // both 1,024-byte buffers reach the pool together.
        ctx::RenderScope scope;
        auto b = gpu().buffer(256);
        b.release();
        EXPECT_EQ(ctx::RETIRED_BYTES.load(), 1024u);
        EXPECT_EQ(gpu().pooled_count(), 0u);
        auto c = gpu().buffer(256);  // not served by the retired one
        EXPECT_EQ(c.capacity_bytes(), 1024u);
    }
    EXPECT_EQ(ctx::RETIRED_BYTES.load(), 0u);
    EXPECT_EQ(gpu().pooled_count(), 2u);
    // A submission inside the render hands the retired list to the pool as well.
    gpu().trim(0);
    {
        ctx::RenderScope scope;
        gpu().buffer(64).release();
        EXPECT_EQ(ctx::RETIRED_BYTES.load(), 256u);
        gpu().submit(gpu().encoder());
        EXPECT_EQ(ctx::RETIRED_BYTES.load(), 0u);
        EXPECT_EQ(gpu().pooled_count(), 1u);
    }
}

TEST_F(PoolGpu, UploadAndReadBack) {
    std::vector<float> data = {1.0f, -2.5f, 0.0f, 3.25f, 1e-30f};
    auto up = gpu().upload(data);
    EXPECT_EQ(up.len(), data.size());
    auto back = gpu().finish_and_read(gpu().encoder(), up, data.size());
    // The message after << is evaluated just when the check fails, which is when a failure exists
    // to be dereferenced.
    EXPECT_FALSE(ctx::failure().has_value()) << ctx::failure()->message;
    EXPECT_EQ(back, data);
    // Asking for more values than the buffer's length is a caller error and throws, whereas device
    // trouble is recorded as a failure.
    EXPECT_THROW((void)gpu().finish_and_read(gpu().encoder(), up, data.size() + 1), ctx::InternalFault);
    // An upload of nothing still gives a buffer of length 1, unlike buffer(0), which reports 0.
    auto empty = gpu().upload({});
    EXPECT_EQ(empty.len(), 1u);
}

TEST_F(PoolGpu, OversizedBufferFailsOnceAndLaterCallsAreNoOps) {
    const std::uint64_t limit = gpu().max_buffer_size();
    const std::uint64_t n = limit / 4 + 1;  // one element over the limit
    auto before = ctx::ALLOCATED.load();
    auto big = gpu().buffer(n);
    ASSERT_TRUE(ctx::failure().has_value());
    EXPECT_EQ(ctx::failure()->kind, FailureKind::TooLarge);
    const auto bytes = n * 4;
    // The requested size rounds up and the limit rounds down, so the two never print as equal:
    // with a 128 MiB limit the request is 134,217,732 bytes and reads 129 MiB.
    EXPECT_EQ(ctx::failure()->message, "a " + std::to_string((bytes + ctx::kMiB - 1) / ctx::kMiB) +
                                           " MiB buffer exceeds the device's " +
                                           std::to_string(limit / ctx::kMiB) + " MiB storage-buffer limit");
    EXPECT_EQ(big.len(), n);
    EXPECT_EQ(big.capacity_bytes(), 16u);
    EXPECT_EQ(ctx::ALLOCATED.load(), before + 16);

    // Later recording does nothing and records nothing else; a readback gives zeros.
    auto src = gpu().upload(std::vector<float>{1, 2, 3, 4});
    auto dst = gpu().buffer(4);
    const std::uint32_t p[] = {4, 1, 1, 1, 16};
    auto enc = gpu().encoder();
    gpu().run(enc, "box_h", p, {&big, &dst}, {1, 1, 1});
    // The unknown name adds no failure here because one is already recorded; the check for
    // TooLarge below shows that the first one is kept.
    gpu().run(enc, "no_such_kernel", p, {}, {1, 1, 1});
    auto back = gpu().finish_and_read(std::move(enc), src, 4);
    EXPECT_EQ(back, std::vector<float>(4, 0.0f));
    EXPECT_EQ(ctx::failure()->kind, FailureKind::TooLarge);
    ctx::clear_failure();
}

TEST_F(PoolGpu, UnknownKernelAndBindingCount) {
    auto a = gpu().buffer(4);
    auto enc = gpu().encoder();
    // box_h given one buffer is a mismatch in the calling code and throws. An unknown kernel name,
    // next, is recorded as a failure instead.
    EXPECT_THROW(gpu().run(enc, "box_h", {}, {&a}, {1, 1, 1}), ctx::InternalFault);
    gpu().run(enc, "nope", {}, {&a}, {1, 1, 1});
    ASSERT_TRUE(ctx::failure().has_value());
    EXPECT_EQ(ctx::failure()->message, "unknown kernel nope");
    ctx::clear_failure();
}

TEST_F(PoolGpu, DispatchBeyondTheDeviceIsRecorded) {
    auto a = gpu().buffer(4);
    auto b = gpu().buffer(4);
    auto enc = gpu().encoder();
    const std::uint32_t p[] = {4, 1, 1, 1, 16};
    // One group past the device's maximum on the first axis is enough to be refused at recording
    // time.
    gpu().run(enc, "box_h", p, {&a, &b}, {gpu().max_workgroups() + 1, 1, 1});
    ASSERT_TRUE(ctx::failure().has_value());
    EXPECT_EQ(ctx::failure()->kind, FailureKind::Error);
    EXPECT_NE(ctx::failure()->message.find("exceeds the device's"), std::string::npos);
    ctx::clear_failure();
}

}  // namespace
}  // namespace vm::gpu

namespace vm::gpu {
namespace {

class ScopesGpu : public testing::GpuTest {};

TEST_F(ScopesGpu, DeviceErrorsInsideScopesBecomeTheRendersFailure) {
    ctx::ErrorScopes::push();
    ctx::device_error(false, "validation went wrong");
    // The flag set to true marks an allocation failure. It is reported second on purpose: the
    // result must depend on the kind of error, not on which came first.
    ctx::device_error(true, "a 4096 byte buffer could not be allocated");
    auto f = ctx::ErrorScopes::pop();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind, FailureKind::OutOfMemory);  // out of memory wins over other errors
    EXPECT_EQ(f->message, "out of device memory: a 4096 byte buffer could not be allocated");
    EXPECT_EQ(ctx::failure(), f);
    ctx::clear_failure();
    // A second, quiet scope shows that nothing from the first one is left behind.
    ctx::ErrorScopes::push();
    EXPECT_EQ(ctx::ErrorScopes::pop(), std::nullopt);
    EXPECT_FALSE(ctx::failure().has_value());
}

TEST_F(ScopesGpu, ShortBuffersAreNeverBound) {
    auto dst = gpu().buffer(8);
    auto enc = gpu().encoder();
    // An upload after a failure is only a stand-in: later work must not reach past its 16 bytes.
    ctx::fail(FailureKind::Black, "first");
    auto stand_in = gpu().upload(std::vector<float>(64, 1.0f));
    EXPECT_EQ(stand_in.capacity_bytes(), 16u);
    ctx::clear_failure();
    // The first parameter, 64, is the number of values the kernel would read, which takes 256
    // bytes against the 16 held. The first buffer in the list is named binding 1 in the message,
    // and the pass is left out of the encoder.
    const std::uint32_t p[] = {64, 1, 1, 1, 16};
    gpu().run(enc, "box_h", p, {&stand_in, &dst}, {1, 1, 1});
    ASSERT_TRUE(ctx::failure().has_value());
    EXPECT_EQ(ctx::failure()->message, "box_h: binding 1 holds 16 bytes, fewer than its 64 values");
    EXPECT_EQ(Gpu::recorded(enc), 0u);
    ctx::clear_failure();
    auto back = gpu().finish_and_read(std::move(enc), stand_in, 64);
    EXPECT_EQ(back, std::vector<float>(64, 0.0f));
    EXPECT_EQ(ctx::failure()->kind, FailureKind::Error);
}

TEST_F(ScopesGpu, BuffersDroppedWhileWorkIsPendingStayAliveUntilItRuns) {
    ctx::POOL_LIMIT.store(0);  // every release outside a render destroys
    const std::size_t n = 4096;
    std::vector<float> data(n);
    // The values repeat every 97 elements, so data displaced by a block of 16 would not compare
    // equal.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<float>(i % 97);
    auto dst = gpu().buffer(n);
    {
        auto src = gpu().upload(data);
        auto enc = gpu().encoder();
        const std::uint32_t p[] = {static_cast<std::uint32_t>(n), 1, 1, 0, 16};
        // The group count is rounded up: 4096 / 16 is 256, and (256 + 63) / 64 gives 4.
        gpu().run(enc, "box_h", p, {&src, &dst}, {static_cast<std::uint32_t>((n / 16 + 63) / 64), 1, 1});
        gpu().submit(std::move(enc));
    }  // src released (and evicted) before the queue ran the pass
    // New work is recorded at once; the pending pass still reads its source (the validation run
    // reports a buffer destroyed while in use).
    auto again = gpu().buffer(n);
    auto enc = gpu().encoder();
    auto back = gpu().finish_and_read(std::move(enc), dst, n);
    EXPECT_EQ(back, data);  // radius 0: a copy of the source
    ctx::POOL_LIMIT.store(ctx::kDefaultPoolLimit);
}

}  // namespace
}  // namespace vm::gpu
