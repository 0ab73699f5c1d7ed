#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ui/shell/render/region.hpp>
#include <utility>

namespace vm::ui::shell::region {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RegionPlan, Table) {
    struct Row {
        std::uint32_t limit;
        PlanInput in;
        Plan plan;
    };
    const Row rows[] = {
        {0, {6000, 2048, 1500, 1500, 1, true}, {1536, std::nullopt}},  // fit: 1500 is not above 1.25 × 1536
        {0, {6000, 2048, 3000, 1500, 1, true}, {1536, 3000}},          // zoomed to 200 %
        {4000, {6000, 2048, 3000, 1500, 1, true}, {1536, 3000}},
        {0, {6000, 8192, 4000, 4000, 1, true}, {2560, 4000}},  // the 2560 cap, the window gives the detail
        {3000, {6000, 8192, 4000, 4000, 1, true}, {3000, std::nullopt}},
        {0, {6000, 8192, 4000, 4000, 1, false}, {4032, std::nullopt}},  // no region: no 2560 cap
        {0, {6000, 8192, 4000, 4000, 0.6f, false}, {2432, std::nullopt}},
        {0, {6000, 2048, 1500, kInf, 0.6f, false}, {64, std::nullopt}},    // a view not finite counts as 8
        {0, {6000, 2048, kNaN, 1500, kNaN, false}, {1536, std::nullopt}},  // shown falls back to the view
        {0, {3, 100, 1, 1, 1, true}, {8, std::nullopt}},                   // never below 8
        {100000, {6000, 100000, 9000, 9000, 1, false}, {6000, std::nullopt}},  // nor above the source
    };
    for (const Row& r : rows) {
        EXPECT_EQ(plan(r.limit, r.in), r.plan) << r.limit << " " << r.in.source << " " << r.in.shown << " "
                                               << r.in.view << " " << r.in.allow_region;
    }
}

TEST(RegionWindow, Table) {
    struct Row {
        std::uint64_t w, h;
        float l, t, r, b;
        std::uint64_t max;
        std::optional<Window> window;
    };
    const Row rows[] = {
        {6000, 4000, 1000, 1000, 2000, 1800, 6144, Window{256, 256, 2304, 2304}},  // a margin of two blocks
        {6000, 4000, 1000, 1000, 2000, 1800, 1024, Window{768, 768, 1024, 1024}},  // the cap centres it
        {6000, 4000, -50, -50, 100, 100, 6144, Window{0, 0, 768, 768}},
        {6000, 4000, 5900, 3900, 7000, 5000, 6144, Window{5376, 3328, 624, 672}},
        {1, 1, 0, 0, 1, 1, 256, Window{0, 0, 1, 1}},       // a margin of 0 still adds one block
        {6000, 4000, -10, 0, 0, 100, 6144, std::nullopt},  // right of the rectangle at 0
        {6000, 4000, 6000, 0, 6100, 100, 6144, std::nullopt},
        {6000, 4000, 0, 0, kNaN, 100, 6144, std::nullopt},
        {0, 4000, 0, 0, 10, 10, 6144, std::nullopt},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(window_for(r.w, r.h, r.l, r.t, r.r, r.b, r.max), r.window)
            << r.w << "x" << r.h << " " << r.l;
    }
}

// The window at the cap `covering_side` gives holds every pixel of the visible part, for views from 100 to
// 7000 pixels wide anywhere over photos of every size, and that cap is the smallest multiple of a block
// from the painter's limit up that does so.
TEST(RegionWindow, TheCoveringCapHoldsTheVisiblePartWhateverItsSize) {
    const auto holds = [](const std::optional<Window>& w, float l, float t, float r, float b,
                          std::uint64_t fw, std::uint64_t fh) {
        const auto lo = [](float v) { return static_cast<std::uint64_t>(std::floor(std::max(v, 0.0f))); };
        const auto hi = [](float v, std::uint64_t size) {
            return static_cast<std::uint64_t>(std::ceil(std::min(v, static_cast<float>(size))));
        };
        return w && w->x <= lo(l) && w->x + w->width >= hi(r, fw) && w->y <= lo(t) &&
               w->y + w->height >= hi(b, fh);
    };
    std::size_t walked = 0;
    for (const auto& [fw, fh] : {std::pair<std::uint64_t, std::uint64_t>{1394, 930},
                                 {2049, 1366},
                                 {3000, 2000},
                                 {6000, 4000},
                                 {4000, 6000},
                                 {12000, 8000}})
        for (const float view : {100.0f, 1366.0f, 1920.0f, 2001.0f, 2560.0f, 3841.5f, 5120.0f, 7000.0f})
            for (const std::uint64_t limit : {256u, 2048u, 6144u})
                for (float left = -300.0f; left < static_cast<float>(fw); left += 137.25f) {
                    const float top = left * 0.5f;
                    const float right = left + view, bottom = top + view * 9.0f / 16.0f;
                    const std::uint64_t side = covering_side(fw, fh, left, top, right, bottom, limit);
                    const auto window = window_for(fw, fh, left, top, right, bottom, side);
                    if (!window_for(fw, fh, left, top, right, bottom, limit)) {
                        EXPECT_EQ(side, limit);
                        continue;
                    }
                    ++walked;
                    EXPECT_GE(side, limit);
                    EXPECT_LE(side, kMaxWindowSide);
                    EXPECT_EQ(side % kBlock, 0u);
                    if (side < kMaxWindowSide) {
                        EXPECT_TRUE(holds(window, left, top, right, bottom, fw, fh))
                            << fw << "x" << fh << " view " << view << " at " << left << " cap " << side;
                    }
                    if (side > limit) {
                        EXPECT_FALSE(holds(window_for(fw, fh, left, top, right, bottom, side - kBlock), left,
                                           top, right, bottom, fw, fh))
                            << "a block less holds it too: " << fw << " view " << view << " at " << left;
                    }
                }
    EXPECT_GT(walked, 3000u);
    // A cap that holds the visible part already is kept: the window keeps its margins.
    EXPECT_EQ(covering_side(6000, 4000, 1000, 1000, 2000, 1800, 6144), 6144u);
    EXPECT_EQ(covering_side(6000, 4000, 1000, 1000, 2000, 1800, 1024), 1536u);
    // A view wider than the largest window gets the largest window.
    EXPECT_EQ(covering_side(12000, 8000, 0, 0, 9000, 100, 2048), kMaxWindowSide);
}

}  // namespace
}  // namespace vm::ui::shell::region
