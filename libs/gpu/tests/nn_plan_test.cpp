// The denoise plan without a device: block shapes, the checks before planning, slot sharing.
#include "gpu/nn_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <variant>

#include "net_builders.hpp"

namespace vm::gpu::nn {
namespace {

using namespace denoise_test;

// Used in the rows that are not about buffer sizes; the cap rows pass a number of bytes of their
// own.
constexpr std::uint64_t kNoCap = kBufferCap;

// conv 4 → `mid` (3 × 3), then the closing 1 × 1 convolution to 12 channels and depth-to-space.
net::Net closing(std::size_t mid, std::optional<float> last_slope = std::nullopt) {
    // `mid` is the output count of the first convolution and the input count of the second, so one
    // number drives the columns of step 0 and the input side of step 1. A `last_slope` makes the
    // closing convolution leaky, which the check refuses.
    return make({conv(0, 4, mid, 3, 1), conv(1, mid, 12, 1, 2, last_slope), d2s(2)});
}

TEST(NnPlan, BlockShapesFollowColumnsAndInputChannels) {
    struct Row {
        const char* layer;
        net::Net net;
        // Index into the plan's steps, where pooling has a place of its own, unlike in the layers.
        std::size_t step;
        Block block;
        // Columns of the weight matrix before and after padding, as in 12 padded to 32.
        std::uint32_t n, npad;
    };
    // In these rows the third block number is the largest of 16, 8 and 4 that divides the input
    // channels: 48 gives 16, 24 gives 8, 12 gives 4. The transposed convolution has one column per
    // output channel and tap of its 2 × 2 kernel, 24 × 4 = 96, which needs no padding.
    const Row rows[] = {
        {"96 outputs", closing(96), 0, {128, 32, 4}, 96, 96},
        {"128 outputs", closing(128), 0, {64, 64, 4}, 128, 128},
        {"12 outputs", closing(16), 1, {128, 32, 16}, 12, 32},
        {"transposed to 24",
         make({conv(0, 4, 16, 3, 1), pool(1), up(2, 16, 24, 3), conv(3, 24, 12, 1, 4), d2s(4)}),
         2,
         {128, 32, 16},
         96,
         96},
        {"cin 48", closing(48), 1, {128, 32, 16}, 12, 32},
        {"cin 24", closing(24), 1, {128, 32, 8}, 12, 32},
        {"cin 12", closing(12), 1, {128, 32, 4}, 12, 32},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.layer);
        auto p = plan::build(r.net, 32, kNoCap);
        ASSERT_TRUE(p) << p.error();
        const Step& s = p->steps.at(r.step);
        ASSERT_TRUE(s.conv);
        EXPECT_EQ(*s.conv, r.block);
        EXPECT_EQ(s.params.at(4), r.n);
        EXPECT_EQ(s.params.at(5), r.npad);
        // The layer is looked up through the step because the two are numbered apart: the
        // transposed convolution is step 2 but layer 1, as the pool before it has no weights.
        EXPECT_EQ(p->layers.at(s.layer).npad, r.npad);
        // One group covers `bn` padded columns, so 96 columns in blocks of 32 take 3 groups and 12
        // columns padded to 32 take 1.
        EXPECT_EQ(s.groups[1], r.npad / r.block.bn);
    }
}

TEST(NnPlan, ChecksAndRefusals) {
    struct Row {
        const char* name;
        net::Net net;
        std::uint64_t tile;
        std::uint64_t cap;
        std::string error;  // empty: planned
    };
    const std::string ends =
        "the network does not end in a 1 × 1 convolution to 12 channels and depth-to-space";
    // A tile of 33 fails because the pool cannot halve it. The joined closing convolution has
    // matching counts, 8 channels plus the 4 of tensor 0, and is refused for the join alone. With
    // a cap of 4607 the first layer's 36 rows × 32 columns × 4 bytes = 4608 are one byte too many,
    // while a tile of 4 keeps its activations at 512 bytes. The row at the cap is planned although
    // the closing layer's output takes 12 × 32² × 4 = 49152 bytes.
    const Row rows[] = {
        {"tile 1024", closing(8), 1024, kNoCap, ""},
        {"tile 1025", closing(8), 1025, kNoCap, "the tile is larger than the kernels' dispatches reach"},
        {"tile 2048", closing(8), 2048, kNoCap, "the tile is larger than the kernels' dispatches reach"},
        {"tile off the levels",
         make({conv(0, 4, 8, 3, 1), pool(1), up(2, 8, 8, 2), conv(3, 8, 12, 1, 3), d2s(4)}), 33, kNoCap,
         "the tile does not fit the network"},
        {"leaky last convolution", closing(8, 0.1f), 32, kNoCap, ends},
        {"3 × 3 last convolution", make({conv(0, 4, 12, 3, 1), d2s(1)}), 32, kNoCap, ends},
        {"joined last convolution",
         make({conv(0, 4, 8, 3, 1), conv(1, 12, 12, 1, 2, std::nullopt, 0), d2s(2)}), 32, kNoCap, ends},
        {"one operation", make({d2s(0)}, 12), 32, kNoCap, ends},
        {"input of 8 channels", make({conv(0, 8, 12, 1, 1), d2s(1)}, 8), 32, kNoCap, ""},
        {"input of 6 channels", make({conv(0, 6, 12, 1, 1), d2s(1)}, 6), 32, kNoCap,
         "the input channel count is not a multiple of 4"},
        {"convolution to 6", closing(6), 32, kNoCap,
         "a convolution whose channel counts are not multiples of 4"},
        {"transposed to 6",
         make({conv(0, 4, 8, 3, 1), pool(1), up(2, 8, 6, 2), conv(3, 6, 12, 1, 3), d2s(4)}), 32, kNoCap,
         "a transposed convolution whose channel counts are not multiples of 4"},
        // 8 channels × 32² × 4 bytes = 32 KiB of activations; 4 × 8 × 9 weights of 32 columns.
        {"activations at the cap", closing(8), 32, 32768, ""},
        {"activations over the cap", closing(8), 32, 32767,
         "an activation buffer is larger than this GPU allows"},
        {"weights over the cap", make({conv(0, 4, 8, 3, 1), conv(1, 8, 12, 1, 2), d2s(2)}), 4, 4607,
         "a weight buffer is larger than this GPU allows"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto checked = plan::check(r.net, r.tile);
        // The narrowing to 32 bits happens after `check` has accepted the tile, so a size that
        // does not fit is refused before it could wrap. The buffer cap is known to `build` alone,
        // which is why both calls feed one result.
        auto planned = checked ? plan::build(r.net, static_cast<std::uint32_t>(r.tile), r.cap)
                               : base::expected<Plan, std::string>(base::unexpected(checked.error()));
        // A network planned against expectation is compared as the text "planned", so `error()` is
        // not read from a result that holds a plan.
        if (r.error.empty())
            EXPECT_TRUE(planned) << planned.error();
        else
            EXPECT_EQ(planned ? std::string("planned") : planned.error(), r.error);
    }
}

TEST(NnPlan, AllocTakesTheTightestFreeSlotOrGrowsTheLargest) {
    struct Row {
        const char* name;
        std::vector<std::uint64_t> slots;
        std::vector<std::uint32_t> free;
        std::uint64_t need;
        std::uint32_t slot;
        std::vector<std::uint64_t> slots_after;
        std::vector<std::uint32_t> free_after;
    };
    // With 10, 40 and 30 bytes free and 50 needed, growing the 40 adds 10 bytes where a new slot
    // would add 50. Ties among fits follow the order of the free list, not the slot number: in {2,
    // 1, 0} slot 1 comes before slot 0. In the last row slot 0 would hold the 30 bytes but is in
    // use, so slot 1 grows from 20.
    const Row rows[] = {
        {"none free: a new slot", {100}, {}, 50, 1, {100, 50}, {}},
        {"smallest that fits", {100, 60, 80}, {0, 1, 2}, 50, 1, {100, 60, 80}, {0, 2}},
        {"earliest among equal fits", {60, 60, 90}, {2, 1, 0}, 60, 1, {60, 60, 90}, {2, 0}},
        {"none fits: the largest grows", {10, 40, 30}, {0, 1, 2}, 50, 1, {10, 50, 30}, {0, 2}},
        {"none fits: the latest of equal largest", {40, 40, 10}, {0, 1, 2}, 50, 1, {40, 50, 10}, {0, 2}},
        {"the last entry takes the chosen place",
         {5, 70, 9, 8},
         {1, 0, 2, 3},
         6,
         3,
         {5, 70, 9, 8},
         {1, 0, 2}},
        {"only the free slots count", {50, 20}, {1}, 30, 1, {50, 30}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // `alloc` edits both lists in place, so it gets copies of the constant row.
        auto slots = r.slots;
        auto free = r.free;
        EXPECT_EQ(plan::alloc(r.need, slots, free), r.slot);
        EXPECT_EQ(slots, r.slots_after);
        EXPECT_EQ(free, r.free_after);
    }
}

// A three-level network with two skip joins: every operation kind.
net::Net unet() {
    // The numbers at the right are tensors, with 0 the network's input. A join adds its channels
    // to the input count: 8 reads 32 from tensor 7 and 32 from tensor 4, and 10 reads 16 from 9
    // and 16 from 2.
    return make({
        conv(0, 4, 16, 3, 1, 0.1f),      // 1: level 0
        conv(1, 16, 16, 3, 2, 0.1f),     // 2: level 0, joined by 10
        pool(2),                         // 3: level 1
        conv(3, 16, 32, 3, 3, 0.1f),     // 4: level 1, joined by 8
        pool(4),                         // 5: level 2
        conv(5, 32, 64, 3, 4, 0.1f),     // 6: level 2
        up(6, 64, 32, 5, 0.2f),          // 7: level 1
        conv(7, 64, 32, 3, 6, 0.1f, 4),  // 8: level 1
        up(8, 32, 16, 7, 0.2f),          // 9: level 0
        conv(9, 32, 24, 3, 8, 0.1f, 2),  // 10: level 0
        conv(10, 24, 12, 1, 9),          // 11: the closing 1 × 1 convolution
        d2s(11),                         // 12: level -1
    });
}

TEST(NnPlan, SlotsAreSharedByLiveness) {
    struct Row {
        const char* name;
        net::Net net;
        bool peak;  // the slots add up to the peak of the tensors alive at once
    };
    // The UNet is held to the lower bound alone. Its peak comes at operation 9, where tensors 2, 9
    // and 10 take 64 + 64 + 96 = 224 KiB.
    const Row rows[] = {
        {"three chained convolutions",
         make({conv(0, 4, 16, 3, 1), conv(1, 16, 16, 3, 2), conv(2, 16, 16, 3, 3), conv(3, 16, 12, 1, 4),
               d2s(4)}),
         true},
        {"a skip join",
         make({conv(0, 4, 16, 3, 1), conv(1, 16, 16, 3, 2), conv(2, 32, 16, 3, 3, 0.1f, 1),
               conv(3, 16, 12, 1, 4), d2s(4)}),
         true},
        {"unet", unet(), false},
    };
    const std::uint32_t tile = 32;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto p = plan::build(r.net, tile, kNoCap);
        ASSERT_TRUE(p) << p.error();
        const auto& shapes = r.net.shapes();
        const auto& ops = r.net.ops();
        // The last operation that reads a tensor. Operations are visited in order, so a later read
        // overwrites an earlier one; in the skip join row tensor 1 is read by operations 1 and 2
        // and ends with 2.
        std::map<std::size_t, std::size_t> last;
        for (std::size_t g = 0; g < ops.size(); ++g) {
            last[net::input_of(ops[g])] = g;
            if (const auto* c = std::get_if<net::Conv>(&ops[g]); c && c->joined) last[*c->joined] = g;
        }
        const auto bytes = [&](std::size_t t) {
            const auto level = shapes[t].level;
            // A level above 0 halves the side that many times and a negative one doubles it: level
            // 1 of a tile of 32 has side 16.
            const std::uint64_t s = level < 0 ? tile << -level : tile >> level;
            return shapes[t].channels * s * s * 4;
        };
        // Tensor g + 1 is the destination of step g (the closing depth-to-space has no step).
        ASSERT_EQ(p->steps.size() + 1, ops.size());
        std::uint64_t peak = 0;
        for (std::size_t g = 0; g + 2 < ops.size(); ++g) {  // the last convolution writes the output
            // The tensors held in slots while operation g runs: its output and every earlier output
            // still read at g, each in a slot of its own that is large enough.
            std::uint64_t live = 0;
            std::map<std::uint32_t, std::size_t> owner;
            for (std::size_t t = 1; t <= g + 1; ++t) {
                // An earlier tensor counts while its last reader is still to come or is `g`
                // itself. The output, t = g + 1, counts in any case, since it is written while the
                // inputs are read.
                if (t <= g && !(last.count(t) && last[t] >= g)) continue;
                const Place at = p->steps[t - 1].dst;
                // The index means an entry of `slots` for this kind alone, so the test stops
                // before using another kind's index.
                ASSERT_EQ(at.kind, Place::Kind::Activation) << "tensor " << t;
                // `emplace` refuses a slot that already has an owner at this operation, and the
                // message then names the earlier tensor.
                EXPECT_TRUE(owner.emplace(at.index, t).second)
                    << "tensors " << owner[at.index] << " and " << t << " share slot " << at.index << " at "
                    << g;
                // A slot may be larger than the tensor, having served a bigger one.
                EXPECT_GE(p->slots[at.index], bytes(t)) << "tensor " << t;
                live += bytes(t);
            }
            peak = std::max(peak, live);
        }
        std::uint64_t slots = 0;
        for (auto b : p->slots) slots += b;
        if (r.peak) {
            EXPECT_EQ(slots, peak);
        }
        // Holds for each row, since tensors alive together cannot share a slot.
        EXPECT_GE(slots, peak);
    }
}

TEST(NnPlan, WeightsAreReorderedAndPadded) {
    // A 3 × 3 convolution 4 → 8: weight (co, ci, ky, kx) at row (ky·3 + kx)·4 + ci, column co.
    const auto n = closing(8);
    auto p = plan::build(n, 8, kNoCap);
    ASSERT_TRUE(p) << p.error();
    const auto& c = std::get<net::Conv>(n.ops()[0]);
    const Layer& l = p->layers[0];
    // 9 taps × 4 input channels make 36 rows, and the 8 output columns are padded to 32.
    ASSERT_EQ(l.rows, 36u);
    ASSERT_EQ(l.npad, 32u);
    // Runs over the padded width, so the 24 columns past the real ones are checked to be zero.
    for (std::size_t co = 0; co < 32; ++co)
        for (std::size_t ci = 0; ci < 4; ++ci)
            for (std::size_t tap = 0; tap < 9; ++tap) {
                // For output 2, input 1, tap 3 the network holds the weight at (2·4 + 1)·9 + 3 =
                // 84 and the plan at (3·4 + 1)·32 + 2 = 418.
                const float want = co < 8 ? c.weights[(co * 4 + ci) * 9 + tap] : 0.0f;
                ASSERT_EQ(l.weights[(tap * 4 + ci) * 32 + co], want) << co << " " << ci << " " << tap;
            }
    // A transposed convolution 8 → 4: weight (ci, co, dy, dx) at row ci, column (2·dy + dx)·4 + co; the
    // bias repeats per tap.
    const auto t = make({conv(0, 4, 8, 3, 1), pool(1), up(2, 8, 4, 2), conv(3, 4, 12, 1, 3), d2s(4)});
    auto q = plan::build(t, 8, kNoCap);
    ASSERT_TRUE(q) << q.error();
    const auto& u = std::get<net::ConvTranspose>(t.ops()[2]);
    const Layer& lu = q->layers[1];
    ASSERT_EQ(lu.rows, 8u);
    for (std::size_t ci = 0; ci < 8; ++ci)
        for (std::size_t co = 0; co < 4; ++co)
            for (std::size_t tap = 0; tap < 4; ++tap) {
                // For input 3, output 1, tap 2 the source index is (3·4 + 1)·4 + 2 = 54 and the
                // target is row 3, column 9.
                ASSERT_EQ(lu.weights[ci * lu.npad + tap * 4 + co], u.weights[(ci * 4 + co) * 4 + tap]);
                // Each tap has columns of its own, so the 4 biases fill 16 places.
                ASSERT_EQ(lu.bias[tap * 4 + co], u.bias[co]);
            }
}

}  // namespace
}  // namespace vm::gpu::nn
